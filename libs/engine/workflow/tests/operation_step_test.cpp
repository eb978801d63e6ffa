/*
 * Tests how one operation node is run, with its retries, time limit, announcements and inputs, and
 * how the cleanup steps of a case run and change its verdict. Most tests use the virtual clock of
 * EngineTest through two thin wrappers, step() and cleanup(), then read the outcome, the call log
 * and the recorded hook lines. The log and the hook lines grow over a test unless it clears them,
 * and a later step on the same node sees the earlier calls in its call number. The last two tests
 * run on the steady clock, one with a child process and one with two threads, because they are
 * about real timers.
 */
#include "vessamond/engine/operation_step.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "engine_fixtures.hpp"
#include "vessamond/base/process.hpp"
#include "vessamond/engine/cleanup.hpp"
#include "vessamond/test_support/fake_adb.hpp"

namespace vessamond::engine::testing {
namespace {

using model::RecoveryPolicy;
using namespace boost::asio::experimental::awaitable_operators;

// Asks for version 1 in every case, so an operation registered only as version 2 is not found
// through it.
model::OperationSpec spec_of(std::string id, std::optional<model::RetryPolicy> retry = std::nullopt,
                             std::optional<std::uint64_t> timeout_ms = std::nullopt) {
  model::OperationSpec s;
  s.operation_id = std::move(id);
  s.version = 1;
  s.retry = std::move(retry);
  s.timeout_ms = timeout_ms;
  return s;
}

// With the default multiplier of 1 the wait between attempts stays the same.
model::RetryPolicy retry_of(std::uint32_t attempts, std::uint64_t interval, double multiplier = 1.0) {
  model::RetryPolicy r;
  r.max_attempts = attempts;
  r.interval_ms = interval;
  r.backoff_multiplier = multiplier;
  return r;
}

class OperationStep : public EngineTest {
 protected:
  // Runs the spec as node "s1" of case "c1"; the conditions and messages in the tests refer to
  // these ids. The context is a named local, so it lives until run() has finished the coroutine.
  EngineResult<OperationStepOutcome> step(const model::OperationSpec& spec, const model::ValueContext& values = {}) {
    auto ctx = context();
    return run(run_operation_node(std::string("S1"), ctx, "exec", "c1", "s1", spec, values));
  }
  std::vector<std::uint64_t> start_times() const {
    std::vector<std::uint64_t> out;
    for (const auto& c : *calls) out.push_back(c.started_ms);
    return out;
  }
};

TEST_F(OperationStep, BackOffSequences) {
  add(descriptor_of("op"), std::vector<Answer>{{0, failed_result(true)}});
  struct Row {
    const char* label;
    model::RetryPolicy retry;
    std::vector<std::uint64_t> starts;
  };
  const std::vector<Row> rows = {
      {"x1.5", retry_of(6, 1000, 1.5), {0, 1000, 2500, 4750, 8125, 13187}},
      {"x0.5 counts as 1", retry_of(3, 100, 0.5), {0, 100, 200}},
      {"NaN counts as 1", retry_of(3, 100, std::numeric_limits<double>::quiet_NaN()), {0, 100, 200}},
      {"no interval", retry_of(3, 0, 2.0), {0, 0, 0}},
      {"max_attempts 0 is 1", retry_of(0, 100, 2.0), {0}},
  };
  for (const auto& row : rows) {
    calls->clear();
    // The virtual clock runs on from row to row, so starts are measured from here; the log is
    // cleared so that it holds this row's calls only.
    const std::uint64_t base = clock.elapsed_ms();
    auto outcome = step(spec_of("op", row.retry));
    ASSERT_TRUE(outcome.has_value()) << row.label;
    EXPECT_FALSE(outcome->succeeded);
    std::vector<std::uint64_t> starts;
    for (auto t : start_times()) starts.push_back(t - base);
    EXPECT_EQ(starts, row.starts) << row.label;
    ASSERT_EQ(outcome->attempts.size(), row.starts.size());
    // Attempts are numbered from 1, while the call number given to a script starts at 0.
    for (std::size_t i = 0; i < outcome->attempts.size(); ++i) EXPECT_EQ(outcome->attempts[i].attempt, i + 1);
  }
}

// A delay that does not fit stops at the largest value: half of the maximum times 3 gives the
// maximum, where wrapping would give a shorter wait. Fractions are dropped, as in 3375 × 1.5 =
// 5062. An infinite multiplier also ends at the maximum, and a delay of 0 stays 0.
TEST(BackOff, SaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    std::uint64_t previous;
    double multiplier;
    std::uint64_t next;
  };
  for (const auto& row : std::vector<Row>{{1000, 1.5, 1500},
                                          {3375, 1.5, 5062},
                                          {kMax / 2, 3.0, kMax},
                                          {kMax, 1.5, kMax},
                                          {10, std::numeric_limits<double>::infinity(), kMax},
                                          {0, 2.0, 0}}) {
    EXPECT_EQ(model::next_retry_delay_ms(row.previous, row.multiplier), row.next) << row.previous;
  }
  // A deadline that a time point cannot hold comes back empty, which the clock's sleep_until
  // accepts as well. One millisecond below the maximum plus 2 ms is just past the edge.
  EXPECT_FALSE(deadline_after(EngineTimePoint(), kMax).has_value());
  EXPECT_FALSE(deadline_after(EngineTimePoint::max() - std::chrono::milliseconds(1), 2).has_value());
  EXPECT_EQ(deadline_after(EngineTimePoint(), 1500), EngineTimePoint() + std::chrono::milliseconds(1500));
  // The first time point lies two seconds after the second, and the result is 0 and not a huge
  // unsigned number.
  EXPECT_EQ(elapsed_ms(EngineTimePoint() + std::chrono::seconds(2), EngineTimePoint()), 0u);
}

// After the first failed attempt the step waits about half of the uint64 range in milliseconds. If
// that wait overflowed into the past, a second attempt would start at once and the log would hold
// more than one call.
TEST_F(OperationStep, SaturatedBackOffWaitsWithoutEnd) {
  add(descriptor_of("op"), std::vector<Answer>{{0, failed_result(true)}});
  const auto spec = spec_of("op", retry_of(3, std::numeric_limits<std::uint64_t>::max() / 2, 4.0));
  auto ctx = context();
  const model::ValueContext values;
  auto race = [&]() -> boost::asio::awaitable<std::size_t> {
    auto walk = run_operation_node(std::nullopt, ctx, "exec", "c1", "s1", spec, values);
    auto guard = sleep_for_ms(clock, 1000000000);
    // The first to finish decides, and its position is the index: 0 for the step, 1 for the guard.
    // The guard has to win here, since the step is still waiting for its second attempt.
    auto winner = co_await (std::move(walk) || std::move(guard));
    co_return winner.index();
  };
  EXPECT_EQ(run(race()), 1u);
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_TRUE(calls->at(0).finished);
  EXPECT_EQ(clock.elapsed_ms(), 1000000000u);
}

// The limit of the spec takes precedence over the descriptor's 700 ms; without one in the spec the
// 700 ms apply and are passed on to the operation.
TEST_F(OperationStep, TimeLimits) {
  add(descriptor_of("slow", 1, RecoveryPolicy::ReplaySafe, 700), std::vector<Answer>{{100, ok_result()}});
  add(descriptor_of("quick"), std::vector<Answer>{{0, ok_result()}});

  auto limited = step(spec_of("slow", std::nullopt, 50));
  ASSERT_TRUE(limited.has_value());
  ASSERT_EQ(limited->attempts.size(), 1u);
  const auto& result = limited->attempts[0].result;
  EXPECT_FALSE(result.success);
  // The duration is the 50 ms limit and not the 100 ms the operation wanted, because the attempt
  // ends when the limit does.
  EXPECT_EQ(result.duration_ms, 50u);
  EXPECT_EQ(result.display_summary, "步骤执行超过 50 毫秒");
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->code, "node_timeout");
  EXPECT_EQ(result.error->message, "步骤 s1 执行超过 50 毫秒");
  EXPECT_TRUE(result.error->retryable);
  EXPECT_TRUE((*calls)[0].cancelled) << "the dropped operation is cancelled where it stands";
  EXPECT_EQ(clock.elapsed_ms(), 50u);

