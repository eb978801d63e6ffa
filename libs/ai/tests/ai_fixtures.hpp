#pragma once

// Capabilities of the tests: the real built-in catalogue plus one high-risk custom operation,
// and a compact case that converts with them.

#include <string>

#include <boost/asio/io_context.hpp>

#include "vessamond/ai/capabilities.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/registry.hpp"

namespace vessamond::ai::test {

inline model::OperationDescriptor high_risk_capability() {
  model::OperationDescriptor d;
  d.id = "custom.reboot";
  d.version = 3;
  d.title = "重启设备";
  d.description = "重启被测设备。";
  d.risk = model::OperationRisk::High;
  d.parallel_safe = false;
  model::ValueSchema reason;
  reason.value_type = model::ValueType::String;
  reason.title = "原因";
  d.inputs.emplace("reason", reason);
  model::ValueSchema ok;
  ok.value_type = model::ValueType::Boolean;
  d.outputs.emplace("success", ok);
  return d;
}

inline CapabilityList test_capabilities() {
  boost::asio::io_context io;  // only the descriptors are read: nothing runs on it
  auto registry = ops::builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, io.get_executor());
  auto all = ops::list_operation_descriptors(registry);
  all.push_back(high_risk_capability());
  return capability_list_from_descriptors(all);
}

// Reads a property, branches on it, and ends in PASS or FAIL; reboots in cleanup.
inline constexpr const char* kValidCompactCase =
    R"({"name":" 检查属性 ","about":"读取属性并判断","docs":{"purpose":"证明属性正确","preparation":"连接设备",)"
    R"("method":"读取 ro.build.type","common_issues":"设备未连接"},)"
    R"("nodes":[{"id":"o_read","op":"system.property.read","in":{"name":"ro.build.type"}},)"
    R"({"id":"c_check","if":{"op":"eq","a":"$o_read.value","b":"user"}},)"
    R"({"id":"r_pass","result":"PASS","summary":" 属性正确 "},{"id":"r_fail","result":"FAIL","summary":"属性错误"}],)"
    R"("links":[{"f":"start","t":"o_read"},{"f":"o_read","t":"c_check"},{"f":"c_check","t":"r_pass","b":"t"},)"
    R"({"f":"c_check","t":"r_fail","b":"f"}],)"
    R"("cleanup":[{"id":"z_reboot","op":"custom.reboot","in":{"reason":"done"}}]})";

}  // namespace vessamond::ai::test
