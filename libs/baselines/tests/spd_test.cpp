/*
 * Runs GoogleTest cases over the import of a CSV feature sheet, from raw text to a project
 * baseline and a library of SF definitions. Text goes through the CSV reader and the sheet parser.
 * The resulting rows are then merged into a baseline, checked against stored definitions for
 * conflicts, or counted for a preview. Expected values are written out literally, so the exact
 * messages, row numbers and ordering are part of what is pinned. Each test builds its own input
 * and shares no state with the others, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vessamond/base/sha256.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::baselines {
namespace {

using model::SfState;
using Records = std::vector<CsvRecord>;

// ---------------------------------------------------------------- CSV dialect

struct CsvCase {
  // Printed when a case fails, since all cases share the same two assertions.
  const char* name;
  std::string text;
  Records records;
};

// Covers when a line counts as a record: an empty line gives none, while a quoted empty field or a
// single space gives a record with one field. Line breaks inside quotes are kept byte for byte,
// although LF, CRLF and a lone CR all end a record outside them.
TEST(BaselinesCsv, DialectTable) {
  const std::vector<CsvCase> cases = {
      {"plain LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"spreadsheet CRLF, no final break", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"lone CR", "a\rb\r", {{"a"}, {"b"}}},
      {"empty lines skipped", "\n\na\r\n\r\n\nb\n\n", {{"a"}, {"b"}}},
      {"quoted comma and doubled quote", "\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}},
      {"cell holding a newline", "h1,h2\n\"line one\nline two\",z\n", {{"h1", "h2"}, {"line one\nline two", "z"}}},
      {"cell holding CRLF kept as written", "\"a\r\nb\"\r\n", {{"a\r\nb"}}},
      {"ragged rows", "a,b,c\n1\n1,2,3,4\n", {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
      {"no trimming", " a , b \n", {{" a ", " b "}}},
      {"stray quote in an unquoted field is literal", "ab\"c,d\n", {{"ab\"c", "d"}}},
      {"text after a closing quote is literal", "\"ab\"c,d\n", {{"abc", "d"}}},
      {"trailing comma gives an empty field", "a,\n", {{"a", ""}}},
      {"a quoted empty field is a record", "\"\"\n", {{""}}},
      {"a line of one space is a record", " \n", {{" "}}},
      {"empty text", "", {}},
  };
  for (const CsvCase& c : cases) {
    CsvDocument document = read_csv(c.text);
    EXPECT_FALSE(document.failure) << c.name;
    EXPECT_EQ(document.records, c.records) << c.name;
  }
}

TEST(BaselinesCsv, UnterminatedQuoteNamesTheLineWhereItOpened) {
  CsvDocument document = read_csv("a,b\r\n1,2\r\n3,\"open\nstill open\n");
  ASSERT_TRUE(document.failure);
  // Counted from zero: the records at 0 and 1 are complete, so the broken one is 2.
  EXPECT_EQ(document.failure->record_index, 2u);
  EXPECT_EQ(document.failure->message, "CSV 第 3 行的引号字段没有结束");
  // Complete records survive a failure, while the partial one starting with "3" is dropped. The
  // sheet parser can therefore still check the header before it reports the failure.
  EXPECT_EQ(document.records, (Records{{"a", "b"}, {"1", "2"}}));
}

// ---------------------------------------------------------------- reading

constexpr const char* kHeader = "特性编码,一级特性,二级特性,三级特性,OP,IN,备注\n";

// Returns an empty ParsedSpd when parsing fails, because gtest's ASSERT macros can't be used in a
// function that returns a value. Callers must check the row count before they index into rows.
ParsedSpd parse_ok(const std::string& text, const std::vector<std::string>& markets = {}) {
  auto parsed = parse_spd_csv(text, markets);
  // The message is read only on failure, since calling error() on an expected that holds a value
  // is undefined behaviour.
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message());
  return parsed ? *parsed : ParsedSpd{};
}

// Gives "(parsed)" when the text is unexpectedly accepted, so the caller's comparison fails with
// readable output.
std::string parse_error(const std::string& text, const std::vector<std::string>& markets = {}) {
  auto parsed = parse_spd_csv(text, markets);
  if (parsed) return "(parsed)";
  EXPECT_EQ(parsed.error().kind, BaselineErrorKind::SpdCsv);
  return parsed.error().message();
}

TEST(BaselinesSpd, SpreadsheetSavedSheetWithBomAndCrlf) {
  const std::string text =
      "\xEF\xBB\xBF特性编码,一级特性,二级特性,OP,IN,说明\r\n"
      " sf-000123-000456 ,影像,\"夜景\r\n模式\",支持,N/A,\"含,逗号\"\r\n"
      "\r\n"
      "SF-000123-000457,影像,,不支持,,\r\n";
  ParsedSpd parsed = parse_ok(text);
  // Neither the header nor the empty line between the two records is counted.
  EXPECT_EQ(parsed.total_rows, 2u);
  EXPECT_TRUE(parsed.issues.empty());
  EXPECT_EQ(parsed.available_market_columns, (std::vector<std::string>{"OP", "IN"}));
  ASSERT_EQ(parsed.rows.size(), 2u);
  const SpdRow& first = parsed.rows[0];
  // The id cell is trimmed and upper-cased before it is stored.
  EXPECT_EQ(first.sf_id, "SF-000123-000456");
  // The line break inside the quoted cell survives, even though the same bytes end records
  // elsewhere in this text.
  EXPECT_EQ(first.feature_path, (std::vector<std::string>{"影像", "夜景\r\n模式"}));
  EXPECT_EQ(first.name, "夜景\r\n模式");
  EXPECT_EQ(first.check_metadata, (model::TextMap{{"说明", "含,逗号"}}));
  // States are keyed by the lower-cased column name, so column OP becomes "op".
  EXPECT_EQ(first.states, (model::SfStateMap{{"in", SfState::NotApplicable}, {"op", SfState::Supported}}));
  const SpdRow& second = parsed.rows[1];
  // The second-level cell is empty, so the name comes from the last level that has text.
  EXPECT_EQ(second.name, "影像");
  // An empty market cell leaves no entry for that market and raises no issue. An empty metadata
  // cell differs: it is kept with an empty value.
  EXPECT_EQ(second.states, (model::SfStateMap{{"op", SfState::Unsupported}}));
  EXPECT_EQ(second.check_metadata, (model::TextMap{{"说明", ""}}));
}

// Fixes the precedence of whole-file errors: first the id column, then the market columns, then a
// CSV failure in a later record.
TEST(BaselinesSpd, FileLevelMessages) {
  EXPECT_EQ(parse_error(""), "SPD 缺少“特性编码”列");
  EXPECT_EQ(parse_error("\xEF\xBB\xBF\xEF\xBB\xBF"), "SPD 缺少“特性编码”列");
  EXPECT_EQ(parse_error("编码,OP\n"), "SPD 缺少“特性编码”列");
  EXPECT_EQ(parse_error("特性编码,一级特性\n"), "请选择有效的市场状态列");
  // Requested market names are case-sensitive: "op" does not select the column OP.
  EXPECT_EQ(parse_error("特性编码,OP\n", {"op"}), "请选择有效的市场状态列");
  // Here the quote opens in the header itself, so there is no complete header to check and the CSV
  // failure is reported instead.
  EXPECT_EQ(parse_error("\"特性编码,OP\n"), "CSV 第 1 行的引号字段没有结束");
  // The header checks come before a failure further down.
  EXPECT_EQ(parse_error("特性编码,X\nSF-000001-000001,\"open\n"), "请选择有效的市场状态列");
  EXPECT_EQ(parse_error("特性编码,OP\nSF-000001-000001,\"open\n"), "CSV 第 2 行的引号字段没有结束");
}

TEST(BaselinesSpd, HeaderCellsAreCleaned) {
  ParsedSpd parsed = parse_ok("\xEF\xBB\xBF特性编码,OP\n");
  // A sheet with only a header is valid and simply has no rows.
  EXPECT_EQ(parsed.total_rows, 0u);
  EXPECT_TRUE(parsed.rows.empty());
  // An ordinary space before and an ideographic space after the name; a mark in the middle stays.
  EXPECT_TRUE(parse_spd_csv(" 特性编码\xE3\x80\x80,OP\n", {}));
  // Marks are removed only at the very start of the cell, before trimming. The leading space
  // shields this one, and only the space goes. Trimming first would have removed both.
  EXPECT_EQ(csv_record_fields({" \xEF\xBB\xBFOP"}), (std::vector<std::string>{"\xEF\xBB\xBFOP"}));
  EXPECT_EQ(csv_record_fields({"\xEF\xBB\xBF\xEF\xBB\xBF OP ", " "}), (std::vector<std::string>{"OP", ""}));
}

// The same sheet is read twice, once with default markets and once with an explicit choice, to
// show how each column moves between states and metadata.
TEST(BaselinesSpd, MarketColumnSelection) {
  const std::string text = std::string("特性编码,TR,OP,IN,OPPJ,CN\n") + "SF-000001-000001,支持,不支持,不适用,NA,支持\n";
  ParsedSpd defaults = parse_ok(text);
  // The order is fixed and not taken from the sheet, where TR comes first. CN is not offered by
  // default, so its cell lands in the metadata.
  EXPECT_EQ(defaults.available_market_columns, (std::vector<std::string>{"OP", "IN", "OPPJ", "TR"}));
  ASSERT_EQ(defaults.rows.size(), 1u);
  EXPECT_EQ(defaults.rows[0].check_metadata, (model::TextMap{{"CN", "支持"}}));

  // An explicit choice may name a column outside the default list, such as CN.
  ParsedSpd chosen = parse_ok(text, {"CN", "OP"});
  ASSERT_EQ(chosen.rows.size(), 1u);
  EXPECT_EQ(chosen.rows[0].states, (model::SfStateMap{{"cn", SfState::Supported}, {"op", SfState::Unsupported}}));
  // Market columns that were not chosen keep their raw cell text as metadata and are not converted
  // to states.
  EXPECT_EQ(chosen.rows[0].check_metadata, (model::TextMap{{"IN", "不适用"}, {"OPPJ", "NA"}, {"TR", "支持"}}));
  // A given selection is returned in the caller's order; an empty one means all available columns.
  EXPECT_EQ(selected_market_columns({"CN", "OP"}, chosen), (std::vector<std::string>{"CN", "OP"}));
  EXPECT_EQ(selected_market_columns({}, chosen), chosen.available_market_columns);
}

// Row numbers count records with the header as 1 and skip blank lines, so the record after the
// blank line is row 6, not 7.
TEST(BaselinesSpd, RowIssues) {
  const std::string text = std::string(kHeader) +
                           "SF-000001-000001,A,,C,na,Yes,\n"  // row 2: two bad cells
                           "SF-000001-000001,A,,,支持,,\n"    // row 3: repeat of a rejected row
                           ",x,,,,,\n"                        // row 4: empty id
                           "SF-00001-000001\n"                // row 5: malformed id
                           "\n"
                           "SF-000001-000002\n"           // row 6: short record
                           "SF-000001-000003,A,,C,,,\n";  // row 7: all market cells empty
  ParsedSpd parsed = parse_ok(text);
  // Rejected rows count towards the total: six data records, of which two are accepted.
  EXPECT_EQ(parsed.total_rows, 6u);
  // Each bad cell gets its own issue, so row 2 yields two. Its id is still remembered after the
  // rejection, which makes row 3 a duplicate. State words are case-sensitive: "na" is refused here
  // although "NA" is accepted.
  const std::vector<SpdImportIssue> expected = {
      {2, "SF-000001-000001", "市场 OP 状态无效：na"}, {2, "SF-000001-000001", "市场 IN 状态无效：Yes"},
      {3, "SF-000001-000001", "SF ID 重复"},           {4, "", "SF ID 格式无效"},
      {5, "SF-00001-000001", "SF ID 格式无效"},
  };
  EXPECT_EQ(parsed.issues, expected);
  ASSERT_EQ(parsed.rows.size(), 2u);
  // Cells missing from a short record read as empty. With no feature level filled in, the name
  // falls back to the id.
  EXPECT_EQ(parsed.rows[0].sf_id, "SF-000001-000002");
  EXPECT_EQ(parsed.rows[0].name, "SF-000001-000002");
  EXPECT_TRUE(parsed.rows[0].feature_path.empty());
  EXPECT_EQ(parsed.rows[0].check_metadata, (model::TextMap{{"备注", ""}}));
  // The empty middle level is skipped, leaving no gap in the path.
  EXPECT_EQ(parsed.rows[1].feature_path, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(parsed.rows[1].name, "C");
  EXPECT_TRUE(parsed.rows[1].states.empty());
}

// The literal is split after \xBF because the next letter, f, is a hex digit and would otherwise
// be read as part of the escape.
TEST(BaselinesSpd, SfIdUpperCasingIsFullUnicode) {
  // U+017F (long s) upper-cases to S under Unicode case mapping, not under ASCII-only mapping.
  ParsedSpd parsed = parse_ok(
      "特性编码,OP\n\xC5\xBF"
      "f-000001-000001,支持\n");
  ASSERT_EQ(parsed.rows.size(), 1u);
  EXPECT_EQ(parsed.rows[0].sf_id, "SF-000001-000001");
}

// Compares whole strings, so key order matters, and empty lists and maps must be written out
// instead of omitted.
TEST(BaselinesSpd, IssueAndPreviewJson) {
  EXPECT_EQ(json::to_json(SpdImportIssue{3, "SF-1", "SF ID 重复"}),
            R"({"row":3,"sf_id":"SF-1","message":"SF ID 重复"})");
  SfDefinitionConflict conflict{"SF-1", "a", {"x"}, {{"k", "v"}}, "b", {}, {}};
  EXPECT_EQ(json::to_json(conflict),
            R"({"sf_id":"SF-1","existing_name":"a","existing_feature_path":["x"],"existing_check_metadata":{"k":"v"},)"
            R"("incoming_name":"b","incoming_feature_path":[],"incoming_check_metadata":{}})");
  EXPECT_EQ(json::to_json(SpdImportPreview{}),
            R"({"sha256":"","total_rows":0,"valid_rows":0,"market_columns":[],"available_market_columns":[],)"
            R"("added":0,"updated":0,"unchanged":0,"issues":[],"sf_conflicts":[],"compatibility_findings":[]})");
}

// ---------------------------------------------------------------- merge

SpdRow row(std::string sf_id, model::TextMap metadata, model::SfStateMap states) {
  // The id doubles as the name. It is used twice, so it is copied, while the maps are moved.
  return SpdRow{sf_id, sf_id, {}, std::move(metadata), std::move(states)};
}

// Runs the same rows in merge mode and in replace mode, so the differences in counts and kept
// entries come from the flag alone.
TEST(BaselinesSpdMerge, MergeAndReplace) {
  model::ProjectBaselineDefinition base = model::new_project_baseline_definition("P");
  base.variants.push_back({"op", "OP", {"op"}});
  // Variant ids differ by case here: the imported column OP matches the existing "op", and this
  // entry must stay untouched.
  base.variants.push_back({"OP", "upper", {"OP"}});
  base.sf_assignments["SF-A"] = {"SF-A", {{"m", "1"}}, {{"op", SfState::Supported}, {"tr", SfState::Supported}}};
  base.sf_assignments["SF-B"] = {"SF-B", {}, {{"op", SfState::Unsupported}}};
  base.sf_assignments["SF-C"] = {"SF-C", {}, {}};
  // Snapshot used to prove that merging works on a copy and leaves its input unchanged.
  const model::ProjectBaselineDefinition before = base;

  const std::vector<SpdRow> rows = {
      row("SF-A", {{"m", "1"}}, {}),                      // empty OP cell
      row("SF-B", {}, {{"op", SfState::Unsupported}}),    // same as before
      row("SF-N", {}, {{"in", SfState::NotApplicable}}),  // new
  };
  // IN is passed twice but must create just one variant. SF-A counts as unchanged because merging
  // treats its empty OP cell as no information. SF-C, absent from the rows, is kept and enters no
  // counter.
  SpdMergeResult merged = merge_spd_import(base, rows, {"OP", "IN", "IN"}, false);
  EXPECT_EQ(base, before);
  EXPECT_EQ(merged.added, 1u);
  EXPECT_EQ(merged.updated, 0u);
  EXPECT_EQ(merged.unchanged, 2u);
  ASSERT_EQ(merged.definition.variants.size(), 3u);
  EXPECT_EQ(merged.definition.variants[2], (model::ProjectVariantDefinition{"in", "IN", {"in"}}));
  EXPECT_TRUE(merged.definition.sf_assignments.contains("SF-C"));
  EXPECT_EQ(merged.definition.sf_assignments["SF-A"].states.size(), 2u);

  // In replace mode an empty cell clears the state of an imported market. TR was not imported, so
  // SF-A keeps it. SF-C is dropped without being counted.
  SpdMergeResult replaced = merge_spd_import(base, rows, {"OP", "IN"}, true);
  EXPECT_EQ(replaced.added, 1u);
  EXPECT_EQ(replaced.updated, 1u);  // SF-A loses its OP state, keeps TR
  EXPECT_EQ(replaced.unchanged, 1u);
  EXPECT_FALSE(replaced.definition.sf_assignments.contains("SF-C"));
  EXPECT_EQ(replaced.definition.sf_assignments["SF-A"].states, (model::SfStateMap{{"tr", SfState::Supported}}));
  EXPECT_EQ(merge_spd_import(base, rows, {"OP", "IN"}, true).definition, replaced.definition);

  // Changed metadata alone is enough to count as an update, even with no state in the row.
  SpdMergeResult metadata = merge_spd_import(base, {row("SF-A", {{"m", "2"}}, {})}, {"OP"}, false);
  EXPECT_EQ(metadata.updated, 1u);
  // Replacing with no rows empties the assignments, yet all counters stay zero because removals
  // are not counted.
  SpdMergeResult none = merge_spd_import(base, {}, {"OP"}, true);
  EXPECT_TRUE(none.definition.sf_assignments.empty());
  EXPECT_EQ(none.added + none.updated + none.unchanged, 0u);
}

// Steps one asset through its cases: no versions, two versions, a patch number that can't grow,
// and finally a draft.
TEST(BaselinesSpdMerge, ImportableBaseline) {
  model::ProjectBaselineAsset asset;
  EXPECT_EQ(select_importable_baseline(asset),
            std::unexpected(BaselineError::baseline_version("项目基线没有可更新版本")));
  asset.versions.resize(2);
  asset.versions[0].baseline.version = "1.2.0";
  asset.versions[1].baseline.version = "1.0.0";
  EXPECT_EQ(select_importable_baseline(asset)->version, "1.2.1");
  // The patch number is at the 32-bit maximum, so selection reports an error instead of wrapping
  // to 0.
  asset.versions[0].baseline.version = "1.2.4294967295";
  EXPECT_EQ(select_importable_baseline(asset).error().kind, BaselineErrorKind::BaselineVersion);
  // A draft takes precedence over published versions, so the exhausted patch number above no
  // longer matters.
  asset.draft = model::new_project_baseline_definition("d");
  EXPECT_EQ(select_importable_baseline(asset)->version, "0.1.0");
}

// A piece between dots that is not a readable unsigned 32-bit number becomes 0 and keeps its
// position. In "10.4294967296" the second piece is one past the maximum, giving {10, 0}.
TEST(BaselinesSpdMerge, VersionNumbers) {
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(parse_version_numbers("1.2.3"), (V{1, 2, 3}));
  EXPECT_EQ(parse_version_numbers("1..3"), (V{1, 0, 3}));
  EXPECT_EQ(parse_version_numbers("2.0-beta"), (V{2, 0}));
  EXPECT_EQ(parse_version_numbers(""), (V{0}));
  EXPECT_EQ(parse_version_numbers("+4.5"), (V{4, 5}));
  EXPECT_EQ(parse_version_numbers("10.4294967296"), (V{10, 0}));
  EXPECT_EQ(parse_version_numbers("1."), (V{1, 0}));
  EXPECT_EQ(parse_version_numbers(" 1.-2.+"), (V{0, 0, 0}));

  const std::vector<std::pair<const char*, const char*>> next = {
      {"1.4.2", "1.4.3"},
      {"2", "2.0.1"},
      {"1.2.3.4", "1.2.4"},
      {"V1.2", "0.2.1"},
      {"", "0.0.1"},
      {"beta.5", "0.5.1"},
      {"1.0.4294967294", "1.0.4294967295"},
      {"4294967295.4294967295.7", "4294967295.4294967295.8"},
  };
  for (const auto& [from, to] : next) EXPECT_EQ(next_patch_version(from), std::string(to)) << from;
  EXPECT_EQ(next_patch_version("1.0.4294967295"), std::unexpected(std::string(kPatchVersionExhausted)));
}

// ---------------------------------------------------------------- SF library

model::StoredSfDefinition stored(std::string sf_id, std::string name, std::vector<std::string> path,
                                 model::TextMap metadata) {
  // Both trailing fields start as "t0", so a resolution run with "t1" shows which of them it
  // rewrites.
  return {2, sf_id, std::move(name), std::move(path), std::move(metadata), "t0", "t0"};
}

// States stay empty because library definitions are compared by name, path and metadata.
SpdRow incoming(std::string sf_id, std::string name, std::vector<std::string> path, model::TextMap metadata) {
  return {std::move(sf_id), std::move(name), std::move(path), std::move(metadata), {}};
}

TEST(BaselinesSfLibrary, ConflictsAndResolutions) {
  const model::StoredSfDefinitionMap library = index_sf_definitions({
      stored("SF-000001-000001", "A", {"x", "A"}, {}),       // metadata fill-in
      stored("SF-000001-000002", "B", {"B"}, {{"k", "v"}}),  // metadata cleared: conflict
      stored("SF-000001-000003", "C", {"y", "C"}, {}),       // path order: conflict
      stored("SF-000001-000004", "D", {}, {}),               // same: nothing
  });
  // Deliberately not in id order, so the checks below can tell row order from sorted order.
  const std::vector<SpdRow> rows = {
      incoming("SF-000002-000001", "N", {}, {{"k", "n"}}),         incoming("SF-000001-000004", "D", {}, {}),
      incoming("SF-000001-000003", "C", {"C", "y"}, {}),           incoming("SF-000001-000002", "B", {"B"}, {}),
      incoming("SF-000001-000001", "A", {"x", "A"}, {{"k", "a"}}),
  };
  // Conflicts follow row order. Filling in metadata that was empty is not a conflict, but clearing
  // existing metadata or reordering the path is.
  const std::vector<SfDefinitionConflict> conflicts = collect_spd_sf_conflicts(rows, library);
  ASSERT_EQ(conflicts.size(), 2u);
  EXPECT_EQ(conflicts[0].sf_id, "SF-000001-000003");
  EXPECT_EQ(conflicts[1], (SfDefinitionConflict{"SF-000001-000002", "B", {"B"}, {{"k", "v"}}, "B", {"B"}, {}}));

  auto unresolved = resolve_incoming_sf_definitions(rows, library, {}, "t1");
  ASSERT_FALSE(unresolved);
  // The error names 000002 even though 000003 comes first among the rows.
  EXPECT_EQ(unresolved.error(), BaselineError::sf_conflict("SF-000001-000002"));
  EXPECT_EQ(unresolved.error().message(), "必须先处理 SF-000001-000002 的公共定义冲突");

  // The entry for 000004 has no conflict behind it and is ignored without an error.
  auto resolved = resolve_incoming_sf_definitions(rows, library,
                                                  {{"SF-000001-000002", model::SfConflictResolution::KeepExisting},
                                                   {"SF-000001-000003", model::SfConflictResolution::UseIncoming},
                                                   {"SF-000001-000004", model::SfConflictResolution::UseIncoming}},
                                                  "t1");
  ASSERT_TRUE(resolved);
  // Only definitions to be written appear, in row order. A new one gets "t1" twice; a changed one
  // keeps its first "t0". 000002 is absent because the existing definition was kept, and 000001 is
  // filled in without needing a decision.
  const std::vector<model::StoredSfDefinition> expected = {
      {2, "SF-000002-000001", "N", {}, {{"k", "n"}}, "t1", "t1"},
      {2, "SF-000001-000003", "C", {"C", "y"}, {}, "t0", "t1"},
      {2, "SF-000001-000001", "A", {"x", "A"}, {{"k", "a"}}, "t0", "t1"},
  };
  EXPECT_EQ(*resolved, expected);

  // Keeping every existing definition is a success with nothing to write, not an error.
  auto all_kept = resolve_incoming_sf_definitions({rows[2], rows[3]}, library,
                                                  {{"SF-000001-000002", model::SfConflictResolution::KeepExisting},
                                                   {"SF-000001-000003", model::SfConflictResolution::KeepExisting}},
                                                  "t1");
  ASSERT_TRUE(all_kept);
  EXPECT_TRUE(all_kept->empty());
}

TEST(BaselinesSfLibrary, CatalogPreviewCounts) {
  const std::string text = std::string("特性编码,一级特性,OP\n") + "SF-000001-000001,A,支持\n" +
                           "SF-000001-000002,B,支持\n" + "SF-000001-000003,C,是\n" + "SF-000001-000004,D,\n";
  ParsedSpd parsed = parse_ok(text);
  const model::StoredSfDefinitionMap library = index_sf_definitions({
      stored("SF-000001-000001", "A", {"A"}, {}),
      stored("SF-000001-000002", "other", {"B"}, {}),
  });
  // Four rows arrive and one has an invalid state, leaving three: 000004 is new, 000002 differs in
  // name, and 000001 matches. The conflicting 000002 is counted as updated before any resolution.
  SpdImportPreview preview = sf_catalog_spd_preview(text, parsed, library);
  // The digest covers the raw text as passed in, not the parsed rows.
  EXPECT_EQ(preview.sha256, sha256_hex(text));
  EXPECT_EQ(preview.total_rows, 4u);
  EXPECT_EQ(preview.valid_rows, 3u);
  EXPECT_EQ(preview.added, 1u);
  EXPECT_EQ(preview.updated, 1u);
  EXPECT_EQ(preview.unchanged, 1u);
  // No markets are selected for a library preview, though the available ones are still reported.
  EXPECT_TRUE(preview.market_columns.empty());
  EXPECT_EQ(preview.available_market_columns, (std::vector<std::string>{"OP"}));
  ASSERT_EQ(preview.issues.size(), 1u);
  // The third data record is row 4 because the header is row 1.
  EXPECT_EQ(preview.issues[0].row, 4u);
}

}  // namespace
}  // namespace vessamond::baselines
