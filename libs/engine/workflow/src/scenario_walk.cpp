/*
 * Walks a published scenario from its start step to a conclusion, running case calls, conditions
 * and waits on the way. One set of values travels along the walk: case runs feed it outputs and
 * conclusions, and conditions, call inputs and the final record read from it. Stored cases and a
 * stored path let an interrupted run be walked again from the start without repeating concluded
 * work. The outer entry point validates the snapshot first and then races the walk against the
 * scenario's total time limit.
 */
#include "vessamond/engine/scenario_walk.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "vessamond/engine/case_walk.hpp"
#include "vessamond/engine/conditions.hpp"
#include "vessamond/engine/routing.hpp"
#include "vessamond/validation/baseline.hpp"
#include "vessamond/validation/scenario_validation.hpp"

namespace vessamond::engine {

namespace asio = boost::asio;
using model::CaseExecutionRecord;
using model::ScenarioNode;
using model::ScenarioNodeKind;

namespace {

// The result points into graph.nodes, so it is good only while the graph lives; an unknown id
// gives null.
const ScenarioNode* find_step(const model::ScenarioGraph& graph, std::string_view id) {
  for (const auto& node : graph.nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

}  // namespace

// A resumed run does not jump to where it stopped. It walks again from the start step, reusing
// concluded cases and passing over waits already on stored_path, until it meets unfinished work.
// Stops, pauses and failures come back as errors; only a conclusion step gives a result.
asio::awaitable<EngineResult<ScenarioRunResult>> run_scenario_graph(
    const EngineContext& context, std::string execution_id, const model::PublishedScenarioSnapshot& scenario,
    model::RuntimeValueMap scenario_inputs, model::RuntimeValueMap device_context,
    const std::optional<model::ResolvedProjectBaselineContext>& project_baseline,
    const std::optional<model::ResolvedFeatureContext>& feature_context, std::optional<std::string> device_serial,
    std::vector<CaseExecutionRecord> stored_cases, std::vector<std::string> stored_path) {
  const auto& graph = scenario.scenario.graph;
  ValueContext values;
  if (project_baseline) {
    auto variant =
        validation::resolve_baseline_variant(project_baseline->snapshot.baseline, project_baseline->variant_id);
    if (!variant) co_return std::unexpected(std::move(variant).error());
    values.project_sf_states = std::move(variant->project_sf_states);
  }
  values.scenario_inputs = std::move(scenario_inputs);
  values.variables = scenario.scenario.variables;
  values.device_context = std::move(device_context);
  // The feature context replaces the baseline's features as a whole; the two are not merged, so a
  // key found only in the baseline is left out here.
  if (feature_context) {
    for (const auto& [key, on] : feature_context->values) {
      values.project_features.insert_or_assign(key, model::RuntimeValue::boolean(on));
    }
  } else if (project_baseline) {
    for (const auto& [key, on] : project_baseline->effective_features) {
      values.project_features.insert_or_assign(key, model::RuntimeValue::boolean(on));
    }
  }
  std::vector<CaseExecutionRecord> results = std::move(stored_cases);
  // Seeds the values from stored records, so that conditions and inputs see earlier cases before
  // the walk reaches their calls. Outputs are taken even from a case that has not concluded yet.
  for (const auto& r : results) {
    if (r.conclusion) values.case_conclusions.insert_or_assign(r.instance_id, *r.conclusion);
    values.case_outputs.insert_or_assign(r.instance_id, r.outputs);
  }

  auto start = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                            [](const ScenarioNode& n) { return n.kind.get_if<ScenarioNodeKind::Start>() != nullptr; });
  if (start == graph.nodes.end()) co_return std::unexpected(EngineError::invalid("场景缺少开始步骤"));
  std::string current = start->id;
  std::vector<std::string> path;

  for (;;) {
    // Both flags are read once per step, before the step is recorded. Cancellation is looked at
    // first, so it wins when a pause is requested too.
    if (context.cancelled()) {
      // A run stopped inside a case call ends that case instance under the set flag first.
      if (stored_path.empty()) co_return std::unexpected(EngineError::cancelled());
      // Only the last stored step can be the call that was interrupted. If it is no case call, or
      // its case has no record, there is nothing to end.
      const ScenarioNode* last = find_step(graph, stored_path.back());
      const auto* call = last ? last->kind.get_if<ScenarioNodeKind::CaseCall>() : nullptr;
      CaseExecutionRecord* stopped = call ? model::find_case_record(results, call->instance_id) : nullptr;
      if (!stopped) co_return std::unexpected(EngineError::cancelled());
      CaseExecutionRecord copy = *stopped;
      const ScenarioNodeKind::CaseCall* first_call = nullptr;
      // Inputs come from the first call in node order with this instance id, which need not be the
      // step that ended the stored path.
      for (const auto& node : graph.nodes) {
        const auto* c = node.kind.get_if<ScenarioNodeKind::CaseCall>();
        if (c && c->instance_id == copy.instance_id) {
          first_call = c;
          break;
        }
      }
      auto pinned = scenario.cases.find(copy.instance_id);
      if (!first_call || pinned == scenario.cases.end()) co_return std::unexpected(EngineError::cancelled());
      auto inputs = resolve_value_refs(first_call->inputs, values);
      const std::string instance_id = copy.instance_id;
      auto ended = co_await run_case_instance(device_serial, std::move(copy), context, execution_id, instance_id,
                                              pinned->second.case_definition, values, std::move(inputs));
      // Cancelled is the expected answer here, and even a normal finish is reported as cancelled
      // below. Another kind of error is passed on instead, so that a failure while ending the case
      // is not hidden.
      if (!ended && ended.error().kind != model::EngineErrorKind::Cancelled) {
        co_return std::unexpected(std::move(ended).error());
      }
      co_return std::unexpected(EngineError::cancelled());
    }
    if (context.pause_requested()) co_return std::unexpected(EngineError::paused());
    // Checked before the step is added, so exactly kScenarioStepLimit steps may run and a
    // conclusion on the last of them still counts. This is what ends a loop in the graph that has
    // no exit.
    if (path.size() >= kScenarioStepLimit) {
      co_return std::unexpected(EngineError::invalid(
          fmt::format("场景执行超过 {} 步仍未结束，场景图中可能存在无法退出的循环", kScenarioStepLimit)));
    }

    // The step is recorded and published before it runs, so the hooks hear of it even if the run
    // stops inside it. A hook error ends the walk before the step has any effect.
    path.push_back(current);
    {
      auto set = co_await context.hooks.set_scenario_execution_path(path);
      if (!set) co_return std::unexpected(std::move(set).error());
      model::ExecutionCursor cursor;
      cursor.scenario_node_id = current;
      auto published = co_await context.hooks.publish_progress(std::move(cursor), nullptr);
      if (!published) co_return std::unexpected(std::move(published).error());
    }
    const ScenarioNode* node = find_step(graph, current);
    if (!node) co_return std::unexpected(EngineError::invalid(fmt::format("找不到步骤 {}", current)));

    // Set by condition steps alone; after other steps the next edge is matched by origin only.
    std::optional<bool> branch;
    if (const auto* call = node->kind.get_if<ScenarioNodeKind::CaseCall>()) {
      const std::string& id = call->instance_id;
      auto pinned = scenario.cases.find(id);
      if (pinned == scenario.cases.end()) {
        co_return std::unexpected(EngineError::invalid(fmt::format("找不到调用标识 {} 对应的已固定核例", id)));
      }
      const auto& definition = pinned->second.case_definition;
      // Must come before the run below, which moves values away.
      auto inputs = resolve_value_refs(call->inputs, values);
      CaseExecutionRecord* existing = model::find_case_record(results, id);
      // A record can have its conclusion and still owe cleanup. Such a case goes back to
      // run_case_instance instead of being reused, and skips the applicability check, which could
      // otherwise replace the finished conclusion.
      const bool finish_cleanup = existing && cleanup_resume_pending(definition, *existing);
      // Holds for stored records and for those made in this walk: a loop that comes back to the
      // same instance id reuses the first result and does not run the case again.
      if (existing && existing->conclusion && !finish_cleanup) {
        values.case_conclusions.insert_or_assign(id, *existing->conclusion);
        values.case_outputs.insert_or_assign(id, existing->outputs);
      } else {
        std::optional<model::ConclusionRecord> not_applicable;
        if (!finish_cleanup) {
          auto applicability = validation::evaluate_sf_applicability(call->sf_checks, project_baseline);
          if (!applicability) co_return std::unexpected(std::move(applicability).error());
          not_applicable = std::move(*applicability);
        }
        if (not_applicable) {
          // A case that does not apply is never started. It still gets a concluded record with
          // empty outputs, so later conditions and the aggregate conclusion can see it.
          CaseExecutionRecord record;
          record.instance_id = id;
          record.case_id = definition.id;
          record.case_version = definition.version;
          record.conclusion = std::move(*not_applicable);
          values.case_conclusions.insert_or_assign(id, *record.conclusion);
          values.case_outputs.insert_or_assign(id, model::RuntimeValueMap{});
          model::ExecutionCursor cursor;
          cursor.scenario_node_id = current;
          cursor.case_instance_id = id;
          auto published = co_await context.hooks.publish_progress(std::move(cursor), &record);
          if (!published) co_return std::unexpected(std::move(published).error());
          results.push_back(std::move(record));
        } else {
          std::optional<CaseExecutionRecord> resume;
          if (existing) resume = *existing;
          // The values are lent to the case and come back with its result. On an error they are
          // not restored, which is fine only because the walk ends there.
          auto ran = co_await run_case_instance(device_serial, std::move(resume), context, execution_id, id, definition,
                                                std::move(values), std::move(inputs));
          if (!ran) co_return std::unexpected(std::move(ran).error());
          values = std::move(ran->values);
          model::upsert_case_record(results, std::move(ran->record));
        }
      }
    } else if (const auto* condition = node->kind.get_if<ScenarioNodeKind::Condition>()) {
      auto held = evaluate_condition(condition->expression, values);
      if (!held) co_return std::unexpected(std::move(held).error());
      branch = *held;
    } else if (const auto* wait = node->kind.get_if<ScenarioNodeKind::Wait>()) {
      // A wait that is already on the stored path is not slept through again when the run resumes.
      if (std::find(stored_path.begin(), stored_path.end(), current) == stored_path.end()) {
        co_await sleep_for_ms(context.clock, wait->duration_ms);
      }
    } else if (const auto* conclusion = node->kind.get_if<ScenarioNodeKind::Conclusion>()) {
      const bool aggregate = conclusion->mode == model::ScenarioConclusionMode::AggregateCases;
      ScenarioRunResult out;
      // The path handed over ends with this conclusion step, since it was added above.
      out.conclusion = summarize_case_results(aggregate, conclusion->conclusion, results, values, std::move(path));
      out.cases = std::move(results);
      co_return out;
    }

    auto next = select_next_step(graph.edges, current, branch);
    if (!next) co_return std::unexpected(std::move(next).error());
    current = std::move(*next);
  }
}

asio::awaitable<EngineResult<ScenarioRunResult>> run_scenario_execution(
    const EngineContext& context, std::string execution_id, const model::PublishedScenarioSnapshot& scenario,
    model::RuntimeValueMap scenario_inputs, model::RuntimeValueMap device_context,
    const std::optional<model::ResolvedProjectBaselineContext>& project_baseline,
    const std::optional<model::ResolvedFeatureContext>& feature_context, std::optional<std::string> device_serial,
    std::vector<CaseExecutionRecord> stored_cases, std::vector<std::string> stored_path) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Nothing runs on an invalid snapshot; only the first issue's message is reported.
  const auto issues = validation::validate_scenario_snapshot(scenario);
  if (!issues.empty()) co_return std::unexpected(EngineError::invalid(issues.front().message));
  // The walk starts first: one that finishes without waiting wins even a limit of 0; under that
  // limit its own waits never end, so one that waits always loses.
  SleeplessClock sleepless(context.clock);
  // Shares the hooks and flags with the caller's context and differs only in its clock. Both it
  // and the clock must stay in this frame, because the walk keeps using them by reference.
  const EngineContext zero_limit{context.registry, context.hooks, context.cancel_flag, context.pause_flag, sleepless};
  const bool no_time = scenario.scenario.total_timeout_ms == std::optional<std::uint64_t>(0);
  auto walk =
      run_scenario_graph(no_time ? zero_limit : context, std::move(execution_id), scenario, std::move(scenario_inputs),
                         std::move(device_context), project_baseline, feature_context, std::move(device_serial),
                         std::move(stored_cases), std::move(stored_path));
  const auto& limit_ms = scenario.scenario.total_timeout_ms;
  // The walk is a lazy coroutine that has not begun yet, so the limit covers all of it: with 30000
  // the deadline is 30 seconds from here.
  const auto deadline = limit_ms ? deadline_after(context.clock.now(), *limit_ms) : std::nullopt;
  if (!deadline) co_return co_await std::move(walk);
  auto limit = context.clock.sleep_until(deadline);
  // The first side to finish cancels the other. An error result from the walk, such as a pause, is
  // an ordinary value and so also wins the race; index 1 means that the limit came first.
  auto winner = co_await (std::move(walk) || std::move(limit));
  if (winner.index() == 1) co_return std::unexpected(EngineError::case_timeout(*limit_ms));
  co_return std::get<0>(std::move(winner));
}

}  // namespace vessamond::engine
