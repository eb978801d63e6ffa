/*
 * Pins the built-in operation catalogue: which operations exist, in what order, and what their
 * descriptors say. The tests read a single registry, built without a device or archive, and
 * compare it with the row table or with literal values. No operation is executed here. Titles, key
 * order and required flags are compared exactly, so a change to a row usually needs a matching
 * change here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ops_fixtures.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/ops/builtin.hpp"

namespace vessamond::ops {
namespace {

// Built on first use and then shared by the tests, which works because they only read it.
const OperationRegistry& catalogue() {
  static const OperationRegistry registry =
      builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, test_support::test_blocking_executor());
  return registry;
}

// The id must exist at version 1, because the lookup result is dereferenced without a check. The
// descriptor is returned as a copy.
model::OperationDescriptor descriptor(std::string_view id) { return *find_operation(catalogue(), id, 1); }

TEST(BuiltinCatalogue, EveryRowOnceAtVersionOneInTheOrderOfIdBytes) {
  std::vector<std::string> ids;
  for (const auto& d : list_operation_descriptors(catalogue())) {
    EXPECT_EQ(d.version, 1u);
    ids.push_back(d.id);
  }
  std::vector<std::string> rows;
  for (const auto& row : builtin_operation_rows()) rows.emplace_back(row.id);
  // std::string compares by unsigned byte value, so sorting the table's ids gives the order the
  // registry must list them in. A row missing from the registry, or one it has in addition, makes
  // the lists differ.
  std::ranges::sort(rows);
  EXPECT_EQ(ids, rows);
}

TEST(BuiltinCatalogue, EveryRowHasABody) {
  for (const auto& row : builtin_operation_rows()) EXPECT_NE(row.body, nullptr) << row.id;
}

TEST(BuiltinCatalogue, DerivedDescriptorFields) {
  struct Row {
    std::string id;
    bool parallel_safe;
    model::RecoveryPolicy policy;
    model::DeviceEffect effect;
    bool adb_permission;
  };
  using P = model::RecoveryPolicy;
  using E = model::DeviceEffect;
  // The columns do not follow from one another. device.log_export may be replayed but not run in
  // parallel, and shell.execute can affect everything on a device yet lists no adb permission.
  const Row rows[] = {
      {"project.feature.read", true, P::ReplaySafe, E::None, false},
      {"system.property.read", true, P::ReplaySafe, E::None, true},
      {"package.query", true, P::ReplaySafe, E::None, true},
      {"file.read", true, P::ReplaySafe, E::None, false},
      {"path.exists", true, P::ReplaySafe, E::None, false},
      {"shell.execute", false, P::ManualDecision, E::All, false},
      {"script.execute", false, P::ManualDecision, E::All, false},
      {"device.snapshot", true, P::ReplaySafe, E::None, true},
      {"device.log_export", false, P::ReplaySafe, E::None, true},
      {"manual.task", false, P::ManualDecision, E::None, false},
      {"device.json_file.query", true, P::ReplaySafe, E::None, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    auto d = descriptor(row.id);
    EXPECT_EQ(d.parallel_safe, row.parallel_safe);
    EXPECT_EQ(d.recovery_policy, row.policy);
    // An operation without device effects still has one entry, None, rather than an empty list.
    EXPECT_EQ(d.device_effects, std::vector<model::DeviceEffect>{row.effect});
    EXPECT_EQ(d.permissions, row.adb_permission ? std::vector<std::string>{"adb"} : std::vector<std::string>{});
    EXPECT_NE(d.risk, model::OperationRisk::High);
  }
  auto manual = descriptor("manual.task");
  EXPECT_FALSE(manual.read_only);
  EXPECT_EQ(manual.category, model::OperationCategory::Manual);
  // 86400000 ms is 24 hours, for a task a person carries out; the log export below gets 1800000
  // ms, which is 30 minutes.
  EXPECT_EQ(manual.default_timeout_ms, 86400000u);
  EXPECT_EQ(descriptor("device.log_export").default_timeout_ms, 1800000u);
  EXPECT_EQ(descriptor("device.logcat").title, "采集 Android 系统日志");
  // Medium risk although the table above has it as replay-safe and without device effects, so risk
  // is not derived from those fields.
  EXPECT_EQ(descriptor("file.read").risk, model::OperationRisk::Medium);
}

TEST(BuiltinSchemas, ShellExecuteWritesItsSchemasInKeyOrder) {
  auto d = descriptor("shell.execute");
  EXPECT_EQ(
      json::to_json(d.outputs.at("exitCode")),
      R"({"value_type":"number","title":"退出码","description":"","required":false,"default":null,"secret":false})");
  // The map is walked in its own order, so this also fixes the order in which the outputs are
  // written as JSON.
  std::vector<std::string> keys;
  for (const auto& [key, schema] : d.outputs) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"exitCode", "stderr", "stdout", "success", "value"}));
  EXPECT_EQ(json::to_json(d.inputs),
            R"({"command":{"value_type":"string","title":"命令","description":"","required":true,"default":null,)"
            R"("secret":false},"target":{"value_type":"string","title":"运行目标（本机或 Android 设备）",)"
            R"("description":"","required":true,"default":null,"secret":false}})");
}

// Walks the whole catalogue, so a new operation with an optional input, a description, a default
// or a secret field fails here until the expectations are changed.
TEST(BuiltinSchemas, RequiredFlagsAcrossTheCatalogue) {
  std::vector<std::string> optional_inputs;
  for (const auto& d : list_operation_descriptors(catalogue())) {
    for (const auto& [key, schema] : d.inputs) {
      // Entries arrive by operation id and then by key, which is why the expected list below is
      // sorted.
      if (!schema.required) optional_inputs.push_back(d.id + "." + key);
      EXPECT_TRUE(schema.description.empty());
      EXPECT_FALSE(schema.default_value);
      EXPECT_FALSE(schema.secret);
    }
    // success is the one output an operation must promise; the others may be absent from a result.
    for (const auto& [key, schema] : d.outputs) EXPECT_EQ(schema.required, key == "success") << d.id << "." << key;
    EXPECT_EQ(d.outputs.at("success").title, "技术执行成功");
  }
  EXPECT_EQ(optional_inputs,
            (std::vector<std::string>{"device.logcat.buffers", "device.logcat.maxLines",
                                      "device.property_file.query.expectedValue", "device.property_file.query.key",
                                      "manual.task.allowedEvidenceKinds", "manual.task.commentRequired",
                                      "manual.task.criteria", "manual.task.minimumAttachments",
                                      "manual.task.responseType", "script.execute.interpreter"}));
  auto screenshot = descriptor("device.screenshot");
  EXPECT_TRUE(screenshot.inputs.empty());
  EXPECT_EQ(screenshot.outputs.size(), 3u);
  EXPECT_EQ(descriptor("device.property_file.query").outputs.at("fieldValue").title, "property value");
}

}  // namespace
}  // namespace vessamond::ops
