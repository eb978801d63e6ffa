/*
 * Covers reading operation results and their enclosing execution records, the results built for
 * timeouts and failures, and the flattening of a result into named outputs. Reading tests derive
 * their inputs from one minimal result by adding, dropping or replacing a key, then compare the
 * rewritten text or the error on the chosen reader paths. The later tests build values directly
 * and inspect them.
 */
#include "vessamond/model/operation_result.hpp"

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

// Holds the eight required keys only. The five optional ones are absent, so this also proves their
// defaults.
const std::string kBareResult =
    R"({"success":true,"value":{"type":"undefined"},"outputs":{},"duration_ms":0,"display_summary":"",)"
    R"("evidence_ids":[],"started_at":"s","completed_at":"c"})";
// What kBareResult becomes when written: exists, exit_code, stdout, stderr and error appear as
// null in their declared places, giving thirteen keys.
const std::string kBareResultOut =
    R"({"success":true,"value":{"type":"undefined"},"outputs":{},"exists":null,"exit_code":null,"stdout":null,)"
    R"("stderr":null,"duration_ms":0,"display_summary":"","evidence_ids":[],"error":null,"started_at":"s",)"
    R"("completed_at":"c"})";

// Inserts before the closing brace without looking for the key. Naming a key that is already there
// therefore yields a duplicate, which the "success" row relies on.
std::string result_with(const std::string& key, const std::string& value) {
  std::string r = kBareResult;
  r.insert(r.size() - 1, ",\"" + key + "\":" + value);
  return r;
}

std::string result_without(const std::string& key) { return testing::with_key(kBareResult, key, ""); }

// The bare result with one key's value replaced (written last).
std::string result_set(const std::string& key, const std::string& value) {
  // Dropping the old key first keeps the new one from being a duplicate field. For a key
  // kBareResult lacks, such as error, the value is simply added.
  std::string r = result_without(key);
  r.insert(r.size() - 1, ",\"" + key + "\":" + value);
  return r;
}

