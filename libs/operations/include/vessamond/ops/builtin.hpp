#pragma once

// The built-in operations: their rows, descriptors, executor and catalogue.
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
#include <span>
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

// The body's outcome: a complete result or a failure text. A text beginning with
// kExecutionArchiveFailurePrefix is an evidence failure.
using BuiltinBodyOutcome = std::expected<model::OperationResult, std::string>;
using BuiltinBodyTask = boost::asio::awaitable<BuiltinBodyOutcome>;

inline constexpr std::string_view kExecutionArchiveFailurePrefix = "execution_archive:";

class BuiltinOperation;

// What an input holds beyond its value type; a generated case is held to it.
struct BuiltinInputShape {
  enum class Kind : std::uint8_t {
    Free,
    Choice,       // one of `names`
    ChoiceList,   // a list of distinct `names`
    TextList,     // at least one text, none blank
    WholeNumber,  // a whole number from `min` to `max`
  };
  Kind kind = Kind::Free;
  std::span<const std::string_view> names = {};
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

struct BuiltinInput {
  std::string_view key;
  model::ValueType type;
  std::string_view title;
  bool required = true;
  BuiltinInputShape shape = {};
  std::string_view initial = {};  // a new step's value in the editor, as JSON; empty: the type's empty value
};

// Every output but `success`, which each operation has.
struct BuiltinOutput {
  std::string_view key;
  model::ValueType type;
  std::string_view title;
};

// The body runs the operation; a check, where there is one, refuses the call before it starts.
using BuiltinBody = BuiltinBodyTask (*)(const BuiltinOperation&, const OperationInvocation&);
using BuiltinCheck = std::optional<model::OperationCallError> (*)(const OperationInvocation&);

// One built-in operation: its descriptor's texts and flags, its schemas and its body.
struct BuiltinOperationRow {
  std::string_view id;
  std::string_view title;
  std::string_view description;
  std::string_view label;  // a step's name in an execution's record
  model::OperationCategory category = model::OperationCategory::Read;
  model::OperationRisk risk = model::OperationRisk::Low;
  bool read_only = true;
  bool parallel_safe = true;
  bool changes_device = false;  // what the device answered before no longer holds
  bool uses_adb = false;
  bool offered_to_ai = true;  // in the capability list of case generation
  std::uint64_t default_timeout_ms = 0;
  std::span<const BuiltinInput> inputs;
  std::span<const BuiltinOutput> outputs;
  BuiltinBody body = nullptr;
  BuiltinCheck check = nullptr;
};

// The rows in catalogue order, and the one of an id (nullptr for none).
std::span<const BuiltinOperationRow> builtin_operation_rows() noexcept;
const BuiltinOperationRow* find_builtin_operation(std::string_view id) noexcept;

// The row's descriptor: version 1, its schemas, and the flags it implies.
model::OperationDescriptor builtin_operation_schemas(const BuiltinOperationRow& row);

class BuiltinOperation final : public OperationExecutor {
 public:
  BuiltinOperation(model::OperationDescriptor descriptor, const BuiltinOperationRow& row,
                   std::shared_ptr<const adb::AdbClient> adb, std::optional<archive::ExecutionArchive> archive,
                   std::shared_ptr<const store::ScriptStore> scripts, boost::asio::any_io_executor blocking)
      : descriptor_(std::move(descriptor)),
        row_(&row),
        adb_(std::move(adb)),
        archive_(std::move(archive)),
        scripts_(std::move(scripts)),
        blocking_(std::move(blocking)) {}

  const model::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
  // The frame around the body: pre-check, timing, device caches, summary, failure mapping.
  OperationTask execute(OperationInvocation invocation) const override;

  const BuiltinOperationRow& row() const noexcept { return *row_; }
  const adb::AdbClient* adb() const noexcept { return adb_.get(); }
  const archive::ExecutionArchive* archive() const noexcept { return archive_ ? &*archive_ : nullptr; }
  const store::ScriptStore* scripts() const noexcept { return scripts_.get(); }
  // The application's blocking pool, for the log export's host work.
  const boost::asio::any_io_executor& blocking() const noexcept { return blocking_; }

 private:
  model::OperationDescriptor descriptor_;
  const BuiltinOperationRow* row_;
  std::shared_ptr<const adb::AdbClient> adb_;
  std::optional<archive::ExecutionArchive> archive_;
  std::shared_ptr<const store::ScriptStore> scripts_;
  boost::asio::any_io_executor blocking_;
};

// The registry of the built-ins under (id, 1), sharing one client and one store; each
// executor holds its own copy of the archive handle.
OperationRegistry builtin_operation_catalog(std::optional<adb::AdbClient> adb,
                                            std::optional<archive::ExecutionArchive> archive,
                                            std::optional<store::ScriptStore> scripts,
                                            boost::asio::any_io_executor blocking);

// Drops every cached answer about the serial: property, file, package, then path cache, each
// under its own write lock.
void forget_device_caches(const adb::AdbClient& client, std::string_view serial);

}  // namespace vessamond::ops
