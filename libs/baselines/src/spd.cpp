/*
 * Reads an SPD table from CSV text, validates its rows and works out what importing them would
 * change. The text becomes records, then rows with market states and metadata; these rows are then
 * merged into a project baseline or compared with the SF library. Problems that make the table
 * unusable end in an error, while a bad row is noted as an issue and left out so that the rest can
 * go on. The merge and preview functions change nothing they are given: they return new
 * definitions, counts and conflicts for the caller to store or show. The version helpers used to
 * number new baselines are here as well.
 */
#include "vessamond/baselines/spd.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "vessamond/base/sha256.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/baselines/unicode_text.hpp"
#include "vessamond/json/descriptor.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::baselines {

namespace json = vessamond::json;

// ---------------------------------------------------------------- CSV

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Loops because a text may begin with more than one mark. A mark left in place would become part
// of the first header name and make its lookup fail.
std::string_view strip_byte_order_marks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::string csv_unterminated_quote_message(std::size_t line) {
  return "CSV 第 " + std::to_string(line) + " 行的引号字段没有结束";
}

}  // namespace

// Splits text into records, accepting CR, LF and CR LF as line ends. A quote opens a quoted field
// only at the start of the field, and whatever follows the closing quote is appended as it stands,
// so "b""c"d yields b"cd. If a quoted field never ends, the records completed so far are returned
// along with the failure.
CsvDocument read_csv(std::string_view text) {
  CsvDocument document;
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t line = 1;
  CsvRecord record;
  std::string field;
  // Remembers that the field had quotes, which is what tells a quoted empty field from no field at
  // all.
  bool field_quoted = false;

  // Consumes one record terminator at i (CR, LF or CR LF).
  const auto take_line_end = [&] {
    // CR LF is taken as one line end, so it advances the line number once.
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    ++i;
    ++line;
  };
  const auto end_record = [&] {
    // A blank line yields no record, while a line holding only "" yields a record with one empty
    // field.
    const bool empty_line = record.empty() && field.empty() && !field_quoted;
    record.push_back(std::move(field));
    // After a move the content of a string is unspecified, so it is cleared before reuse; the
    // record below is treated the same way.
    field.clear();
    field_quoted = false;
    if (!empty_line) document.records.push_back(std::move(record));
    record.clear();
  };

  while (i < n) {
    if (text[i] == '"') {
      field_quoted = true;
      // The message names the line where the quote was opened. By the time the failure is noticed,
      // the line counter may already stand at the end of the text.
      const std::size_t opened_at = line;
      ++i;
      for (;;) {
        if (i >= n) {
          // The index is that of the record being read when the text ended, so 0 means that the
          // header itself is broken.
          document.failure = CsvFailure{document.records.size(), csv_unterminated_quote_message(opened_at)};
          return document;
        }
        const char c = text[i];
        if (c == '"') {
          // Two quotes in a row stand for one literal quote; this has to be tested before a quote
          // is taken as the closing one.
          if (i + 1 < n && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        // A line break within quotes belongs to the field and keeps its original bytes. It goes
        // through take_line_end only so that the line count stays right.
        if (c == '\r' || c == '\n') {
          const std::size_t start = i;
          take_line_end();
          field.append(text.substr(start, i - start));
          continue;
        }
        field.push_back(c);
        ++i;
      }
    }
    // Unquoted text, or what follows a closing quote, up to the end of the field.
    const std::size_t start = i;
    while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') ++i;
    field.append(text.substr(start, i - start));
    if (i >= n) break;
    if (text[i] == ',') {
      record.push_back(std::move(field));
      field.clear();
      field_quoted = false;
      ++i;
      if (i >= n) break;
      continue;
    }
    take_line_end();
    end_record();
  }
  // Stores a last record that has no line end. For the text "a," this adds the empty second field;
  // after a final line end everything has been reset, so no extra record appears.
  if (!record.empty() || !field.empty() || field_quoted) end_record();
  return document;
}

// ---------------------------------------------------------------- column rules

std::vector<std::string> csv_record_fields(const CsvRecord& record) {
  std::vector<std::string> fields;
  fields.reserve(record.size());
  for (const std::string& field : record) {
    // The mark is removed before trimming, so blanks that follow it are trimmed as well.
    fields.emplace_back(trim_white_space(strip_byte_order_marks(field)));
  }
  return fields;
}

// The positions come out in ascending order, which the binary search in parse_spd_csv relies on.
std::vector<std::size_t> feature_level_column_indexes(const std::vector<std::string>& header) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i].ends_with(kFeatureLevelSuffix)) positions.push_back(i);
  }
  return positions;
}

