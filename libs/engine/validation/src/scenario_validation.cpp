/*
 * Checks a scenario's graph on its own, then against the frozen cases its calls refer to, and can
 * rebuild the inputs of the calls from those cases. The graph checks share one index and one issue
 * list in a validator object. The snapshot check starts from the graph's issues and adds those
 * about versions, SF checks and inputs. Synchronizing writes to the scenario, and it uses the same
 * derived key format as the snapshot check, so the two must change together.
 */
#include "vessamond/validation/scenario_validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "completed_before.hpp"
#include "condition_operands.hpp"
#include "graph_index.hpp"
#include "graph_rules.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::validation {
namespace {

using namespace detail;
using model::RuntimeValueRef;
using model::ScenarioNodeKind;
using model::ValueType;

// Nested all, any and not are searched too, and the walk ends at the first project operand.
bool condition_reads_project_data(const model::RuntimeCondition& condition) {
  return any_operand(condition, [](const RuntimeValueRef& ref) {
    return ref.get_if<RuntimeValueRef::ProjectSfState>() || ref.get_if<RuntimeValueRef::ProjectFeature>();
  });
}

// A set, so a condition that names the same call several times gets at most one issue for it.
std::set<std::string, std::less<>> collect_case_conclusion_refs(const model::RuntimeCondition& condition) {
  std::set<std::string, std::less<>> ids;
  for_each_operand(condition, [&](const RuntimeValueRef& ref) {
    if (const auto* conclusion = ref.get_if<RuntimeValueRef::CaseConclusion>()) ids.insert(conclusion->instance_id);
  });
  return ids;
}

// Instance "call1" and input "port" give "call1__port". The joined text is not unique: ("a",
// "b__c") and ("a__b", "c") both give "a__b__c", which is why the snapshot check tracks the owner
// of each key.
std::string derived_input_key(std::string_view instance_id, std::string_view input_key) {
  return fmt::format("{}__{}", instance_id, input_key);
}

// An input with a default can be filled from it and an optional one can stay unmapped, so only the
// remaining inputs must be asked of the scenario.
bool derives_scenario_input(const model::ValueSchema& schema) { return schema.required && !schema.default_value; }

// Keeps a reference to the graph and views into its ids, so the graph must outlive the validator
// and stay unchanged meanwhile. Meant for a single run, as run() moves the issue list out.
class ScenarioGraphValidator {
 public:
  explicit ScenarioGraphValidator(const model::ScenarioGraph& graph)
      : graph_(graph), ids_(step_ids(graph.nodes)), index_(ids_, graph.edges) {}

  ValidationIssues run() {
    std::size_t starts = 0;
    for (const auto& step : graph_.nodes) starts += step.kind.get_if<ScenarioNodeKind::Start>() ? 1 : 0;
    check_step_ids_and_edges(index_, graph_.edges, starts, issues_);
    check_steps();
    check_conclusion_references();
    check_dead_ends();
    return std::move(issues_);
  }

 private:
  void check_steps() {
    // Lives across all steps, since instance ids must be unique in the whole graph; the SF id set
    // further down is new for each call, so two calls may check the same SF id.
    std::set<std::string_view, std::less<>> instances;
    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
      const model::ScenarioNode& step = graph_.nodes[i];
      if (const auto* call = step.kind.get_if<ScenarioNodeKind::CaseCall>()) {
        if (!instances.insert(call->instance_id).second) {
          add_issue(issues_, node_path(step.id), fmt::format("核例调用标识重复：{}", call->instance_id));
        }
        std::set<std::string_view, std::less<>> sf_ids;
        for (const auto& check : call->sf_checks) {
          // A malformed id is reported without entering the set, and an entry gives one issue at
          // most.
          if (!is_valid_sf_id(check.sf_id) || !sf_ids.insert(check.sf_id).second) {
            add_issue(issues_, node_path(step.id, ".sf_checks"), "SF 验证目标包含无效或重复的 SF ID");
          }
        }
      } else if (const auto* condition = step.kind.get_if<ScenarioNodeKind::Condition>()) {
        check_condition_branches(index_, graph_.edges, step.id, issues_);
        if (condition_reads_project_data(condition->expression)) {
          add_issue(issues_, node_path(step.id, ".condition"),
                    "测试场景判断不能直接读取项目数据；项目 SF 适用性由运行层统一判定");
        }
      } else if (step.kind.get_if<ScenarioNodeKind::Conclusion>()) {
        if (!index_.outgoing(index_.id_of_step(i)).empty()) {
          add_issue(issues_, node_path(step.id), "检查结论必须是流程的最后一步");
        }
      }
    }
  }

