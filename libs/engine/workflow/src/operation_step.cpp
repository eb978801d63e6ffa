#include "vessamond/engine/operation_step.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "vessamond/base/run_on.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/engine/conditions.hpp"

namespace vessamond::engine {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using model::OperationCallError;
using model::OperationCallErrorKind;

namespace {

// The call's answer and when it came, noted on the call's own strand: a neighbour branch that
// holds the run's strand past the deadline delays only the race's end, not the answer's time.
struct Answer {
  std::optional<ops::OperationOutcome> outcome;
  EngineTimePoint at{};
  bool in_first_turn = false;  // before the call first waited
};

// On the call's own strand.
asio::awaitable<void> noted_answer(ops::OperationTask call, const EngineClock& clock, Answer& answer) {
  // Runs once the call's first turn is over, before whatever it waits for can resume it.
  auto first_turn = std::make_shared<bool>(true);
  const auto own = co_await asio::this_coro::executor;  // named: g++ 12 destroys such temporaries twice
  asio::post(own, [first_turn] { *first_turn = false; });
  auto outcome = co_await std::move(call);
  answer.at = clock.now();
  answer.in_first_turn = *first_turn;
  answer.outcome = std::move(outcome);
}

// The operation's outcome, or none when the limit came first. The operation runs on a strand
// of its own, so its answer is noted when it is delivered, wherever the run's strand is.
asio::awaitable<std::optional<ops::OperationOutcome>> call_with_limit(const EngineContext& context,
                                                                      const model::OperationSpec& step,
                                                                      ops::OperationInvocation invocation,
                                                                      std::uint64_t limit_ms) {
  const auto deadline = deadline_after(context.clock.now(), limit_ms);
  auto call = ops::execute_operation(context.registry, step.operation_id, step.version, std::move(invocation));
  Answer answer;
  const auto run_executor = co_await asio::this_coro::executor;
  auto answering = run_on(strand_beside(run_executor), noted_answer(std::move(call), context.clock, answer));
  if (!deadline) {
    co_await std::move(answering);
    co_return std::move(answer.outcome);
  }
  auto limit = context.clock.sleep_until(deadline);
  co_await (std::move(answering) || std::move(limit));
  // Judged by when the answer came, not by which side of the race finished first: the limit's
  // side can finish first after an answer in time, and the call's after one that came late.
  // An answer within the operation's first turn always counts.
  if (!answer.outcome || (!answer.in_first_turn && answer.at > *deadline)) co_return std::nullopt;
  co_return std::move(answer.outcome);
}

}  // namespace

asio::awaitable<EngineResult<OperationStepOutcome>> run_operation_node(
    std::optional<std::string> device_serial, const EngineContext& context, std::string execution_id,
    std::string case_instance_id, std::string step_id, const model::OperationSpec& step, const ValueContext& values) {
  const std::uint32_t allowed = model::retry_max_attempts(step.retry);
  const double multiplier = step.retry ? step.retry->backoff_multiplier : 1.0;
  std::uint64_t delay_ms = step.retry ? step.retry->interval_ms : 0;
  std::vector<model::OperationExecutionRecord> attempts;

  for (std::uint32_t n = 1;; ++n) {
    auto descriptor = ops::find_operation(context.registry, step.operation_id, step.version);
    if (!descriptor) {
      co_return std::unexpected(EngineError::from_operation(OperationCallError::not_registered(step.operation_id)));
    }
    if (descriptor->recovery_policy != model::RecoveryPolicy::ReplaySafe) {
      OperationAttemptStart start;
      start.execution_id = execution_id;
      start.case_instance_id = case_instance_id;
      start.node_id = step_id;
      start.operation_id = step.operation_id;
      start.started_at = now_rfc3339();
      start.operation_version = step.version;
      start.attempt = n;
      start.recovery_policy = descriptor->recovery_policy;
      auto announced = co_await context.hooks.begin_operation_attempt(start);
      if (!announced) co_return std::unexpected(std::move(announced).error());
    }
    const std::uint64_t limit_ms = step.timeout_ms.value_or(descriptor->default_timeout_ms);

    ops::OperationInvocation invocation;
    invocation.execution_id = execution_id;
    invocation.case_instance_id = case_instance_id;
    invocation.node_id = step_id;
    invocation.device_serial = device_serial;
    invocation.inputs = resolve_value_refs(step.inputs, values);
    invocation.timeout_ms = limit_ms;
    model::OperationExecutionRecord record;
    record.case_instance_id = case_instance_id;
    record.node_id = step_id;
    record.operation_id = step.operation_id;
    record.resolved_inputs = invocation.inputs;
    record.attempt = n;

    std::string started_at = now_rfc3339();
    const auto started = context.clock.now();
    auto outcome = co_await call_with_limit(context, step, std::move(invocation), limit_ms);
    if (!outcome) {
      record.result = model::operation_timeout_result(step_id, limit_ms, std::move(started_at), now_rfc3339());
    } else if (!*outcome) {
      auto& error = outcome->error();
      if (error.kind != OperationCallErrorKind::Failed) {
        co_return std::unexpected(EngineError::from_operation(std::move(error)));
      }
      record.result = model::operation_failure_result(std::move(error.text), elapsed_ms(started, context.clock.now()),
                                                      std::move(started_at), now_rfc3339());
    } else {
      record.result = std::move(**outcome);
    }

    auto outputs = model::collect_operation_outputs(record.result);
    std::optional<bool> until_held;
    if (step.retry && step.retry->until) {
      ValueContext probe = values;
      probe.operation_outputs.insert_or_assign(step_id, outputs);
      auto held = evaluate_condition(*step.retry->until, probe);
      if (!held) co_return std::unexpected(std::move(held).error());
      until_held = *held;
    }
    const auto& result = record.result;
    const bool asks_retry = !result.success && (!result.error || result.error->retryable);
    const bool retry = n < allowed && (asks_retry || until_held == false);
    const bool succeeded = result.success && until_held.value_or(true);
    attempts.push_back(std::move(record));
    if (!retry) {
      OperationStepOutcome done;
      done.attempts = std::move(attempts);
      done.outputs = std::move(outputs);
      done.succeeded = succeeded;
      co_return done;
    }
    if (delay_ms > 0) co_await sleep_for_ms(context.clock, delay_ms);
    delay_ms = model::next_retry_delay_ms(delay_ms, multiplier);
  }
}

}  // namespace vessamond::engine
