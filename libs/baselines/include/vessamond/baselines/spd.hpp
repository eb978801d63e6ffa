#pragma once

// SPD sheets: the CSV reader, the column rules, the reading of SF rows and row issues, the
// merge of the rows into a project baseline and the settling of the SF library. All pure:
// no store access, no clock.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/baselines/error.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/validation/compatibility.hpp"

namespace vessamond::baselines {

// ---------------------------------------------------------------- CSV

using CsvRecord = std::vector<std::string>;

// Where the reader stopped: the index of the record it could not finish and why.
struct CsvFailure {
  std::size_t record_index = 0;
  std::string message;
};

// The records read, and the failure that ended the reading early, if any.
struct CsvDocument {
  std::vector<CsvRecord> records;
  std::optional<CsvFailure> failure;
};

// Commas; fields quoted with double quotes, a doubled quote inside one being a literal quote;
// CR, LF and CR LF end a record (inside quotes they are content); records may have any number
// of fields; nothing is trimmed; a line that holds no character is no record. A quote inside
// an unquoted field, or after a closing quote, is literal. A quoted field that never closes
// fails with a message naming the line where it opened.
CsvDocument read_csv(std::string_view text);

// ---------------------------------------------------------------- column rules

inline constexpr std::string_view kSfIdColumn = "特性编码";
inline constexpr std::string_view kFeatureLevelSuffix = "级特性";

// Each field with its leading U+FEFF characters removed, then trimmed of white space.
std::vector<std::string> csv_record_fields(const CsvRecord& record);
// Positions of the cells ending in "级特性", ascending.
std::vector<std::size_t> feature_level_column_indexes(const std::vector<std::string>& header);
// The trimmed non-empty cells at those positions, in order.
std::vector<std::string> collect_csv_values(const std::vector<std::size_t>& positions, const CsvRecord& record);
// Those of "OP", "IN", "OPPJ", "TR" (in that order) that are keys of the header index.
using CsvHeaderIndex = std::map<std::string, std::size_t, std::less<>>;
std::vector<std::string> present_market_status_codes(const CsvHeaderIndex& index);

// ---------------------------------------------------------------- reading

struct SpdRow {
  std::string sf_id;
  std::string name;
  std::vector<std::string> feature_path;
  model::TextMap check_metadata;
  model::SfStateMap states;  // keyed by the market column lower-cased in ASCII

  bool operator==(const SpdRow&) const = default;
};

struct SpdImportIssue {
  std::uint32_t row = 0;  // the header is row 1
  std::string sf_id;
  std::string message;

  bool operator==(const SpdImportIssue&) const = default;
};

struct ParsedSpd {
  std::vector<SpdRow> rows;
  std::vector<SpdImportIssue> issues;
  std::vector<std::string> available_market_columns;
  std::uint32_t total_rows = 0;
};

// Reads a sheet; `market_columns` empty means the sheet's default market columns. Failures
// are SpdCsv.
BaselineResult<ParsedSpd> parse_spd_csv(std::string_view content, const std::vector<std::string>& market_columns);

// The market columns an import uses: the request's when it names any, else the sheet's defaults.
std::vector<std::string> selected_market_columns(const std::vector<std::string>& requested, const ParsedSpd& parsed);

// ---------------------------------------------------------------- merge

struct SpdMergeResult {
  model::ProjectBaselineDefinition definition;
  std::uint32_t added = 0;
  std::uint32_t updated = 0;
  std::uint32_t unchanged = 0;
};

SpdMergeResult merge_spd_import(const model::ProjectBaselineDefinition& definition, const std::vector<SpdRow>& rows,
                                const std::vector<std::string>& market_columns, bool replace);

// Dotted text to numbers: each piece an optional "+" and decimal digits up to 4294967295,
// anything else 0. Never empty.
std::vector<std::uint32_t> parse_version_numbers(std::string_view version);

// The first three numbers with the third raised by one ("1.4.2" -> "1.4.3", "2" -> "2.0.1").
// A third number of 4294967295 has no successor: refused with kPatchVersionExhausted.
std::expected<std::string, std::string> next_patch_version(std::string_view version);
inline constexpr std::string_view kPatchVersionExhausted = "版本号第三段已达上限 4294967295，无法生成下一个补丁版本";

// ---------------------------------------------------------------- SF library

struct SfDefinitionConflict {
  std::string sf_id;
  std::string existing_name;
  std::vector<std::string> existing_feature_path;
  model::TextMap existing_check_metadata;
  std::string incoming_name;
  std::vector<std::string> incoming_feature_path;
  model::TextMap incoming_check_metadata;

