/*
 * Walks one case graph in a single loop: publish the step, do its work, choose the edge that
 * leaves it. One execution record and one value context belong to the walk, and the parallel,
 * cleanup and closing helpers change them by reference. Endings that return a result go through
 * finish_case, which runs cleanup before it registers and publishes the record. run_case_instance
 * adds validation and a race against the time limit around the same walk. Later lookups rely on
 * the record's operations growing at their end.
 */
#include "vessamond/engine/case_walk.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "vessamond/engine/cleanup.hpp"
#include "vessamond/engine/conditions.hpp"
#include "vessamond/engine/manual_task.hpp"
#include "vessamond/engine/operation_step.hpp"
#include "vessamond/engine/routing.hpp"
#include "vessamond/validation/case_validation.hpp"

namespace vessamond::engine {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using model::CaseExecutionRecord;
using model::CaseNode;
using model::CaseNodeKind;
using model::ConclusionRecord;
using model::ConclusionStatus;

namespace {

// Tied to run_chunk, which awaits one, two or three jobs by explicit expressions; a larger value
// needs more cases there. Seven branches run as chunks of 3, 3 and 1.
constexpr std::size_t kParallelChunk = 3;

// The node id is empty when a concluded record with an empty path is finished, as there is then no
// last step to point at.
model::ExecutionCursor case_cursor(const std::string& case_instance_id, std::optional<std::string> node_id) {
  model::ExecutionCursor cursor;
  cursor.case_instance_id = case_instance_id;
  cursor.case_node_id = std::move(node_id);
  return cursor;
}

// A linear search giving the first node with this id, used for the few steps of a parallel group.
// The pointer leads into `definition` and is valid as long as that is.
const CaseNode* find_node(const model::CaseDefinition& definition, std::string_view id) {
  for (const auto& node : definition.graph.nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

// Entries are replaced, so registering an instance again leaves its newest outputs and conclusion
// in the values that go back to the caller.
void register_case(const CaseExecutionRecord& record, ValueContext& values) {
  values.case_outputs.insert_or_assign(record.instance_id, record.outputs);
  if (record.conclusion) values.case_conclusions.insert_or_assign(record.instance_id, *record.conclusion);
}

// `evidence` may be null, which leaves the evidence ids empty. The ids are copied, so the pointer
// need not outlive the call even though it leads into a growing vector.
ConclusionRecord failure_conclusion(std::string summary, const model::OperationSpec& operation,
                                    const std::string& step_id, const model::OperationExecutionRecord* evidence,
                                    std::vector<std::string> path) {
  ConclusionRecord c;
  c.status = ConclusionStatus::Error;
  c.summary = std::move(summary);
  c.details = fmt::format("{} 未正常完成", operation.operation_id);
  c.failed_node_id = step_id;
  if (evidence) c.evidence_ids = evidence->result.evidence_ids;
  c.execution_path = std::move(path);
  return c;
}

// `current` is the step that was about to start. The walk calls this before adding that step to
// its path, so `path` ends with the step before it.
ConclusionRecord cancel_conclusion(const std::string& current, const std::vector<std::string>& path) {
  ConclusionRecord c;
  c.status = ConclusionStatus::Blocked;
  c.summary = "执行已取消";
  c.details = "使用者取消了当前执行";
  c.failed_node_id = current;
  c.execution_path = path;
  return c;
}

// The steps of a definition by id (the first of an id) and the edges leaving each, found in
// constant time at every step of a long walk.
struct StepLookup {
  // The keys are views of strings inside `definition`, which must therefore stay alive and
  // unchanged as long as the lookup. emplace keeps the first node when an id occurs twice; edges
  // keep their order in the definition.
  explicit StepLookup(const model::CaseDefinition& definition) {
    for (const auto& node : definition.graph.nodes) nodes.emplace(node.id, &node);
    for (const auto& edge : definition.graph.edges) leaving[edge.from].push_back(edge);
  }

  const CaseNode* node(std::string_view id) const {
    const auto found = nodes.find(id);
    return found == nodes.end() ? nullptr : found->second;
  }

  // A step without leaving edges gets a shared empty list, so the returned reference stays valid
  // and select_next_step can report that it found no edge.
  const std::vector<model::WorkflowEdge>& edges_from(std::string_view id) const {
    static const std::vector<model::WorkflowEdge> none;
    const auto found = leaving.find(id);
    return found == leaving.end() ? none : found->second;
  }

  std::unordered_map<std::string_view, const CaseNode*> nodes;
  std::unordered_map<std::string_view, std::vector<model::WorkflowEdge>> leaving;
};

// The last operation record of each step, for a record whose operations only grow at their end
// while it is looked up: what was added since the last look is indexed then.
class LastRecords {
 public:
  // For operations of steps a, b, a the index ends as a at 2 and b at 1, so a later attempt hides
  // an earlier one. Positions are stored instead of pointers because the vector may reallocate;
  // the returned pointer is likewise good only until the next record is added.
  const model::OperationExecutionRecord* find(const CaseExecutionRecord& record, const std::string& node_id) {
    const auto& ops = record.operations;
    for (; indexed_ < ops.size(); ++indexed_) last_.insert_or_assign(ops[indexed_].node_id, indexed_);
    const auto found = last_.find(node_id);
    return found == last_.end() ? nullptr : &ops[found->second];
  }

 private:
  std::unordered_map<std::string, std::size_t> last_;  // own keys: the records move as they grow
  std::size_t indexed_ = 0;
};

bool has_trace(const model::CleanupStep& step, const CaseExecutionRecord& record) {
  if (last_operation_record(record, cleanup_step_id(step))) return true;
  // A step whose operation ended with an engine error, or a manual step passed over on cancel.
  const std::string failed = model::cleanup_error_message(step.title, "");
  // The first text, built with an empty error, serves as a prefix and so matches whatever error
  // follows the title; the cancel line has no variable end and must match whole.
  const std::string cancelled = model::cleanup_cancelled_manual_message(step.title);
  return std::any_of(record.cleanup_errors.begin(), record.cleanup_errors.end(),
                     [&](const std::string& line) { return line.starts_with(failed) || line == cancelled; });
}

// ------------------------------------------------------------------ parallel branches

struct BranchResult {
  // Counted from the start of the chunk, not of the group, so the step is found at begin +
  // position.
  std::size_t position = 0;
  std::size_t finished = 0;  // order of completion within the chunk
  EngineResult<OperationStepOutcome> outcome;
};

// The step and the values are taken by value: each job owns its copies, and `operation` refers
// into this coroutine's frame. A branch therefore can't see what a sibling in the same chunk
// produces.
asio::awaitable<BranchResult> run_parallel_branch_step(CaseNode step, std::optional<std::string> device_serial,
                                                       const EngineContext& context, std::string execution_id,
                                                       std::string case_instance_id, ValueContext values,
                                                       std::size_t position, std::size_t& finished) {
  const auto& operation = step.kind.get_if<CaseNodeKind::Operation>()->operation;
  auto outcome = co_await run_operation_node(std::move(device_serial), context, std::move(execution_id),
                                             std::move(case_instance_id), step.id, operation, values);
  BranchResult result;
  result.position = position;
  // Taken after the operation has ended, so the first branch of the chunk to finish gets 0. The
  // counter belongs to run_parallel_group, which stays suspended until the chunk is done.
  result.finished = finished++;
  result.outcome = std::move(outcome);
  co_return result;
}

// The number of operands of && is fixed when compiling, hence one case for each size. `jobs` must
// hold one to three entries. A job returns an engine error as a value, so && does not cancel its
// siblings for it; an exception does cancel them. The results come back in the order of the jobs.
asio::awaitable<std::vector<BranchResult>> run_chunk(std::vector<asio::awaitable<BranchResult>> jobs) {
  std::vector<BranchResult> out;
  if (jobs.size() == 1) {
    auto only = co_await std::move(jobs[0]);
    out.push_back(std::move(only));
  } else if (jobs.size() == 2) {
    auto pair = co_await (std::move(jobs[0]) && std::move(jobs[1]));
    out.push_back(std::move(std::get<0>(pair)));
    out.push_back(std::move(std::get<1>(pair)));
  } else {
    auto three = co_await (std::move(jobs[0]) && std::move(jobs[1]) && std::move(jobs[2]));
    out.push_back(std::move(std::get<0>(three)));
    out.push_back(std::move(std::get<1>(three)));
    out.push_back(std::move(std::get<2>(three)));
  }
  co_return out;
}

struct NotedFailure {
  std::string step_id;
  // Points into the case definition, which outlives the walk.
  const model::OperationSpec* operation = nullptr;
};

// Runs the branch steps of `group`, merging results into the record and values by position.
// Returns the first branch that failed with stop_with_error, if any.
asio::awaitable<EngineResult<std::optional<NotedFailure>>> run_parallel_group(
    const validation::ParallelBranchGroup& group, const std::optional<std::string>& device_serial,
    const EngineContext& context, const std::string& execution_id, const std::string& case_instance_id,
    const model::CaseDefinition& definition, std::vector<std::string>& path, CaseExecutionRecord& record,
    ValueContext& values) {
  // `path` is the walk's own list. The record's copy of it receives these ids when the walk enters
  // its next step.
  for (const auto& id : group.branch_step_ids) path.push_back(id);
  std::vector<const CaseNode*> steps;
  for (const auto& id : group.branch_step_ids) {
    const CaseNode* node = find_node(definition, id);
    if (!node) co_return std::unexpected(EngineError::invalid(fmt::format("找不到并行执行步骤 {}", id)));
    steps.push_back(node);
  }
  // All steps are checked before the first one starts, so a group with one unsuitable operation
  // runs none of its branches.
  for (const CaseNode* node : steps) {
    const auto* op = node->kind.get_if<CaseNodeKind::Operation>();
    if (!op) co_return std::unexpected(EngineError::invalid(fmt::format("并行分支步骤 {} 不是检查步骤", node->id)));
    auto latest = ops::find_latest_operation(context.registry, op->operation.operation_id);
    if (!latest) {
      co_return std::unexpected(
          EngineError::from_operation(model::OperationCallError::not_registered(op->operation.operation_id)));
    }
    if (!latest->parallel_safe) {
      co_return std::unexpected(
          EngineError::invalid(fmt::format("检查能力 {} 不支持并行执行", op->operation.operation_id)));
    }
  }

  std::optional<NotedFailure> noted;
  // Each job copies `values` when it is created, and the results of a chunk are merged before the
  // next is built. The fourth branch can therefore read the outputs of the first three, while
  // those three can't read one another's.
  for (std::size_t begin = 0; begin < steps.size(); begin += kParallelChunk) {
    const std::size_t end = std::min(steps.size(), begin + kParallelChunk);
    std::size_t finished = 0;
    std::vector<asio::awaitable<BranchResult>> jobs;
    for (std::size_t i = begin; i < end; ++i) {
      jobs.push_back(run_parallel_branch_step(*steps[i], device_serial, context, execution_id, case_instance_id, values,
                                              i - begin, finished));
    }
    auto results = co_await run_chunk(std::move(jobs));
    // Successes by position, then failures in the order they came.
    std::stable_sort(results.begin(), results.end(), [](const BranchResult& a, const BranchResult& b) {
      // Only an engine error counts as a failure here; an operation that ran without success still
      // has an outcome. If position 0 ends with an error while 1 and 2 have outcomes, the keys are
      // (1, n), (0, 1) and (0, 2), so the order is 1, 2, 0.
      auto key = [](const BranchResult& r) {
        return r.outcome ? std::pair<std::size_t, std::size_t>(0, r.position)
                         : std::pair<std::size_t, std::size_t>(1, r.finished);
      };
      return key(a) < key(b);
    });
    for (auto& result : results) {
      // Errors sort last, so the outcomes of the other branches in this chunk are already in the
      // record and published when this returns.
      if (!result.outcome) co_return std::unexpected(std::move(result.outcome).error());
      const CaseNode& node = *steps[begin + result.position];
      const auto& operation = node.kind.get_if<CaseNodeKind::Operation>()->operation;
      auto& outcome = *result.outcome;
      values.operation_outputs.insert_or_assign(node.id, std::move(outcome.outputs));
      for (auto& attempt : outcome.attempts) record.operations.push_back(std::move(attempt));
      auto cursor = case_cursor(case_instance_id, node.id);
      auto published = co_await context.hooks.publish_progress(std::move(cursor), &record);
      if (!published) co_return std::unexpected(std::move(published).error());
      // Keeps the failure with the lowest position, as outcomes come in that order. The loop goes
      // on, so the remaining outcomes of the chunk are still recorded.
      if (!outcome.succeeded && operation.on_failure == model::OperationFailurePolicy::StopWithError && !noted) {
        noted = NotedFailure{node.id, &operation};
      }
    }
    // Chunks after the one that failed are not started.
    if (noted) break;
  }
  co_return noted;
}

const model::OperationExecutionRecord* first_operation_record(const CaseExecutionRecord& record,
                                                              std::string_view node_id) {
  for (const auto& op : record.operations) {
    if (op.node_id == node_id) return &op;
  }
  return nullptr;
}

// Cleanup, registration and the closing publish of an ending that keeps the record.
asio::awaitable<EngineResult<CaseRunResult>> finish_case(const std::optional<std::string>& device_serial,
                                                         const EngineContext& context, const std::string& execution_id,
                                                         const std::string& case_instance_id,
                                                         const model::CaseDefinition& definition,
                                                         CaseExecutionRecord& record, ValueContext& values,
                                                         std::optional<std::string> cursor_node) {
  // Cleanup comes first because it can rewrite the conclusion; registering or publishing earlier
  // would give out the verdict from before. When it ends with an error, such as WaitingManual,
  // neither of the two happens in this run.
  auto cleaned =
      co_await run_cleanup_steps(device_serial, context, execution_id, case_instance_id, definition, record, values);
  if (!cleaned) co_return std::unexpected(std::move(cleaned).error());
  register_case(record, values);
  auto cursor = case_cursor(case_instance_id, std::move(cursor_node));
  auto published = co_await context.hooks.publish_progress(std::move(cursor), &record);
  if (!published) co_return std::unexpected(std::move(published).error());
  CaseRunResult out;
  // Both objects belong to the caller and are empty shells after the move, so a caller has to
  // return straight after this call.
  out.record = std::move(record);
  out.values = std::move(values);
  co_return out;
}

}  // namespace

// For cleanup steps A, M, C with M a manual task, an attempt record for M and no trace of C make M
// the last traced step, and the answer is true because C is still to come.
bool cleanup_resume_pending(const model::CaseDefinition& definition, const CaseExecutionRecord& record) {
  if (!record.conclusion) return false;
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < definition.cleanup.size(); ++i) {
    // Goes through the whole list, so a step without a trace before a traced one does not end the
    // search.
    if (has_trace(definition.cleanup[i], record)) last = i;
  }
  if (!last) return false;
  const auto& step = definition.cleanup[*last];
  // A manual step passed over on cancel has a trace in cleanup_errors but no attempt record, so it
  // gives false here.
  if (step.operation.operation_id != model::kManualTaskOperationId ||
      !last_operation_record(record, cleanup_step_id(step))) {
    return false;
  }
  if (*last + 1 < definition.cleanup.size()) return true;
  // The answered manual task was the last cleanup step, so at most the verdict rewrite remains.
  // With error lines and the old conclusion the answer is true; once the conclusion carries the
  // cleanup mark it is false, which keeps a finished case from being resumed again.
  const auto& c = *record.conclusion;
  const bool rewritten = c.failed_node_id == "cleanup" && c.summary == "检查完成，但清理失败";
  return !record.cleanup_errors.empty() && !rewritten;
}

namespace {

asio::awaitable<EngineResult<CaseRunResult>> walk_case_graph(std::optional<std::string> device_serial,
                                                             std::optional<CaseExecutionRecord> earlier,
                                                             const EngineContext& context, std::string execution_id,
                                                             std::string case_instance_id,
                                                             const model::CaseDefinition& definition,
                                                             ValueContext values) {
  if (earlier && earlier->conclusion) {
    // Only the cleanup steps run: the graph's recorded outputs are not put back.
    CaseExecutionRecord record = std::move(*earlier);
    // The closing publish points at the step where the earlier walk ended.
    std::optional<std::string> last_step;
    if (!record.execution_path.empty()) last_step = record.execution_path.back();
    co_return co_await finish_case(device_serial, context, execution_id, case_instance_id, definition, record, values,
                                   std::move(last_step));
  }

  CaseExecutionRecord record;
  if (earlier) {
    // Continues the stored record, so its attempts stay in place and new ones are added after
    // them.
    record = std::move(*earlier);
  } else {
    record.instance_id = case_instance_id;
    record.case_id = definition.id;
    record.case_version = definition.version;
  }
  restore_operation_outputs(record, values);
  // A copy, because the first step of this walk overwrites record.execution_path. Wait steps need
  // the earlier path to tell whether they were entered before.
  const std::vector<std::string> resumed_path = record.execution_path;

  std::string current;
  {
    auto start = std::find_if(definition.graph.nodes.begin(), definition.graph.nodes.end(),
                              [](const CaseNode& n) { return n.kind.get_if<CaseNodeKind::Start>() != nullptr; });
    if (start == definition.graph.nodes.end()) co_return std::unexpected(EngineError::invalid("核例缺少开始步骤"));
    current = start->id;
  }
  // Called for the groups alone. Issues were already reported by run_case_instance when the walk
  // came through it, and they do not stop a walk here.
  validation::ValidationIssues ignored;
  const auto groups = validation::validate_parallel_branches(definition, ignored);
  const StepLookup graph(definition);
  LastRecords last_records;
  std::vector<std::string> path;
  // Once copied, the record's path is `path` as it stood at the last step: `path` only grows.
  bool path_copied = false;
  // Set by a condition step and used up by the choice of the next edge; empty after every other
  // kind of step.
  std::optional<bool> branch;

  for (;;) {
    // Read before the step joins the path and is published, so a cancelled step leaves no sign of
    // having been entered. The cleanup still runs, but the caller then gets Cancelled and not the
    // record or values.
    if (context.cancelled()) {
      record.conclusion = cancel_conclusion(current, path);
      auto cleaned = co_await run_cleanup_steps(device_serial, context, execution_id, case_instance_id, definition,
                                                record, values);
      if (!cleaned) co_return std::unexpected(std::move(cleaned).error());
      co_return std::unexpected(EngineError::cancelled());
    }

    path.push_back(current);
    // The first pass replaces the path of an earlier run; later passes append what is new. If the
    // record holds [s, a] and a group has added b and c before join j, the walk's path is [s, a,
    // b, c, j] and the entries from index 2 on are appended.
    if (path_copied) {
      record.execution_path.insert(record.execution_path.end(),
                                   path.begin() + static_cast<std::ptrdiff_t>(record.execution_path.size()),
                                   path.end());
    } else {
      record.execution_path = path;
      path_copied = true;
    }
    {
      // Published before the step does its work, so that a run stopped during a wait has that step
      // in its stored path and the next run does not wait again.
      auto cursor = case_cursor(case_instance_id, current);
      auto published = co_await context.hooks.publish_progress(std::move(cursor), &record);
      if (!published) co_return std::unexpected(std::move(published).error());
    }
    const CaseNode* node = graph.node(current);
    if (!node) co_return std::unexpected(EngineError::invalid(fmt::format("找不到步骤 {}", current)));

    if (const auto* op = node->kind.get_if<CaseNodeKind::Operation>()) {
      const auto& spec = op->operation;
      // This test has to come before the one for manual tasks: an answered task has an attempt
      // record, and that record is what lets a replay pass the step instead of handing it over
      // again.
      if (const auto* done = last_records.find(record, node->id)) {
        values.operation_outputs.insert_or_assign(node->id, model::collect_operation_outputs(done->result));
      } else if (spec.operation_id == model::kManualTaskOperationId) {
        auto task = parse_manual_task_spec(case_instance_id, node->id, spec.inputs, values);
        if (!task) co_return std::unexpected(std::move(task).error());
        auto handed = co_await context.hooks.await_manual_task(*task, record);
        if (!handed) co_return std::unexpected(std::move(handed).error());
        // A task handed over successfully also ends the walk, as an error value and without
        // cleanup. A later run replays the graph up to this step.
        co_return std::unexpected(EngineError::waiting_manual());
      } else {
        auto outcome =
            co_await run_operation_node(device_serial, context, execution_id, case_instance_id, node->id, spec, values);
        if (!outcome) co_return std::unexpected(std::move(outcome).error());
        // Outputs are stored whether or not the operation succeeded, so under a policy other than
        // StopWithError the following conditions can read what a failed step gave.
        values.operation_outputs.insert_or_assign(node->id, std::move(outcome->outputs));
        for (auto& attempt : outcome->attempts) record.operations.push_back(std::move(attempt));
        if (!outcome->succeeded && spec.on_failure == model::OperationFailurePolicy::StopWithError) {
          const auto* evidence = record.operations.empty() ? nullptr : &record.operations.back();
          record.conclusion = failure_conclusion("操作执行失败", spec, node->id, evidence, path);
          co_return co_await finish_case(device_serial, context, execution_id, case_instance_id, definition, record,
                                         values, node->id);
        }
      }
    } else if (const auto* condition = node->kind.get_if<CaseNodeKind::Condition>()) {
      auto held = evaluate_condition(condition->expression, values);
      if (!held) co_return std::unexpected(std::move(held).error());
      branch = *held;
    } else if (const auto* wait = node->kind.get_if<CaseNodeKind::Wait>()) {
      // Having entered the step is enough; whether the earlier sleep ran to its end is not looked
      // at.
      if (std::find(resumed_path.begin(), resumed_path.end(), node->id) == resumed_path.end()) {
        co_await sleep_for_ms(context.clock, wait->duration_ms);
      }
    } else if (const auto* conclusion = node->kind.get_if<CaseNodeKind::Conclusion>()) {
      record.conclusion = build_conclusion_record(conclusion->conclusion, values, path);
      // Resolved before finish_case starts the cleanup, so the case's outputs come from the values
      // as the graph left them.
      record.outputs = resolve_value_refs(definition.outputs, values);
      co_return co_await finish_case(device_serial, context, execution_id, case_instance_id, definition, record, values,
                                     node->id);
    } else if (const auto* unresolved = node->kind.get_if<CaseNodeKind::Unresolved>()) {
      co_return std::unexpected(EngineError::invalid(fmt::format("存在尚未解决的步骤：{}", unresolved->details)));
    }

    // Has to precede select_next_step, which accepts exactly one matching edge and would refuse a
    // fork with several. A condition step has a branch set and is not looked up as a fork.
    if (!branch) {
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const validation::ParallelBranchGroup& g) { return g.fork_step_id == current; });
      if (group != groups.end()) {
        auto ran = co_await run_parallel_group(*group, device_serial, context, execution_id, case_instance_id,
                                               definition, path, record, values);
        if (!ran) co_return std::unexpected(std::move(ran).error());
        if (auto noted = *ran) {
          const auto* evidence = first_operation_record(record, noted->step_id);
          record.conclusion = failure_conclusion("并行操作执行失败", *noted->operation, noted->step_id, evidence, path);
          co_return co_await finish_case(device_serial, context, execution_id, case_instance_id, definition, record,
                                         values, noted->step_id);
        }
        // The branch steps have all been run by the group, so the walk goes straight to the join
        // without following their edges. The join is then entered like any other step, with its
        // own cancel check and publish.
        current = group->join_step_id;
        continue;
      }
    }
    auto next = select_next_step(graph.edges_from(current), current, branch);
    if (!next) co_return std::unexpected(std::move(next).error());
    current = std::move(*next);
    // A value left over would make the next step demand a labelled edge and would hide a fork
    // there.
    branch.reset();
  }
}

}  // namespace

