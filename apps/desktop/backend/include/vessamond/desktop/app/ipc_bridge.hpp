#pragma once

#include <memory>
#include <optional>

#include "vessamond/desktop/app/command_table.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/ipc.hpp"
#include "vessamond/desktop/shell/config.hpp"
#include "vessamond/desktop/shell/runtime.hpp"
#include "vessamond/desktop/shell/shell.hpp"

namespace vessamond::desktop {

// Parsed page message {cmd, args}; a missing `args` is no argument object.
// Byte-number arrays among the arguments stay text until a command reads them.
struct ParsedIpcMessage {
  std::string cmd;
  json::Value args;
  json::ByteLists byte_lists = {};
};
std::expected<ParsedIpcMessage, std::string> parse_ipc_message(std::shared_ptr<const std::string> text);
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
  RuntimeHandles runtime() { return runtime_.handles(); }

  void handle(IpcMessage message, std::unique_ptr<IpcResponder> responder);
  // The same for a message already parsed (the headless harness reads its own lines).
  void handle_call(ParsedIpcMessage message, std::string window_label, std::unique_ptr<IpcResponder> responder);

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