  // A condition may read the conclusion of a case call only when every path from the start
  // to it passes through that call.
  void check_conclusion_references() {
    auto start = std::find_if(graph_.nodes.begin(), graph_.nodes.end(),
                              [](const auto& step) { return step.kind.template get_if<ScenarioNodeKind::Start>(); });
    // Without a start there is nothing to measure paths from, and the start count check has
    // already reported it. Given several starts, the first in the list is used.
    if (start == graph_.nodes.end()) return;
    const int start_id = index_.id_of_step(static_cast<std::size_t>(start - graph_.nodes.begin()));

    std::map<std::string_view, int, std::less<>> call_of_instance;
    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
      if (const auto* call = graph_.nodes[i].kind.get_if<ScenarioNodeKind::CaseCall>()) {
        // If an instance id is repeated, the last call in the list stands for it.
        call_of_instance[call->instance_id] = index_.id_of_step(i);
      }
    }
    std::vector<std::pair<int, int>> edges;
    edges.reserve(index_.edge_count());
    for (std::size_t e = 0; e < index_.edge_count(); ++e) {
      // An end that is no step would count as a node without predecessors and so as a second way
      // into the graph. An edge from such an id to a condition would then make every call before
      // that condition look avoidable.
      if (index_.is_step(index_.from(e)) && index_.is_step(index_.to(e)))
        edges.emplace_back(index_.from(e), index_.to(e));
    }
    // Nodes are index numbers, not list positions, so the universe has to cover all ids of the
    // index, including those of edge ends only.
    const CompletedBefore completed(static_cast<std::size_t>(index_.size()), start_id, edges);

    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
      const auto* condition = graph_.nodes[i].kind.get_if<ScenarioNodeKind::Condition>();
      if (!condition) continue;
      const std::string& id = graph_.nodes[i].id;
      for (const auto& instance : collect_case_conclusion_refs(condition->expression)) {
        auto call = call_of_instance.find(instance);
        if (call == call_of_instance.end()) {
          add_issue(issues_, node_path(id), fmt::format("判断条件引用了不存在的核例调用 {}", instance));
        } else if (!completed.contains(index_.id_of_step(i), call->second)) {
          add_issue(issues_, node_path(id), fmt::format("判断条件引用了尚未确定完成的核例 {}", instance));
        }
      }
    }
  }

  void check_dead_ends() {
    std::vector<int> ids;
    for (int id = 0; id < index_.size(); ++id) {
      if (index_.is_step(id)) ids.push_back(id);
    }
    // Issues come out in name order, independent of how the ids were numbered. A repeated id is
    // looked at once, through its last step.
    std::sort(ids.begin(), ids.end(), [&](int a, int b) { return index_.name(a) < index_.name(b); });
    for (const int id : ids) {
      const auto& step = graph_.nodes[static_cast<std::size_t>(index_.step_of(id))];
      // Looks at a step's own outgoing edges only; no path is followed.
      if (!step.kind.get_if<ScenarioNodeKind::Conclusion>() && index_.outgoing(id).empty()) {
        add_issue(issues_, node_path(index_.name(id)), "每条流程路径最终都必须到达检查结论");
      }
    }
  }

  const model::ScenarioGraph& graph_;
  const std::vector<std::string_view> ids_;
  // Declared after ids_, which its constructor reads: members are initialized in declaration
  // order.
  const GraphIndex index_;
  ValidationIssues issues_;
};

