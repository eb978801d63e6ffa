#include "vessamond/desktop/shell/ipc_bridge.hpp"

#include "vessamond/desktop/shell/grants.hpp"

namespace vessamond::desktop {

AsyncRuntime::AsyncRuntime(unsigned threads) : work_(io_.get_executor()) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

AsyncRuntime::~AsyncRuntime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

std::expected<ParsedIpcMessage, std::string> parse_ipc_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected("malformed IPC message: " + parsed.error().message());
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::unexpected(std::string("malformed IPC message: no command name"));
  ParsedIpcMessage message{cmd->as_string(), json::Value()};
  if (json::Value* args = parsed->find("args")) message.args = std::move(*args);
  return message;
}

IpcBridge::IpcBridge(const AppContext& context, CommandTable table, unsigned runtime_threads)
    : context_(context), table_(std::move(table)), runtime_(runtime_threads) {}

void IpcBridge::manage(AppState state) { state_.emplace(std::move(state)); }

void IpcBridge::handle(IpcMessage message, std::unique_ptr<IpcResponder> responder) {
  auto parsed = parse_ipc_message(message.text);
  if (!parsed) {
    responder->reject(json_quote(parsed.error()));
    return;
  }
  if (is_shell_command(parsed->cmd)) {
    handle_shell_command(parsed->cmd, message.window_label, *responder);
    return;
  }
  IpcCall call{std::move(parsed->cmd), std::move(parsed->args), std::move(message.window_label),
               std::move(responder)};
  if (!dispatch_ipc_command(call, table_, state_ ? &*state_ : nullptr, runtime_.executor())) {
    call.responder->reject(json_quote(command_not_found_message(call.cmd)));
  }
}

void IpcBridge::handle_shell_command(const std::string& cmd, const std::string& window_label,
                                     IpcResponder& responder) {
  if (!context_.grants.allows(cmd, window_label, PageContext::Local)) {
    responder.reject(json_quote(command_not_allowed_message(cmd, window_label)));
    return;
  }
  const auto& identity = context_.config.identity;
  if (cmd == "plugin:app|name") return responder.resolve(json_quote(identity.product_name));
  if (cmd == "plugin:app|version") return responder.resolve(json_quote(identity.version));
  if (cmd == "plugin:app|identifier") return responder.resolve(json_quote(identity.identifier));
  responder.reject(json_quote(command_not_found_message(cmd)));
}

}  // namespace vessamond::desktop
