// One host shell.execute of `true` through the operation registry, against a bare
// posix_spawn + waitpid of the same `/bin/sh -c true`, in the same run. Prints the time of
// each and the ratio (aim: at most 1.2x).

#include <spawn.h>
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

void BM_BareSpawnAndWait(benchmark::State& state) {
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

BENCHMARK(BM_BareSpawnAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RunProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ShellExecute)->Unit(benchmark::kMicrosecond)->UseRealTime();

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  if (t.count("BM_BareSpawnAndWait") && t.count("BM_ShellExecute")) {
    std::printf("bare spawn and wait: %.1f us\nrun_process:         %.1f us\nshell.execute:       %.1f us\n"
                "ratio: %.2fx (aim 1.2x)\n",
                t["BM_BareSpawnAndWait"], t["BM_RunProcess"], t["BM_ShellExecute"],
                t["BM_ShellExecute"] / t["BM_BareSpawnAndWait"]);
  }
  benchmark::Shutdown();
  return 0;
}
