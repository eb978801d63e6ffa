/*
 * Exercises the readers and writers for case execution and conclusion records, then the functions
 * that derive a conclusion from finished cases. The reading tests are tables: a row holds an
 * input, a mask choosing the readers it applies to, and the expected text, which is either the
 * JSON written back or a message starting with "error: ". The later tests start from sample_case
 * records, change a few fields and compare the derived conclusion field by field.
 */
#include "vessamond/model/case_result.hpp"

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
using testing::sample_case;
using testing::sample_conclusion;
using testing::uuid;

// Must stay a well-formed UUID, because case_id is parsed while reading; the "nope" row below
// shows what a malformed one gives.
const std::string kCaseId = "22222222-2222-4222-8222-222222222222";
// Holds every key the reader insists on and leaves out conclusion, the one key that may be absent.
const std::string kBareCase = R"({"instance_id":"i","case_id":")" + kCaseId +
                              R"(","case_version":"1","outputs":{},"operations":[],"execution_path":[],)"
                              R"("cleanup_errors":[]})";
// The same record as written back: the absent conclusion appears as an explicit null between
// case_version and outputs.
const std::string kBareCaseOut = R"({"instance_id":"i","case_id":")" + kCaseId +
                                 R"(","case_version":"1","conclusion":null,"outputs":{},"operations":[],)"
                                 R"("execution_path":[],"cleanup_errors":[]})";
// Leaves out actual, expected and failed_node_id, which the written form below shows as null.
const std::string kBareConclusion =
    R"({"status":"PASS","summary":"s","details":"","evidence_ids":[],"execution_path":[]})";
const std::string kBareConclusionOut =
    R"({"status":"PASS","summary":"s","details":"","actual":null,"expected":null,"failed_node_id":null,)"
    R"("evidence_ids":[],"execution_path":[]})";

// Both reading tests call this once per required key and expect the reader to name that key as
// missing.
std::string without(const std::string& text, const std::string& key) { return testing::with_key(text, key, ""); }

// Objects are read by key and arrays by position, with all 8 elements needed even when conclusion
// is null. Unknown keys such as note are skipped; substr(1) drops the opening brace so that note
// can be spliced in front. A repeated key or a bad UUID is reported at once, although those inputs
// lack other required keys too.
TEST(CaseExecutionRecord, Reading) {
  std::vector<testing::ReadRow> rows = {
      {kBareCase, kAll, kBareCaseOut},
      {R"(["i",")" + kCaseId + R"(","1",null,{},[],[],[]])", kAll, kBareCaseOut},
      {R"(["i",")" + kCaseId + R"(","1",null,{},[],[]])", kText,
       "error: invalid length 7, expected struct CaseExecutionRecord with 8 elements"},
      {R"(["i",")" + kCaseId + R"(","1",null,{},[],[],[],1])", kText, "error: trailing characters"},
      {R"({"conclusion":null,"conclusion":null})", kText, "error: duplicate field `conclusion`"},
      {R"({"note":1,)" + kBareCase.substr(1), kAll, kBareCaseOut},
      {"7", kText, "error: invalid type: integer `7`, expected struct CaseExecutionRecord"},
      {R"({"instance_id":"i","case_id":"nope"})", kText,
       "error: UUID parsing failed: invalid character: found `n` at 0"},
  };
  // The list omits conclusion, since its absence is accepted by the first row.
  for (const char* key :
       {"instance_id", "case_id", "case_version", "outputs", "operations", "execution_path", "cleanup_errors"}) {
    rows.push_back({without(kBareCase, key), kAll, std::string("error: missing field `") + key + "`"});
  }
  expect_rows<CaseExecutionRecord>(rows);
}

// A status is a case-sensitive name or an object with that name as key and null as value, so
// {"PASS":null} is written back as "PASS" while {"PASS":1} is refused. An actual of
// {"type":"null"} is a present value and must not collapse into the plain null that marks an
// absent one.
TEST(ConclusionRecord, Reading) {
  const std::string names = "expected one of `PASS`, `FAIL`, `BLOCKED`, `NOT_APPLICABLE`, `ERROR`, `WARNING`";
  std::vector<testing::ReadRow> rows = {
      {kBareConclusion, kAll, kBareConclusionOut},
      {R"({"status":"pass","summary":"s"})", kAll, "error: unknown variant `pass`, " + names},
      {R"({"status":{"PASS":null},"summary":"s","details":"","evidence_ids":[],"execution_path":[]})", kAll,
       kBareConclusionOut},
      {R"({"status":{"PASS":1},"summary":"s"})", kText, "error: invalid type: integer `1`, expected unit"},
      {R"({"status":"WARNING","summary":"s","details":"","actual":{"type":"null"},"evidence_ids":[],)"
       R"("execution_path":["a"]})",
       kAll,
       R"({"status":"WARNING","summary":"s","details":"","actual":{"type":"null"},"expected":null,)"
       R"("failed_node_id":null,"evidence_ids":[],"execution_path":["a"]})"},
  };
  for (const char* key : {"status", "summary", "details", "evidence_ids", "execution_path"}) {
    rows.push_back({without(kBareConclusion, key), kAll, std::string("error: missing field `") + key + "`"});
  }
  expect_rows<ConclusionRecord>(rows);
  // The star unwraps the read result, so the check falls on the optional inside: JSON null reads
  // as no conclusion, not as an error.
  EXPECT_FALSE(*deserialize_optional_conclusion_record("null"));
}