// An undefined value has no type, and an empty optional equals no declared type, so such a
// constant fails the comparison in mapped_type_fits.
std::optional<ValueType> constant_type(const model::RuntimeValue& value) {
  switch (value.kind()) {
    case model::RuntimeValue::Kind::Undefined:
      return std::nullopt;
    case model::RuntimeValue::Kind::Null:
      return ValueType::Null;
    case model::RuntimeValue::Kind::Boolean:
      return ValueType::Boolean;
    case model::RuntimeValue::Kind::Number:
      return ValueType::Number;
    case model::RuntimeValue::Kind::String:
      return ValueType::String;
    case model::RuntimeValue::Kind::List:
      return ValueType::List;
    case model::RuntimeValue::Kind::Object:
      return ValueType::Object;
  }
  return std::nullopt;
}

// Compares types without conversion, so a null constant fits only an input declared Null. A
// scenario input must exist, and one of type Any is accepted for each declared type. Sources not
// named here have no type to compare and pass. The caller handles a declared type of Any before
// calling.
bool mapped_type_fits(const RuntimeValueRef& ref, ValueType declared, const model::ValueSchemaMap& scenario_inputs) {
  return std::visit(
      [&](const auto& source) -> bool {
        using Source = std::decay_t<decltype(source)>;
        if constexpr (std::is_same_v<Source, RuntimeValueRef::Constant>) {
          return constant_type(source.value) == declared;
        } else if constexpr (std::is_same_v<Source, RuntimeValueRef::ScenarioInput>) {
          auto input = scenario_inputs.find(source.key);
          return input != scenario_inputs.end() &&
                 (input->second.value_type == declared || input->second.value_type == ValueType::Any);
        } else if constexpr (std::is_same_v<Source, RuntimeValueRef::DeviceContext> ||
                             std::is_same_v<Source, RuntimeValueRef::ProjectSfState> ||
                             std::is_same_v<Source, RuntimeValueRef::CaseConclusion>) {
          return declared == ValueType::String;
        } else if constexpr (std::is_same_v<Source, RuntimeValueRef::ProjectFeature>) {
          return declared == ValueType::Boolean;
        } else {
          return true;
        }
      },
      ref.value);
}

// The order of the tests matters: a direct validation scenario may leave out the checks even if
// the case has coverage. A case without coverage accepts checks only under the template tag.
// Otherwise the two lists must be equal, including the order of their entries.
bool sf_checks_agree(const model::ScenarioDefinition& scenario, const model::CaseDefinition& frozen,
                     const std::vector<model::CaseSfCoverage>& checks) {
  auto tagged = [](const std::vector<std::string>& tags, std::string_view tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
  };
  if (tagged(scenario.tags, "direct_case_validation") && checks.empty()) return true;
  if (frozen.sf_coverage.empty()) return checks.empty() || tagged(frozen.tags, "system_spd_template");
  return checks == frozen.sf_coverage;
}

}  // namespace

ValidationIssues validate_scenario_graph(const model::ScenarioDefinition& scenario) {
  return ScenarioGraphValidator(scenario.graph).run();
}

