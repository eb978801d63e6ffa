#pragma once

// Drives tests/support/ipc-harness as a child process: one JSON call per line in, answers
// and events out.
//
//   test_support::IpcHarness harness({.data_dir = dir.path()});
//   auto created = harness.call("create_case", R"({"name":"登录","description":""})");
//   ASSERT_TRUE(created.ok) << created.line;
//   EXPECT_EQ(created.value.find("name")->as_string(), "登录");
//   EXPECT_EQ(harness.finish(), 0);
//
// Waits throw std::runtime_error when the time-out passes or the harness ends first, so a
// test fails instead of hanging. The child's standard error goes to the test's own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vessamond/json/value.hpp"
#include "vessamond/test_support/paths.hpp"

extern char** environ;

namespace vessamond::test_support {

// The harness built beside the tests.
inline std::filesystem::path default_ipc_harness() { return ipc_harness_path(); }

struct HarnessOptions {
  std::filesystem::path data_dir;
  // --opener-log: one line per opener request, {"request":"open_path"|"reveal_item","path":...}.
  std::optional<std::filesystem::path> opener_log;
  bool opener_fail = false;  // --opener-fail
  // Set in the child's environment over this process's (PATH with the fake adb first...).
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path executable = default_ipc_harness();
  // Answers keep their line and "ok" but leave "value" unparsed (null): for benchmarks that
  // time the application, not this client's parse of a large answer.
  bool raw_answers = false;
  // Events keep their name and the payload's text (`raw_payload`) with `payload` left null,
  // without parsing it: for benchmarks whose events grow large.
  bool raw_events = false;
  std::vector<std::string> extra_args;  // after the others, e.g. {"--http"}
  // The child's standard error appended to this file instead of this process's.
  std::optional<std::filesystem::path> stderr_file;
  // Every line read is also kept whole, for tests that look for a text in all of the output.
  bool keep_transcript = false;
};

// Options of a harness that finds adb only on `path` (by default nowhere): no SDK folder, and
// HOME in the test's own folder.
inline HarnessOptions isolated_harness_options(std::filesystem::path data_dir, const std::filesystem::path& home,
                                               std::string path = "/nonexistent") {
  return {.data_dir = std::move(data_dir),
          .env = {{"PATH", std::move(path)}, {"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", ""}, {"HOME", home.string()}}};
}

// One answer line: "value" when ok, else "error" (a CommandError object or a string).
struct HarnessAnswer {
  bool ok = false;
  json::Value value;
  std::string line;

  // The failure's "code", or "" for a failure string.
  std::string error_code() const {
    const json::Value* code = value.is_object() ? value.find("code") : nullptr;
    return code != nullptr && code->is_string() ? code->as_string() : std::string();
  }
  // The failure string, or the "message" of a CommandError object.
  std::string error_text() const {
    if (value.is_string()) return value.as_string();
    const json::Value* message = value.is_object() ? value.find("message") : nullptr;
    return message != nullptr && message->is_string() ? message->as_string() : value.dump();
  }
};

struct HarnessEvent {
  std::string name;
  json::Value payload;
  std::string raw_payload;  // with raw_events only
};

// The string value of `key` among the top-level keys of the JSON object `text`, found by a scan
// that skips nested values and stops at the key; none when it is absent, its value is no
// string, or key or value holds an escape. For raw event payloads.
inline std::optional<std::string_view> top_level_string(std::string_view text, std::string_view key) {
  // The end of the string that opens at `at`, or npos; notes whether it holds an escape.
  const auto string_end = [&](std::size_t at, bool& escaped) {
    escaped = false;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        escaped = true;
        ++i;
      } else if (text[i] == '"') {
        return i;
      }
    }
    return std::string_view::npos;
  };
  const auto skip_blanks = [&](std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
  };
  std::size_t at = skip_blanks(0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  int depth = 0;
  bool key_next = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      bool escaped = false;
      const std::size_t end = string_end(at, escaped);
      if (end == std::string_view::npos) return std::nullopt;
      if (depth == 1 && key_next) {
        key_next = false;
        std::size_t value = skip_blanks(end + 1);
        if (value >= text.size() || text[value] != ':') return std::nullopt;
        value = skip_blanks(value + 1);
        if (!escaped && text.substr(at + 1, end - at - 1) == key) {
          if (value >= text.size() || text[value] != '"') return std::nullopt;
          const std::size_t value_end = string_end(value, escaped);
          if (value_end == std::string_view::npos || escaped) return std::nullopt;
          return text.substr(value + 1, value_end - value - 1);
        }
        at = value - 1;
        continue;
      }
      at = end;
    } else if (c == '{' || c == '[') {
      ++depth;
      key_next = depth == 1;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return std::nullopt;
    } else if (c == ',' && depth == 1) {
      key_next = true;
    }
  }
  return std::nullopt;
}

class IpcHarness {
 public:
  using Seconds = std::chrono::seconds;
  static constexpr Seconds kDefaultTimeout{60};