  // Zero is a real limit and does not mean "no limit": an operation that has to wait times out at
  // once.
  auto zero = step(spec_of("slow", std::nullopt, 0));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->attempts[0].result.error->message, "步骤 s1 执行超过 0 毫秒");

  // "quick" answers without ever suspending, so it is done before a limit of 0 can take effect.
  auto instant = step(spec_of("quick", std::nullopt, 0));
  ASSERT_TRUE(instant.has_value());
  EXPECT_TRUE(instant->succeeded) << "the operation gets its first chance before the limit";

  auto by_default = step(spec_of("slow"));
  ASSERT_TRUE(by_default.has_value());
  EXPECT_TRUE(by_default->succeeded);
  EXPECT_EQ(calls->back().timeout_ms, 700u);
}

namespace {

// The virtual time moved on by `skew`: what an operation took without the limit's timer getting
// its turn, as on a loaded machine where a child's own timer ends it on another strand.
class SkewedClock final : public EngineClock {
 public:
  explicit SkewedClock(EngineClock& inner) : inner_(inner) {}
  EngineTimePoint now() const override { return inner_.now() + skew; }
  // The deadline is converted to the inner clock when the sleep begins. A skew added later does
  // not move a sleep already under way, so now() can be past a deadline while its timer still
  // waits; that is the situation the late answers need.
  boost::asio::awaitable<void> sleep_until(std::optional<EngineTimePoint> deadline) override {
    return inner_.sleep_until(deadline ? std::optional(*deadline - skew) : std::nullopt);
  }
  std::chrono::milliseconds skew{0};

