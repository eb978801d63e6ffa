// The main of a fuzz target built without libFuzzer: every file under the folders (or the
// files) given runs once through LLVMFuzzerTestOneInput, in name order. A folder that does not
// exist is skipped (a target may have no kept inputs yet); no input at all is a failure.
// A broken property aborts inside the target; an input that spins longer than the CPU limit
// aborts here. Either way the input's name is the last "Running:" line.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/time.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

// CPU seconds one input may take (CPU, not wall-clock: a loaded machine does not trip it).
constexpr int kCpuSecondsPerInput = 60;

void on_cpu_limit(int) {
  static const char message[] = "input exceeded the CPU time limit of one input\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
  std::abort();
}

void arm_cpu_limit(int seconds) {
  itimerval limit{};
  limit.it_value.tv_sec = seconds;
  ::setitimer(ITIMER_PROF, &limit, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path given = argv[i];
    std::error_code ec;
    if (fs::is_directory(given, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(given)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else if (fs::is_regular_file(given, ec)) {
      inputs.push_back(given);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  std::signal(SIGPROF, on_cpu_limit);
  for (const fs::path& input : inputs) {
    std::fprintf(stderr, "Running: %s\n", input.c_str());
    // An exact-size buffer of its own, so a read past the end is caught.
    const auto size = static_cast<std::size_t>(fs::file_size(input));
    auto data = std::make_unique<std::uint8_t[]>(size);
    std::ifstream in(input, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(size))) {
      std::fprintf(stderr, "cannot read %s\n", input.c_str());
      return 2;
    }
    arm_cpu_limit(kCpuSecondsPerInput);
    LLVMFuzzerTestOneInput(data.get(), size);
    arm_cpu_limit(0);
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
