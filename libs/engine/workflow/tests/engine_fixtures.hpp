/*
 * Lets tests run engine coroutines without real waiting and read afterwards what the engine did.
 * ScriptedOperation logs each call in a vector shared with the fixture and answers from a script,
 * while RecordingHooks turns hook calls into text lines and can make a chosen one fail. EngineTest
 * owns the clock, the registry, the hooks and the log, and joins them in context(). A test first
 * adds its operations, then passes a coroutine to run() and inspects the log and the hooks.
 */
#pragma once

// Engine tests: scripted operations and recording hooks on a virtual clock.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/system/system_error.hpp>

#include "vessamond/engine/contracts.hpp"
#include "vessamond/test_support/graph_builders.hpp"
#include "vessamond/test_support/virtual_clock.hpp"

namespace vessamond::model {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EngineError.
inline void PrintTo(const EngineError& error, std::ostream* os) { *os << error.message(); }
}  // namespace vessamond::model

namespace vessamond::engine::testing {

using model::RuntimeValue;
using model::RuntimeValueRef;
using test_support::VirtualClock;

using test_support::boolean;
using test_support::constant;
using test_support::num;
using test_support::output_ref;
using test_support::str;

inline model::OperationResult ok_result(RuntimeValue value = RuntimeValue::null()) {
  model::OperationResult r;
  r.success = true;
  r.value = std::move(value);
  return r;
}
inline model::OperationResult failed_result(bool retryable) {
  model::OperationResult r;
  r.error = model::OperationError{"boom", "failed", retryable};
  return r;
}

// What one call of a scripted operation does: take `delay_ms` of virtual time, then answer.
struct Answer {
  std::uint64_t delay_ms = 0;
  ops::OperationOutcome outcome = ok_result();
};

// One entry per execute(). While the operation waits neither flag is set; then either `finished`
// is set together with `ended_ms`, or `cancelled` is set when the wait was broken off.
struct Call {
  std::string node_id;
  std::uint64_t started_ms = 0;
  model::RuntimeValueMap inputs;
  std::uint64_t timeout_ms = 0;
  bool cancelled = false;
  bool finished = false;
  std::uint64_t ended_ms = 0;
};

// An operation whose answers come from a function of the call number (from 0) and node id.
class ScriptedOperation final : public ops::OperationExecutor {
 public:
  using Script = std::function<Answer(std::size_t call, const ops::OperationInvocation&)>;

  // The clock is kept by reference and must outlive the operation; the log is shared, so
  // operations of one fixture write to the same list.
  ScriptedOperation(VirtualClock& clock, model::OperationDescriptor descriptor, Script script,
                    std::shared_ptr<std::vector<Call>> calls)
      : clock_(clock), descriptor_(std::move(descriptor)), script_(std::move(script)), calls_(std::move(calls)) {}

  const model::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }

  ops::OperationTask execute(ops::OperationInvocation invocation) const override {
    // An index and not a reference to the entry: other calls may append to the log during the wait
    // and move its elements.
    const std::size_t index = calls_->size();
    Call call;
    call.node_id = invocation.node_id;
    call.started_ms = clock_.elapsed_ms();
    call.inputs = invocation.inputs;
    call.timeout_ms = invocation.timeout_ms;
    calls_->push_back(call);
    // Counts the log entries of this node, the new one included, so the third call on "s1" passes
    // 2 to the script. Entries of other operations on the same node count too, and clearing the
    // log starts again from 0.
    std::size_t own = 0;
    for (const auto& c : *calls_) own += c.node_id == invocation.node_id ? 1 : 0;
    Answer answer = script_(own - 1, invocation);
    if (answer.delay_ms > 0) {
      try {
        co_await sleep_for_ms(clock_, answer.delay_ms);
      } catch (const boost::system::system_error&) {
        (*calls_)[index].cancelled = true;
        // Passing the exception on keeps a cancelled call from being marked finished and giving an
        // answer.
        throw;
      }
    }
    (*calls_)[index].finished = true;
    (*calls_)[index].ended_ms = clock_.elapsed_ms();
    co_return answer.outcome;
  }

 private:
  VirtualClock& clock_;
  model::OperationDescriptor descriptor_;
  Script script_;
  std::shared_ptr<std::vector<Call>> calls_;
};

inline model::OperationDescriptor descriptor_of(std::string id, std::uint32_t version = 1,
                                                model::RecoveryPolicy policy = model::RecoveryPolicy::ReplaySafe,
                                                std::uint64_t default_timeout_ms = 60000, bool parallel_safe = true) {
  model::OperationDescriptor d;
  d.id = std::move(id);
  d.version = version;
  d.recovery_policy = policy;
  d.default_timeout_ms = default_timeout_ms;
  d.parallel_safe = parallel_safe;
  return d;
}

