#pragma once

// Custom operations: published user scripts as executors of the registry.
//
//   VESSAMOND_CHECK(validate_custom_operation_draft(definition));          // before a draft is saved
//   auto executor = new_custom_operation(definition, adb, archive, scripts);  // publish rules first
//   auto registry = build_operation_registry(adb, archive, scripts, snapshots);
//
// A run hands the script every input as one compact JSON object: on the host in the
// environment variable VESSAMOND_INPUTS_JSON, on a device through the device shell's standard
// input (the shell reads it into that variable), never on a command line. Host scripts run
// through the child-process layer: the whole process group is ended when the run ends, each
// stream is capped at 1 MiB while it is read, and a background process still holding a pipe
// ends with the script instead of holding the run. A script, or an inputs JSON, or a device
// command text, that is longer than the kernel takes for one argument or environment string
// (128 KiB) fails with its own message before anything starts.
//
// Patterns are RE2 (linear time; look-around and back-references are refused); "(?<name>" is
// taken as "(?P<name>". \d, \w, \s and \b are ASCII; Unicode classes are written \p{L}, \p{Han}...

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "vessamond/adb/client.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/ops/registry.hpp"
#include "vessamond/store/script_store.hpp"

namespace vessamond::ops {

inline constexpr std::string_view kCustomOperationIdPrefix = "custom.";
inline constexpr std::string_view kInputsJsonVariable = "VESSAMOND_INPUTS_JSON";
inline constexpr std::uint64_t kCustomTimeoutMinMs = 1000;
inline constexpr std::uint64_t kCustomTimeoutMaxMs = 600000;

// ---------------------------------------------------------------- validation

enum class CustomValidationMode { Draft, Publish };

// The first rule that fails, as Failed with its message ("能力名称不能为空", "字段标识无效：a-b"...).
std::expected<void, OperationCallError> validate_custom_operation(const model::CustomOperationDefinition& definition,
                                                                  CustomValidationMode mode);
std::expected<void, OperationCallError> validate_custom_operation_draft(
    const model::CustomOperationDefinition& definition);
std::expected<void, OperationCallError> validate_custom_operation_for_publish(
    const model::CustomOperationDefinition& definition);

// 1 to 64 bytes: an ASCII letter or "_", then ASCII letters, digits and "_".
bool is_field_identifier(std::string_view key) noexcept;

// ---------------------------------------------------------------- executor and outputs

class CustomOperation final : public OperationExecutor {
 public:
  CustomOperation(model::CustomOperationDefinition definition, model::OperationDescriptor descriptor,
                  std::shared_ptr<const adb::AdbClient> adb, std::optional<archive::ExecutionArchive> archive,
                  std::shared_ptr<const store::ScriptStore> scripts)
      : definition_(std::move(definition)),
        descriptor_(std::move(descriptor)),
        adb_(std::move(adb)),
        archive_(std::move(archive)),
        scripts_(std::move(scripts)) {}

  const model::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
  // run_custom_operation on this executor; the task borrows it.
  OperationTask execute(OperationInvocation invocation) const override;

  const model::CustomOperationDefinition& definition() const noexcept { return definition_; }
  const adb::AdbClient* adb() const noexcept { return adb_.get(); }
  const archive::ExecutionArchive* archive() const noexcept { return archive_ ? &*archive_ : nullptr; }
  const store::ScriptStore* scripts() const noexcept { return scripts_.get(); }

 private:
  model::CustomOperationDefinition definition_;
  model::OperationDescriptor descriptor_;
  std::shared_ptr<const adb::AdbClient> adb_;
  std::optional<archive::ExecutionArchive> archive_;
  std::shared_ptr<const store::ScriptStore> scripts_;
};

// Publish validation, then the fixed descriptor: category execute, risk high, manual decision,
// the four fixed outputs with the declared ones, effects and permissions by target.
std::expected<std::unique_ptr<CustomOperation>, OperationCallError> new_custom_operation(
    model::CustomOperationDefinition definition, std::shared_ptr<const adb::AdbClient> adb,
    std::optional<archive::ExecutionArchive> archive, std::shared_ptr<const store::ScriptStore> scripts);

// A value, or the whole failure message.
using OutputValue = std::expected<model::RuntimeValue, std::string>;

// The declared output's value from a finished run, whatever its exit code.
OutputValue extract_custom_output(const model::CustomOperationOutputSpec& spec, std::string_view stdout_text,
                                  std::string_view stderr_text, std::int32_t exit_code);

// The trimmed text as the declared type. Non-finite numbers ("inf", "nan", "1e999") cannot be
// held by a runtime value and fail like any other text that is no number.
OutputValue parse_output_text(std::string_view text, model::ValueType type);

// Numbers become floats; a number too large for one becomes null. Never fails.
model::RuntimeValue json_to_runtime_value(const json::Value& value);

// The pattern with "(?<name>" written "(?P<name>", compiled; the compiler's description on
// failure. Outside this file only validation uses it.
std::expected<int, std::string> regex_group_count(std::string_view pattern);

// ---------------------------------------------------------------- runner

// Every input as one compact JSON object, keys in byte order; undefined is null.
std::string custom_inputs_json(const model::RuntimeValueMap& inputs);

// Input checks, script text, host or device run, outputs, evidence and the result.
OperationTask run_custom_operation(const CustomOperation& operation, OperationInvocation invocation);

// ---------------------------------------------------------------- assembly

// A published version that a registry was built without: it no longer passes the publish
// rules, or its (id, version) stands in the registry already.
struct RejectedCustomOperation {
  Uuid id;  // the asset's
  std::string operation_id;
  std::uint32_t version = 0;
  OperationCallError error;
};

// The built-ins and one executor per snapshot, in order; a snapshot that does not
// validate, or a repeated (id, version), fails the whole build. Given `rejected`, such a
// snapshot is noted there and left out instead (the first of a repeated key stays): for the
// workspace's stored versions, where one bad row must not take every other operation with it.
// `blocking` is where the built-ins' host file work runs.
std::expected<OperationRegistry, OperationCallError> build_operation_registry(
    std::optional<adb::AdbClient> adb, std::optional<archive::ExecutionArchive> archive,
    std::optional<store::ScriptStore> scripts, std::span<const model::PublishedCustomOperationSnapshot> custom,
    boost::asio::any_io_executor blocking, std::vector<RejectedCustomOperation>* rejected = nullptr);

// ---------------------------------------------------------------- risk of a case

// The first step of a case whose operation the built-ins do not know (and that names no
// custom operation).
struct UnregisteredStep {
  std::string operation_id;
  bool cleanup = false;  // a cleanup step rather than a graph node

  // "未注册的检查能力：<id>", or "未注册的清理能力：<id>" for a cleanup step.
  std::string message() const;
  bool operator==(const UnregisteredStep&) const = default;
};

// True when an operation step or cleanup step names a custom operation or a built-in of high
// risk; graph nodes are looked at before cleanup steps, and the first unknown id fails.
std::expected<bool, UnregisteredStep> case_requires_risk_confirmation(const model::CaseDefinition& definition);

}  // namespace vessamond::ops
