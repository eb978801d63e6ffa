/*
 * Takes messages from the pages, runs the command each one names and answers through the responder
 * that came with it. Commands with the shell prefix are checked against the grants and handled
 * here; the rest go to the command table together with the application state. Replies are JSON
 * text, which is why plain strings and error messages pass through json_quote. The responder moves
 * along with the call, so each path has to answer it or hand it on.
 */
#include "vessamond/desktop/shell/ipc_bridge.hpp"

#include <algorithm>
#include <cctype>

#include "vessamond/desktop/shell/grants.hpp"

namespace vessamond::desktop {

std::expected<ParsedIpcMessage, std::string> parse_ipc_message(std::string_view text) {
  // Checked before parsing, so an oversized message costs no parsing work.
  if (text.size() > kMaxIpcMessageBytes) return std::unexpected(std::string(kIpcMessageTooLarge));
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected("malformed IPC message: " + parsed.error().message());
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::unexpected(std::string("malformed IPC message: no command name"));
  ParsedIpcMessage message{cmd->as_string(), json::Value()};
  // Arguments are optional: without "args" the message keeps a default JSON value.
  if (json::Value* args = parsed->find("args")) message.args = std::move(*args);
  return message;
}

IpcBridge::IpcBridge(const AppContext& context, CommandTable table, unsigned runtime_threads)
    : context_(context), table_(std::move(table)), runtime_(runtime_threads) {}

// Until this is called, commands are dispatched with a null state. A second call replaces the
// state, and pointers to the old one would then refer to the new object.
void IpcBridge::manage(AppState state) { state_.emplace(std::move(state)); }

void IpcBridge::handle(IpcMessage message, std::unique_ptr<IpcResponder> responder) {
  auto parsed = parse_ipc_message(message.text);
  if (!parsed) {
    responder->reject(json_quote(parsed.error()));
    return;
  }
  handle_call(std::move(*parsed), std::move(message.window_label), std::move(responder));
}

void IpcBridge::handle_call(ParsedIpcMessage message, std::string window_label,
                            std::unique_ptr<IpcResponder> responder) {
  // The prefix decides alone: a shell command never reaches the table, even if an entry had the
  // same name.
  if (is_shell_command(message.cmd)) {
    handle_shell_command(std::move(message), window_label, std::move(responder));
    return;
  }
  IpcCall call{std::move(message.cmd), std::move(message.args), std::move(window_label), std::move(responder)};
  // False means no such command, and the responder must then still be in the call, because the
  // rejection uses it.
  if (!dispatch_ipc_command(call, table_, state_ ? &*state_ : nullptr, runtime_.executor(),
                            runtime_.command_worker_executor())) {
    call.responder->reject(json_quote(command_not_found_message(call.cmd)));
  }
}

namespace {

// Labels of windows created at run time: letters, digits and "-", "/", ":", "_".
bool valid_window_label(std::string_view label) {
  // The unsigned char parameter matters: std::isalnum is undefined for negative values, which
  // plain char can give for non-ASCII bytes.
  return !label.empty() && std::ranges::all_of(label, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// A page of the application, relative to its origin: no scheme, no host.
bool is_application_url(std::string_view url) {
  // "//host/x" has no scheme but would still leave the origin. Any colon is refused, even in a
  // query, so "a.html?t=1:2" fails as well.
  return !url.empty() && url.find("://") == std::string_view::npos && !url.starts_with("//") &&
         url.find(':') == std::string_view::npos;
}

int window_dimension(const std::optional<std::uint64_t>& value, int fallback) {
  if (!value) return fallback;
  // Capped while still 64 bits wide, so the cast cannot overflow: 70000 becomes 16384. Zero passes
  // through, and the fallback is used only for a missing value.
  return static_cast<int>(std::min<std::uint64_t>(*value, 16384));
}

}  // namespace

void IpcBridge::handle_shell_command(ParsedIpcMessage message, const std::string& window_label,
                                     std::unique_ptr<IpcResponder> responder) {
  const std::string& cmd = message.cmd;
  // Comes before all handling, so even the name and version queries need a grant for the calling
  // window.
  if (!context_.grants.allows(cmd, window_label, PageContext::Local)) {
    responder->reject(json_quote(command_not_allowed_message(cmd, window_label)));
    return;
  }
  const auto& identity = context_.config.identity;
  // These answers come from the configuration alone and therefore work before app_ is set.
  if (cmd == "plugin:app|name") return responder->resolve(json_quote(identity.product_name));
  if (cmd == "plugin:app|version") return responder->resolve(json_quote(identity.version));
  if (cmd == "plugin:app|identifier") return responder->resolve(json_quote(identity.identifier));
  // Events reach every web view without a subscription of the shell's own.
  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") return responder->resolve("null");

  // Only the arguments are moved out; cmd refers to message.cmd and stays usable below.
  const CommandArgs args(cmd, std::move(message.args), nullptr);
  // Captures the responder by reference, so it must not be called once the responder has been
  // moved away.
  const auto fail = [&](std::string text) { responder->reject(json_quote(text)); };
  if (app_ == nullptr) return fail(command_not_found_message(cmd));

  if (cmd == "plugin:window|close" || cmd == "plugin:window|set_focus") {
    auto label = args.optional<std::string>("label");
    if (!label) return fail(label.error());
    // Without a label the command acts on the window that sent it.
    const std::string target = label->value_or(window_label);
    const bool done = cmd == "plugin:window|close" ? app_->close_window(target) : app_->focus_window(target);
    if (!done) return fail("window not found: " + target);
    return responder->resolve("null");
  }

  if (cmd == "plugin:webview|create_webview_window") {
    auto label = args.required<std::string>("label");
    if (!label) return fail(label.error());
    auto url = args.required<std::string>("url");
    if (!url) return fail(url.error());
    auto title = args.optional<std::string>("title");
    if (!title) return fail(title.error());
    // The slots follow the order of keys; the window configuration below reads them by index.
    std::optional<std::uint64_t> sizes[4];
    const char* keys[4] = {"width", "height", "minWidth", "minHeight"};
    for (int i = 0; i < 4; ++i) {
      auto value = args.optional<std::uint64_t>(keys[i]);
      if (!value) return fail(value.error());
      sizes[i] = *value;
    }
    auto center = args.optional<bool>("center");
    if (!center) return fail(center.error());
    auto resizable = args.optional<bool>("resizable");
    if (!resizable) return fail(resizable.error());
    // Both checks run before create_window, so a refused request leaves no window behind.
    if (!valid_window_label(*label)) return fail("invalid window label: " + *label);
    if (!is_application_url(*url)) return fail("a window can only show a page of the application: " + *url);
    WindowConfig config{
        .label = *label,
        .title = title->value_or(std::string(kProductName)),
        .url = url->starts_with('/') ? url->substr(1) : *url,
        .width = window_dimension(sizes[0], 800),
        .height = window_dimension(sizes[1], 600),
        .min_width = window_dimension(sizes[2], 0),
        .min_height = window_dimension(sizes[3], 0),
        .resizable = resizable->value_or(true),
        .center = center->value_or(false),
    };
    if (auto created = app_->create_window(config); !created) return fail(created.error());
    return responder->resolve("null");
  }

  if (cmd == "plugin:dialog|open") {
    auto directory = args.optional<bool>("directory");
    if (!directory) return fail(directory.error());
    auto multiple = args.optional<bool>("multiple");
    if (!multiple) return fail(multiple.error());
    auto title = args.optional<std::string>("title");
    if (!title) return fail(title.error());
    OpenDialogOptions options{title->value_or(""), directory->value_or(false), multiple->value_or(false)};
    // Copied out first, because options is moved into the call below.
    const bool several = options.multiple;
    // Shared ownership keeps the responder alive until the dialog's callback runs and makes the
    // lambda copyable, which a captured unique_ptr would prevent.
    std::shared_ptr<IpcResponder> shared(std::move(responder));
    // One path, or a list of them when several may be chosen; null when cancelled.
    app_->open_dialog(window_label, std::move(options),
                      [shared, several](std::optional<std::vector<std::string>> paths) {
                        if (!paths || paths->empty()) return shared->resolve("null");
                        if (!several) return shared->resolve(json_quote(paths->front()));
                        std::string list = "[";
                        for (const auto& path : *paths) {
                          // A length above 1 means a path already follows the "[", so two paths
                          // give ["/a","/b"].
                          if (list.size() > 1) list += ",";
                          list += json_quote(path);
                        }
                        shared->resolve(list + "]");
                      });
    // The answer comes from the callback, not from here.
    return;
  }

  // A grant does not imply a handler: "plugin:menu|new" passes the check above and still ends here
  // as not found.
  fail(command_not_found_message(cmd));
}

}  // namespace vessamond::desktop
