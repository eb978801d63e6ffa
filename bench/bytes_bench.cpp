// What a byte list in a command's arguments costs the back end: `add_manual_evidence` with
// 60 MiB (accepted by the reader) and 64 MiB + 1 (over the limit), sent through the headless
// harness as the page sends it, a JSON list of numbers. Each case runs in a harness of its
// own; printed are the argument text's size, the time from the line to its answer, the rate
// over the text, and the harness's peak memory above its size before the call, as a multiple
// of the text. The same list of 4 MiB with a last element no byte reader keeps apart ("1.0",
// so every number becomes a parsed value first) is the baseline, in the same run; run by hand.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace {

using namespace vessamond;

// kB of a line "Name:   123 kB" in /proc/<pid>/status.
long status_kb(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size()));
  }
  return -1;
}

std::string evidence_args(std::size_t count, bool plain) {
  std::string text = R"({"executionId":"00000000-0000-4000-8000-000000000001","expectedSequence":0,)"
                     R"("taskId":"00000000-0000-4000-8000-000000000002","kind":"file","label":"x","fileName":"a.bin",)"
                     R"("mediaType":"application/octet-stream","bytes":[)";
  text.reserve(text.size() + count * 4 + 8);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back(',');
    seed = seed * 1664525u + 1013904223u;
    if (!plain && i + 1 == count) {
      text += "1.0";
    } else {
      text += std::to_string(seed >> 24);
    }
  }
  text += "]}";
  return text;
}

void run_case(const char* name, std::size_t count, bool plain) {
  test_support::TempDir dir;
  test_support::IpcHarness harness({.data_dir = dir.path()});
  (void)harness.call("bootstrap_workspace");
  const long before_kb = status_kb(harness.pid(), "VmRSS:");
  std::string args = evidence_args(count, plain);
  const double text_mb = static_cast<double>(args.size()) / 1e6;
  const auto start = std::chrono::steady_clock::now();
  auto answer = harness.call("add_manual_evidence", args, std::chrono::seconds(900));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak_kb = status_kb(harness.pid(), "VmHWM:");
  std::printf("%-26s text %8.1f MB  %8.3f s  %7.1f MB/s  peak +%7.1f MB = %4.2fx text  answer: %.90s\n", name, text_mb,
              s, text_mb / s, static_cast<double>(peak_kb - before_kb) / 1e3,
              static_cast<double>(peak_kb - before_kb) * 1e3 / static_cast<double>(args.size()), answer.line.c_str());
  std::fflush(stdout);
  (void)harness.finish(std::chrono::seconds(120));
}

}  // namespace

int main() {
  constexpr std::size_t kMiB = 1024 * 1024;
  run_case("4 MiB, parsed values", 4 * kMiB, false);
  run_case("4 MiB, byte list", 4 * kMiB, true);
  run_case("60 MiB, byte list", 60 * kMiB, true);
  run_case("64 MiB + 1, byte list", 64 * kMiB + 1, true);
  return 0;
}