 private:
  EngineClock& inner_;
};

// Once it has waited a turn, takes `took_ms` of the skewed clock at once, then answers `outcome`.
class LateAnswer final : public ops::OperationExecutor {
 public:
  LateAnswer(SkewedClock& clock, std::uint64_t took_ms, ops::OperationOutcome outcome)
      : clock_(clock), took_ms_(took_ms), outcome_(std::move(outcome)) {
    descriptor_ = descriptor_of("late");
  }
  const model::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
  ops::OperationTask execute(ops::OperationInvocation) const override {
    // Past its first chance: the limit waits meanwhile.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    // now() jumps without the inner clock moving, so the limit's timer does not fire and this
    // answer is delivered first.
    clock_.skew += std::chrono::milliseconds(took_ms_);
    co_return outcome_;
  }

 private:
  SkewedClock& clock_;
  std::uint64_t took_ms_;
  ops::OperationOutcome outcome_;
  model::OperationDescriptor descriptor_;
};

}  // namespace

// An answer delivered before the limit's although it came after the limit: the attempt is the
// engine's time-out, which keeps its retries; an answer within the limit stays the answer.
TEST_F(OperationStep, TheOutcomeFollowsTheDeadlineNotTheDeliveryOrder) {
  struct Row {
    const char* label;
    std::uint64_t took_ms;
    ops::OperationOutcome outcome;
    const char* code;
    std::size_t attempts;
  };
  // The operation's own time-out, as a host command reports it: a failure that is not retried.
  model::OperationResult own_timeout;
  own_timeout.display_summary = "命令执行超过 50 毫秒";
  own_timeout.error = model::OperationError{"operation_failed", "命令执行超过 50 毫秒", false};
  // The limit is 50 ms. Answers at 51 and 53 ms are replaced by the retryable "node_timeout" and
  // use all three attempts, even when the operation reported success. An answer at exactly 50 ms
  // still counts: the operation's own failure keeps its code and, being not retryable, ends after
  // one attempt.
  const std::vector<Row> rows = {
      {"own time-out after the limit", 53, own_timeout, "node_timeout", 3},
      {"success after the limit", 51, ok_result(), "node_timeout", 3},
      {"own failure within the limit", 50, own_timeout, "operation_failed", 1},
      {"success at the limit", 50, ok_result(), "", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A new clock for each row starts with no skew. It is declared before the registry, so it
    // outlives the operation that holds a reference to it.
    SkewedClock skewed(clock);
    ops::OperationRegistry late;
    ASSERT_TRUE(ops::register_operation(late, std::make_unique<LateAnswer>(skewed, row.took_ms, row.outcome)));
    const EngineContext ctx{late, hooks, &cancel_flag, &pause_flag, skewed};
    auto spec = spec_of("late", retry_of(3, 0), 50);
    auto outcome = run(run_operation_node(std::string("S1"), ctx, "exec", "c1", "s1", spec, {}));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->attempts.size(), row.attempts);
    const auto& result = outcome->attempts.back().result;
    EXPECT_EQ(result.error ? result.error->code : "", row.code);
    if (std::string_view(row.code) == "node_timeout") {
      EXPECT_EQ(result.error->message, "步骤 s1 执行超过 50 毫秒");
      EXPECT_TRUE(result.error->retryable);
    }
  }
}

// An operation that is ReplaySafe runs its attempts without telling the hooks; under the other two
// policies each attempt is announced before it runs. The hooks collect across the steps, so three
// attempts of "verify" and one of "manual" make the four starts checked below.
TEST_F(OperationStep, AttemptsAreAnnouncedUnlessReplaySafe) {
  add(descriptor_of("safe", 1, RecoveryPolicy::ReplaySafe), std::vector<Answer>{{0, failed_result(true)}});
  add(descriptor_of("verify", 1, RecoveryPolicy::VerifyThenReplay), std::vector<Answer>{{0, failed_result(true)}});
  add(descriptor_of("manual", 1, RecoveryPolicy::ManualDecision), std::vector<Answer>{{0, failed_result(true)}});
  ASSERT_TRUE(step(spec_of("safe", retry_of(3, 0))).has_value());
  EXPECT_TRUE(hooks.events.empty());
  ASSERT_TRUE(step(spec_of("verify", retry_of(3, 0))).has_value());
  EXPECT_EQ(hooks.events, (std::vector<std::string>{"attempt s1@1", "attempt s1@2", "attempt s1@3"}));
  ASSERT_TRUE(step(spec_of("manual", retry_of(1, 0))).has_value());
  ASSERT_EQ(hooks.attempts.size(), 4u);
  const auto& last = hooks.attempts.back();
  EXPECT_EQ(last.recovery_policy, RecoveryPolicy::ManualDecision);
  EXPECT_EQ(last.execution_id, "exec");
  EXPECT_EQ(last.case_instance_id, "c1");
  EXPECT_EQ(last.operation_id, "manual");
  EXPECT_EQ(last.operation_version, 1u);
  EXPECT_EQ(hooks.attempts[0].recovery_policy, RecoveryPolicy::VerifyThenReplay);

  // A failing announcement ends the step before the operation runs.
  calls->clear();
  // Rejects the second announcement only. The first attempt has then run and the second has not,
  // which leaves one call in the log.
  hooks.fail = [](const std::string& line) -> std::optional<EngineError> {
    if (line == "attempt s1@2") return EngineError::invalid("写入失败");
    return std::nullopt;
  };
  auto failed = step(spec_of("verify", retry_of(3, 10)));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "核例无效：写入失败");
  EXPECT_EQ(calls->size(), 1u);
}