std::vector<std::string> collect_csv_values(const std::vector<std::size_t>& positions, const CsvRecord& record) {
  std::vector<std::string> values;
  for (std::size_t position : positions) {
    // Records may be shorter than the header; a missing cell is treated like a blank one and left
    // out. The result can therefore be shorter than the list of positions.
    if (position >= record.size()) continue;
    std::string_view value = trim_white_space(record[position]);
    if (!value.empty()) values.emplace_back(value);
  }
  return values;
}

std::vector<std::string> present_market_status_codes(const CsvHeaderIndex& index) {
  static constexpr std::array<std::string_view, 4> kCodes = {"OP", "IN", "OPPJ", "TR"};
  std::vector<std::string> present;
  for (std::string_view code : kCodes) {
    // The result follows the order of this list and not that of the header, and the codes must
    // match the header in exact case.
    if (index.contains(code)) present.emplace_back(code);
  }
  return present;
}

// ---------------------------------------------------------------- reading

namespace {

BaselineError spd_csv_error(std::string message) { return BaselineError::spd_csv(std::move(message)); }

// An empty result means that the text is not a known state. Blank cells are to be sorted out by
// the caller beforehand, as they would also end up there.
std::optional<model::SfState> market_cell_state(std::string_view cell) {
  if (cell == "支持") return model::SfState::Supported;
  if (cell == "不支持") return model::SfState::Unsupported;
  if (cell == "不适用" || cell == "NA" || cell == "N/A") return model::SfState::NotApplicable;
  return std::nullopt;
}

// A position past the end of a short record reads as an empty cell. The view points into the
// record.
std::string_view cell_at(const CsvRecord& record, std::size_t position) {
  if (position >= record.size()) return {};
  return trim_white_space(record[position]);
}

}  // namespace

