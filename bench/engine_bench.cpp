// Engine overhead per step: a 1,000-step case of a no-op operation walked through
// run_operation_node and routing, and through the whole case walk, against a bare loop of the
// same coroutine awaits (the executor's execute and a hook call per step) in the same run.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "vessamond/engine/case_walk.hpp"
#include "vessamond/engine/operation_step.hpp"
#include "vessamond/engine/routing.hpp"

namespace {

namespace asio = boost::asio;
namespace engine = vessamond::engine;
namespace model = vessamond::model;
namespace ops = vessamond::ops;

// Number of operation nodes, and the divisor behind the per-step figures. The operation ids run
// from s1 to s1000, so with start and end the graph has 1,002 nodes and 1,001 edges.
constexpr int kSteps = 1000;

// Succeeds at once without suspending or reading its invocation, so the time measured around it
// belongs to the callers and the coroutine machinery.
class NoopOperation final : public ops::OperationExecutor {
 public:
  NoopOperation() {
    // This id and version are the key under which bare_loop looks the executor up and which the
    // specs in Fixture name; all three places must change together.
    descriptor_.id = "noop";
    descriptor_.version = 1;
    descriptor_.default_timeout_ms = 60000;
  }
  const model::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
  ops::OperationTask execute(ops::OperationInvocation) const override {
    model::OperationResult result;
    result.success = true;
    co_return result;
  }

 private:
  model::OperationDescriptor descriptor_;
};

// The hooks ignore their arguments and complete with success without suspending, so no storage or
// event delivery enters the figures. bare_loop awaits publish_progress here too, which keeps the
// cost of a hook coroutine in the baseline.
class NoopHooks final : public engine::ExecutionHooks {
 public:
  engine::HookTask begin_operation_attempt(const model::OperationAttemptStart&) override { co_return ok(); }
  engine::HookTask publish_progress(model::ExecutionCursor, const model::CaseExecutionRecord*) override {
    co_return ok();
  }
  engine::HookTask set_scenario_execution_path(const std::vector<std::string>&) override { co_return ok(); }
  engine::HookTask begin_cleanup() override { co_return ok(); }
  engine::HookTask await_manual_task(const model::PendingManualTask&, const model::CaseExecutionRecord&) override {
    co_return ok();
  }

 private:
  static engine::EngineResult<void> ok() { return {}; }
};

// Owns the registry, the hooks and a straight graph start, s1, ..., s1000, end. The node order
// matters as well as the edges, because steps_and_routing finds a step by its index in the nodes
// vector.
struct Fixture {
  ops::OperationRegistry registry;
  NoopHooks hooks;
  model::CaseDefinition definition;

