/*
 * Checks a case definition, from its step graph and SF coverage to its cleanup steps and outputs,
 * and gathers the findings in one list. The public functions differ in leniency: the lenient mode
 * accepts unresolved imported steps and manual tasks without instructions. A CaseValidator first
 * indexes the graph and collects facts about coverage and manual tasks, which the later checks
 * share. Its run goes from single items to the graph as a whole, where the parallel groups and the
 * ids reached from the start decide which outputs a condition may read. Without a start step,
 * those last checks are skipped.
 */
#include "vessamond/validation/case_validation.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "completed_before.hpp"
#include "condition_operands.hpp"
#include "graph_index.hpp"
#include "graph_rules.hpp"
#include "parallel_branches.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::validation {
namespace {

using namespace detail;
using model::CaseNodeKind;
using model::RuntimeValueRef;

constexpr std::string_view kManualTask = "manual.task";
constexpr std::string_view kFeatureRead = "project.feature.read";
// Cleanup steps run under this prefix and their id; a graph step may not share the name space.
constexpr std::string_view kCleanupPrefix = "cleanup::";
constexpr std::string_view kCaseReadsProjectData =
    "核例不能直接读取项目数据；SF 适用性必须通过 sf_coverage 交给运行层判定";
constexpr std::string_view kManualTaskRetried = "人工任务不能自动重试";

using TextSet = std::set<std::string_view, std::less<>>;

// The sets hold views into the definition's own strings, so the facts must not outlive the
// definition or a change to it.
struct CaseFacts {
  TextSet runtime_expected_sf_ids;
  TextSet manual_task_step_ids;
};

CaseFacts collect_case_facts(const model::CaseDefinition& definition) {
  CaseFacts facts;
  for (const auto& entry : definition.sf_coverage) {
    if (entry.target == model::SfCheckTarget::RuntimeExpected) facts.runtime_expected_sf_ids.insert(entry.sf_id);
  }
  for (const auto& step : definition.graph.nodes) {
    const auto* operation = step.kind.get_if<CaseNodeKind::Operation>();
    if (operation && operation->operation.operation_id == kManualTask) facts.manual_task_step_ids.insert(step.id);
  }
  return facts;
}

bool is_project_data(const RuntimeValueRef& ref) {
  return ref.get_if<RuntimeValueRef::ProjectSfState>() || ref.get_if<RuntimeValueRef::ProjectFeature>();
}

// Project data a case may not read: any feature, and the state of an SF it does not declare
// runtime_expected.
bool case_reads_project_data(const RuntimeValueRef& ref, const TextSet& runtime_expected) {
  if (const auto* state = ref.get_if<RuntimeValueRef::ProjectSfState>()) {
    // A state declared runtime_expected is allowed, since the case is meant to run whether the SF
    // is supported or not. An SF covered with another target is still refused.
    return !runtime_expected.contains(state->sf_id);
  }
  return ref.get_if<RuntimeValueRef::ProjectFeature>() != nullptr;
}

bool case_condition_reads_project_data(const model::RuntimeCondition& condition, const TextSet& runtime_expected) {
  return any_operand(condition,
                     [&](const RuntimeValueRef& ref) { return case_reads_project_data(ref, runtime_expected); });
}

// Conditions may branch on a manual task's "outcome" alone. Any other output key of such a step
// makes this true, while outputs of other operations and other kinds of reference do not count.
bool condition_reads_manual_task_values(const model::RuntimeCondition& condition, const TextSet& manual_steps) {
  return any_operand(condition, [&](const RuntimeValueRef& ref) {
    const auto* output = ref.get_if<RuntimeValueRef::OperationOutput>();
    return output && manual_steps.contains(output->node_id) && output->key != "outcome";
  });
}

// The set merges repeated references, so a condition that reads two outputs of the same step gets
// at most one issue for it, and the issues come in byte order of the step ids.
void collect_output_step_refs(const model::RuntimeCondition& condition, std::set<std::string, std::less<>>& ids) {
  for_each_operand(condition, [&](const RuntimeValueRef& ref) {
    if (const auto* output = ref.get_if<RuntimeValueRef::OperationOutput>()) ids.insert(output->node_id);
  });
}

// The checks are independent, so one policy can raise several issues. A max_attempts of 1 is
// refused and 2 is the lowest accepted value.
void check_retry_policy(const model::OperationSpec& spec, const IssuePlace& path, ValidationIssues& issues) {
  if (!spec.retry) return;
  if (spec.retry->max_attempts < 2) add_issue(issues, path, "重试次数至少为 2");
  const double multiplier = spec.retry->backoff_multiplier;
  // The finite test is needed because NaN < 1.0 is false and infinity is above 1.0, so both would
  // pass the comparison alone.
  if (!std::isfinite(multiplier) || multiplier < 1.0) add_issue(issues, path, "重试退避倍数必须不小于 1");
  if (spec.operation_id == kManualTask) add_issue(issues, path, std::string(kManualTaskRetried));
}

void check_manual_task_instructions(const model::OperationSpec& spec, const IssuePlace& path,
                                    ValidationIssues& issues) {
  if (spec.operation_id != kManualTask) return;
  auto it = spec.inputs.find("instructions");
  bool given = false;
  if (it != spec.inputs.end()) {
    // A constant can be judged now and must be a string that is not blank. Another kind of
    // reference gets its value later, so its presence is enough.
    if (const auto* constant = it->second.get_if<RuntimeValueRef::Constant>()) {
      const std::string* text = constant->value.if_string();
      given = text && !is_blank(*text);
    } else {
      given = true;
    }
  }
  if (!given) add_issue(issues, path, "人工任务必须填写操作说明");
}

// Meant for one run per object: run() moves the issues out at the end. The object refers to the
// definition and does not copy it, so the definition must stay alive and unchanged meanwhile.
class CaseValidator {
 public:
  CaseValidator(const model::CaseDefinition& definition, bool lenient)
      : definition_(definition),
        graph_(definition.graph),
        lenient_(lenient),
        ids_(step_ids(graph_.nodes)),
        index_(ids_, graph_.edges),
        facts_(collect_case_facts(definition)) {}