  bool operator==(const SfDefinitionConflict&) const = default;
};

std::vector<SfDefinitionConflict> collect_spd_sf_conflicts(const std::vector<SpdRow>& rows,
                                                           const model::StoredSfDefinitionMap& library);

// The definitions an import writes, in row order; SfConflict for the smallest conflicting SF
// id without a resolution.
BaselineResult<std::vector<model::StoredSfDefinition>> resolve_incoming_sf_definitions(
    const std::vector<SpdRow>& rows, const model::StoredSfDefinitionMap& library,
    const model::SfConflictResolutionMap& resolutions, std::string_view now);

// A new library entry (schema 2) from a row, stamped `now`.
model::StoredSfDefinition sf_definition_from_row(const SpdRow& row, std::string_view now);

model::StoredSfDefinitionMap index_sf_definitions(std::vector<model::StoredSfDefinition> definitions);

// ---------------------------------------------------------------- previews

struct SpdImportPreview {
  std::string sha256;
  std::uint32_t total_rows = 0;
  std::uint32_t valid_rows = 0;
  std::vector<std::string> market_columns;
  std::vector<std::string> available_market_columns;
  std::uint32_t added = 0;
  std::uint32_t updated = 0;
  std::uint32_t unchanged = 0;
  std::vector<SpdImportIssue> issues;
  std::vector<SfDefinitionConflict> sf_conflicts;
  std::vector<model::CompatibilityFinding> compatibility_findings;

  bool operator==(const SpdImportPreview&) const = default;
};

// The SF-library preview of a read sheet against the library: added, conflicts as updated,
// the rest unchanged; no market columns, no findings.
SpdImportPreview sf_catalog_spd_preview(std::string_view content, const ParsedSpd& parsed,
                                        const model::StoredSfDefinitionMap& library);

// The preview of importing a read sheet into `definition` over `market_columns` (as
// selected_market_columns gives them): the merge counts, the conflicts with the library as
// stored, and the findings of the public rules for the merged definition, judged with the
// sheet's new SFs added to the library (stamped `now`).
SpdImportPreview baseline_spd_preview(std::string_view content, const ParsedSpd& parsed,
                                      const model::ProjectBaselineDefinition& definition,
                                      const std::vector<std::string>& market_columns, bool replace,
                                      model::StoredSfDefinitionMap library,
                                      const std::vector<model::CompatibilityRule>& rules,
                                      const validation::ProjectFeatureMap& features, std::string_view now);

// The definition an SPD import changes: the draft, else a copy of the newest published
// baseline at its next patch version; BaselineVersion when there is neither (or no patch
// version is left).
BaselineResult<model::ProjectBaselineDefinition> select_importable_baseline(const model::ProjectBaselineAsset& asset);

// SHA-256 check of the two-step imports: SpdContentChanged on any difference.
BaselineResult<void> check_expected_sha256(std::string_view content, std::string_view expected_sha256);

VESSAMOND_JSON_DECLARE(SpdRow);
VESSAMOND_JSON_DECLARE(SpdImportIssue);
VESSAMOND_JSON_DECLARE(SfDefinitionConflict);
VESSAMOND_JSON_DECLARE(SpdImportPreview);

// Texts of the two-step imports.
inline constexpr std::string_view kSpdContentChanged = "CSV 内容在预检后发生变化";
inline constexpr std::string_view kSpdIssuesNotSkipped = "SPD 包含无效行，必须明确确认跳过";

}  // namespace vessamond::baselines
