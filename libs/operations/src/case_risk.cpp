/*
 * Decides whether a case needs a risk confirmation by looking up the operations its graph nodes
 * and cleanup steps name. The lookup uses a registry of built-in operations only, built anew on
 * each call; ids with the custom prefix count as high risk without a lookup. The scan does not
 * stop at the first high risk, so an unknown id later in the case is still returned as an error.
 */
#include <cstdio>
#include <cstdlib>

#include "vessamond/ops/custom.hpp"

namespace vessamond::ops {

std::string UnregisteredStep::message() const {
  return (cleanup ? "未注册的清理能力：" : "未注册的检查能力：") + operation_id;
}

std::expected<bool, UnregisteredStep> case_requires_risk_confirmation(const model::CaseDefinition& definition) {
  auto built = build_operation_registry(std::nullopt, std::nullopt, std::nullopt, {}, {});
  if (!built) {
    std::fputs("the built-in operations register without a custom one\n", stderr);
    std::abort();
  }
  const OperationRegistry& builtins = *built;
  bool high_risk = false;
  // Every step's operation id, graph nodes first; the first unknown one is the error.
  auto check = [&](const std::string& id) {
    if (id.starts_with(kCustomOperationIdPrefix)) {
      high_risk = true;
      return true;
    }
    auto descriptor = find_latest_operation(builtins, id);
    if (!descriptor) return false;
    high_risk = high_risk || descriptor->risk == model::OperationRisk::High;
    return true;
  };
  // Nodes that are not operations carry no operation id and are passed over.
  for (const model::CaseNode& node : definition.graph.nodes) {
    if (const auto* operation = node.kind.get_if<model::CaseNodeKind::Operation>()) {
      if (!check(operation->operation.operation_id))
        return std::unexpected(UnregisteredStep{operation->operation.operation_id, false});
    }
  }
  // The true flag marks the error as coming from cleanup, which selects the other message text.
  for (const model::CleanupStep& step : definition.cleanup) {
    if (!check(step.operation.operation_id))
      return std::unexpected(UnregisteredStep{step.operation.operation_id, true});
  }
  return high_risk;
}

}  // namespace vessamond::ops
