/*
 * Converts the errors of the lower layers into CommandError, which has a code, a message and a
 * retryable flag, and serializes it as JSON. Store errors, most archive errors and unavailable
 * runtime state are marked retryable; errors about the request or its data are not. Validation
 * messages from several sources meet in one joining function, so they share a code and a
 * separator.
 */
#include "vessamond/desktop/commands/command_error.hpp"

#include <vector>

namespace vessamond::desktop {

// Copies both texts, so literals and short-lived views can be passed. command_error_with_message
// takes over a string the caller has built and moves it into the error.
CommandError command_error_new(std::string_view code, std::string_view message, bool retryable) {
  return CommandError{std::string(code), std::string(message), retryable};
}

CommandError command_error_with_message(std::string_view code, std::string message, bool retryable) {
  return CommandError{std::string(code), std::move(message), retryable};
}

CommandError command_error_from_store(const store::StoreError& error) {
  return CommandError{"storage", error.message(), true};
}

// Starts from the general store conversion and clears retryable for one kind only. A version that
// is already fixed stays so, and repeating the publication would meet the same refusal.
CommandError command_error_from_publication(const store::StoreError& error) {
  CommandError converted = command_error_from_store(error);
  if (error.kind() == store::StoreError::Kind::ImmutableVersion) converted.retryable = false;
  return converted;
}

CommandError command_error_from_operation(const model::OperationCallError& error) {
  return CommandError{"operation", error.message(), false};
}

// Keeps the error's own message and maps its kind to a code. The mapping is not one to one: SpdCsv
// and SpdContentChanged both give "spd_csv". There is no default label, so a kind added to the
// enum needs a case here, or its code stays empty.
CommandError command_error_from_baselines(const baselines::BaselineError& error) {
  using Kind = baselines::BaselineErrorKind;
  std::string_view code;
  switch (error.kind) {
    case Kind::SpdCsv:
    case Kind::SpdContentChanged:
      code = "spd_csv";
      break;
    case Kind::SfConflict:
      code = "sf_conflict";
      break;
    case Kind::BaselineVersion:
      code = "baseline_version";
      break;
    case Kind::SfGeneration:
      code = "sf_generation";
      break;
    case Kind::SfGenerationDraft:
      code = "sf_generation_draft";
      break;
    case Kind::SfInUse:
      code = "sf_in_use";
      break;
    case Kind::FeatureInUse:
      code = "feature_in_use";
      break;
  }
  return CommandError{std::string(code), error.message(), false};
}

// Some codes are shared with other converters, such as "validation", "operation" and
// "sf_conflict", so a code alone does not tell that the error came from a transfer. As above, a
// kind without a case would leave the code empty.
CommandError command_error_from_transfer(const transfer::TransferError& error) {
  using Kind = transfer::TransferErrorKind;
  std::string_view code;
  switch (error.kind) {
    case Kind::Format:
      code = "import_format";
      break;
    case Kind::Scripts:
      code = "import_scripts";
      break;
    case Kind::Dependency:
      code = "import_dependency";
      break;
    case Kind::Validation:
      code = "validation";
      break;
    case Kind::Operation:
      code = "operation";
      break;
    case Kind::UnknownOperation:
      code = "import_operation";
      break;
    case Kind::RiskConfirmationRequired:
      code = "risk_confirmation_required";
      break;
    case Kind::SfConflict:
      code = "sf_conflict";
      break;
    case Kind::RuleResolutionRequired:
      code = "compatibility_rule_resolution_required";
      break;
    case Kind::ExportDependency:
      code = "export_dependency";
      break;
    case Kind::ExportScripts:
      code = "export_scripts";
      break;
    case Kind::ExportSelection:
      code = "export_selection";
      break;
  }
  return CommandError{std::string(code), error.message(), false};
}

CommandError detail::validation_error_joined(std::span<const std::string_view> messages) {
  std::string joined;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // The separator goes before each message except the first, so "A" and "B" give "A；B", a single
    // message stays as it is, and an empty span gives an empty message.
    if (i > 0) joined += "；";
    joined += messages[i];
  }
  return CommandError{"validation", std::move(joined), false};
}

CommandError command_error_from_archive(const archive::ExecutionArchiveError& error) {
  // A deleted record is reported as an execution that cannot be found, and not as retryable, since
  // trying again does not bring it back. Other archive errors keep their own message and may be
  // retried.
  if (error.kind() == archive::ExecutionArchiveError::Kind::RecordDeleted)
    return CommandError{"execution", "找不到执行记录", false};
  return CommandError{"archive", error.message(), true};
}

CommandError validation_error_from_messages(std::span<const std::string> messages) {
  // The views point into messages, which stays alive for the whole call; the joined text is a
  // separate string, so the result does not depend on them.
  const std::vector<std::string_view> views(messages.begin(), messages.end());
  return detail::validation_error_joined(views);
}

// Keeps only the message of each issue, in the order given. Callers check that issues is not empty
// first, since an empty list would produce an error without text.
CommandError validation_error_from_issues(const validation::ValidationIssues& issues) {
  std::vector<std::string> messages;
  messages.reserve(issues.size());
  for (const validation::ValidationIssue& issue : issues) messages.push_back(issue.message);
  return validation_error_from_messages(messages);
}

CommandError execution_state_unavailable() { return CommandError{"execution_state", "执行状态不可用", true}; }
CommandError preflight_cache_unavailable() { return CommandError{"preflight_cache", "运行预检缓存不可用", true}; }
CommandError command_error_from_ai(ai::AiError error) { return CommandError{"ai", error.message(), false}; }

CommandError ai_generation_unavailable() { return CommandError{"ai_generation", "AI 生成状态不可用", true}; }

json::Value serialize_command_error(const CommandError& error) {
  // Object keys are kept in byte order, which is the record's declaration order here.
  json::Value::Object object;
  object.emplace("code", error.code);
  object.emplace("message", error.message);
  object.emplace("retryable", error.retryable);
  return json::Value(std::move(object));
}

// Returns the JSON object as text, so code, message and retryable reach the receiver as fields it
// can parse.
std::string command_error_into_invoke_error(const CommandError& error) { return serialize_command_error(error).dump(); }

}  // namespace vessamond::desktop