  ValidationIssues run() {
    // The order of these calls is the order of the issues callers receive. Moving a call, also
    // that of find_parallel_branches, which is handed the same list, reorders the result.
    check_ids();
    check_sf_coverage();
    check_steps();
    check_cleanup();
    check_outputs();
    const auto groups = find_parallel_branches(graph_, index_, issues_);
    check_branch_labels();
    check_ways_on();
    // With several start steps, the first in node order is the root for the walk. Without one
    // there is no root, and reachability would have no meaning.
    if (const auto start = first_start()) {
      const int start_id = index_.id_of_step(*start);
      const std::vector<char> reached = check_cycles(start_id);
      check_reachability(reached);
      check_condition_references(start_id, reached, groups);
    }
    // issues_ is a member, so a plain return would copy it.
    return std::move(issues_);
  }

 private:
  std::optional<std::size_t> first_start() const {
    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
      if (graph_.nodes[i].kind.get_if<CaseNodeKind::Start>()) return i;
    }
    return std::nullopt;
  }

  void check_ids() {
    std::size_t starts = 0;
    // The number of starts is only counted here and handed on with the index and edges, so that
    // the shared graph rules can judge it.
    for (const auto& step : graph_.nodes) starts += step.kind.get_if<CaseNodeKind::Start>() ? 1 : 0;
    check_step_ids_and_edges(index_, graph_.edges, starts, issues_);
    for (const auto& step : graph_.nodes) {
      if (step.id.starts_with(kCleanupPrefix)) add_issue(issues_, node_path(step.id), "步骤标识不能以 cleanup:: 开头");
    }
  }

  // Paths use the zero-based position, so the second entry is "sf_coverage.1.sf_id". A malformed
  // id never enters the set: given twice, it raises two format issues and no duplicate issue.
  void check_sf_coverage() {
    TextSet seen;
    for (std::size_t i = 0; i < definition_.sf_coverage.size(); ++i) {
      const std::string& sf_id = definition_.sf_coverage[i].sf_id;
      const std::string path = fmt::format("sf_coverage.{}.sf_id", i);
      if (!is_valid_sf_id(sf_id)) {
        add_issue(issues_, path, fmt::format("SF ID 格式无效：{}", sf_id));
      } else if (!seen.insert(sf_id).second) {
        add_issue(issues_, path, fmt::format("SF 覆盖关系重复：{}", sf_id));
      }
    }
  }

