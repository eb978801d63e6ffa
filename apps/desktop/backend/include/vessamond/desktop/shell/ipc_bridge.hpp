#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "vessamond/desktop/commands/ipc.hpp"
#include "vessamond/desktop/shell/config.hpp"
#include "vessamond/desktop/shell/setup.hpp"
#include "vessamond/desktop/shell/shell.hpp"

namespace vessamond::desktop {

// The multi-threaded runtime of asynchronous commands and background tasks.
class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned threads);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts no further work; what runs now is neither waited for nor interrupted.
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Parsed page message {cmd, args}; a missing `args` is no argument object.
struct ParsedIpcMessage {
  std::string cmd;
  json::Value args;
};
std::expected<ParsedIpcMessage, std::string> parse_ipc_message(std::string_view text);

// Between the shell and the commands: shell commands are checked against the grants,
// every other name goes to the invoke handler.
class IpcBridge {
 public:
  explicit IpcBridge(const AppContext& context, CommandTable table = build_command_table(),
                     unsigned runtime_threads = 4);

  // The shell's windows and dialogs, for the shell commands.
  void attach(AppHandle& app) { app_ = &app; }
  // Hands over the application state once setup has built it.
  void manage(AppState state);
  const AppState* state() const { return state_ ? &*state_ : nullptr; }
  boost::asio::any_io_executor executor() { return runtime_.executor(); }

  void handle(IpcMessage message, std::unique_ptr<IpcResponder> responder);

  // At the end of the event loop: the runtime starts nothing more (running work is left).
  void stop_runtime() { runtime_.stop(); }

 private:
  void handle_shell_command(ParsedIpcMessage message, const std::string& window_label,
                            std::unique_ptr<IpcResponder> responder);

  const AppContext& context_;
  CommandTable table_;
  std::optional<AppState> state_;
  AppHandle* app_ = nullptr;
  // Last member: its threads stop before the state they may use goes away.
  AsyncRuntime runtime_;
};

}  // namespace vessamond::desktop