// An attempt is repeated, up to max_attempts, when it failed with a retryable error or with no
// error at all, or when it succeeded but the `until` condition does not hold. A step whose last
// attempt succeeded still counts as failed while `until` is false. A crashed call becomes a failed
// attempt, whereas invalid input or an `until` that cannot be evaluated ends the step with an
// error.
TEST_F(OperationStep, RetryDecisions) {
  model::OperationResult silent;  // failed without any error: asks for a retry
  add(descriptor_of("final"), std::vector<Answer>{{0, failed_result(false)}});
  add(descriptor_of("silent"), std::vector<Answer>{{0, silent}});
  add(descriptor_of("counter"), [](std::size_t i, const ops::OperationInvocation&) {
    return Answer{0, ok_result(num(static_cast<double>(i + 1)))};
  });
  add(descriptor_of("crash"), std::vector<Answer>{{30, std::unexpected(model::OperationCallError::failed("崩溃"))}});
  add(descriptor_of("refuse"),
      std::vector<Answer>{{0, ok_result()},
                          {0, std::unexpected(model::OperationCallError::invalid_input("path", "为空"))}});

  auto once = step(spec_of("final", retry_of(3, 10)));
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(once->attempts.size(), 1u);

  auto again = step(spec_of("silent", retry_of(2, 0)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->attempts.size(), 2u);

  // Restarts the call number for "s1". With the three earlier calls still in the log, "counter"
  // would begin at 4 and never give the 3 that `until` waits for.
  calls->clear();
  auto until = retry_of(5, 0);
  // The condition reads the output of the attempt just made, under the node's own id. The values
  // run 1, 2, 3, so the step stops at the third of five possible attempts.
  until.until = model::RuntimeCondition::Equals{output_ref("s1", "value"), constant(num(3))};
  auto reached = step(spec_of("counter", until));
  ASSERT_TRUE(reached.has_value());
  EXPECT_EQ(reached->attempts.size(), 3u);
  EXPECT_TRUE(reached->succeeded);
  EXPECT_EQ(reached->outputs.at("value"), num(3));

  calls->clear();
  auto never = retry_of(2, 0);
  never.until = model::RuntimeCondition::Equals{output_ref("s1", "value"), constant(num(99))};
  auto exhausted = step(spec_of("counter", never));
  ASSERT_TRUE(exhausted.has_value());
  EXPECT_EQ(exhausted->attempts.size(), 2u);
  // The attempt itself succeeded; only the step as a whole did not, because 99 was never reached.
  EXPECT_TRUE(exhausted->attempts.back().result.success);
  EXPECT_FALSE(exhausted->succeeded);

  // An until that holds does not stop a retry that a failed attempt asks for.
  auto holds = retry_of(2, 0);
  holds.until = model::RuntimeCondition::IsDefined{output_ref("s1", "success")};
  auto retried = step(spec_of("silent", holds));
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->attempts.size(), 2u);

  calls->clear();
  auto bad_until = retry_of(2, 0);
  // The pattern cannot be compiled, so the condition gives an error, not a false that would ask
  // for another attempt.
  bad_until.until = model::RuntimeCondition::Regex{output_ref("s1", "value"), "("};
  auto invalid = step(spec_of("counter", bad_until));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind, model::EngineErrorKind::Invalid);

  auto crashed = step(spec_of("crash"));
  ASSERT_TRUE(crashed.has_value());
  const auto& r = crashed->attempts[0].result;
  EXPECT_EQ(r.error->code, "runtime_error");
  EXPECT_EQ(r.error->message, "崩溃");
  EXPECT_EQ(r.display_summary, "崩溃");
  // The time spent before the crash is kept, and the value is undefined where a plain success
  // would carry null.
  EXPECT_EQ(r.duration_ms, 30u);
  EXPECT_TRUE(r.value.is_undefined());

  // Earlier calls on "s1" are still in the log, at least that of "crash", so the call number here
  // is past 0 and the first attempt gets the refusing answer. Refused input is an error of the
  // step, so the retry policy does not come into play.
  auto refused = step(spec_of("refuse", retry_of(3, 0)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "输入字段 path 无效：为空");
}

