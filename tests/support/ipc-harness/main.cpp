// ipc-harness --data-dir DIR [--opener-log FILE] [--opener-fail] [--http [--port N]]
//
// Builds the application state and runs the setup hook with DIR as the application-data
// folder, without a window. Reads one JSON call per line from standard input,
// {"id":...,"cmd":...,"args":...}, hands each to the window's invoke handler and writes one
// line per answer, {"id":...,"ok":true,"value":...} or {"id":...,"ok":false,"error":...}, and
// one line per emitted event, {"event":...,"payload":...}. The system opener records each
// request in the --opener-log file as {"request":"open_path"|"reveal_item","path":...} and,
// with --opener-fail, refuses it. Synchronous commands run on the
// reading thread (the window's event loop), asynchronous ones on the runtime, so answers
// may come out of order. A line that is no call is answered with "id" null (or its id, when
// one could be read) and a text saying why; the harness goes on. At the end of the input it
// waits for every call to be answered and exits 0. With --http the calls come over HTTP
// instead, from pages in a browser (see http_mode.hpp), until standard input ends.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http_mode.hpp"
#include "vessamond/base/memory.hpp"
#include "vessamond/base/process.hpp"
#include "vessamond/desktop/app/ipc_bridge.hpp"
#include "vessamond/desktop/app/run.hpp"
#include "vessamond/desktop/app/setup.hpp"
#include "vessamond/desktop/shell/config.hpp"
#include "vessamond/desktop/shell/embedded_assets.hpp"
#include "vessamond/json/byte_lists.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::desktop {
namespace {

// One line at a time on standard output, from any thread.
class LineOut {
 public:
  void write(std::string_view line) { write_framed("", line, ""); }
  // head + body + tail as one line, without joining them first: answers can be megabytes.
  void write_framed(std::string_view head, std::string_view body, std::string_view tail) {
    std::lock_guard lock(mutex_);
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fwrite(tail.data(), 1, tail.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Calls that have not been answered yet.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  long count_ = 0;
};

class LineResponder final : public IpcResponder {
 public:
  LineResponder(std::string id_json, LineOut& out, Pending& pending)
      : id_json_(std::move(id_json)), out_(out), pending_(pending) {
    pending_.add();
  }
  ~LineResponder() override {
    // A call dropped without an answer still counts as ended.
    if (!answered_) pending_.done();
  }
  void resolve(std::string json_text) override { finish(",\"ok\":true,\"value\":", std::move(json_text)); }
  void reject(std::string json_text) override { finish(",\"ok\":false,\"error\":", std::move(json_text)); }

 private:
  void finish(std::string_view outcome_key, std::string json_text) {
    if (answered_) return;
    answered_ = true;
    out_.write_framed("{\"id\":" + id_json_ + std::string(outcome_key), json_text, "}");
    pending_.done();
  }
  std::string id_json_;
  LineOut& out_;
  Pending& pending_;
  bool answered_ = false;
};

// Records each request as a JSON line in the log file; fails every request when told to.
class RecordingOpener final : public SystemOpener {
 public:
  RecordingOpener(std::optional<std::string> log_path, bool fail) : log_path_(std::move(log_path)), fail_(fail) {}

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return record("open_path", path);
  }
  std::expected<void, std::string> reveal_item(const std::filesystem::path& path) override {
    return record("reveal_item", path);
  }

 private:
  std::expected<void, std::string> record(std::string_view request, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (log_path_) {
      std::ofstream log(*log_path_, std::ios::app | std::ios::binary);
      log << "{\"request\":" << json_quote(request) << ",\"path\":" << json_quote(path.string()) << "}\n";
    }
    if (fail_) return std::unexpected("recording opener told to fail: " + path.string());
    return {};
  }
  std::mutex mutex_;
  std::optional<std::string> log_path_;
  bool fail_;
};

// The application handle without windows: events go to standard output.
class HeadlessHandle final : public AppHandle {
 public:
  HeadlessHandle(LineOut& out, RecordingOpener& opener) : out_(out), opener_(opener) {}

  SystemOpener& opener() override { return opener_; }
  void emit_all(std::string_view event, std::string payload_json) override {
    // The payload can be large (a whole case record): written as it is, not copied into a line.
    out_.write_framed("{\"event\":" + json_quote(event) + ",\"payload\":", payload_json, "}");
  }
  std::expected<void, std::string> create_window(const WindowConfig& config) override {
    return std::unexpected("the headless harness has no windows: " + config.label);
  }
  bool close_window(std::string_view) override { return false; }
  bool focus_window(std::string_view) override { return false; }
  void open_dialog(std::string_view, OpenDialogOptions, PathsChosen done) override { done(std::nullopt); }