  explicit IpcHarness(HarnessOptions options)
      : raw_answers_(options.raw_answers), raw_events_(options.raw_events), keep_transcript_(options.keep_transcript) {
    ::signal(SIGPIPE, SIG_IGN);  // a harness that died must fail the test, not end it
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // Answers can be megabytes: a larger pipe (where the system allows it) takes them in
    // fewer turns. A refusal only leaves the default size.
    (void)::fcntl(out[0], F_SETPIPE_SZ, static_cast<int>(kReadChunk));
    std::vector<std::string> args = {options.executable.string(), "--data-dir", options.data_dir.string()};
    if (options.opener_log) {
      args.push_back("--opener-log");
      args.push_back(options.opener_log->string());
    }
    if (options.opener_fail) args.push_back("--opener-fail");
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& [key, value] : options.env) replaced = replaced || key == name;
      if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.stderr_file) {
      posix_spawn_file_actions_addopen(&actions, 2, options.stderr_file->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    const int err = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (err != 0) {
      close_input();
      ::close(output_);
      throw std::runtime_error(std::string("cannot start the harness: ") + std::strerror(err));
    }
  }

  ~IpcHarness() {
    close_input();
    if (pid_ > 0 && !exit_code_) {
      if (!wait_exit(std::chrono::seconds(30))) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
      }
    }
    if (output_ >= 0) ::close(output_);
  }
  IpcHarness(const IpcHarness&) = delete;
  IpcHarness& operator=(const IpcHarness&) = delete;

  // Writes {"id":N,"cmd":...,"args":...} with a fresh id N and returns N.
  std::uint64_t send(std::string_view cmd, std::string_view args_json = "{}") {
    const std::uint64_t id = next_id_++;
    send_line("{\"id\":" + std::to_string(id) + ",\"cmd\":" + json::Value(std::string(cmd)).dump() +
              ",\"args\":" + std::string(args_json) + "}");
    return id;
  }

  // Any text as one input line (for malformed input).
  void send_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the harness does not read its input any more");
      done += static_cast<std::size_t>(n);
    }
  }

  // The answer of call `id`; answers of other calls that arrive meanwhile are kept.
  HarnessAnswer wait(std::uint64_t id, Seconds timeout = kDefaultTimeout) {
    const std::string key = std::to_string(id);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto it = answers_.find(key); it != answers_.end()) {
        HarnessAnswer answer = std::move(it->second);
        answers_.erase(it);
        return answer;
      }
      if (!read_more(deadline)) throw std::runtime_error("no answer for call " + key);
    }
  }

  HarnessAnswer call(std::string_view cmd, std::string_view args_json = "{}", Seconds timeout = kDefaultTimeout) {
    return wait(send(cmd, args_json), timeout);
  }

  // The next answer that carries no id of ours (a line the harness could not take), in order.
  HarnessAnswer wait_unmatched(Seconds timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (unmatched_.empty()) {
      if (!read_more(deadline)) throw std::runtime_error("no answer for a malformed line");
    }
    HarnessAnswer answer = std::move(unmatched_.front());
    unmatched_.pop_front();
    return answer;
  }

  // The first event named `name` not yet taken, waiting for it.
  HarnessEvent wait_event(std::string_view name, Seconds timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->name == name) {
          HarnessEvent event = std::move(*it);
          events_.erase(it);
          return event;
        }
      }
      if (!read_more(deadline)) throw std::runtime_error("no event " + std::string(name));
    }
  }

  // Every event read so far and not taken.
  const std::deque<HarnessEvent>& events() const { return events_; }
  // How many answer lines came for each call id read so far.
  const std::map<std::string, int>& answer_counts() const { return answer_counts_; }
  // Every line read so far, each followed by a line feed (with keep_transcript only).
  const std::string& transcript() const { return transcript_; }
  // Lines that were neither answers nor events.
  const std::vector<std::string>& other_lines() const { return other_; }
  // The first such line, waiting for it.
  std::string wait_other_line(Seconds timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (other_.empty()) {
      if (!read_more(deadline)) throw std::runtime_error("no line from the harness");
    }
    return other_.front();
  }

  // The harness process, for readings from outside (its memory in /proc).
  pid_t pid() const { return pid_; }

  // SIGKILL, as a crash would end it, and waits until it is gone.
  void kill_now() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      if (!wait_exit(std::chrono::seconds(30))) throw std::runtime_error("the killed harness did not exit");
    }
    close_input();
  }

  // Ends the input, reads the rest of the output and returns the exit code (128 + signal).
  int finish(Seconds timeout = kDefaultTimeout) {
    close_input();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_more(deadline)) {
    }
    if (!eof_) throw std::runtime_error("the harness did not end its output");
    if (!wait_exit(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
      throw std::runtime_error("the harness did not exit");
    }
    return *exit_code_;
  }

 private:
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  bool wait_exit(std::chrono::milliseconds timeout) {
    if (exit_code_) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      if (done < 0 && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Reads what is there (waiting until the deadline) and files complete lines; false at the
  // end of the output or when the deadline passed with nothing new.
  bool read_more(std::chrono::steady_clock::time_point deadline) {
    if (eof_) return false;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{output_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      // Read straight into the buffer; only the new bytes are searched for the end of a line.
      std::size_t from = buffer_.size();
      ssize_t n = 0;
      buffer_.resize_and_overwrite(from + kReadChunk, [&](char* data, std::size_t) {
        n = ::read(output_, data + from, kReadChunk);
        return from + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
      });
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof_ = true;
        return false;
      }
      bool filed = false;
      for (std::size_t end; (end = buffer_.find('\n', from)) != std::string::npos; from = 0) {
        filed = true;
        if (end + 1 == buffer_.size()) {
          // The buffer is exactly one line (a large answer read in chunks): hand over a copy of
          // it and keep the buffer's memory, so the next large answer is read into pages that
          // are already there rather than into a new buffer that grows again.
          std::string line(buffer_.data(), end);
          buffer_.clear();
          file_line(std::move(line));
          break;
        }
        file_line(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
      }
      if (filed) return true;
    }
  }

  void file_line(std::string line) {
    if (keep_transcript_) transcript_.append(line).push_back('\n');
    if (raw_answers_ && file_raw_answer(line)) return;
    if (raw_events_ && file_raw_event(line)) return;
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) {
      other_.push_back(std::move(line));
      return;
    }
    if (const json::Value* event = parsed->find("event"); event != nullptr && event->is_string()) {
      const json::Value* payload = parsed->find("payload");
      events_.push_back(HarnessEvent{event->as_string(), payload != nullptr ? *payload : json::Value()});
      return;
    }
    const json::Value* id = parsed->find("id");
    const json::Value* ok = parsed->find("ok");
    if (id == nullptr || ok == nullptr || !ok->is_bool()) {
      other_.push_back(std::move(line));
      return;
    }
    HarnessAnswer answer;
    answer.ok = ok->as_bool();
    if (json::Value* v = parsed->find(answer.ok ? "value" : "error")) answer.value = std::move(*v);
    answer.line = std::move(line);
    if (id->is_number()) {
      ++answer_counts_[id->dump()];
      answers_.insert_or_assign(id->dump(), std::move(answer));
    } else {
      unmatched_.push_back(std::move(answer));
    }
  }

  // An answer line as the harness writes it, {"id":N,"ok":true|false,...}, filed without
  // parsing the rest; false for any other line.
  bool file_raw_answer(std::string& line) {
    constexpr std::string_view kIdKey = "{\"id\":";
    if (!line.starts_with(kIdKey)) return false;
    const std::size_t digits_end = line.find_first_not_of("0123456789", kIdKey.size());
    if (digits_end == std::string::npos || digits_end == kIdKey.size()) return false;
    const std::string_view rest = std::string_view(line).substr(digits_end);
    HarnessAnswer answer;
    if (rest.starts_with(",\"ok\":true,"))
      answer.ok = true;
    else if (!rest.starts_with(",\"ok\":false,"))
      return false;
    const std::string id = line.substr(kIdKey.size(), digits_end - kIdKey.size());
    answer.line = std::move(line);
    ++answer_counts_[id];
    answers_.insert_or_assign(id, std::move(answer));
    return true;
  }

  // An event line as the harness writes it, {"event":"<name>","payload":<text>}, filed with the
  // payload's text unparsed; false for any other line (a name with an escape too).
  bool file_raw_event(std::string& line) {
    constexpr std::string_view kEventKey = "{\"event\":\"";
    constexpr std::string_view kPayloadKey = "\",\"payload\":";
    if (!line.starts_with(kEventKey) || !line.ends_with('}')) return false;
    const std::size_t name_end = line.find_first_of("\"\\", kEventKey.size());
    if (name_end == std::string::npos || line[name_end] != '"') return false;
    if (std::string_view(line).substr(name_end).substr(0, kPayloadKey.size()) != kPayloadKey) return false;
    const std::size_t payload_from = name_end + kPayloadKey.size();
    if (payload_from + 1 >= line.size()) return false;
    HarnessEvent event;
    event.name = line.substr(kEventKey.size(), name_end - kEventKey.size());
    line.pop_back();
    line.erase(0, payload_from);
    event.raw_payload = std::move(line);
    events_.push_back(std::move(event));
    return true;
  }

  bool raw_answers_ = false;
  bool raw_events_ = false;
  bool keep_transcript_ = false;
  std::string transcript_;
  pid_t pid_ = -1;
  int input_ = -1;
  static constexpr std::size_t kReadChunk = 1 << 20;
  int output_ = -1;
  bool eof_ = false;
  std::optional<int> exit_code_;
  std::uint64_t next_id_ = 1;
  std::string buffer_;
  std::map<std::string, HarnessAnswer> answers_;
  std::map<std::string, int> answer_counts_;
  std::deque<HarnessAnswer> unmatched_;
  std::deque<HarnessEvent> events_;
  std::vector<std::string> other_;
};

}  // namespace vessamond::test_support