// "v2only" exists but not in the version asked for, and is reported just like an unknown id. The
// lookup comes before any announcement: its policy would otherwise have left an "attempt" line.
TEST_F(OperationStep, UnregisteredOperationOrVersion) {
  add(descriptor_of("v2only", 2, RecoveryPolicy::VerifyThenReplay), std::vector<Answer>{{0, ok_result()}});
  for (const char* id : {"nothing", "v2only"}) {
    auto outcome = step(spec_of(id));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, model::EngineErrorKind::Operation);
    EXPECT_EQ(outcome.error().message(), fmt::format("检查能力 {} 尚未注册", id));
  }
  EXPECT_TRUE(hooks.events.empty());
}

// An input whose reference finds nothing is still passed, as undefined, so the operation can see
// that it was asked for. The attempt records the same resolved inputs that the operation received.
TEST_F(OperationStep, InputsResolveAgainstValues) {
  add(descriptor_of("op"), std::vector<Answer>{{0, ok_result()}});
  auto spec = spec_of("op");
  spec.inputs["path"] = RuntimeValueRef::CaseInput{"p"};
  spec.inputs["missing"] = RuntimeValueRef::Variable{"none"};
  model::ValueContext values;
  values.case_inputs["p"] = str("/sdcard");
  auto outcome = step(spec, values);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(calls->at(0).inputs.at("path"), str("/sdcard"));
  EXPECT_TRUE(calls->at(0).inputs.at("missing").is_undefined());
  EXPECT_EQ(outcome->attempts[0].resolved_inputs, calls->at(0).inputs);
}

// ---------------------------------------------------------------- cleanup

class Cleanup : public EngineTest {
 protected:
  // The three members are what a cleanup run works on. The run changes `record` and `values` in
  // place, so a second cleanup() in a test continues from what the first one left.
  model::CaseDefinition definition;
  model::CaseExecutionRecord record;
  model::ValueContext values;

  void SetUp() override {
    add(descriptor_of("ok"), std::vector<Answer>{{0, ok_result(str("done"))}});
    add(descriptor_of("bad"), std::vector<Answer>{{0, failed_result(false)}});
    record.instance_id = "c1";
    record.execution_path = {"start", "end"};
  }
  // Appends in call order, which is the order the steps run in. "manual.task" gets instructions
  // and is not among the operations registered in SetUp(): such a step goes to the
  // await_manual_task hook.
  void cleanup_step(std::string id, std::string title, std::string operation) {
    model::CleanupStep s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.operation.operation_id = std::move(operation);
    s.operation.version = 1;
    if (s.operation.operation_id == "manual.task") s.operation.inputs["instructions"] = constant(str("复位"));
    definition.cleanup.push_back(std::move(s));
  }
  // The new evidence id lets a test see whether evidence is carried over. The details text is
  // there to be replaced: a rewritten verdict quotes the old summary, not the old details.
  void conclude(model::ConclusionStatus status, std::string summary) {
    model::ConclusionRecord c;
    c.status = status;
    c.summary = std::move(summary);
    c.details = "旧细节";
    c.evidence_ids = {Uuid::new_v4()};
    record.conclusion = c;
  }
  EngineResult<void> cleanup() {
    auto ctx = context();
    return run(run_cleanup_steps(std::string("S1"), ctx, "exec", "c1", definition, record, values));
  }
};

// With no steps the cleanup is not even announced, and the record with its verdict stays exactly
// as it was.
TEST_F(Cleanup, NoStepsNoHooks) {
  conclude(model::ConclusionStatus::Pass, "通过了");
  const auto before = record;
  ASSERT_TRUE(cleanup().has_value());
  EXPECT_TRUE(hooks.events.empty());
  EXPECT_EQ(record, before);
}

