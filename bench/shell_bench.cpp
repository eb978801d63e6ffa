// One host shell.execute of `true` through the operation registry, against a bare
// posix_spawn + waitpid of the same `/bin/sh -c true`, in the same run. Prints the median time
// of each and the ratio (aim: at most 1.2x), and the processor time that this process and its
// children spent per call, which a busy machine disturbs less than the time.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "vessamond/base/process.hpp"
#include "vessamond/ops/builtin.hpp"

extern char** environ;

namespace {

using namespace vessamond;

// Processor time of this process and of its reaped children, in microseconds.
double processor_us() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(self.ru_utime) + us(self.ru_stime) + us(children.ru_utime) + us(children.ru_stime);
}

// Times the loop's processor use per iteration as the counter "cpu_us".
struct ProcessorTime {
  benchmark::State& state;
  double start = processor_us();
  ~ProcessorTime() {
    state.counters["cpu_us"] = benchmark::Counter((processor_us() - start) / static_cast<double>(state.iterations()));
  }
};

void BM_BareSpawnAndWait(benchmark::State& state) {
  const ProcessorTime cpu{state};
  char sh[] = "/bin/sh";
  char flag[] = "-c";
  char command[] = "true";
  char* argv[] = {sh, flag, command, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}

void BM_ShellExecute(benchmark::State& state) {
  boost::asio::thread_pool blocking(1);
  const ops::OperationRegistry registry =
      ops::builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, blocking.get_executor());
  boost::asio::io_context io;
  const ProcessorTime cpu{state};
  for (auto _ : state) {
    ops::OperationInvocation invocation;
    invocation.execution_id = "6f1c1f38-8a49-4d6e-9a43-0d8a35e0b7a1";
    invocation.inputs.emplace("target", model::RuntimeValue::string("host"));
    invocation.inputs.emplace("command", model::RuntimeValue::string("true"));
    invocation.timeout_ms = 30000;
    auto done = boost::asio::co_spawn(io, ops::execute_operation(registry, "shell.execute", 1, std::move(invocation)),
                                      boost::asio::use_future);
    io.restart();
    io.run();
    auto outcome = done.get();
    if (!outcome || !outcome->success) std::abort();
  }
}

// The child-process layer alone, to tell its cost from the operation frame's.
void BM_RunProcess(benchmark::State& state) {
  boost::asio::io_context io;
  const ProcessorTime cpu{state};
  for (auto _ : state) {
    ProcessCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", "true"};
    auto done = boost::asio::co_spawn(io, run_process(std::move(command)), boost::asio::use_future);
    io.restart();
    io.run();
    if (!done.get()) std::abort();
  }
}

void quietly(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_BareSpawnAndWait)->Apply(quietly);
BENCHMARK(BM_RunProcess)->Apply(quietly);
BENCHMARK(BM_ShellExecute)->Apply(quietly);

// Medians of the repetitions: time and processor time per call.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.aggregate_name != "median") continue;
      times[r.run_name.function_name] = r.GetAdjustedRealTime();
      if (auto it = r.counters.find("cpu_us"); it != r.counters.end()) cpu[r.run_name.function_name] = it->second;
    }
  }
  std::map<std::string, double> times;
  std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  auto& c = reporter.cpu;
  if (t.count("BM_BareSpawnAndWait") && t.count("BM_ShellExecute")) {
    std::printf("                     time      processor\n");
    for (const char* name : {"BM_BareSpawnAndWait", "BM_RunProcess", "BM_ShellExecute"}) {
      std::printf("%-20s %7.1f us %7.1f us\n", name + 3, t[name], c[name]);
    }
    std::printf("ratio: %.2fx by time, %.2fx by processor time (aim 1.2x)\n",
                t["BM_ShellExecute"] / t["BM_BareSpawnAndWait"], c["BM_ShellExecute"] / c["BM_BareSpawnAndWait"]);
  }
  benchmark::Shutdown();
  return 0;
}
