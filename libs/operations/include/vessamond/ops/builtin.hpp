#pragma once

// The fifteen built-in operations: their table, descriptors, executor and catalogue.
//
//   OperationRegistry registry = builtin_operation_catalog(client, archive, scripts, blocking);
//
// A missing device client, archive or script store is accepted here; the operations that need
// one report it when they run (without an archive, evidence is simply not kept). A host path that
// a step names is read or examined on a thread of its own (the call may never return); the log
// export's host work runs on the application's blocking pool.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vessamond/adb/client.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/model/operation_descriptor.hpp"
#include "vessamond/model/operation_result.hpp"
#include "vessamond/ops/registry.hpp"
#include "vessamond/store/script_store.hpp"

namespace vessamond::ops {

// Numbers are the positions in kBuiltinOperationTable.
enum class BuiltinOperationKind : std::uint8_t {
  ProjectFeatureRead,
  SystemPropertyRead,
  PackageQuery,
  FileRead,
  PathExists,
  ShellExecute,
  ScriptExecute,
  DeviceSnapshot,
  DeviceScreenshot,
  DeviceLogcat,
  DeviceLogExport,
  DeviceDumpsys,
  ManualTask,
  DevicePropertyFileQuery,
  DeviceJsonFileQuery,
};

struct BuiltinOperationRow {
  std::string_view id;
  std::string_view title;
  std::string_view description;
  bool read_only = true;
  model::OperationCategory category = model::OperationCategory::Read;
  model::OperationRisk risk = model::OperationRisk::Low;
  BuiltinOperationKind kind = BuiltinOperationKind::ProjectFeatureRead;
  std::uint64_t default_timeout_ms = 0;
};

inline constexpr std::size_t kBuiltinOperationCount = 15;
extern const std::array<BuiltinOperationRow, kBuiltinOperationCount> kBuiltinOperationTable;

const BuiltinOperationRow& builtin_operation_row(BuiltinOperationKind kind) noexcept;

// The row's descriptor: version 1, the kind's schemas, and the derived flags and lists.
model::OperationDescriptor builtin_operation_schemas(const BuiltinOperationRow& row);

// The body's outcome: a complete result or a failure text. A text beginning with
// kExecutionArchiveFailurePrefix is an evidence failure.
using BuiltinBodyOutcome = std::expected<model::OperationResult, std::string>;
using BuiltinBodyTask = boost::asio::awaitable<BuiltinBodyOutcome>;

inline constexpr std::string_view kExecutionArchiveFailurePrefix = "execution_archive:";

class BuiltinOperation final : public OperationExecutor {
 public:
  BuiltinOperation(model::OperationDescriptor descriptor, BuiltinOperationKind kind,
                   std::shared_ptr<const adb::AdbClient> adb, std::optional<archive::ExecutionArchive> archive,
                   std::shared_ptr<const store::ScriptStore> scripts, boost::asio::any_io_executor blocking)
      : descriptor_(std::move(descriptor)),
        kind_(kind),
        adb_(std::move(adb)),
        archive_(std::move(archive)),
        scripts_(std::move(scripts)),
        blocking_(std::move(blocking)) {}

  const model::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
  // The frame around the body: pre-check, timing, device caches, summary, failure mapping.
  OperationTask execute(OperationInvocation invocation) const override;

  BuiltinOperationKind kind() const noexcept { return kind_; }
  const adb::AdbClient* adb() const noexcept { return adb_.get(); }
  const archive::ExecutionArchive* archive() const noexcept { return archive_ ? &*archive_ : nullptr; }
  const store::ScriptStore* scripts() const noexcept { return scripts_.get(); }
  // The application's blocking pool, for the log export's host work.
  const boost::asio::any_io_executor& blocking() const noexcept { return blocking_; }

 private:
  model::OperationDescriptor descriptor_;
  BuiltinOperationKind kind_;
  std::shared_ptr<const adb::AdbClient> adb_;
  std::optional<archive::ExecutionArchive> archive_;
  std::shared_ptr<const store::ScriptStore> scripts_;
  boost::asio::any_io_executor blocking_;
};

// The registry of the fifteen built-ins under (id, 1), sharing one client and one store; each
// executor holds its own copy of the archive handle.
OperationRegistry builtin_operation_catalog(std::optional<adb::AdbClient> adb,
                                            std::optional<archive::ExecutionArchive> archive,
                                            std::optional<store::ScriptStore> scripts,
                                            boost::asio::any_io_executor blocking);

// The per-kind body; its only caller is BuiltinOperation::execute.
BuiltinBodyTask run_device_operation(const BuiltinOperation& operation, const OperationInvocation& invocation);

// Drops every cached answer about the serial: property, file, package, then path cache, each
// under its own write lock.
void forget_device_caches(const adb::AdbClient& client, std::string_view serial);

}  // namespace vessamond::ops