  void check_steps() {
    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
      const model::CaseNode& step = graph_.nodes[i];
      const IssuePlace path = node_path(step.id);
      // An import may leave steps unresolved, so the lenient mode lets them stand. The strict mode
      // reports each one.
      if (step.kind.get_if<CaseNodeKind::Unresolved>() && !lenient_) {
        add_issue(issues_, path, "草稿包含尚未解决的导入步骤");
      }
      // The position in nodes is not used as an id directly; id_of_step translates it into the
      // numbering the index uses for steps and edges.
      const bool has_way_on = !index_.outgoing(index_.id_of_step(i)).empty();
      if (step.kind.get_if<CaseNodeKind::Conclusion>() && has_way_on) {
        add_issue(issues_, path, "检查结论必须是流程的最后一步");
      }
      if (const auto* operation = step.kind.get_if<CaseNodeKind::Operation>()) {
        check_operation_step(step.id, operation->operation);
      } else if (const auto* condition = step.kind.get_if<CaseNodeKind::Condition>()) {
        check_condition_branches(index_, graph_.edges, step.id, issues_);
        const IssuePlace condition_path = node_path(step.id, ".condition");
        if (condition_reads_manual_task_values(condition->expression, facts_.manual_task_step_ids)) {
          add_issue(issues_, condition_path, "人工任务条件只能引用 outcome 输出，不能引用人工提交值或其他人工输出");
        }
        if (case_condition_reads_project_data(condition->expression, facts_.runtime_expected_sf_ids)) {
          add_issue(issues_, condition_path, std::string(kCaseReadsProjectData));
        }
      }
    }
  }

  void check_operation_step(const std::string& id, const model::OperationSpec& spec) {
    check_retry_policy(spec, node_path(id, ".retry"), issues_);
    if (!lenient_) check_manual_task_instructions(spec, node_path(id, ".inputs.instructions"), issues_);
    for (const auto& [name, ref] : spec.inputs) {
      // Passes constants, step outputs and SF states declared runtime_expected. What remains is a
      // project feature or an undeclared SF state.
      if (!case_reads_project_data(ref, facts_.runtime_expected_sf_ids)) continue;
      // The one exception for features is the "value" input of a project.feature.read step with a
      // key that is not blank. The same reference under another input name or in another operation
      // is reported.
      const auto* feature = ref.get_if<RuntimeValueRef::ProjectFeature>();
      const bool feature_read =
          feature && name == "value" && spec.operation_id == kFeatureRead && !is_blank(feature->key);
      if (!feature_read) add_issue(issues_, node_path(id, ".inputs." + name), std::string(kCaseReadsProjectData));
    }
  }

  void check_cleanup() {
    TextSet seen;
    for (const auto& step : definition_.cleanup) {
      const bool blank = is_blank(step.id);
      // The blank test comes first, so blank ids are not inserted and each one is reported. Of
      // several equal ids, the first is accepted and the later ones are reported.
      if (blank || !seen.insert(step.id).second) add_issue(issues_, "cleanup", "清理步骤标识不能为空或重复");
      // The step field stays empty because cleanup steps are not steps of the graph; the path
      // alone carries their id.
      const IssuePlace retry_path{.path = "cleanup." + step.id + ".retry", .step = {}};
      check_retry_policy(step.operation, retry_path, issues_);
      if (!lenient_)
        check_manual_task_instructions(step.operation,
                                       {.path = "cleanup." + step.id + ".inputs.instructions", .step = {}}, issues_);
      if (step.operation.operation_id == kManualTask && step.operation.retry) {
        add_issue(issues_, retry_path, std::string(kManualTaskRetried));
      }
      // Stricter than for graph steps: SF states declared runtime_expected are refused too, and
      // project.feature.read has no exception.
      for (const auto& [name, ref] : step.operation.inputs) {
        if (is_project_data(ref))
          add_issue(issues_, "cleanup." + step.id + ".inputs." + name, "清理步骤不能直接读取项目数据");
      }
    }
  }

  void check_outputs() {
    // Outputs follow the strict rule of cleanup inputs, so declaring an SF runtime_expected does
    // not let its state be passed out of the case.
    for (const auto& [name, ref] : definition_.outputs) {
      if (is_project_data(ref)) add_issue(issues_, "outputs." + name, "核例输出不能直接读取项目数据");
    }
  }

  void check_branch_labels() {
    for (std::size_t e = 0; e < graph_.edges.size(); ++e) {
      const int step = index_.step_of(index_.from(e));
      // An edge can start at an id that belongs to no step. It has no step kind to judge its label
      // by, so it is passed over here.
      if (step == kNoId) continue;
      const model::WorkflowEdge& edge = graph_.edges[e];
      const bool condition = graph_.nodes[static_cast<std::size_t>(step)].kind.get_if<CaseNodeKind::Condition>();
      if (!condition && edge.branch) {
        add_issue(issues_, kEdgesPath, fmt::format("只有判断条件的连线可以设置分支：{} → {}", edge.from, edge.to));
      } else if (condition && !edge.branch) {
        add_issue(issues_, kEdgesPath,
                  fmt::format("判断条件的连线必须设置为“条件成立”或“条件不成立”：{} → {}", edge.from, edge.to));
      }
    }
  }

  void check_ways_on() {
    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
      const model::CaseNode& step = graph_.nodes[i];
      // A conclusion must have no way on, which check_steps enforces, and a condition's edges go
      // to check_condition_branches there. The other kinds need at least one outgoing edge.
      if (step.kind.get_if<CaseNodeKind::Condition>() || step.kind.get_if<CaseNodeKind::Conclusion>()) continue;
      if (index_.outgoing(index_.id_of_step(i)).empty()) {
        add_issue(issues_, node_path(step.id), fmt::format("步骤 {} 至少需要一条后续连线", step.id));
      }
    }
  }

  // Depth first from the start, each id expanded once and its edges followed in edge order;
  // an edge back onto the current path is a cycle, reported at the id it leads back to.
  std::vector<char> check_cycles(int start) {
    const auto n = static_cast<std::size_t>(index_.size());
    std::vector<char> reached(n, 0);
    std::vector<char> on_path(n, 0);
    // An explicit stack of an id and the position of its next edge replaces recursion, so a long
    // chain of steps does not deepen the call stack.
    std::vector<std::pair<int, std::size_t>> path;
    reached[static_cast<std::size_t>(start)] = on_path[static_cast<std::size_t>(start)] = 1;
    path.emplace_back(start, 0);
    while (!path.empty()) {
      const int id = path.back().first;
      const auto out = index_.outgoing(id);
      // The position is advanced before a target is pushed, so the walk resumes at the following
      // edge. No reference to path.back() is kept, since emplace_back may move the elements.
      const std::size_t next = path.back().second++;
      if (next == out.size()) {
        // The id leaves the path but stays reached, so meeting it again is a join and not a cycle.
        // With A→B, A→C, B→D and C→D, D is already off the path when C leads to it. An added D→A
        // would be reported at A.
        on_path[static_cast<std::size_t>(id)] = 0;
        path.pop_back();
        continue;
      }
      const int target = index_.to(static_cast<std::size_t>(out[next]));
      const auto t = static_cast<std::size_t>(target);
      if (on_path[t]) {
        add_issue(issues_, node_path(index_.name(target)), "流程不能形成循环连线");
      } else if (!reached[t]) {
        reached[t] = on_path[t] = 1;
        path.emplace_back(target, 0);
      }
    }
    return reached;
  }

  // Reached means reached from the first start, so a further start step is reported as well unless
  // some edge path leads to it.
  void check_reachability(const std::vector<char>& reached) {
    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
      if (!reached[static_cast<std::size_t>(index_.id_of_step(i))]) {
        add_issue(issues_, node_path(graph_.nodes[i].id), "此步骤无法从开始步骤到达");
      }
    }
  }

  // A condition may read outputs only of steps on every path to it, a parallel group counting
  // as one passage from its fork to its join.
  void check_condition_references(int start, const std::vector<char>& reached,
                                  const std::vector<ParallelBranchGroup>& groups) {
    const auto n = static_cast<std::size_t>(index_.size());
    // Maps each parallel branch step to the fork of its group; kNoId marks a step that is in no
    // branch. The find results are used as subscripts unchecked, so the groups must name ids the
    // index knows.
    std::vector<int> fork_of(n, kNoId);
    std::vector<std::pair<int, int>> group_edges;
    for (const auto& group : groups) {
      const int fork = index_.find(group.fork_step_id);
      for (const auto& branch : group.branch_step_ids) fork_of[static_cast<std::size_t>(index_.find(branch))] = fork;
      group_edges.emplace_back(fork, index_.find(group.join_step_id));
    }
    // S: reached step ids that are no branch steps.
    std::vector<char> in_s(n, 0);
    for (std::size_t id = 0; id < n; ++id) {
      in_s[id] = reached[id] && index_.is_step(static_cast<int>(id)) && fork_of[id] == kNoId;
    }
    std::vector<std::pair<int, int>> edges;
    edges.reserve(index_.edge_count() + group_edges.size());
    // Keeps an edge only if both ends are in S, which cuts the edges into and out of branch steps.
    auto add_edge = [&](int from, int to) {
      if (in_s[static_cast<std::size_t>(from)] && in_s[static_cast<std::size_t>(to)]) edges.emplace_back(from, to);
    };
    for (std::size_t e = 0; e < index_.edge_count(); ++e) add_edge(index_.from(e), index_.to(e));
    // Bridges the gap this leaves. F→A→J and F→B→J lose all four edges and become F→J, so the
    // steps after the join stay connected to the start.
    for (const auto& [fork, join] : group_edges) add_edge(fork, join);
    // Ids outside S keep no edges, so they do not change the sets of S.
    const CompletedBefore completed(n, start, edges);

    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
      const auto* condition = graph_.nodes[i].kind.get_if<CaseNodeKind::Condition>();
      if (!condition) continue;
      const int c = index_.id_of_step(i);
      std::set<std::string, std::less<>> referenced;
      collect_output_step_refs(condition->expression, referenced);
      for (const auto& ref : referenced) {
        int r = index_.find(ref);
        // A reference to a branch step is judged by its fork. If a condition after J reads an
        // output of A, r becomes F, which lies on every path through the group.
        if (r != kNoId && fork_of[static_cast<std::size_t>(r)] != kNoId) r = fork_of[static_cast<std::size_t>(r)];
        // The order matters: r must be known before it is used as a subscript. An unknown or
        // unreached step counts as not completed, and a condition that is itself unreached or a
        // branch step has all its step references reported.
        const bool done = r != kNoId && in_s[static_cast<std::size_t>(c)] && in_s[static_cast<std::size_t>(r)] &&
                          completed.contains(c, r);
        if (!done) {
          add_issue(issues_, node_path(graph_.nodes[i].id),
                    fmt::format("判断条件引用了尚未确定完成的执行步骤 {}", ref));
        }
      }
    }
  }

  const model::CaseDefinition& definition_;
  const model::CaseGraph& graph_;
  const bool lenient_;
  // Members are initialised in declaration order: ids_ reads graph_, and index_ is built from ids_
  // and the edges. Reordering these fields would use them before they are set.
  const std::vector<std::string_view> ids_;
  const GraphIndex index_;
  const CaseFacts facts_;
  ValidationIssues issues_;
};

}  // namespace

// The validator exists for this call only, so the returned issues, which own their strings, do not
// depend on it.
ValidationIssues validate_case_graph(const model::CaseDefinition& definition, bool lenient) {
  return CaseValidator(definition, lenient).run();
}

ValidationIssues validate_case_definition(const model::CaseDefinition& definition) {
  return validate_case_graph(definition, false);
}

// Leniency covers unresolved steps and manual task instructions, no more. An imported case with a
// cycle or a malformed SF id still gets its issues.
ValidationIssues validate_imported_case_definition(const model::CaseDefinition& definition) {
  return validate_case_graph(definition, true);
}

}  // namespace vessamond::validation