// Pins the order of the written keys, then reads the record back from compact text, indented text
// and the value tree, expecting equality each time.
TEST(CaseExecutionRecord, RoundTripsThroughEveryWriter) {
  CaseExecutionRecord r = sample_case("case-a");
  r.cleanup_errors = {cleanup_unsuccessful_message("复位")};
  const std::string compact = json::to_json(r);
  EXPECT_EQ(testing::top_level_keys(compact),
            (std::vector<std::string>{"instance_id", "case_id", "case_version", "conclusion", "outputs", "operations",
                                      "execution_path", "cleanup_errors"}));
  // Outputs come out sorted whatever order they were built in.
  EXPECT_NE(compact.find(R"("outputs":{"a":{"type":"null"},"b":)"), std::string::npos);
  EXPECT_EQ(*deserialize_case_execution_record(compact), r);
  EXPECT_EQ(*deserialize_case_execution_record(json::to_json_pretty(r)), r);
  EXPECT_EQ(*json::from_ipc_value<CaseExecutionRecord>(json::to_json_value(r)), r);
}

// The new conclusion is an Error whose actual keeps the old status, here PASS. Its details open
// with the earlier verdict and then give one line per cleanup error in list order. Evidence is
// carried over from the old conclusion, but the execution path comes from the case record.
TEST(ConclusionRecord, CleanupFailureReplacesTheVerdict) {
  CaseExecutionRecord r = sample_case("case-a");
  r.cleanup_errors = {cleanup_unsuccessful_message("复位"), cleanup_error_message("卸载", "超时"),
                      cleanup_cancelled_manual_message("拔线")};
  ConclusionRecord c = conclusion_after_cleanup_failure(r);
  EXPECT_EQ(c.status, ConclusionStatus::Error);
  EXPECT_EQ(c.summary, "检查完成，但清理失败");
  EXPECT_EQ(c.details,
            "原结论：检查通过\n清理步骤 复位 未正常完成\n清理步骤 卸载：超时\n清理步骤 拔线 因取消而未完成人工处理");
  EXPECT_EQ(c.actual, RuntimeValue::string("PASS"));
  EXPECT_EQ(c.expected, RuntimeValue::string("清理成功"));
  EXPECT_EQ(c.failed_node_id, "cleanup");
  EXPECT_EQ(c.evidence_ids, r.conclusion->evidence_ids);
  EXPECT_EQ(c.execution_path, r.execution_path);

  // Without an earlier conclusion the first details line says 无, and there is no status for actual
  // and no evidence to carry over. The message "x" is copied as it stands.
  r.conclusion.reset();
  r.cleanup_errors = {"x"};
  c = conclusion_after_cleanup_failure(r);
  EXPECT_EQ(c.details, "原结论：无\nx");
  EXPECT_FALSE(c.actual);
  EXPECT_TRUE(c.evidence_ids.empty());
}

// Two cases fail so that the test can tell which one is named: b comes before c, so failed_node_id
// is "b". The execution path is the one passed in, not one gathered from the cases.
TEST(ConclusionRecord, AggregateOverCases) {
  std::vector<CaseExecutionRecord> cases = {sample_case("a"), sample_case("b"), sample_case("c"),
                                            sample_case("d", false)};
  cases[1].conclusion->status = ConclusionStatus::Fail;
  cases[2].conclusion->status = ConclusionStatus::Fail;
  // A distinct id for c lets the test see that its evidence ends the combined list.
  cases[2].conclusion->evidence_ids = {uuid("99999999-9999-4999-8999-999999999999")};
  ConclusionRecord c = aggregate_execution_conclusion(ConclusionStatus::Fail, "未通过", "", cases, {"start"});
  EXPECT_EQ(c.failed_node_id, "b");
  EXPECT_EQ(c.actual, RuntimeValue::string("FAIL"));
  EXPECT_EQ(c.expected, RuntimeValue::string("PASS"));
  EXPECT_EQ(c.evidence_ids.size(), 3u);
  EXPECT_EQ(c.evidence_ids.back(), uuid("99999999-9999-4999-8999-999999999999"));
  EXPECT_EQ(c.execution_path, std::vector<std::string>{"start"});
  // With no failing case left, failed_node_id stays empty.
  cases[1].conclusion->status = ConclusionStatus::Pass;
  cases[2].conclusion->status = ConclusionStatus::Pass;
  EXPECT_FALSE(aggregate_execution_conclusion(ConclusionStatus::Pass, "通过", "", cases, {}).failed_node_id);
}

}  // namespace
}  // namespace vessamond::model
