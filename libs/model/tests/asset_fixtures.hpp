#pragma once

// Compact texts of whole case, custom-operation and scenario records, exactly as the writers
// produce them, and helpers that vary one member of such a text.

#include <string>
#include <string_view>
#include <vector>

#include "model_test_paths.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/json/source.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::model::testing {

inline const std::string kSchemaText =
    R"({"value_type":"string","title":"标题","description":"","required":true,"default":null,"secret":false})";
inline const std::string kSchemaWithDefaultText =
    R"({"value_type":"number","title":"级别","description":"亮度","required":false,"default":{"type":"number","value":20.0},"secret":true})";

inline const std::string kCustomOperationId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline const std::string kCustomOperationText =
    R"({"schema_version":18,"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","operation_id":"custom.7c9e6679742540de944be07fc1f90ae7","name":"读取亮度","description":"d","version":3,"inputs":{"level":)" +
    kSchemaWithDefaultText + R"(},"outputs":{"value":{"schema":)" + kSchemaText +
    R"json(,"source":{"type":"regex","stream":"stderr","pattern":"(\\d+)","group":1}}},"target":"device","interpreter":"python3","script":"@vessamond-script:abc:script.py","default_timeout_ms":60000})json";
// SHA-256 of kCustomOperationText, computed outside this code base.
inline const std::string kCustomOperationHash = "6755674033aff0279d47a1d1a011beba7b200e6b775967945613047a7d906ddc";
inline const std::string kCustomSnapshotText = R"({"schema_version":18,"definition":)" + kCustomOperationText +
                                               R"(,"content_hash":")" + kCustomOperationHash +
                                               R"(","published_at":"2026-01-02T03:04:05+00:00"})";

inline const std::string kCaseRecordId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kCaseText =
    R"({"schema_version":18,"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"屏幕亮度","description":"检查\"亮度\"\n","documentation":{"purpose":"p","preparation":"q","method":"m","common_issues":"c"},"version":"1.2.0","inputs":{"B":)" +
    kSchemaText + R"(,"a":)" + kSchemaWithDefaultText +
    R"(},"sf_coverage":[{"sf_id":"SF-1","target":"supported"},{"sf_id":"SF-2","target":"runtime_expected"}],"variables":{"count":{"type":"number","value":0.0}},"outputs":{"result":{"source":"variable","key":"count"}},"graph":{"nodes":[{"id":"start","title":"开始","kind":{"type":"start"}}],"edges":[],"layout":{"start":{"x":0.0,"y":0.0}}},"cleanup":[{"id":"c1","title":"复位","operation":{"operation_id":"custom.7c9e6679742540de944be07fc1f90ae7","version":3,"inputs":{},"timeout_ms":null,"on_failure":"continue","retry":null}}],"total_timeout_ms":60000,"tags":["a","a","b"]})";
inline const std::string kCaseHash = sha256_hex(kCaseText);
inline const std::string kCaseSnapshotText =
    R"({"schema_version":18,"case_definition":)" + kCaseText +
    R"(,"operation_versions":{"custom.7c9e6679742540de944be07fc1f90ae7":3},"custom_operations":{"custom.7c9e6679742540de944be07fc1f90ae7@3":)" +
    kCustomSnapshotText + R"(},"script_hashes":{},"risk_confirmation_hash":")" + kCaseHash +
    R"(","published_at":"2026-01-02T03:04:05.5+00:00"})";

