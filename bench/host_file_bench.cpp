// A host read of a small regular file awaited from a coroutine: on a thread started for the
// call (the earlier mechanism), on a spare thread (host_call_threads), and as the whole host
// file.read operation through the registry (no archive, so no evidence file). The paths run
// interleaved, a batch each per round, and the median per-call wall time of each is reported.
//
//   host_file_bench [--rounds N] [--batch N]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "vessamond/base/blocking.hpp"
#include "vessamond/ops/builtin.hpp"

namespace {

namespace asio = boost::asio;
namespace model = vessamond::model;
namespace ops = vessamond::ops;
using Clock = std::chrono::steady_clock;

// Returns the number after the first argument equal to name. The loop stops one short of argc so
// that argv[i + 1] exists; a name given last, without a value, yields the fallback.
int int_option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

// Makes one read of at most 4,096 bytes and returns the count. A failed open, a failed read and an
// empty file all give 0, which the callers take as failure; the file written in main has 21 bytes.
std::size_t read_small(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// One way of doing the read. call performs a single read and blocks until it is done; per_call_us
// gets one mean per round, in microseconds.
struct Path {
  const char* name;
  std::function<void()> call;
  std::vector<double> per_call_us;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = int_option(argc, argv, "--rounds", 40);
  const int batch = int_option(argc, argv, "--batch", 50);
  // The process id keeps two runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("host-file-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "small.txt").string();
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the first read.
  std::ofstream(file) << "a small file of text\n";

  asio::io_context io;
  // Declared before the registry, which is given its executor, so the pool is destroyed after it.
  asio::thread_pool blocking(1);
  const ops::OperationRegistry registry =
      ops::builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, blocking.get_executor());
  // Runs a coroutine to its end on the calling thread and returns its value; get() rethrows an
  // exception that left the coroutine.
  auto await = [&io](auto task) {
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    // The previous run() left the context stopped. Without restart() the next run() would return
    // at once and get() would wait for a coroutine nobody drives.
    io.restart();
    io.run();
    return done.get();
  };

  auto own_thread = [&] {
    // Starts a new detached thread for the job. If the thread cannot be created, std::thread
    // throws system_error and not_started is called in place of the job.
    auto started = [](auto job, auto not_started) {
      try {
        std::thread(std::move(job)).detach();
      } catch (const std::system_error&) {
        not_started();
      }
    };
    auto read = await(vessamond::detail::await_call<std::size_t>(started, [file] { return read_small(file); }));
    // A failed read ends the program, so it cannot pass for a fast one in the medians.
    if (!read || *read == 0) std::abort();
  };
  auto spare_thread = [&] {
    // Both fallback callbacks return 0, the same value as a failed read, so the one check below
    // covers them too.
    auto read = await(vessamond::run_on_spare_thread(
        vessamond::host_call_threads(), file, [file] { return read_small(file); }, [] { return std::size_t{0}; },
        [](const std::string&) { return std::size_t{0}; }));
    if (read == 0) std::abort();
  };
  // Builds a fresh invocation per call because it is moved into the operation; that work is part
  // of the time measured.
  auto file_read = [&] {
    ops::OperationInvocation invocation;
    invocation.execution_id = "6f1c1f38-8a49-4d6e-9a43-0d8a35e0b7a1";
    invocation.inputs.emplace("target", model::RuntimeValue::string("host"));
    invocation.inputs.emplace("path", model::RuntimeValue::string(file));
    invocation.timeout_ms = 30000;
    auto outcome = await(ops::execute_operation(registry, "file.read", 1, std::move(invocation)));
    if (!outcome || !outcome->success) std::abort();
  };

  std::vector<Path> paths{
      {"thread per call", own_thread, {}}, {"spare thread", spare_thread, {}}, {"host file.read", file_read, {}}};
  for (auto& path : paths) path.call();  // warm up
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      // Shifts the order by one each round: 0 1 2, then 1 2 0, then 2 0 1. Drift during the run is
      // thus spread over the paths and none keeps the first place.
      auto& path = paths[(k + static_cast<std::size_t>(round)) % paths.size()];
      const auto start = Clock::now();
      for (int i = 0; i < batch; ++i) path.call();
      const std::chrono::duration<double, std::micro> took = Clock::now() - start;
      // Stores the mean of the batch: 50 calls in 1,500 us give 30 us.
      path.per_call_us.push_back(took.count() / batch);
    }
  }
  for (auto& path : paths) {
    std::sort(path.per_call_us.begin(), path.per_call_us.end());
    // With an even count this is the upper of the two middle values: for 40 rounds, index 20 of
    // the sorted list.
    std::printf("%-16s median %8.1f us per call\n", path.name, path.per_call_us[path.per_call_us.size() / 2]);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