BaselineResult<ParsedSpd> parse_spd_csv(std::string_view content, const std::vector<std::string>& market_columns) {
  CsvDocument document = read_csv(strip_byte_order_marks(content));
  // A broken header is reported at once, since no column can be trusted to exist. A break further
  // down is reported only after the column checks, so a missing column is named first.
  if (document.failure && document.failure->record_index == 0) {
    return std::unexpected(spd_csv_error(std::move(document.failure->message)));
  }

  // Empty content gives an empty header, which then fails the search for the SF column. Beyond
  // that point at least one record exists, so the later size minus one cannot wrap.
  const std::vector<std::string> header =
      document.records.empty() ? std::vector<std::string>() : csv_record_fields(document.records.front());
  CsvHeaderIndex index;
  // When a header name occurs twice, the later column wins.
  for (std::size_t i = 0; i < header.size(); ++i) index.insert_or_assign(header[i], i);
  const auto sf_column = index.find(kSfIdColumn);
  if (sf_column == index.end()) return std::unexpected(spd_csv_error("SPD 缺少“特性编码”列"));
  const std::size_t sf_position = sf_column->second;

  ParsedSpd parsed;
  parsed.available_market_columns = present_market_status_codes(index);
  // An empty request means all market columns present in the table. The reference avoids a copy;
  // the list behind it is left unchanged, because pointers to its names are kept further down.
  const std::vector<std::string>& selected = market_columns.empty() ? parsed.available_market_columns : market_columns;
  if (selected.empty() || std::ranges::any_of(selected, [&](const std::string& c) { return !index.contains(c); })) {
    return std::unexpected(spd_csv_error("请选择有效的市场状态列"));
  }
  if (document.failure) return std::unexpected(spd_csv_error(std::move(document.failure->message)));

  const std::vector<std::size_t> feature_positions = feature_level_column_indexes(header);
  const std::set<std::string, std::less<>> selected_names(selected.begin(), selected.end());
  // Metadata columns in header order: neither the SF id, a feature level nor a selected market.
  std::vector<std::size_t> metadata_positions;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i == sf_position || std::ranges::binary_search(feature_positions, i) || selected_names.contains(header[i])) {
      continue;
    }
    metadata_positions.push_back(i);
  }
  struct MarketColumn {
    const std::string* name;
    std::size_t position;
    std::string state_key;
  };
  std::vector<MarketColumn> markets;
  // State keys are the column names in lower case, so OPPJ becomes oppj. merge_spd_import derives
  // its variant ids the same way, and the two must stay in step.
  for (const std::string& name : selected) markets.push_back({&name, index.find(name)->second, ascii_lowercase(name)});

  std::set<std::string, std::less<>> taken;
  const std::size_t data_records = document.records.size() - 1;
  // Clamped before narrowing, so a huge count shows as the maximum and does not wrap around. The
  // header record is not counted.
  parsed.total_rows = static_cast<std::uint32_t>(std::min<std::size_t>(data_records, UINT32_MAX));
  for (std::size_t r = 1; r < document.records.size(); ++r) {
    const CsvRecord& record = document.records[r];
    // The header counts as row 1, so the first data record is row 2.
    const auto row_number = static_cast<std::uint32_t>(std::min<std::size_t>(r + 1, UINT32_MAX));
    // Upper case is applied before the validity and duplicate tests, so ids that differ only in
    // case count as the same SF.
    std::string sf_id = unicode_uppercase(cell_at(record, sf_position));
    if (!validation::is_valid_sf_id(sf_id)) {
      parsed.issues.push_back({row_number, std::move(sf_id), "SF ID 格式无效"});
      continue;
    }
    // An id is taken as soon as its format is accepted, even if its row is later rejected for a
    // market state. A second row with that id is still reported as a duplicate.
    if (!taken.insert(sf_id).second) {
      parsed.issues.push_back({row_number, std::move(sf_id), "SF ID 重复"});
      continue;
    }
    SpdRow row;
    row.feature_path = collect_csv_values(feature_positions, record);
    // The last filled level of the feature path is the name; a row without any level falls back to
    // its id.
    row.name = row.feature_path.empty() ? sf_id : row.feature_path.back();
    for (std::size_t position : metadata_positions) {
      // Blank and missing cells are stored as empty strings, so each row carries an entry for each
      // metadata header.
      row.check_metadata.insert_or_assign(header[position], std::string(cell_at(record, position)));
    }
    bool valid = true;
    for (const MarketColumn& market : markets) {
      const std::string_view cell = cell_at(record, market.position);
      // A blank cell says nothing about the market and leaves no state, which is different from an
      // explicit 不适用.
      if (cell.empty()) continue;
      if (auto state = market_cell_state(cell)) {
        row.states.insert_or_assign(market.state_key, *state);
        continue;
      }
      parsed.issues.push_back({row_number, sf_id, "市场 " + *market.name + " 状态无效：" + std::string(cell)});
      // The loop goes on after an invalid cell so that each bad market of the row gets its own
      // issue. The row itself is then left out.
      valid = false;
    }
    if (!valid) continue;
    row.sf_id = std::move(sf_id);
    parsed.rows.push_back(std::move(row));
  }
  return parsed;
}

std::vector<std::string> selected_market_columns(const std::vector<std::string>& requested, const ParsedSpd& parsed) {
  return requested.empty() ? parsed.available_market_columns : requested;
}

// ---------------------------------------------------------------- merge

