/*
 * Pins the written form of an operation descriptor and the spelling of its enums. One test fills a
 * descriptor, compares the exact text and reads it back; the other writes single enum values and
 * tries a wrongly cased name.
 */
#include "vessamond/model/operation_descriptor.hpp"

#include <gtest/gtest.h>

namespace vessamond::model {
namespace {

TEST(OperationDescriptor, WritesEveryMemberInDeclarationOrderAndReadsItBack) {
  OperationDescriptor d;
  d.id = "shell.execute";
  d.version = 1;
  d.title = "t";
  d.category = OperationCategory::Execute;
  // Positional initialisation: the arguments follow the member order value_type, title,
  // description, required, default, secret, so reordering ValueSchema would change their meaning.
  d.outputs["success"] = ValueSchema{ValueType::Boolean, "s", "", true, std::nullopt, false};
  d.risk = OperationRisk::Medium;
  d.recovery_policy = RecoveryPolicy::VerifyThenReplay;
  d.device_effects = {DeviceEffect::All, DeviceEffect::Properties};
  d.permissions = {"adb"};
  d.default_timeout_ms = 30000;
  // Members left unset are still written: description as "", inputs as {}, and both flags as
  // false.
  const std::string text = json::to_json(d);
  EXPECT_EQ(text,
            R"({"id":"shell.execute","version":1,"title":"t","description":"","category":"execute","inputs":{},)"
            R"("outputs":{"success":{"value_type":"boolean","title":"s","description":"","required":true,)"
            R"("default":null,"secret":false}},"read_only":false,"parallel_safe":false,"risk":"medium",)"
            R"("recovery_policy":"verify_then_replay","device_effects":["all","properties"],"permissions":["adb"],)"
            R"("default_timeout_ms":30000})");
  EXPECT_EQ(json::from_json_text<OperationDescriptor>(text), d);
}

TEST(OperationDescriptor, UnitEnumNames) {
  EXPECT_EQ(json::to_json(OperationCategory::Manual), R"("manual")");
  EXPECT_EQ(json::to_json(OperationRisk::High), R"("high")");
  EXPECT_EQ(json::to_json(RecoveryPolicy::ReplaySafe), R"("replay_safe")");
  EXPECT_EQ(json::to_json(DeviceEffect::Packages), R"("packages")");
  // Names are matched by case, so "All" is refused although "all" is what the writer emits.
  EXPECT_FALSE(json::from_json_text<DeviceEffect>(R"("All")"));
}

}  // namespace
}  // namespace vessamond::model
