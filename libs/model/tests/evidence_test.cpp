/*
 * Checks how evidence records are read, written, located and ordered. Table rows send one input
 * through several reading paths and compare either the text written back or the error, while
 * separate tests cover the path rules and the sort. A single valid artifact text is the base for
 * the record tests, and many bad inputs change just one of its keys, so the error can be traced to
 * that key. Expected texts are exact: rewording an error or moving a key fails here.
 */
#include "vessamond/model/evidence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_paths.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"

namespace vessamond::model {
namespace {

using testing::expect_rows;
using testing::kAll;
using testing::kText;

const std::string kKinds = "expected one of `screenshot`, `logcat`, `file`, `stdout`, `stderr`, `structured`";
// Compact and already in the written key order, because the reading rows expect this very text
// back. The two-letter digest passes, which shows that the reader checks its type and not its
// length.
const std::string kArtifact =
    R"({"id":"44444444-4444-4444-8444-444444444444","execution_id":"11111111-1111-4111-8111-111111111111",)"
    R"("case_instance_id":"c","node_id":"n","kind":"screenshot","label":"截图","media_type":"image/png",)"
    R"("relative_path":"evidence/44444444-4444-4444-8444-444444444444.png","byte_size":0,"sha256":"ab",)"
    R"("created_at":"t"})";
const std::vector<std::string> kArtifactKeys = {"id",        "execution_id", "case_instance_id", "node_id",
                                                "kind",      "label",        "media_type",       "relative_path",
                                                "byte_size", "sha256",       "created_at"};

// An empty value takes the key out, which is how the missing-field rows are made; string values
// must bring their own JSON quotes.
std::string set(const std::string& key, const std::string& value) { return testing::with_key(kArtifact, key, value); }

TEST(EvidenceKind, Reading) {
  expect_rows<EvidenceKind>({
      {R"("logcat")", kAll, R"("logcat")"},
      {R"({"file":null})", kAll, R"("file")"},
      {R"("Screenshot")", kAll, "error: unknown variant `Screenshot`, " + kKinds},
      {R"("manual_screenshot")", kAll, "error: unknown variant `manual_screenshot`, " + kKinds},
      {R"({"file":1})", kText, "error: invalid type: integer `1`, expected unit"},
  });
  for (auto via : testing::kAllPaths)
    EXPECT_FALSE((testing::read_via<EvidenceKind>(via, "3"))) << testing::via_name(via);
  EXPECT_EQ(*evidence_kind_from_str(json::Value(std::string("stderr"))), EvidenceKind::Stderr);
  EXPECT_FALSE(evidence_kind_from_str(json::Value(std::string("STDERR"))));
  // The index counts from 0 in the order the error text lists the names, so the sixth name gives
  // 5.
  EXPECT_EQ(*evidence_kind_variant_index("structured"), 5u);
  EXPECT_EQ(evidence_kind_variant_index("x").error().text(), "unknown variant `x`, " + kKinds);
}

TEST(EvidenceArtifact, Reading) {
  std::vector<testing::ReadRow> rows = {
      {kArtifact, kAll, kArtifact},
      {set("note", R"("x")"), kAll, kArtifact},
      {set("byte_size", "-1"), kText, "error: invalid value: integer `-1`, expected u64"},
      {set("byte_size", "1.5"), kText, "error: invalid type: floating point `1.5`, expected u64"},
      {set("byte_size", R"("1")"), kText, "error: invalid type: string \"1\", expected u64"},
      {set("id", R"("not-a-uuid")"), kText, "error: UUID parsing failed: invalid character: found `n` at 0"},
      {set("id", "5"), kText, "error: invalid type: integer `5`, expected a formatted UUID string"},
      {set("kind", R"("Screenshot")"), kText, "error: unknown variant `Screenshot`, " + kKinds},
      {R"(["44444444-4444-4444-8444-444444444444","11111111-1111-4111-8111-111111111111","c","n","file","l",)"
       R"("m","p",0,"h"])",
       kText, "error: invalid length 10, expected struct EvidenceArtifact with 11 elements"},
      {R"({"sha256":"a","sha256":"b"})", kText, "error: duplicate field `sha256`"},
  };
  // One row per key proves that all eleven are required, with no default even for byte_size.
  for (const auto& key : kArtifactKeys) rows.push_back({set(key, ""), kAll, "error: missing field `" + key + "`"});
  expect_rows<EvidenceArtifact>(rows);

  EvidenceArtifact a = *read_evidence_artifact(kArtifact);
  EXPECT_EQ(testing::top_level_keys(json::to_json_pretty(a)), kArtifactKeys);
  EXPECT_EQ(*read_evidence_artifact(json::to_json_pretty(a)), a);
  // One bad element fails the whole list, so a caller never gets a shortened list with the good
  // first element in it.
  auto list = read_evidence_artifact_list("[" + kArtifact + "," + set("byte_size", "-1") + "]");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(), "invalid value: integer `-1`, expected u64");
}

TEST(EvidenceArtifact, RelativePathStaysInsideTheExecutionFolder) {
  struct Row {
    const char* path;
    bool ok;
  };
  // Both slash directions count as separators. A colon is refused both as a drive, as in C:x, and
  // as a stream name, as in x.txt:stream. Empty, `.` and `..` segments are refused rather than
  // folded away, even in evidence/./x, where the folded path would stay inside the folder.
  const Row rows[] = {
      {"evidence/44444444-4444-4444-8444-444444444444.png", true},
      {"evidence/a.b.txt", true},
      {"result.json", true},
      {"", false},
      {"..", false},
      {"../x", false},
      {"evidence/../../etc/passwd", false},
      {"evidence\\..\\..\\x", false},
      {"evidence/./x", false},
      {"evidence//x", false},
      {"evidence/", false},
      {"/etc/passwd", false},
      {"\\Windows\\x", false},
      {"\\\\server\\share\\x", false},
      {"//server/share/x", false},
      {"C:\\x", false},
      {"C:x", false},
      {"evidence/x.txt:stream", false},
  };
  for (const auto& row : rows) {
    auto r = check_evidence_relative_path(row.path);
    EXPECT_EQ(r.has_value(), row.ok) << row.path;
    if (!r) {
      EXPECT_NE(r.error().find(row.path), std::string::npos) << r.error();
    }
  }
  // The length is given because a plain C string would end at the NUL and be read as `evidence/a`:
  // 9 characters of folder, then a, NUL and b make 12.
  EXPECT_FALSE(check_evidence_relative_path(std::string_view("evidence/a\0b", 12)));

  auto p = resolve_evidence_path("/archive/exec-1", "evidence/a.png");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->string(), "/archive/exec-1/evidence/a.png");
  EXPECT_EQ(resolve_evidence_path("/archive/exec-1", "evidence\\a.png")->string(), "/archive/exec-1/evidence/a.png");
  EXPECT_FALSE(resolve_evidence_path("/archive/exec-1", "../exec-2/evidence/a.png"));

  const Uuid id = testing::uuid(testing::kEvidenceId);
  EXPECT_EQ(evidence_relative_path(id, "txt"), "evidence/44444444-4444-4444-8444-444444444444.txt");
  EXPECT_TRUE(check_evidence_relative_path(evidence_relative_path(id, "txt")));
}

TEST(EvidenceArtifact, OrderByCreatedAtIsStable) {
  std::vector<EvidenceArtifact> list(4);
  // Compared as text, `2026-01-01` sorts before its longer form `2026-01-01T00`, which gives 1
  // then 3. Entries 0 and 2 share a time and must keep their given order, so the labels read 1302.
  const char* times[] = {"2026-01-02", "2026-01-01", "2026-01-02", "2026-01-01T00"};
  for (int i = 0; i < 4; ++i) {
    list[i].label = std::to_string(i);
    list[i].created_at = times[i];
  }
  order_evidence_by_created_at(list);
  std::string order;
  for (const auto& a : list) order += a.label;
  EXPECT_EQ(order, "1302");
}

}  // namespace
}  // namespace vessamond::model
