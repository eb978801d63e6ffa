#pragma once

#include <concepts>
#include <expected>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vessamond/ai/error.hpp"
#include "vessamond/archive/error.hpp"
#include "vessamond/baselines/error.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/operation_call_error.hpp"
#include "vessamond/store/store_error.hpp"
#include "vessamond/transfer/error.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::desktop {

// The one error record of every command: a snake_case `code`, the user's `message`, and
// whether the same request may succeed later.
struct CommandError {
  std::string code;
  std::string message;
  bool retryable = false;

  bool operator==(const CommandError&) const = default;
};

// What a command body answers.
template <class T>
using CommandResult = std::expected<T, CommandError>;

CommandError command_error_new(std::string_view code, std::string_view message, bool retryable);
CommandError command_error_with_message(std::string_view code, std::string message, bool retryable);

// "storage", the store error's display text, retryable.
CommandError command_error_from_store(const store::StoreError& error);
// The store's error as a command error; a version that is already published keeps the
// store's code and text but is not retryable (the same request can never succeed).
CommandError command_error_from_publication(const store::StoreError& error);

// "ai", the AI error's display text, never retryable (a cancelled generation included).
CommandError command_error_from_ai(ai::AiError error);

// "archive", the archive error's display text, retryable; a write refused because the
// execution was deleted is "execution" "找不到执行记录", not retryable.
CommandError command_error_from_archive(const archive::ExecutionArchiveError& error);

// "operation", the call error's display text, not retryable.
CommandError command_error_from_operation(const model::OperationCallError& error);

// A store outcome with its failure converted by command_error_from_store.
template <class T>
std::expected<T, CommandError> command_result_from_store(store::StoreResult<T> outcome) {
  if (!outcome) return std::unexpected(command_error_from_store(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

// The baselines error's display text, never retryable, under its kind's code: "spd_csv"
// (SpdCsv and SpdContentChanged), "sf_conflict", "baseline_version", "sf_generation",
// "sf_generation_draft", "sf_in_use", "feature_in_use".
CommandError command_error_from_baselines(const baselines::BaselineError& error);

// The transfer error's display text, never retryable, under its kind's code: "import_format",
// "import_scripts", "import_dependency", "validation", "operation", "import_operation",
// "risk_confirmation_required", "sf_conflict", "compatibility_rule_resolution_required",
// "export_dependency", "export_scripts", "export_selection".
CommandError command_error_from_transfer(const transfer::TransferError& error);

// A baselines or transfer outcome with its failure converted.
template <class T>
std::expected<T, CommandError> command_result_from_baselines(baselines::BaselineResult<T> outcome) {
  if (!outcome) return std::unexpected(command_error_from_baselines(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}
template <class T>
std::expected<T, CommandError> command_result_from_transfer(transfer::TransferResult<T> outcome) {
  if (!outcome) return std::unexpected(command_error_from_transfer(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

// "validation": the messages joined with "；" in the validator's order.
CommandError validation_error_from_messages(std::span<const std::string> messages);
// The same over a validator's findings (their paths are not shown).
CommandError validation_error_from_issues(const validation::ValidationIssues& issues);

namespace detail {
CommandError validation_error_joined(std::span<const std::string_view> messages);
}

// The same for a validator's issues (any records with a text `message`), in their order.
template <std::ranges::input_range Issues>
requires std::convertible_to<decltype(std::ranges::begin(std::declval<const Issues&>())->message), std::string_view>
    CommandError validation_error_from_issues(const Issues& issues) {
  std::vector<std::string_view> messages;
  for (const auto& issue : issues) messages.emplace_back(issue.message);
  return detail::validation_error_joined(messages);
}

// Shared registries whose lock is broken (an earlier holder failed while holding it).
CommandError execution_state_unavailable();
CommandError preflight_cache_unavailable();
CommandError ai_generation_unavailable();

// Passes a taken lock through, or (the lock already released) the "execution_state" error.
template <class Guard, class Broken>
std::expected<Guard, CommandError> map_execution_state_lock_error(std::expected<Guard, Broken> locked) {
  if (!locked) return std::unexpected(execution_state_unavailable());
  return std::move(*locked);
}

// {"code", "message", "retryable"} in that order.
json::Value serialize_command_error(const CommandError& error);

// The failure answer of an IPC call: the record's JSON object as text.
std::string command_error_into_invoke_error(const CommandError& error);

}  // namespace vessamond::desktop
