#pragma once

// Everything the front end shows of a workspace, in one answer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/adb/devices.hpp"
#include "vessamond/adb/discovery.hpp"
#include "vessamond/archive/archive_root.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/json/sink.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/operation_descriptor.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/model/test_session.hpp"

namespace vessamond::desktop {

// The two histories are capped; the asset lists come whole.
inline constexpr std::uint64_t kBootstrapHistoryLimit = 100;

// A stored row that the lists leave out because it cannot be read, or a published
// custom-operation version that the catalogue leaves out because it no longer passes the
// publish rules (its asset stays listed).
struct SkippedRecord {
  std::string list;                    // the key of the list it belongs to: "cases", "executions"...
  std::string id;                      // the row's id or key as stored; for a version, its asset's id
  std::optional<std::string> version;  // a version's number or text; null for a whole row
  std::string reason;                  // what is wrong, for the user: the reading error's or the rule's message
  std::optional<std::string> detail;   // for a record that does not decode, the decoder's own text
};

// Written with every key, in declaration order.
struct WorkspaceBootstrap {
  std::uint32_t schema_version = 0;
  std::vector<model::CaseAsset> cases;  // empty when written in case_list_text
  std::vector<model::ScenarioAsset> scenarios;
  std::vector<model::ProjectBaselineAsset> project_baselines;
  std::vector<model::ProjectFeatureSpec> project_features;
  std::vector<model::StoredSfDefinition> sf_definitions;
  std::vector<model::CompatibilityRule> compatibility_rules;
  std::vector<model::CustomOperationAsset> custom_operations;
  std::vector<model::OperationDescriptor> operations;  // the highest version per id, by id
  std::vector<model::ExecutionSnapshot> executions;    // newest first
  std::vector<model::TestSessionSnapshot> sessions;    // newest first, archived ones too
  adb::AdbDiscovery adb;
  std::vector<adb::DeviceDescriptor> devices;
  std::optional<std::string> incompatible_backup_path;
  archive::ArchiveSettingsView archive_settings;
  std::vector<SkippedRecord> skipped_records;  // in the order of the lists above
  // Not a key of its own: the answer's text up to the end of its case list, the cases written
  // into it as they were read (CaseListText); empty when the cases are in `cases`.
  std::string case_list_text;
};

// The start of the answer's text, its case list written case by case as the cases are read,
// into room reserved for the whole answer: a large library's versions then pass through a few
// at a time, never all held beside the answer.
class CaseListText {
 public:
  // `room`: the bytes the whole answer is expected to take.
  explicit CaseListText(std::size_t room);
  CaseListText(const CaseListText&) = delete;
  CaseListText& operator=(const CaseListText&) = delete;

  // A case as the record's writer writes it, with `versions` (each a snapshot's compact JSON
  // text) in place of its own.
  void add(const model::CaseAsset& asset, std::span<const std::string> versions);
  // The text, its case list closed.
  std::string finish() &&;

 private:
  std::string text_;
  json::CompactSink sink_;
};

VESSAMOND_JSON_DECLARE(SkippedRecord);
VESSAMOND_JSON_DECLARE(WorkspaceBootstrap);

// The answer's text: the record as its writer writes it, the case list (when case_list_text holds
// it) taken as it was written and the rest of the record appended in its room.
void write_answer(std::string& out, WorkspaceBootstrap&& bootstrap);

// Rediscovers adb and lists its devices (a listing failure is one more entry of adb.errors,
// "读取设备列表失败：..."), rebuilds the registry, rereads the store. Writes nothing; timed as
// "app.bootstrap" with the number of listed records (not operations, not devices). An asset,
// library or history row that cannot be read, and a custom-operation version that no longer
// builds, are left out and named in skipped_records; database failures still fail the command.
boost::asio::awaitable<CommandResult<WorkspaceBootstrap>> bootstrap_workspace(AppState& state);

}  // namespace vessamond::desktop