// A failing step adds a line to cleanup_errors and the following steps still run. Any such line
// turns the verdict into Error: the old status moves to `actual` as "PASS", the old summary
// becomes the first line of the details, and the evidence is kept.
TEST_F(Cleanup, FailuresAreLinesAndRewriteTheVerdict) {
  conclude(model::ConclusionStatus::Pass, "通过了");
  // Copied first, because the run replaces the conclusion.
  const auto evidence = record.conclusion->evidence_ids;
  cleanup_step("a", "卸载", "missing.op");
  cleanup_step("b", "复原", "bad");
  cleanup_step("c", "重启", "ok");
  ASSERT_TRUE(cleanup().has_value());
  // Step ids get the prefix "cleanup::". Progress is published for the unregistered step "a" as
  // well.
  EXPECT_EQ(hooks.events, (std::vector<std::string>{"cleanup", "progress /c1/cleanup::a", "progress /c1/cleanup::b",
                                                    "progress /c1/cleanup::c"}));
  EXPECT_EQ(record.cleanup_errors,
            (std::vector<std::string>{"清理步骤 卸载：检查能力 missing.op 尚未注册", "清理步骤 复原 未正常完成"}));
  // Three steps but two entries: "a" had no operation to run, so only "b" and "c" leave a record.
  ASSERT_EQ(record.operations.size(), 2u);
  EXPECT_EQ(record.operations[0].node_id, "cleanup::b");
  EXPECT_EQ(values.operation_outputs.at("cleanup::c").at("value"), str("done"));
  ASSERT_TRUE(record.conclusion.has_value());
  const auto& c = *record.conclusion;
  EXPECT_EQ(c.status, model::ConclusionStatus::Error);
  EXPECT_EQ(c.summary, "检查完成，但清理失败");
  EXPECT_EQ(c.details, "原结论：通过了\n清理步骤 卸载：检查能力 missing.op 尚未注册\n清理步骤 复原 未正常完成");
  EXPECT_EQ(c.actual, str("PASS"));
  EXPECT_EQ(c.expected, str("清理成功"));
  EXPECT_EQ(c.failed_node_id, "cleanup");
  EXPECT_EQ(c.evidence_ids, evidence);
  EXPECT_EQ(c.execution_path, record.execution_path);
}

// Once the run is cancelled nobody is asked to do a manual step; it becomes a failure line
// instead. The verdict is rewritten from Blocked to Error like any other.
TEST_F(Cleanup, CancelledManualStepAndMissingVerdict) {
  cleanup_step("m", "人工复位", "manual.task");
  cancel_flag = true;
  conclude(model::ConclusionStatus::Blocked, "执行已取消");
  ASSERT_TRUE(cleanup().has_value());
  EXPECT_TRUE(hooks.tasks.empty());
  EXPECT_EQ(record.conclusion->details, "原结论：执行已取消\n清理步骤 人工复位 因取消而未完成人工处理");
  EXPECT_EQ(record.conclusion->actual, str("BLOCKED"));

  // The flag is still set, so the manual step fails again, now on a record without a verdict. One
  // is created all the same, with "无" in place of the old summary and with neither an actual value
  // nor evidence.
  record = {};
  record.instance_id = "c1";
  ASSERT_TRUE(cleanup().has_value());
  EXPECT_TRUE(record.conclusion->details.starts_with("原结论：无\n"));
  EXPECT_FALSE(record.conclusion->actual.has_value());
  EXPECT_TRUE(record.conclusion->evidence_ids.empty());
}

// A manual step ends the run with WaitingManual, so "z" does not start. That is no failure, and
// the verdict stays as it was.
TEST_F(Cleanup, ManualStepStopsTheRun) {
  conclude(model::ConclusionStatus::Pass, "通过了");
  cleanup_step("a", "重启", "ok");
  cleanup_step("m", "人工复位", "manual.task");
  cleanup_step("z", "收尾", "ok");
  auto stopped = cleanup();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, model::EngineErrorKind::WaitingManual);
  EXPECT_EQ(hooks.events, (std::vector<std::string>{"cleanup", "progress /c1/cleanup::a", "manual cleanup::m"}));
  EXPECT_EQ(hooks.tasks.at(0).node_id, "cleanup::m");
  // The record handed over already holds the finished step "a", so what is stored while waiting
  // includes it.
  EXPECT_EQ(hooks.waiting_records.at(0).operations.size(), 1u);
  EXPECT_EQ(record.conclusion->summary, "通过了");
}

// A second cleanup on the same record runs nothing again, not even the failed "b": the steps found
// among its operations are skipped and their outputs are put back into `values`.
TEST_F(Cleanup, RecordedStepsOnlyGiveBackTheirOutputs) {
  conclude(model::ConclusionStatus::Pass, "通过了");
  cleanup_step("a", "重启", "ok");
  cleanup_step("b", "复原", "bad");
  ASSERT_TRUE(cleanup().has_value());
  const auto after_first = record;
  hooks.events.clear();
  calls->clear();
  // Emptied so that the outputs checked below can only come from the record.
  values.operation_outputs.clear();
  ASSERT_TRUE(cleanup().has_value());
  EXPECT_EQ(hooks.events, std::vector<std::string>{"cleanup"});
  EXPECT_TRUE(calls->empty());
  EXPECT_EQ(values.operation_outputs.at("cleanup::a").at("value"), str("done"));
  EXPECT_EQ(values.operation_outputs.at("cleanup::b").at("success"), boolean(false));
  EXPECT_EQ(record.operations, after_first.operations);
}

}  // namespace
}  // namespace vessamond::engine::testing