  Fixture() {
    (void)ops::register_operation(registry, std::make_unique<NoopOperation>());
    definition.version = "1.0.0";
    definition.graph.nodes.push_back({"start", "开始", model::CaseNodeKind::Start{}});
    // Holds the id of the node added last, so a pass can link it to the new one: the first edge is
    // start to s1, the second s1 to s2.
    std::string previous = "start";
    for (int i = 1; i <= kSteps; ++i) {
      std::string id = "s" + std::to_string(i);
      model::OperationSpec spec;
      spec.operation_id = "noop";
      spec.version = 1;
      definition.graph.nodes.push_back({id, id, model::CaseNodeKind::Operation{spec}});
      definition.graph.edges.push_back({previous, id, std::nullopt});
      previous = id;
    }
    definition.graph.nodes.push_back({"end", "结束", model::CaseNodeKind::Conclusion{model::new_conclusion_spec()}});
    // Closes the chain with s1000 to end. steps_and_routing asks for a successor after s1000 as
    // well and dereferences the answer, so this edge has to exist.
    definition.graph.edges.push_back({previous, "end", std::nullopt});
  }
  engine::EngineContext context() { return engine::EngineContext{registry, hooks, nullptr, nullptr}; }
};

// Built on the first call and kept for the rest of the program, so the graph is made once and the
// three tasks work on the same one.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Blocks until the task is done: run() returns when the fresh context has no work left. Making the
// context and spawning the coroutine is paid once per 1,000 steps. Since detached discards the
// outcome, a task must use its results itself.
void run_to_end(asio::awaitable<void> task) {
  asio::io_context io;
  asio::co_spawn(io, std::move(task), asio::detached);
  io.run();
}

// The same awaits without the engine: the executor and one hook per step.
asio::awaitable<void> bare_loop() {
  auto& f = fixture();
  // Looked up once before the loop, so the baseline holds no registry search per step.
  const auto* executor = f.registry.find("noop", 1);
  for (int i = 0; i < kSteps; ++i) {
    ops::OperationInvocation invocation;
    auto outcome = co_await executor->execute(std::move(invocation));
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(outcome);
    model::ExecutionCursor cursor;
    auto published = co_await f.hooks.publish_progress(std::move(cursor), nullptr);
    benchmark::DoNotOptimize(published);
  }
}

// run_operation_node for each step and select_next_step between them.
asio::awaitable<void> steps_and_routing() {
  auto& f = fixture();
  auto context = f.context();
  model::ValueContext values;
  // Starts behind the start node, which has no operation to run.
  std::string current = "s1";
  for (int i = 1; i <= kSteps; ++i) {
    // Index 0 is the start node, so nodes[i] is the step with id "s" + i and agrees with current:
    // at i = 1 both mean s1. Nodes 1 to kSteps are all operations, which is why get_if can be
    // dereferenced directly.
    const auto& spec =
        f.definition.graph.nodes[static_cast<std::size_t>(i)].kind.get_if<model::CaseNodeKind::Operation>()->operation;
    auto outcome = co_await engine::run_operation_node(std::nullopt, context, "exec", "c1", current, spec, values);
    // Outputs are kept under the step's id, so the map handed to the next step grows by one entry
    // a step, up to 1,000.
    values.operation_outputs.insert_or_assign(current, std::move(outcome->outputs));
    // Searches the full edge list, with no branch outcome to match since the edges carry none.
    // After s1000 it yields end and the loop stops, so the conclusion node is not run here.
    auto next = engine::select_next_step(f.definition.graph.edges, current, std::nullopt);
    current = std::move(*next);
  }
}

// Passes the whole definition with empty starting values, so the start and conclusion nodes are
// part of this figure, unlike in steps_and_routing.
asio::awaitable<void> whole_walk() {
  auto& f = fixture();
  auto context = f.context();
  model::ValueContext values;
  auto result = co_await engine::run_case_graph(std::nullopt, std::nullopt, context, "exec", "c1", f.definition,
                                                std::move(values));
  benchmark::DoNotOptimize(result);
}

template <asio::awaitable<void> (*Task)()>
void BM_case(benchmark::State& state) {
  // Task() makes a new coroutine for each iteration, because an awaitable can be run only once.
  for (auto _ : state) run_to_end(Task());
  // The rate is steps per second and kInvert turns it into seconds per step. For example, 10
  // iterations in 20 ms are 10,000 steps, or 500,000 per second, shown inverted as 2 us.
  state.counters["per_step"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSteps,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_case<bare_loop>)->Name("bare_loop_1000_steps")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_case<steps_and_routing>)->Name("run_operation_node_and_routing_1000_steps")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_case<whole_walk>)->Name("run_case_graph_1000_steps")->Unit(benchmark::kMillisecond);

// Best of several runs, in microseconds per step.
template <asio::awaitable<void> (*Task)()>
double best_per_step() {
  // Larger than any real timing, so the first round replaces it.
  double best = 1e18;
  for (int round = 0; round < 20; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run_to_end(Task());
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    // Interruptions only add time, so the lowest round is the closest to the true cost. A round of
    // 2,500 us over 1,000 steps counts as 2.5 us.
    best = std::min(best, took.count() / kSteps);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Timed separately from the registered benchmarks, so the summary has all three values even when
  // a filter on the command line leaves some of those out.
  const double bare = best_per_step<bare_loop>();
  const double steps = best_per_step<steps_and_routing>();
  const double walk = best_per_step<whole_walk>();
  std::printf(
      "per step: bare loop %.2f us, run_operation_node + routing %.2f us (overhead %.2f us), "
      "run_case_graph %.2f us (overhead %.2f us); target overhead < 50 us\n",
      bare, steps, steps - bare, walk, walk - bare);
  // The target is only printed; missing it does not change the exit code.
  return 0;
}