SpdMergeResult merge_spd_import(const model::ProjectBaselineDefinition& definition, const std::vector<SpdRow>& rows,
                                const std::vector<std::string>& market_columns, bool replace) {
  // Works on a copy, so the given definition stays as it was. The counts compare each row with the
  // assignment it had before the import, even when replace has emptied the working copy.
  SpdMergeResult result{definition};
  model::ProjectBaselineDefinition& working = result.definition;
  const auto previous_assignments = definition.sf_assignments;

  std::vector<std::string> state_keys;
  state_keys.reserve(market_columns.size());
  for (const std::string& column : market_columns) {
    std::string key = ascii_lowercase(column);
    // A market that already has a variant with this id is left untouched; only unknown ones are
    // added, with the column name as given and the lower-case key as id.
    const bool known = std::ranges::any_of(working.variants, [&](const auto& v) { return v.id == key; });
    if (!known) working.variants.push_back({key, column, {key}});
    state_keys.push_back(std::move(key));
  }
  // With replace, SFs that do not occur in the rows disappear from the baseline.
  if (replace) working.sf_assignments.clear();

  for (const SpdRow& row : rows) {
    const auto found = previous_assignments.find(row.sf_id);
    const model::ProjectSfAssignment* previous = found == previous_assignments.end() ? nullptr : &found->second;
    // Starting from the previous assignment keeps the states of markets that are not part of this
    // import, with replace as well.
    model::ProjectSfAssignment assignment = previous ? *previous : model::ProjectSfAssignment{row.sf_id, {}, {}};
    assignment.metadata = row.check_metadata;
    if (replace) {
      // Erasing first makes a blank cell count as removal. If IN was supported before and its cell
      // is now blank, replace drops the state, while a plain merge keeps it.
      for (const std::string& key : state_keys) assignment.states.erase(key);
    }
    for (const auto& [key, state] : row.states) assignment.states.insert_or_assign(key, state);
    if (previous == nullptr) {
      ++result.added;
    } else if (assignment == *previous) {
      ++result.unchanged;
    } else {
      ++result.updated;
    }
    working.sf_assignments.insert_or_assign(row.sf_id, std::move(assignment));
  }
  return result;
}

// Reads one number per dot-separated piece. A piece that is empty, not numeric or too large for 32
// bits counts as 0, so "1.+2.x" gives 1, 2, 0 and an empty text gives a single 0.
std::vector<std::uint32_t> parse_version_numbers(std::string_view version) {
  std::vector<std::uint32_t> numbers;
  for (;;) {
    const std::size_t dot = version.find('.');
    std::string_view piece = version.substr(0, dot);
    // std::from_chars does not accept a plus sign, so one leading sign is removed here.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint32_t number = 0;
    const bool digits_only = !piece.empty() && std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; });
    if (digits_only) {
      const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
      if (error != std::errc() || end != piece.data() + piece.size()) number = 0;
    }
    numbers.push_back(number);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

std::expected<std::string, std::string> next_patch_version(std::string_view version) {
  std::vector<std::uint32_t> numbers = parse_version_numbers(version);
  numbers.resize(std::max<std::size_t>(numbers.size(), 3), 0);
  if (numbers[2] == std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(kPatchVersionExhausted));
  }
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2] + 1);
}

// ---------------------------------------------------------------- SF library

namespace {

// Stored metadata that is still empty is no conflict, because the import can fill it without
// overwriting anything.
bool conflicts_with(const SpdRow& row, const model::StoredSfDefinition& stored) {
  return stored.name != row.name || stored.feature_path != row.feature_path ||
         (!stored.check_metadata.empty() && stored.check_metadata != row.check_metadata);
}

}  // namespace

// Puts the stored and the incoming values side by side for a decision. Rows whose SF is not in the
// library yet cannot conflict and are skipped.
std::vector<SfDefinitionConflict> collect_spd_sf_conflicts(const std::vector<SpdRow>& rows,
                                                           const model::StoredSfDefinitionMap& library) {
  std::vector<SfDefinitionConflict> conflicts;
  for (const SpdRow& row : rows) {
    const auto stored = library.find(row.sf_id);
    if (stored == library.end() || !conflicts_with(row, stored->second)) continue;
    conflicts.push_back({row.sf_id, stored->second.name, stored->second.feature_path, stored->second.check_metadata,
                         row.name, row.feature_path, row.check_metadata});
  }
  return conflicts;
}

model::StoredSfDefinition sf_definition_from_row(const SpdRow& row, std::string_view now) {
  // Both timestamps get the same moment; a caller that replaces an existing entry has to restore
  // the original creation time.
  return model::StoredSfDefinition{
      2, row.sf_id, row.name, row.feature_path, row.check_metadata, std::string(now), std::string(now)};
}