namespace vessamond::engine::testing {
namespace {

// A host command as an operation: the child writes its pid, then sleeps.
class SleepingChild final : public ops::OperationExecutor {
 public:
  explicit SleepingChild(std::string pid_file) : pid_file_(std::move(pid_file)) {
    descriptor_ = descriptor_of("host.sleep", 1, model::RecoveryPolicy::ReplaySafe, 1500);
  }
  const model::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
  ops::OperationTask execute(ops::OperationInvocation) const override {
    ProcessCommand command;
    command.program = "/bin/sh";
    // The shell writes its own pid, and `exec` then replaces it with sleep under the same pid.
    // Without `exec` the pid in the file would be that of a shell and not of the sleeping process.
    command.args = {"-c", "echo $$ > '" + pid_file_ + "'; exec sleep 30"};
    auto output = co_await run_process(command);
    if (!output) co_return std::unexpected(model::OperationCallError::failed(output.error().message));
    co_return ok_result();
  }

 private:
  std::string pid_file_;
  model::OperationDescriptor descriptor_;
};

// The spec sets no limit, so the descriptor's 1500 ms apply. Ending the step is not enough: the
// child process has to be gone too when the step returns.
TEST(OperationStepChild, TimeLimitEndsTheChildOnTheSteadyClock) {
  test_support::TempDir dir;
  const std::string pid_file = (dir.path() / "pid").string();
  ops::OperationRegistry registry;
  ASSERT_TRUE(ops::register_operation(registry, std::make_unique<SleepingChild>(pid_file)).has_value());
  RecordingHooks hooks;
  const EngineContext ctx{registry, hooks};
  const model::ValueContext values;
  model::OperationSpec spec;
  spec.operation_id = "host.sleep";
  spec.version = 1;
  const auto began = std::chrono::steady_clock::now();
  auto outcome = test_support::await(run_operation_node(std::nullopt, ctx, "exec", "c1", "s1", spec, values));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->attempts.at(0).result.error->code, "node_timeout");
  // The bound is below the 30 seconds the child would sleep, so passing shows that the limit and
  // not the child ended the step.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // Signal 0 sends nothing and only asks whether the pid exists. ESRCH also means the child was
  // reaped, as one that had merely exited would still be found.
  EXPECT_EQ(::kill(pid, 0), -1) << "the dropped operation's child is gone";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace vessamond::engine::testing

namespace vessamond::engine::testing {
namespace {

namespace asio = boost::asio;

// A parallel branch that waits until woken, then holds the run's strand for a while, as a hook
// doing synchronous work there does.
class BusyNeighbour {
 public:
  // On the run's strand.
  asio::awaitable<void> hold_when_woken() {
    // wake() posts to this strand, so the branch has to get here before anyone calls it.
    strand_ = co_await asio::this_coro::executor;
    // A timer that never expires serves as a gate: cancelling it releases the waiter.
    gate_.emplace(strand_, asio::steady_timer::time_point::max());
    // as_tuple returns the cancellation as a value, where otherwise it would be thrown. The flag
    // is checked first because a cancel before the wait would not end it.
    if (!woken_) (void)co_await gate_->async_wait(asio::as_tuple(asio::use_awaitable));
    // Blocks the thread and does not suspend, so nothing else on the strand can run meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms_));
  }
  // From any thread, once the branch waits; only the first call counts.
  void wake(std::uint64_t hold_ms) const {
    // The flag, the hold time and the gate are touched only on the strand, so they need no lock
    // although wake() may come from another thread.
    asio::post(strand_, [this, hold_ms] {
      if (woken_) return;
      woken_ = true;
      hold_ms_ = hold_ms;
      gate_->cancel();
    });
  }

