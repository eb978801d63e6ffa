/*
 * Runs a scripted chat server as a child process and talks to it through files in one folder. The
 * constructor writes the script, makes a certificate if TLS is asked for, starts the server and
 * blocks until its port file appears; from then on the port and base URL can be used. Requests are
 * read back from the log the server is told to write, and the destructor kills the whole process
 * group.
 */
#pragma once

// Starts tests/support/fake-chat-server on 127.0.0.1 with a script of answers (a JSON array,
// see the script's header) and stops it, with everything it started, when the object goes.
// With tls = true it serves HTTPS with a self-signed certificate made here with openssl.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vessamond/json/value.hpp"
#include "vessamond/test_support/paths.hpp"

extern char** environ;

namespace vessamond::test_support {

// One answer of the script: the status, the body and `extra`, further members as JSON text
// ("\"delay_ms\":50").
inline std::string chat_answer(int status, const std::string& body, const std::string& extra = "") {
  std::string text = json::Value(json::Value::Object{{"status", status}, {"body", body}}).dump();
  // Inserted before the closing brace, so {...} with "\"delay_ms\":50" becomes
  // {...,"delay_ms":50}. `extra` must not begin with a comma or have braces around it.
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text;
}

class FakeChatServer {
 public:
  FakeChatServer(const std::filesystem::path& dir, const std::string& script, bool tls = false) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "script.json") << script;
    std::vector<std::string> args = {
        "python3",     (source_dir() / "tests/support/fake-chat-server/fake-chat-server").string(),
        "--script",    (dir_ / "script.json").string(),
        "--port-file", (dir_ / "port").string(),
        "--log",       (dir_ / "requests.log").string()};
    if (tls) {
      const auto cert = (dir_ / "cert.pem").string();
      const auto key = (dir_ / "key.pem").string();
      // Waits for openssl to exit, since the server is handed both files on its command line.
      int status =
          run_and_wait({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
      if (status != 0) throw std::runtime_error("openssl could not make a certificate");
      args.insert(args.end(), {"--tls", cert, key});
    }
    // The server gets its own process group, which the destructor relies on.
    pid_ = spawn(args, true);
    // Polls every 20 ms for the port file and gives up after 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(dir_ / "port")) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("fake chat server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(dir_ / "port") >> port_;
  }
  ~FakeChatServer() {
    // The negative pid addresses the group, reaching processes the server started, and waitpid
    // then reaps the child so no zombie stays behind. The guard matters because pid_ starts at -1,
    // and kill with -1 signals all processes the user may signal.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // Not copyable, as two owners would kill and reap the same process.
  FakeChatServer(const FakeChatServer&) = delete;
  FakeChatServer& operator=(const FakeChatServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return std::string(tls_scheme()) + "://127.0.0.1:" + std::to_string(port_); }

  // One JSON object per request, in order.
  std::vector<std::string> requests() const {
    // Reads the log afresh on each call, so a later call also sees requests logged since.
    std::vector<std::string> out;
    std::ifstream in(dir_ / "requests.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  // The scheme follows from the certificate file in the folder; no TLS flag is stored.
  const char* tls_scheme() const { return std::filesystem::exists(dir_ / "cert.pem") ? "https" : "http"; }

  static pid_t spawn(const std::vector<std::string>& args, bool own_group, bool quiet = false) {
    std::vector<char*> argv;
    // The pointers borrow from `args`, which must stay unchanged until the spawn call returns.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      // Group 0 means a new group whose id is the child's own pid.
      posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Without `quiet` the child keeps the test's stderr, so its error messages stay visible.
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    // Released before the result is checked, so the throwing path frees them too.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
  }
  static int run_and_wait(const std::vector<std::string>& args) {
    pid_t pid = spawn(args, false, true);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which the caller treats as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vessamond::test_support