// Returns only the definitions that have to be written; rows that change nothing are left out. A
// first pass demands a resolution for each conflicting SF, so the result is either complete or an
// error, never a partly resolved list.
BaselineResult<std::vector<model::StoredSfDefinition>> resolve_incoming_sf_definitions(
    const std::vector<SpdRow>& rows, const model::StoredSfDefinitionMap& library,
    const model::SfConflictResolutionMap& resolutions, std::string_view now) {
  std::set<std::string, std::less<>> conflicting;
  for (const SpdRow& row : rows) {
    const auto stored = library.find(row.sf_id);
    if (stored != library.end() && conflicts_with(row, stored->second)) conflicting.insert(row.sf_id);
  }
  for (const std::string& sf_id : conflicting) {
    if (!resolutions.contains(sf_id)) {
      return std::unexpected(BaselineError::sf_conflict(sf_id));
    }
  }

  std::vector<model::StoredSfDefinition> written;
  for (const SpdRow& row : rows) {
    const auto stored = library.find(row.sf_id);
    if (stored == library.end()) {
      written.push_back(sf_definition_from_row(row, now));
      continue;
    }
    if (conflicting.contains(row.sf_id)) {
      // The lookup needs no test, as the pass above has already made sure that a resolution
      // exists.
      if (resolutions.find(row.sf_id)->second == model::SfConflictResolution::KeepExisting) continue;
      model::StoredSfDefinition incoming = sf_definition_from_row(row, now);
      // Replacing the content does not make the SF new, so its creation time is carried over.
      incoming.created_at = stored->second.created_at;
      written.push_back(std::move(incoming));
      continue;
    }
    // Name and path are known to be equal here, so only the metadata and the update time need to
    // change.
    if (stored->second.check_metadata.empty() && !row.check_metadata.empty()) {
      model::StoredSfDefinition filled = stored->second;
      filled.check_metadata = row.check_metadata;
      filled.updated_at = std::string(now);
      written.push_back(std::move(filled));
    }
  }
  return written;
}

model::StoredSfDefinitionMap index_sf_definitions(std::vector<model::StoredSfDefinition> definitions) {
  model::StoredSfDefinitionMap index;
  for (model::StoredSfDefinition& definition : definitions) {
    // The key is copied out first, because the definition that holds it is moved in the same call.
    // Of several definitions with one id, the last wins.
    std::string key = definition.sf_id;
    index.insert_or_assign(std::move(key), std::move(definition));
  }
  return index;
}

SpdImportPreview sf_catalog_spd_preview(std::string_view content, const ParsedSpd& parsed,
                                        const model::StoredSfDefinitionMap& library) {
  // Each valid row is either absent from the library, in conflict with it, or counted as
  // unchanged. Added and updated rows are disjoint, so the subtraction cannot drop below zero. A
  // row that would only fill empty stored metadata is no conflict and falls under unchanged.
  SpdImportPreview preview;
  preview.sha256 = sha256_hex(content);
  preview.total_rows = parsed.total_rows;
  preview.valid_rows = static_cast<std::uint32_t>(parsed.rows.size());
  preview.available_market_columns = parsed.available_market_columns;
  preview.added = static_cast<std::uint32_t>(
      std::ranges::count_if(parsed.rows, [&](const SpdRow& row) { return !library.contains(row.sf_id); }));
  preview.sf_conflicts = collect_spd_sf_conflicts(parsed.rows, library);
  preview.updated = static_cast<std::uint32_t>(preview.sf_conflicts.size());
  preview.unchanged = preview.valid_rows - preview.added - preview.updated;
  preview.issues = parsed.issues;
  return preview;
}

SpdImportPreview baseline_spd_preview(std::string_view content, const ParsedSpd& parsed,
                                      const model::ProjectBaselineDefinition& definition,
                                      const std::vector<std::string>& market_columns, bool replace,
                                      model::StoredSfDefinitionMap library,
                                      const std::vector<model::CompatibilityRule>& rules,
                                      const validation::ProjectFeatureMap& features, std::string_view now) {
  // The merge is run in full only to obtain its counts and the resulting definition for the rule
  // check; the caller's baseline is not touched.
  const SpdMergeResult merged = merge_spd_import(definition, parsed.rows, market_columns, replace);
  // Conflicts are judged against the library as stored; the file's new SFs only join the
  // index the rules are evaluated with.
  std::vector<SfDefinitionConflict> conflicts = collect_spd_sf_conflicts(parsed.rows, library);
  for (const SpdRow& row : parsed.rows) {
    // The library was taken by value, so these additions stay local. Entries already stored are
    // kept, and the rules therefore see the stored text even where the row differs.
    if (!library.contains(row.sf_id)) library.emplace(row.sf_id, sf_definition_from_row(row, now));
  }

  SpdImportPreview preview;
  preview.sha256 = sha256_hex(content);
  preview.total_rows = parsed.total_rows;
  preview.valid_rows = static_cast<std::uint32_t>(parsed.rows.size());
  preview.market_columns = market_columns;
  preview.available_market_columns = parsed.available_market_columns;
  preview.added = merged.added;
  preview.updated = merged.updated;
  preview.unchanged = merged.unchanged;
  preview.issues = parsed.issues;
  preview.sf_conflicts = std::move(conflicts);
  preview.compatibility_findings =
      validation::evaluate_baseline_compatibility(merged.definition, rules, library, features, now);
  return preview;
}