 private:
  LineOut& out_;
  RecordingOpener& opener_;
};

struct Options {
  std::string data_dir;
  std::optional<std::string> opener_log;
  bool opener_fail = false;
  bool http = false;
  std::uint16_t port = 0;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  bool have_dir = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
      have_dir = true;
    } else if (flag == "--opener-log" && i + 1 < argc) {
      options.opener_log = argv[++i];
    } else if (flag == "--opener-fail") {
      options.opener_fail = true;
    } else if (flag == "--http") {
      options.http = true;
    } else if (flag == "--port" && i + 1 < argc) {
      const long port = std::strtol(argv[++i], nullptr, 10);
      if (port < 0 || port > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(port);
    } else {
      return std::nullopt;
    }
  }
  if (!have_dir || options.data_dir.empty()) return std::nullopt;
  return options;
}

// The call of one input line, or why it is none (with its id when one could be read).
struct LineCall {
  std::string id_json = "null";
  std::optional<ParsedIpcMessage> message;
  std::string error;
};

LineCall read_line_call(std::string line, unsigned long number) {
  LineCall call;
  const std::string where = "malformed input line " + std::to_string(number) + ": ";
  if (line.size() > kMaxIpcMessageBytes) {
    call.error = std::string(kIpcMessageTooLarge);
    return call;
  }
  auto kept = json::parse_keeping_byte_lists(std::make_shared<const std::string>(std::move(line)), "args");
  if (!kept) {
    call.error = where + kept.error().message();
    return call;
  }
  json::Value* parsed = &kept->value;
  if (!parsed->is_object()) {
    call.error = where + "expected a JSON object {\"id\",\"cmd\",\"args\"}";
    return call;
  }
  const json::Value* id = parsed->find("id");
  if (id != nullptr) call.id_json = id->dump();
  const json::Value* cmd = parsed->find("cmd");
  if (id == nullptr) {
    call.error = where + "no \"id\"";
  } else if (cmd == nullptr || !cmd->is_string()) {
    call.error = where + "\"cmd\" must be a string";
  } else {
    ParsedIpcMessage message{cmd->as_string(), json::Value(), std::move(kept->lists)};
    if (json::Value* args = parsed->find("args")) message.args = std::move(*args);
    call.message = std::move(message);
  }
  return call;
}

int run_harness(int argc, char** argv) {
  // As the application does at start-up.
  restore_child_signal_default();
  if (auto children = start_child_processes(); !children) {
    std::fprintf(stderr, "Vessamond cannot run child processes: %s\n", children.error().c_str());
    return kFatalExitCode;
  }
  keep_freed_memory();
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: ipc-harness --data-dir DIR [--opener-log FILE] [--opener-fail] [--http [--port N]]\n");
    return 2;
  }

  const AppContext context = create_app_context(AssetStore(embedded_asset_table()));
  LineOut out;
  Pending pending;
  RecordingOpener opener(options->opener_log, options->opener_fail);
  HeadlessHandle headless(out, opener);
  std::optional<HttpTestMode> http;
  if (options->http) http.emplace(opener);
  AppHandle& handle = http ? http->handle() : headless;
  IpcBridge bridge(context);
  bridge.attach(handle);
  auto state = setup_workspace(options->data_dir, handle, bridge.runtime());
  if (!state) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", state.error().c_str());
    return kFatalExitCode;
  }
  bridge.manage(std::move(*state));
  if (http) return http->serve(context, bridge, options->port);

  // Lines are read in blocks, not a character at a time through stdio (a page message of
  // 250 MB took seconds to read); the answers still go out through stdio.
  std::ios::sync_with_stdio(false);
  std::string line;
  unsigned long number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    LineCall call = read_line_call(std::move(line), number);
    if (!call.message) {
      out.write("{\"id\":" + call.id_json + ",\"ok\":false,\"error\":" + json_quote(call.error) + "}");
      continue;
    }
    auto responder = std::make_unique<LineResponder>(call.id_json, out, pending);
    bridge.handle_call(std::move(*call.message), "main", std::move(responder));
  }
  pending.wait_idle();
  // As the application does at its end: background tasks are abandoned, not awaited.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace vessamond::desktop

int main(int argc, char** argv) { return vessamond::desktop::run_harness(argc, argv); }