inline const std::string kScenarioId = "16fd2706-8baf-433b-82eb-8c7fada847da";
inline const std::string kScenarioText =
    R"({"schema_version":18,"id":"16fd2706-8baf-433b-82eb-8c7fada847da","name":"整机","description":"","version":"0.2.0","project_baseline_id":"6ba7b810-9dad-41d1-80b4-00c04fd430c8","inputs":{"sn":)" +
    kSchemaText +
    R"(},"variables":{"flag":{"type":"boolean","value":true}},"graph":{"nodes":[{"id":"start","title":"开始","kind":{"type":"start"}},{"id":"call","title":"亮度","kind":{"type":"case_call","case_ref":{"case_id":"0f8fad5b-d9cb-469f-a165-70867728950e","version":"1.2.0"},"instance_id":"call-1","inputs":{"level":{"source":"scenario_input","key":"sn"}},"sf_checks":[{"sf_id":"SF-1","target":"supported"}]}},{"id":"wait","title":"等待","kind":{"type":"wait","duration_ms":1000}},{"id":"check","title":"判断","kind":{"type":"condition","expression":{"type":"is_defined","value":{"source":"variable","key":"flag"}}}},{"id":"end","title":"结论","kind":{"type":"conclusion","conclusion":{"status":"PASS","summary":"流程完成","details":"","actual":null,"expected":null},"mode":"fixed"}}],"edges":[{"from":"start","to":"call","branch":null},{"from":"check","to":"end","branch":true}],"layout":{"call":{"x":100.5,"y":0.0},"start":{"x":0.0,"y":0.0}}},"total_timeout_ms":null,"tags":["t"]})";
inline const std::string kScenarioSnapshotText = R"({"schema_version":18,"scenario":)" + kScenarioText +
                                                 R"(,"cases":{"call-1":)" + kCaseSnapshotText +
                                                 R"(},"published_at":"2026-01-03T00:00:00+00:00"})";

// `text` (a JSON object) with member `key` set to the JSON `value`, or removed when `value`
// is empty. The result is compact with keys in byte order, as a parsed value prints.
inline std::string with_member(std::string_view text, std::string_view key, std::string_view value) {
  json::Value object = *json::parse(text);
  if (value.empty()) {
    object.as_object().erase(std::string(key));
  } else {
    object.as_object().insert_or_assign(std::string(key), *json::parse(value));
  }
  return object.dump();
}
inline std::string without_member(std::string_view text, std::string_view key) { return with_member(text, key, ""); }

// The elements of `text` (a JSON object) in the order of `keys`, as a JSON array; a key the
// object lacks is left out, and `extra` (if any) is appended.
template <class Key = std::string_view>
std::string as_array(std::string_view text, const std::vector<Key>& keys, std::string_view extra = "") {
  const json::Value object = *json::parse(text);
  json::Value::Array elements;
  for (std::string_view key : keys) {
    if (const json::Value* v = object.find(key)) elements.push_back(*v);
  }
  if (!extra.empty()) elements.push_back(*json::parse(extra));
  return json::Value(std::move(elements)).dump();
}

inline std::string error(std::string_view message) { return "error: " + std::string(message); }

// The top-level keys of a JSON object text in the order written (a parsed object loses it).
inline std::vector<std::string> keys_in_written_order(std::string_view text) {
  std::vector<std::string> keys;
  json::TextSource source(text);
  auto object = source.object();
  if (!object) return keys;
  for (;;) {
    auto key = object->next_key();
    if (!key || !*key) break;
    keys.emplace_back(**key);
    if (!object->skip_value()) break;
  }
  return keys;
}

// `compact` reads on every parsed path and comes back byte for byte from the compact writer,
// from the pretty writer read back, and from the JSON-value writer read back.
template <class T>
void expect_stable(const std::string& compact) {
  for (Via via : {Via::Text, Via::Value, Via::Ipc}) {
    auto r = read_via<T>(via, compact);
    ASSERT_TRUE(r) << via_name(via) << ": " << r.error().message();
    EXPECT_EQ(json::to_json(*r), compact) << via_name(via);
    auto pretty = json::from_json_text<T>(json::to_json_pretty(*r));
    ASSERT_TRUE(pretty) << pretty.error().message();
    EXPECT_EQ(json::to_json(*pretty), compact);
    auto value = json::from_json_value<T>(json::to_json_value(*r));
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(json::to_json(*value), compact);
  }
}

}  // namespace vessamond::model::testing