// A draft is returned as it is and keeps its version. Without one, the newest published baseline
// is copied and given the next patch number, so importing into it does not reuse a published
// version.
BaselineResult<model::ProjectBaselineDefinition> select_importable_baseline(const model::ProjectBaselineAsset& asset) {
  if (asset.draft) return *asset.draft;
  if (asset.versions.empty()) return std::unexpected(BaselineError::baseline_version("项目基线没有可更新版本"));
  model::ProjectBaselineDefinition definition = asset.versions.front().baseline;
  auto next = next_patch_version(definition.version);
  if (!next) return std::unexpected(BaselineError::baseline_version(std::move(next).error()));
  definition.version = std::move(*next);
  return definition;
}

BaselineResult<void> check_expected_sha256(std::string_view content, std::string_view expected_sha256) {
  // The preview computes its hash with the same function, so comparing against that value reveals
  // whether the content differs from what was previewed. The comparison is by exact text.
  if (sha256_hex(content) == expected_sha256) return {};
  return std::unexpected(BaselineError::spd_content_changed());
}

// ---------------------------------------------------------------- JSON

auto json_descriptor(json::tag<SpdRow>) {
  return json::record<SpdRow>("SpdRow", json::required("sf_id", &SpdRow::sf_id), json::required("name", &SpdRow::name),
                              json::required("feature_path", &SpdRow::feature_path),
                              json::required("check_metadata", &SpdRow::check_metadata),
                              json::required("states", &SpdRow::states));
}
VESSAMOND_JSON_DEFINE(SpdRow);

auto json_descriptor(json::tag<SpdImportIssue>) {
  return json::record<SpdImportIssue>("SpdImportIssue", json::required("row", &SpdImportIssue::row),
                                      json::required("sf_id", &SpdImportIssue::sf_id),
                                      json::required("message", &SpdImportIssue::message));
}
VESSAMOND_JSON_DEFINE(SpdImportIssue);

auto json_descriptor(json::tag<SfDefinitionConflict>) {
  using C = SfDefinitionConflict;
  return json::record<C>("SfDefinitionConflict", json::required("sf_id", &C::sf_id),
                         json::required("existing_name", &C::existing_name),
                         json::required("existing_feature_path", &C::existing_feature_path),
                         json::required("existing_check_metadata", &C::existing_check_metadata),
                         json::required("incoming_name", &C::incoming_name),
                         json::required("incoming_feature_path", &C::incoming_feature_path),
                         json::required("incoming_check_metadata", &C::incoming_check_metadata));
}
VESSAMOND_JSON_DEFINE(SfDefinitionConflict);

auto json_descriptor(json::tag<SpdImportPreview>) {
  using P = SpdImportPreview;
  // One shape serves both previews. The catalog preview leaves the market columns and
  // compatibility findings unset, since it has no baseline to evaluate.
  return json::record<P>(
      "SpdImportPreview", json::required("sha256", &P::sha256), json::required("total_rows", &P::total_rows),
      json::required("valid_rows", &P::valid_rows), json::required("market_columns", &P::market_columns),
      json::required("available_market_columns", &P::available_market_columns), json::required("added", &P::added),
      json::required("updated", &P::updated), json::required("unchanged", &P::unchanged),
      json::required("issues", &P::issues), json::required("sf_conflicts", &P::sf_conflicts),
      json::required("compatibility_findings", &P::compatibility_findings));
}
VESSAMOND_JSON_DEFINE(SpdImportPreview);

}  // namespace vessamond::baselines