 private:
  asio::any_io_executor strand_;
  mutable std::optional<asio::steady_timer> gate_;
  mutable bool woken_ = false;
  mutable std::uint64_t hold_ms_ = 0;
};

// What one attempt does a moment after it starts: hold the strand itself for `hold_ms` and
// then answer (late), or wake the neighbour, which then holds the strand for `hold_ms`, and
// answer `answer_ms` after that (while the neighbour holds the strand, when not 0).
struct Turn {
  std::uint64_t hold_ms = 0;
  bool by_neighbour = false;
  ops::OperationOutcome outcome = ok_result();
  std::uint64_t answer_ms = 0;
};

class TurnTaker final : public ops::OperationExecutor {
 public:
  TurnTaker(std::vector<Turn> turns, const BusyNeighbour& neighbour, std::atomic<int>& calls)
      : descriptor_(descriptor_of("turns")), turns_(std::move(turns)), neighbour_(neighbour), calls_(calls) {}
  const model::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
  ops::OperationTask execute(ops::OperationInvocation) const override {
    // calls_++ yields the number of earlier calls, and the last turn repeats once the list is used
    // up, so there must be at least one turn.
    const Turn turn = turns_.at(std::min<std::size_t>(calls_++, turns_.size() - 1));
    // A real suspension, which gives the limit and the neighbour time to start waiting before the
    // strand is held.
    co_await sleep_for_ms(steady_engine_clock(), 5);
    if (turn.by_neighbour) {
      neighbour_.wake(turn.hold_ms);
      if (turn.answer_ms > 0) co_await sleep_for_ms(steady_engine_clock(), turn.answer_ms);
    } else {
      // Holding the strand delays both this answer and the handling of the limit's timer, so the
      // answer itself comes late.
      std::this_thread::sleep_for(std::chrono::milliseconds(turn.hold_ms));
    }
    co_return turn.outcome;
  }

 private:
  model::OperationDescriptor descriptor_;
  std::vector<Turn> turns_;
  const BusyNeighbour& neighbour_;
  std::atomic<int>& calls_;
};

// Two branches on one strand of a two-thread runtime, as a run's parallel steps are, on the
// steady clock: an answer is judged by when it came, not by when the strand let the race end,
// and one judged in time is not asked for again.
TEST(OperationStepOnTheSteadyClock, AnAnswerIsJudgedByWhenItCame) {
  constexpr std::uint64_t kLimitMs = 200;
  constexpr std::uint64_t kHoldMs = 300;  // past the limit however late the 5 ms answer comes
  struct Row {
    const char* label;
    std::vector<Turn> turns;
    std::vector<std::string> codes;  // of the attempts, "" for a success
  };
  // With a limit of 200 ms, an answer at about 5 ms counts although the neighbour holds the strand
  // until about 305 ms. With answer_ms of 35 it is due at about 40 ms, in the middle of the hold,
  // and still counts. An attempt that blocks for 300 ms answers at about 305 ms and is timed out.
  // The neighbour can be woken only once, so a row has at most one turn that uses it.
  const std::vector<Row> rows = {
      {"in time while the neighbour holds the strand past the limit", {{kHoldMs, true}}, {""}},
      {"delivered in time while the neighbour holds the strand", {{kHoldMs, true, ok_result(), 35}}, {""}},
      {"an own failure in time", {{kHoldMs, true, failed_result(false)}}, {"boom"}},
      {"late every time", {{kHoldMs, false}}, {"node_timeout", "node_timeout"}},
      {"late, then in time", {{kHoldMs, false}, {kHoldMs, true}}, {"node_timeout", ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    asio::io_context io;  // outlives the neighbour's timer
    BusyNeighbour neighbour;
    std::atomic<int> calls{0};
    ops::OperationRegistry registry;
    ASSERT_TRUE(ops::register_operation(registry, std::make_unique<TurnTaker>(row.turns, neighbour, calls)));
    RecordingHooks hooks;
    const EngineContext ctx{registry, hooks};
    const auto answering = spec_of("turns", retry_of(2, 0), kLimitMs);

    auto branches = [&]() -> asio::awaitable<EngineResult<OperationStepOutcome>> {
      auto neighbour_branch = [&]() -> asio::awaitable<void> { co_await neighbour.hold_when_woken(); };
      auto answer_branch = [&]() -> asio::awaitable<EngineResult<OperationStepOutcome>> {
        auto ran = co_await run_operation_node(std::nullopt, ctx, "exec", "c1", "s1", answering, {});
        // Releases the neighbour when no turn woke it, as in "late every time"; otherwise the wait
        // for both branches below would never end. If it was already woken, this does nothing.
        neighbour.wake(0);
        co_return ran;
      };
      // Finishes when both branches have, and gives the step's result alone, since the neighbour
      // returns nothing.
      auto answered = co_await (neighbour_branch() && answer_branch());
      co_return answered;
    };
    // The strand keeps the two branches from running at the same time, while the second thread
    // stays free for timers that expire during a hold. Spawning comes before run(), which would
    // return at once without work.
    auto done = asio::co_spawn(asio::make_strand(io), branches(), asio::use_future);
    std::thread second([&io] { io.run(); });
    io.run();
    second.join();
    auto outcome = done.get();
    ASSERT_TRUE(outcome.has_value());
    std::vector<std::string> codes;
    for (const auto& attempt : outcome->attempts)
      codes.push_back(attempt.result.error ? attempt.result.error->code : "");
    EXPECT_EQ(codes, row.codes);
    // An answer judged in time must not lead to another call, so the number of calls equals the
    // number of attempts.
    EXPECT_EQ(calls, static_cast<int>(row.codes.size()));
  }
}

}  // namespace
}  // namespace vessamond::engine::testing