TEST(OperationResult, Reading) {
  // exitCode is skipped as unknown, so exit_code stays null. 2147483648 is one past the largest
  // i32. A repeated key inside the outputs map keeps the later value, while a repeated struct
  // field is an error.
  std::vector<testing::ReadRow> rows = {
      {kBareResult, kAll, kBareResultOut},
      {result_with("exitCode", "3"), kAll, kBareResultOut},
      {R"([true,{"type":"undefined"},{},null,null,null,null,0,"",[],null,"s","c"])", kAll, kBareResultOut},
      {R"([true,{"type":"undefined"},{},null,null,null,null,0,"",[],null,"s"])", kText,
       "error: invalid length 12, expected struct OperationResult with 13 elements"},
      {result_set("error", "null"), kAll, kBareResultOut},
      {result_set("error", R"({"code":"x","retryable":true})"), kAll, "error: missing field `message`"},
      {result_set("error", R"({"code":"x","message":"m"})"), kAll, "error: missing field `retryable`"},
      {result_set("exit_code", "2147483648"), kText, "error: invalid value: integer `2147483648`, expected i32"},
      {result_set("exit_code", "1.5"), kText, "error: invalid type: floating point `1.5`, expected i32"},
      {result_set("duration_ms", "-1"), kText, "error: invalid value: integer `-1`, expected u64"},
      {result_set("exists", "1"), kText, "error: invalid type: integer `1`, expected a boolean"},
      {result_set("evidence_ids", R"(["nope"])"), kText,
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {result_set("outputs", R"({"k":{"type":"null"},"k":{"type":"boolean","value":true}})"), kText,
       R"({"success":true,"value":{"type":"undefined"},"outputs":{"k":{"type":"boolean","value":true}},)"
       R"("exists":null,"exit_code":null,"stdout":null,"stderr":null,"duration_ms":0,"display_summary":"",)"
       R"("evidence_ids":[],"error":null,"started_at":"s","completed_at":"c"})"},
      {result_with("success", "false"), kText, "error: duplicate field `success`"},
  };
  for (const char* key : {"evidence_ids", "display_summary", "duration_ms", "value", "success", "started_at"}) {
    rows.push_back({result_without(key), kAll, std::string("error: missing field `") + key + "`"});
  }
  // A negative exit code reads and writes back as such.
  std::string neg = kBareResultOut;
  // 16 is the length of the replaced text, quotes and colon included: 11 for the quoted key, 1 for
  // the colon, 4 for null.
  neg.replace(neg.find("\"exit_code\":null"), 16, "\"exit_code\":-1");
  rows.push_back({result_set("exit_code", "-1"), kAll, neg});
  expect_rows<OperationResult>(rows);
}

TEST(OperationExecutionRecord, Reading) {
  // Left open after a comma, so each row can add its own attempt and result and close the object.
  const std::string head = R"({"case_instance_id":"c","node_id":"n","operation_id":"o","resolved_inputs":{},)";
  // An omitted manual_task_id is written as null, between attempt and result.
  const std::string out = head + R"("attempt":0,"manual_task_id":null,"result":)" + kBareResultOut + "}";
  expect_rows<OperationExecutionRecord>({
      {head + R"("attempt":0,"result":)" + kBareResult + "}", kAll, out},
      {head + R"("attempt":-1,"result":)" + kBareResult + "}", kText,
       "error: invalid value: integer `-1`, expected u32"},
      {head + R"("attempt":4294967296,"result":)" + kBareResult + "}", kText,
       "error: invalid value: integer `4294967296`, expected u32"},
      {head + R"("attempt":1,"manual_task_id":"x","result":)" + kBareResult + "}", kText,
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      {head + R"("attempt":1})", kAll, "error: missing field `result`"},
      {R"(["c","n","o",{},1,null])", kText,
       "error: invalid length 6, expected struct OperationExecutionRecord with 7 elements"},
  });
  // Both flavours read back to the same record.
  OperationExecutionRecord r =
      *deserialize_operation_execution_record(head + R"("attempt":2,"result":)" + kBareResult + "}");
  // The optional parts are filled so that both round trips carry them. A random id does no harm,
  // since r is compared with its own text read back.
  r.manual_task_id = Uuid::new_v4();
  r.result.error = OperationError{"node_timeout", "慢", true};
  EXPECT_EQ(*deserialize_operation_execution_record(json::to_json(r)), r);
  EXPECT_EQ(*deserialize_operation_execution_record(json::to_json_pretty(r)), r);
  // The star unwraps a successful read. What is tested is the optional inside it, which null
  // leaves empty.
  EXPECT_FALSE(*deserialize_optional_operation_error("null"));
}

TEST(OperationResult, EngineRecords) {
  // The limit of 5000 is also reported as the duration. The operation id appears in the error
  // message but not in the display summary.
  OperationResult t = operation_timeout_result("op-1", 5000, "s", "c");
  EXPECT_EQ(json::to_json(t),
            R"({"success":false,"value":{"type":"undefined"},"outputs":{},"exists":null,"exit_code":null,)"
            R"("stdout":null,"stderr":null,"duration_ms":5000,"display_summary":"步骤执行超过 5000 毫秒",)"
            R"("evidence_ids":[],"error":{"code":"node_timeout","message":"步骤 op-1 执行超过 5000 毫秒",)"
            R"("retryable":true},"started_at":"s","completed_at":"c"})");
  // The given message serves as both summary and error text, and the failure is marked retryable.
  OperationResult f = operation_failure_result("adb 不可用", 12, "s", "c");
  EXPECT_FALSE(f.success);
  EXPECT_EQ(f.duration_ms, 12u);
  EXPECT_EQ(f.display_summary, "adb 不可用");
  EXPECT_EQ(f.error, (OperationError{"runtime_error", "adb 不可用", true}));
}

TEST(OperationResult, CollectOutputs) {
  OperationResult r;
  r.success = true;
  r.value = RuntimeValue::string("v");
  // Outputs that share a name with a result member show which side wins when the two are merged.
  r.outputs.insert_or_assign("value", RuntimeValue::string("shadowed"));
  r.outputs.insert_or_assign("custom", RuntimeValue::boolean(false));
  r.outputs.insert_or_assign("exitCode", RuntimeValue::string("shadowed"));
  RuntimeValueMap bare = collect_operation_outputs(r);
  // The member value "v" replaces the output named "value", but the exitCode output survives
  // because exit_code is unset. Unset members add no key.
  EXPECT_EQ(json::to_json(bare),
            R"({"custom":{"type":"boolean","value":false},"exitCode":{"type":"string","value":"shadowed"},)"
            R"("success":{"type":"boolean","value":true},"value":{"type":"string","value":"v"}})");
  // Once set, exit_code wins over the output of the same meaning: exitCode changes from "shadowed"
  // to -2. The false flag and the negative code still count as present.
  r.exists = false;
  r.exit_code = -2;
  r.stdout_text = "o";
  r.stderr_text = "e";
  RuntimeValueMap full = collect_operation_outputs(r);
  EXPECT_EQ(full.at("exitCode"), *RuntimeValue::number(-2));
  EXPECT_EQ(full.at("exists"), RuntimeValue::boolean(false));
  EXPECT_EQ(full.at("stdout"), RuntimeValue::string("o"));
  EXPECT_EQ(full.at("stderr"), RuntimeValue::string("e"));
  EXPECT_EQ(full.count("exit_code"), 0u);
}

}  // namespace
}  // namespace vessamond::model