ValidationIssues validate_scenario_snapshot(const model::PublishedScenarioSnapshot& snapshot) {
  const model::ScenarioDefinition& scenario = snapshot.scenario;
  ValidationIssues issues = validate_scenario_graph(scenario);
  // Derived scenario input key -> the (instance id, input key) that derives it.
  std::map<std::string, std::pair<std::string_view, std::string_view>, std::less<>> derived;
  for (const auto& step : scenario.graph.nodes) {
    const auto* call = step.kind.get_if<ScenarioNodeKind::CaseCall>();
    if (!call) continue;
    auto entry = snapshot.cases.find(call->instance_id);
    // Both id and version must match the reference. The checks further down all read the frozen
    // case, so a call without one is skipped after this single issue.
    if (entry == snapshot.cases.end() || entry->second.case_definition.id != call->case_ref.case_id ||
        entry->second.case_definition.version != call->case_ref.version) {
      add_issue(issues, node_path(step.id), "调用的核例没有对应的已冻结版本");
      continue;
    }
    const model::CaseDefinition& frozen = entry->second.case_definition;
    if (!sf_checks_agree(scenario, frozen, call->sf_checks)) {
      add_issue(issues, node_path(step.id, ".sf_checks"), "场景调用的 SF 验证目标与已冻结核例不一致");
    }
    // The two loops look in opposite directions: this one finds mapped keys the case does not
    // have, the next finds case inputs that are unmapped or mapped to the wrong type.
    for (const auto& [key, ref] : call->inputs) {
      if (!frozen.inputs.contains(key)) {
        add_issue(issues, node_path(step.id, ".inputs." + key), fmt::format("核例没有名为“{}”的输入", key));
      }
    }
    for (const auto& [key, schema] : frozen.inputs) {
      auto mapped = call->inputs.find(key);
      if (mapped == call->inputs.end()) {
        if (derives_scenario_input(schema)) {
          add_issue(issues, node_path(step.id, ".inputs." + key), fmt::format("核例输入“{}”尚未映射", schema.title));
        }
        continue;
      }
      if (schema.value_type != ValueType::Any &&
          !mapped_type_fits(mapped->second, schema.value_type, scenario.inputs)) {
        add_issue(issues, node_path(step.id, ".inputs." + key),
                  fmt::format("核例输入“{}”的数据类型不匹配", schema.title));
      }
    }
    // Two calls whose instance and input keys join to the same text would share one value.
    for (const auto& [key, schema] : frozen.inputs) {
      if (!derives_scenario_input(schema)) continue;
      std::string derived_key = derived_input_key(call->instance_id, key);
      const std::pair<std::string_view, std::string_view> owner{call->instance_id, key};
      auto [claim, inserted] = derived.try_emplace(derived_key, owner);
      // The same owner can come up again when an instance id is repeated; that is reported by the
      // graph checks, so only a different owner counts as a conflict.
      if (!inserted && claim->second != owner) {
        add_issue(issues, node_path(step.id, ".inputs." + key),
                  fmt::format("核例输入“{}”派生的场景输入 {} 与其他核例调用冲突", schema.title, derived_key));
      }
    }
  }
  return issues;
}

// Rebuilds rather than merges: earlier mappings, SF checks and scenario inputs are replaced. A
// call without a frozen case keeps its own fields but adds nothing to the new scenario inputs.
void synchronize_scenario_inputs(model::ScenarioDefinition& scenario, const FrozenCases& cases) {
  model::ValueSchemaMap scenario_inputs;
  for (auto& step : scenario.graph.nodes) {
    auto* call = step.kind.get_if<ScenarioNodeKind::CaseCall>();
    if (!call) continue;
    auto entry = cases.find(call->instance_id);
    if (entry == cases.end()) continue;
    const model::CaseDefinition& frozen = entry->second.case_definition;
    call->sf_checks = frozen.sf_coverage;
    model::RuntimeValueRefMap mapping;
    for (const auto& [key, schema] : frozen.inputs) {
      // The default wins over `required`, in line with derives_scenario_input. An optional input
      // without a default matches neither branch and stays unmapped.
      if (schema.default_value) {
        mapping.emplace(key, RuntimeValueRef::Constant{*schema.default_value});
      } else if (schema.required) {
        std::string derived_key = derived_input_key(call->instance_id, key);
        // A step titled "Login" and an input titled "Port" show as "Login · Port"; a blank input
        // title falls back to the key.
        const std::string_view shown = is_blank(schema.title) ? std::string_view(key) : std::string_view(schema.title);
        // The key is copied here and moved into the mapping afterwards, so this insertion has to
        // come first. If two inputs derive the same key, the later schema replaces the earlier
        // one.
        scenario_inputs.insert_or_assign(derived_key,
                                         model::ValueSchema{.value_type = schema.value_type,
                                                            .title = fmt::format("{} · {}", step.title, shown),
                                                            .description = schema.description,
                                                            .required = schema.required,
                                                            .default_value = std::nullopt,
                                                            .secret = schema.secret});
        mapping.emplace(key, RuntimeValueRef::ScenarioInput{std::move(derived_key)});
      }
    }
    call->inputs = std::move(mapping);
  }
  scenario.inputs = std::move(scenario_inputs);
}

}  // namespace vessamond::validation
