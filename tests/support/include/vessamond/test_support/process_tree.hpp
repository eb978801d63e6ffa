#pragma once

// Process trees for tests of how a command's processes end. `tree_script` is a /bin/sh script
// that starts one tree of each shape below in the background, waits until every one is up and
// marks that in `<ready>/up`; every process of it carries a marker (a number unique to the
// test) in its command line, and `marked_processes` finds what is left of them through /proc.
//
//   const std::string marker = test_support::tree_marker();
//   run the script, end it some way, wait a second
//   EXPECT_EQ(test_support::marked_processes(marker), "");

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vessamond::test_support {

struct TreeShape {
  const char* name;
  // The shell text that starts it in the background; LEAF stands for the leaf's own script.
  const char* start;
};

inline constexpr std::array<TreeShape, 6> kTreeShapes = {{
    {"a plain child", "sh -c 'LEAF' &"},
    {"a grandchild in the group", "sh -c 'sh -c \"LEAF\" & wait' &"},
    {"a setsid grandchild", "setsid sh -c 'LEAF' &"},
    {"a setpgid grandchild",
     "python3 -c 'import os; os.setpgid(0, 0); os.execvp(\"sh\", [\"sh\", \"-c\", \"LEAF\"])' &"},
    {"a double fork", "(sh -c 'LEAF' &)"},
    {"a child that ignores SIGTERM", "sh -c 'trap \"\" TERM; LEAF' &"},
}};

// A number no other test's processes carry.
inline std::string tree_marker() {
  static std::atomic<int> next{0};
  return "7" + std::to_string(::getpid()) + "0" + std::to_string(next++);
}

// The leaf of shape k marks itself ready in `ready`/k, then sleeps for ages as "sleep <marker><k>".
// `ready` must need no quoting. With `then_exit` the script exits once every tree is up (its
// trees are left behind); otherwise it sleeps on itself.
inline std::string tree_script(const std::string& marker, const std::filesystem::path& ready, bool then_exit) {
  std::string script;
  for (std::size_t k = 0; k < kTreeShapes.size(); ++k) {
    std::string start = kTreeShapes[k].start;
    const std::string leaf =
        ": > " + (ready / std::to_string(k)).string() + "; exec sleep " + marker + std::to_string(k);
    start.replace(start.find("LEAF"), 4, leaf);
    script += start + "\n";
  }
  script += "for k in 0 1 2 3 4 5; do while [ ! -e " + ready.string() + "/$k ]; do sleep 0.01; done; done\n";
  script += ": > " + (ready / "up").string() + "\n";
  script += then_exit ? "exit 0\n" : "exec sleep " + marker + "9\n";
  return script;
}

// A file of /proc, read with the C library: a stream would throw when the process ends while
// it is read. Empty when it is gone.
inline std::string proc_file(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Every child of a process ("self" for this one), from the lists of all its threads.
inline std::vector<pid_t> children_of(const std::string& pid) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::istringstream in(proc_file(task.path() / "children"));
    for (pid_t child = 0; in >> child;) pids.push_back(child);
  }
  return pids;
}

// A process held by a pidfd while it runs, so that killing it later never reaches a process that
// took its pid since; nothing is held when it has already ended.
class HeldProcess {
 public:
  explicit HeldProcess(pid_t pid) : fd_(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess() {
    if (fd_ >= 0) ::close(fd_);
  }
  void kill() const {
    if (fd_ >= 0) ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
  }

 private:
  int fd_;
};

// "pid: command line" of each live process whose command line holds the marker, one a line.
// With `kill_them` they are also killed, so that a failing test leaves nothing behind.
inline std::string marked_processes(std::string_view marker, bool kill_them = true) {
  std::string found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string line = proc_file(entry.path() / "cmdline");
    if (line.find(marker) == std::string::npos) continue;
    for (char& c : line) c = c == '\0' ? ' ' : c;
    found += name + ": " + line + "\n";
    if (kill_them) ::kill(std::stoi(name), SIGKILL);
  }
  return found;
}

// Whether every tree of the script is up.
inline bool trees_up(const std::filesystem::path& ready) { return std::filesystem::exists(ready / "up"); }

}  // namespace vessamond::test_support