// Adds neither validation nor a time limit; a missing start step or a broken edge shows up as an
// error only when the walk meets it.
asio::awaitable<EngineResult<CaseRunResult>> run_case_graph(std::optional<std::string> device_serial,
                                                            std::optional<CaseExecutionRecord> earlier,
                                                            const EngineContext& context, std::string execution_id,
                                                            std::string case_instance_id,
                                                            const model::CaseDefinition& definition,
                                                            ValueContext values) {
  co_return co_await walk_case_graph(std::move(device_serial), std::move(earlier), context, std::move(execution_id),
                                     std::move(case_instance_id), definition, std::move(values));
}

asio::awaitable<EngineResult<CaseRunResult>> run_case_instance(
    std::optional<std::string> device_serial, std::optional<CaseExecutionRecord> earlier, const EngineContext& context,
    std::string execution_id, std::string case_instance_id, const model::CaseDefinition& definition,
    ValueContext values, model::RuntimeValueMap case_inputs) {
  // Nothing has run or been published at this point, so an invalid case leaves no trace through
  // the hooks.
  const auto issues = validation::validate_case_definition(definition);
  if (!issues.empty()) co_return std::unexpected(EngineError::invalid(issues.front().message));
  values.case_inputs = std::move(case_inputs);
  // The case's variables win over those of the run with the same name; the others stay visible.
  for (const auto& [name, value] : definition.variables) values.variables.insert_or_assign(name, value);

  // The walk starts first: one that finishes without waiting wins even a limit of 0; under that
  // limit its own waits never end, so one that waits always loses.
  SleeplessClock sleepless(context.clock);
  // The walk keeps a reference to this context and to its clock, so both are locals that live
  // until the race is over.
  const EngineContext zero_limit{context.registry, context.hooks, context.cancel_flag, context.pause_flag, sleepless};
  const bool no_time = definition.total_timeout_ms == std::optional<std::uint64_t>(0);
  // Both choices are const lvalues of one type, so the conditional gives a reference and not a
  // temporary that would be gone when the walk starts. The call only creates the coroutine; its
  // body first runs when it is awaited below.
  auto walk = walk_case_graph(std::move(device_serial), std::move(earlier), no_time ? zero_limit : context,
                              std::move(execution_id), std::move(case_instance_id), definition, std::move(values));
  const auto deadline =
      definition.total_timeout_ms ? deadline_after(context.clock.now(), *definition.total_timeout_ms) : std::nullopt;
  // Reached without a total limit and also when the limit is too large for the clock; the walk
  // then runs without a race.
  if (!deadline) co_return co_await std::move(walk);
  auto limit = context.clock.sleep_until(deadline);
  // The side that finishes first cancels the other. An engine error is an ordinary value to ||, so
  // a walk that ends with one wins the race and its error is passed on.
  auto winner = co_await (std::move(walk) || std::move(limit));
  // Index 1 is the second operand, the limit. The dropped walk gives back neither record nor
  // values, and its cleanup is not started from here; what it had published through the hooks is
  // all that remains.
  if (winner.index() == 1) co_return std::unexpected(EngineError::case_timeout(*definition.total_timeout_ms));
  co_return std::get<0>(std::move(winner));
}

}  // namespace vessamond::engine