// Every hook call as a line: "attempt n@1", "progress case/node", "path a,b", "cleanup",
// "manual node". `fail` may turn a line into an error of that call.
class RecordingHooks final : public ExecutionHooks {
 public:
  std::vector<std::string> events;
  std::vector<OperationAttemptStart> attempts;
  // A progress call without a record leaves an empty entry, so the positions still match the order
  // of the calls.
  std::vector<std::optional<model::CaseExecutionRecord>> published;
  std::vector<model::PendingManualTask> tasks;
  std::vector<model::CaseExecutionRecord> waiting_records;
  std::function<std::optional<EngineError>(const std::string&)> fail;

  HookTask begin_operation_attempt(const OperationAttemptStart& start) override {
    attempts.push_back(start);
    co_return note(fmt::format("attempt {}@{}", start.node_id, start.attempt));
  }
  // Parts missing from the cursor are left out but the slashes stay: case "c1" with node
  // "cleanup::a" and no scenario node gives "progress /c1/cleanup::a".
  HookTask publish_progress(model::ExecutionCursor cursor, const model::CaseExecutionRecord* record) override {
    published.push_back(record ? std::optional(*record) : std::nullopt);
    std::string line = "progress ";
    if (cursor.scenario_node_id) line += *cursor.scenario_node_id;
    if (cursor.case_instance_id) line += "/" + *cursor.case_instance_id;
    if (cursor.case_node_id) line += "/" + *cursor.case_node_id;
    co_return note(line);
  }
  HookTask set_scenario_execution_path(const std::vector<std::string>& path) override {
    // Paths of more than 20 nodes are noted by length only, for example "path ...25".
    if (path.size() > 20) co_return note(fmt::format("path ...{}", path.size()));
    co_return note(fmt::format("path {}", fmt::join(path, ",")));
  }

  // The case records as a store would hold them: the last published record of each instance.
  std::vector<model::CaseExecutionRecord> stored_cases() const {
    std::vector<model::CaseExecutionRecord> out;
    for (const auto& r : published) {
      if (!r) continue;
      // A known instance is overwritten in place, so records keep the order of their first
      // publication: c1, c2, c1 gives two records, c1 first with its newer content.
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& o) { return o.instance_id == r->instance_id; });
      if (it == out.end()) {
        out.push_back(*r);
      } else {
        *it = *r;
      }
    }
    return out;
  }
  HookTask begin_cleanup() override { co_return note("cleanup"); }
  HookTask await_manual_task(const model::PendingManualTask& task, const model::CaseExecutionRecord& record) override {
    tasks.push_back(task);
    waiting_records.push_back(record);
    co_return note("manual " + task.node_id);
  }

  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  // The line is shown to `fail` before it is moved into `events`, and it is recorded even when the
  // call is then made to fail.
  EngineResult<void> note(std::string line) {
    std::optional<EngineError> error;
    if (fail) error = fail(line);
    events.push_back(std::move(line));
    if (error) return std::unexpected(std::move(*error));
    return {};
  }
};

// A registry of scripted operations and the hooks of one run, on one virtual clock.
class EngineTest : public ::testing::Test {
 protected:
  // Declared before the registry, so it is destroyed after the operations in there that refer to
  // it.
  VirtualClock clock;
  ops::OperationRegistry registry;
  RecordingHooks hooks;
  std::atomic<bool> cancel_flag{false};
  std::atomic<bool> pause_flag{false};
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();

  // Holds pointers to the two flags, so a flag set after the context was made is still seen
  // through it.
  EngineContext context() { return EngineContext{registry, hooks, &cancel_flag, &pause_flag, clock}; }

  // A failed registration fails the test but returns from this function only, not from the test
  // body.
  void add(model::OperationDescriptor descriptor, ScriptedOperation::Script script) {
    auto registered = ops::register_operation(
        registry, std::make_unique<ScriptedOperation>(clock, std::move(descriptor), std::move(script), calls));
    ASSERT_TRUE(registered.has_value());
  }
  // An operation that answers `answers[i]` to its i-th call on a node (the last one after that).
  void add(model::OperationDescriptor descriptor, std::vector<Answer> answers) {
    // With two answers, calls 0, 1 and 2 get the first, second and second. The list must not be
    // empty, because size() - 1 would wrap.
    add(std::move(descriptor),
        [answers](std::size_t i, const ops::OperationInvocation&) { return answers[std::min(i, answers.size() - 1)]; });
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return test_support::run_on_virtual_clock(clock, std::move(task));
  }
};

}  // namespace vessamond::engine::testing
