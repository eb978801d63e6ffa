// One host shell.execute of `true` through the operation registry, and run_process of the same
// `/bin/sh -c true`, against a bare posix_spawn + waitpid of it. Aim: at most 1.2x.
//
// The three paths run interleaved, a batch of calls each per round in a rotating order, so that
// a load drift on a busy machine hits all of them alike. Per call it reports the median wall
// time, and the processor time of this process (RUSAGE_SELF) and of its children (those reaped,
// and the live supervisors with the commands they reaped, read from /proc in clock ticks), which
// a busy machine disturbs far less than the wall time. The wall ratio
// is the median of the rounds' ratios of batch means (paired, so drifts cancel); the processor
// ratio is of the totals. Run it pinned to one core, e.g. `taskset -c 5 shell_bench`.
//
//   shell_bench [--rounds N] [--batch N] [--only bare|run_process|shell.execute]  (--only: for a profiler)

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/process.hpp"
#include "vessamond/ops/builtin.hpp"

extern char** environ;

namespace {

using namespace vessamond;
using Clock = std::chrono::steady_clock;

double us_of(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); }

struct Usage {
  double cpu_us = 0;
  double switches = 0;  // voluntary: each time the thread slept
};

Usage usage_of(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return {us_of(usage.ru_utime) + us_of(usage.ru_stime), static_cast<double>(usage.ru_nvcsw)};
}

// Clock ticks of `pid`'s live children and all below them (their own and what they reaped): the
// keeper, the supervisors below it and the commands they reaped.
double tree_ticks(const std::string& pid) {
  double ticks = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (long child = 0; list >> child;) {
      std::ifstream stat_file("/proc/" + std::to_string(child) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
      const auto paren = stat.rfind(')');
      if (paren == std::string::npos) continue;
      // After the name: state, then fields 4..; utime, stime, cutime, cstime are fields 14..17.
      std::istringstream fields(stat.substr(paren + 2));
      std::string field;
      for (int i = 3; i <= 13 && fields >> field; ++i) {
      }
      for (int i = 14; i <= 17 && fields >> field; ++i) ticks += std::atof(field.c_str());
      ticks += tree_ticks(std::to_string(child));
    }
  }
  return ticks;
}

// Processor time of our children: those reaped (RUSAGE_CHILDREN), and the live ones with all
// below them, in clock ticks.
double children_us() {
  static const double tick_us = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return usage_of(RUSAGE_CHILDREN).cpu_us + tree_ticks("self") * tick_us;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

void bare_spawn_and_wait() {
  static char sh[] = "/bin/sh";
  static char flag[] = "-c";
  static char command[] = "true";
  static char* argv[] = {sh, flag, command, nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) std::abort();
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || status != 0) std::abort();
}

struct Path {
  const char* name;
  std::function<void()> call;
  std::vector<double> call_wall;   // each call
  std::vector<double> batch_wall;  // mean per call of each round's batch
  double self = 0;                 // processor time in all measured batches
  double children = 0;
  double switches = 0;  // this process's sleeps
  std::size_t calls = 0;
};

void run_batch(Path& path, int batch, bool keep) {
  const Usage self_start = usage_of(RUSAGE_SELF);
  const double children_start = children_us();
  double wall = 0;
  for (int i = 0; i < batch; ++i) {
    const auto start = Clock::now();
    path.call();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    wall += us;
    if (keep) path.call_wall.push_back(us);
  }
  if (!keep) return;
  path.batch_wall.push_back(wall / batch);
  const Usage self_end = usage_of(RUSAGE_SELF);
  path.self += self_end.cpu_us - self_start.cpu_us;
  path.switches += self_end.switches - self_start.switches;
  path.children += children_us() - children_start;
  path.calls += static_cast<std::size_t>(batch);
}

const char* option(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return nullptr;
}

int int_option(int argc, char** argv, const char* name, int fallback) {
  const char* text = option(argc, argv, name);
  return text ? std::max(1, std::atoi(text)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = int_option(argc, argv, "--rounds", 40);
  const int batch = int_option(argc, argv, "--batch", 25);

  boost::asio::io_context io;
  boost::asio::thread_pool blocking(1);
  const ops::OperationRegistry registry =
      ops::builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, blocking.get_executor());

  auto run_process_true = [&io] {
    ProcessCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", "true"};
    auto done = boost::asio::co_spawn(io, run_process(std::move(command)), boost::asio::use_future);
    io.restart();
    io.run();
    auto output = done.get();
    if (!output || !output->success()) std::abort();
  };
  auto shell_execute_true = [&io, &registry] {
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
  };

  std::array<Path, 3> paths{{{"bare spawn+wait", bare_spawn_and_wait, {}, {}, 0, 0, 0, 0},
                             {"run_process", run_process_true, {}, {}, 0, 0, 0, 0},
                             {"shell.execute", shell_execute_true, {}, {}, 0, 0, 0, 0}}};

  if (const char* only = option(argc, argv, "--only")) {
    for (auto& path : paths) {
      if (std::string_view(path.name).starts_with(only)) {
        for (int round = 0; round < rounds; ++round) run_batch(path, batch, false);
        return 0;
      }
    }
    std::fprintf(stderr, "no path %s\n", only);
    return 2;
  }

  for (auto& path : paths) run_batch(path, batch, false);  // warm-up
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      run_batch(paths[(static_cast<std::size_t>(round) + i) % paths.size()], batch, true);
    }
  }

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("%d rounds of %d calls per path, interleaved, on %d core%s\n", rounds, batch, cores,
              cores == 1 ? "" : "s");
  std::printf("per call            wall median   this process   children   sleeps\n");
  for (const auto& path : paths) {
    const auto calls = static_cast<double>(path.calls);
    std::printf("%-18s %9.1f us %11.1f us %8.1f us %6.2f\n", path.name, median(path.call_wall), path.self / calls,
                path.children / calls, path.switches / calls);
  }
  const Path& bare = paths[0];
  for (std::size_t p = 1; p < paths.size(); ++p) {
    const Path& path = paths[p];
    std::vector<double> paired;
    for (std::size_t r = 0; r < path.batch_wall.size(); ++r) paired.push_back(path.batch_wall[r] / bare.batch_wall[r]);
    const double own = path.self / bare.self;
    const double total = (path.self + path.children) / (bare.self + bare.children);
    std::printf("%s / bare: %.2fx wall (paired), %.2fx processor (this process %.2fx) (aim 1.2x)\n", path.name,
                median(paired), total, own);
  }
  return 0;
}
