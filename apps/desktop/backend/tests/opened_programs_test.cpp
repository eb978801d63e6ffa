// A program opened for the user through GIO's default handler (as the system opener and the
// external script editor open one) lives on whatever the application's child processes do, and
// after the application ends; one that detaches is never adopted, killed or left a zombie by it.
// The handler is a scratch desktop entry of our own; the application is a copy of this program.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vessamond/base/process.hpp"
#include "vessamond/test_support/await.hpp"
#include "vessamond/test_support/process_tree.hpp"
#include "vessamond/test_support/temp_dir.hpp"

extern char** environ;

namespace vessamond::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kScheme = "x-vessamond-test";

pid_t read_pid_soon(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    pid_t pid = 0;
    if (std::ifstream in(file); in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

bool alive(pid_t pid) {
  const std::string text = test_support::proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// The scratch default handler of kScheme: it records its pid, starts a program that detaches in a
// session of its own (which records its pid too), and sleeps on.
void write_handler(const fs::path& dir, const std::string& marker) {
  fs::create_directories(dir / "data" / "applications");
  fs::create_directories(dir / "config");
  const fs::path script = dir / "handler.sh";
  std::ofstream(script) << "echo $$ > " << (dir / "opened.part").string() << "; mv " << (dir / "opened.part").string()
                        << " " << (dir / "opened").string() << "\n"
                        << "setsid sh -c 'echo $$ > " << (dir / "detached.part").string() << "; mv "
                        << (dir / "detached.part").string() << " " << (dir / "detached").string() << "; exec sleep "
                        << marker << "1' </dev/null >/dev/null 2>&1 &\n"
                        << "exec sleep " << marker << "2\n";
  std::ofstream(dir / "data" / "applications" / "vessamond-test-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=/bin/sh " << script.string()
      << " %u\nMimeType=x-scheme-handler/" << kScheme << ";\n";
  std::ofstream(dir / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/" << kScheme << "=vessamond-test-handler.desktop\n";
}

// As the application: opens the handler, then runs a command whose supervisor is killed and a wide
// tree that meets its limit; writes "done" and waits to be killed.
[[noreturn]] void act_as_application(const fs::path& dir) {
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
  std::ofstream log(dir / "log");
  if (auto started = start_child_processes(); !started) log << "start: " << started.error() << "\n";
  GError* error = nullptr;
  const std::string uri = std::string(kScheme) + "://open";
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    log << "launch: " << (error ? error->message : "failed") << "\n";
    std::_Exit(1);
  }
  const pid_t detached = read_pid_soon(dir / "detached");
  log << "detached " << detached << "\n";

  const std::string marker = test_support::tree_marker();
  const fs::path sup = dir / "sup";
  ProcessCommand killed;
  killed.program = "/bin/sh";
  killed.args = {"-c",
                 "setsid sleep " + marker + "1 & sleep " + marker +
                     "2 & echo $PPID > \"$1.part\"; mv \"$1.part\" \"$1\"; exec sleep " + marker + "3",
                 "sh", sup.string()};
  killed.timeout = 10s;
  std::thread user([&] {
    if (const pid_t supervisor = read_pid_soon(sup); supervisor > 0) ::kill(supervisor, SIGKILL);
  });
  auto first = test_support::await(run_process(std::move(killed)));
  user.join();
  log << "killed supervisor: " << (first ? "ran" : first.error().message) << "\n";

  ProcessCommand wide;
  wide.program = "/bin/sh";
  wide.args = {"-c", "for i in $(seq 200); do sleep " + marker + "4 & done; exec sleep " + marker + "4"};
  wide.timeout = 1s;
  auto second = test_support::await(run_process(std::move(wide)));
  log << "wide tree: " << (second ? "ran" : second.error().message) << "\n";
  std::this_thread::sleep_for(600ms);  // longer than an orphan sweep ever ran
  log.close();
  std::ofstream(dir / "done") << "";
  for (;;) ::pause();
}

TEST(OpenedPrograms, ADetachedProgramOutlivesSupervisorsAndTheApplicationAndIsNotLeftAZombie) {
  if (const char* dir = std::getenv("VESSAMOND_ACT_AS_APPLICATION")) act_as_application(dir);

  test_support::TempDir dir;
  const std::string marker = test_support::tree_marker();
  write_handler(dir.path(), marker);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=OpenedPrograms.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("VESSAMOND_ACT_AS_APPLICATION=" + dir.path().string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t app = -1;
  ASSERT_EQ(::posix_spawn(&app, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  for (int i = 0; i < 3000 && !fs::exists(dir.path() / "done"); ++i) {
    if (::waitpid(app, nullptr, WNOHANG) == app) break;
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream log_in(dir.path() / "log");
  const std::string log((std::istreambuf_iterator<char>(log_in)), {});
  ASSERT_TRUE(fs::exists(dir.path() / "done")) << log;
  const pid_t opened = read_pid_soon(dir.path() / "opened");
  const pid_t detached = read_pid_soon(dir.path() / "detached");
  ASSERT_GT(opened, 0) << log;
  ASSERT_GT(detached, 0) << log;
  EXPECT_TRUE(alive(opened)) << "the opened program was killed\n" << log;
  EXPECT_TRUE(alive(detached)) << "the detached program was killed\n" << log;

  // It ends while the application runs: nobody's zombie below the application.
  ::kill(detached, SIGKILL);
  bool below = true;
  for (int i = 0; i < 300 && below; ++i, std::this_thread::sleep_for(10ms)) {
    bool found = false;
    for (const pid_t child : test_support::children_of(std::to_string(app))) found = found || child == detached;
    below = found;
  }
  EXPECT_FALSE(below) << "the ended program is left a zombie of the application";

  // The application ends however it ends: what was opened lives on.
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(alive(opened)) << "the opened program ended with the application";
  test_support::marked_processes(marker);
}

}  // namespace
}  // namespace vessamond::desktop
