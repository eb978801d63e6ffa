/*
 * Turns the text a web view sends into a command call and has it answered through the IpcResponder
 * that came with it. The text is parsed first; then shell built-ins are checked against the grants
 * and run from the table here, while other commands go to dispatch_ipc_command with the command
 * table and the application state. Responders take JSON text, so plain messages are quoted on the
 * way out. The state and the window system's handle are supplied after construction, and calls
 * that come earlier must cope without them.
 */
#include "vessamond/desktop/app/ipc_bridge.hpp"

#include <algorithm>
#include <cctype>

#include "vessamond/desktop/commands/library_writers.hpp"
#include "vessamond/desktop/shell/grants.hpp"

namespace vessamond::desktop {

// The size limit is tested before parsing, so an oversized message costs no parse. A message needs
// a string under cmd; args may be missing and is then a default json::Value.
std::expected<ParsedIpcMessage, std::string> parse_ipc_message(std::shared_ptr<const std::string> text) {
  if (text->size() > kMaxIpcMessageBytes) return std::unexpected(std::string(kIpcMessageTooLarge));
  auto parsed = json::parse_keeping_byte_lists(std::move(text), "args");
  if (!parsed) return std::unexpected("malformed IPC message: " + parsed.error().message());
  const json::Value* cmd = parsed->value.find("cmd");
  if (cmd == nullptr || !cmd->is_string())
    return std::unexpected(std::string("malformed IPC message: no command name"));
  ParsedIpcMessage message{cmd->as_string(), json::Value(), std::move(parsed->lists)};
  if (json::Value* args = parsed->value.find("args")) message.args = std::move(*args);
  return message;
}

std::expected<ParsedIpcMessage, std::string> parse_ipc_message(std::string_view text) {
  // Tested here too, so that an oversized text is refused before it is copied.
  if (text.size() > kMaxIpcMessageBytes) return std::unexpected(std::string(kIpcMessageTooLarge));
  return parse_ipc_message(std::make_shared<const std::string>(text));
}

IpcBridge::IpcBridge(const AppContext& context, CommandTable table, unsigned runtime_threads)
    : context_(context), table_(std::move(table)), runtime_(runtime_threads, 2, &run_refusing_library_writes) {}

// The state comes after construction because setup builds it from this bridge's runtime. Until
// then the dispatcher is given a null state.
void IpcBridge::manage(AppState state) { state_.emplace(std::move(state)); }

void IpcBridge::handle(IpcMessage message, std::unique_ptr<IpcResponder> responder) {
  auto parsed = parse_ipc_message(std::make_shared<const std::string>(std::move(message.text)));
  if (!parsed) {
    responder->reject(json_quote(parsed.error()));
    return;
  }
  handle_call(std::move(*parsed), std::move(message.window_label), std::move(responder));
}

void IpcBridge::handle_call(ParsedIpcMessage message, std::string window_label,
                            std::unique_ptr<IpcResponder> responder) {
  if (is_shell_command(message.cmd)) {
    handle_shell_command(std::move(message), window_label, std::move(responder));
    return;
  }
  // The parts of message are moved out here, so everything below has to read them from call.
  IpcCall call{std::move(message.cmd), std::move(message.args), std::move(window_label), std::move(responder),
               std::move(message.byte_lists)};
  // False means that no command took the call; the responder is then still in call and has to be
  // answered here.
  if (!dispatch_ipc_command(call, table_, state_ ? &*state_ : nullptr, runtime_.executor(),
                            runtime_.command_worker_executor())) {
    call.responder->reject(json_quote(command_not_found_message(call.cmd)));
  }
}

namespace {

// Labels of windows created at run time: letters, digits and "-", "/", ":", "_".
bool valid_window_label(std::string_view label) {
  // The lambda takes unsigned char because isalnum is undefined for negative values, which bytes
  // of non-ASCII text can be as plain char. For example, report/12 passes, while an empty label or
  // one with a space does not.
  return !label.empty() && std::ranges::all_of(label, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// A page of the application, relative to its origin: no scheme, no host.
bool is_application_url(std::string_view url) {
  // A colon anywhere is refused, which rules out schemes without slashes such as data: as well; a
  // leading double slash would name a host. So /run?id=3 passes and //host/page does not.
  return !url.empty() && url.find("://") == std::string_view::npos && !url.starts_with("//") &&
         url.find(':') == std::string_view::npos;
}

// The cap is applied before narrowing, so a huge number cannot wrap to a negative int: 100000
// gives 16384. A missing value gives the fallback.
int window_dimension(const std::optional<std::uint64_t>& value, int fallback) {
  if (!value) return fallback;
  return static_cast<int>(std::min<std::uint64_t>(*value, 16384));
}

// One call of a shell built-in. A body answers once, now or (the dialog) later.
struct ShellCall {
  // These references point into the frame of handle_shell_command and end with it. A body that
  // answers later may keep the responder but not the call.
  const std::string& cmd;
  const CommandArgs& args;
  const std::string& window_label;
  const AppIdentity& identity;
  // May be null, but only for a built-in whose needs_app is false; the others are turned away
  // before their body runs.
  AppHandle* app;
  std::unique_ptr<IpcResponder> responder;

  // Takes finished JSON, unlike fail, which quotes plain text itself.
  void resolve(std::string json) { responder->resolve(std::move(json)); }
  void fail(std::string_view text) { responder->reject(json_quote(text)); }
};

// A shell built-in: its name, whether it needs the window system, and its body.
struct ShellBuiltin {
  std::string_view name;
  bool needs_app;
  void (*body)(ShellCall& call);
};

// Shared by close and set_focus. Without a label it acts on the window that sent the call.
void close_or_focus_window(ShellCall& call) {
  auto label = call.args.optional<std::string>("label");
  if (!label) return call.fail(label.error());
  const std::string target = label->value_or(call.window_label);
  // Any name other than close means focus, so a further row pointing at this body would focus the
  // window.
  const bool done = call.cmd == "plugin:window|close" ? call.app->close_window(target) : call.app->focus_window(target);
  if (!done) return call.fail("window not found: " + target);
  call.resolve("null");
}

// Reads all arguments first, then checks label and address, and creates the window last; the first
// fault answers the call and leaves no window behind.
void create_webview_window(ShellCall& call) {
  const CommandArgs& args = call.args;
  auto label = args.required<std::string>("label");
  if (!label) return call.fail(label.error());
  auto url = args.required<std::string>("url");
  if (!url) return call.fail(url.error());
  auto title = args.optional<std::string>("title");
  if (!title) return call.fail(title.error());
  // Both arrays share one index, and the config below relies on that order: 0 is width, 1 height,
  // 2 minimum width, 3 minimum height.
  std::optional<std::uint64_t> sizes[4];
  const char* keys[4] = {"width", "height", "minWidth", "minHeight"};
  for (int i = 0; i < 4; ++i) {
    auto value = args.optional<std::uint64_t>(keys[i]);
    if (!value) return call.fail(value.error());
    sizes[i] = *value;
  }
  auto center = args.optional<bool>("center");
  if (!center) return call.fail(center.error());
  auto resizable = args.optional<bool>("resizable");
  if (!resizable) return call.fail(resizable.error());
  if (!valid_window_label(*label)) return call.fail("invalid window label: " + *label);
  if (!is_application_url(*url)) return call.fail("a window can only show a page of the application: " + *url);
  // One leading slash is taken off the address, so /run and run open the same page. Without sizes
  // the window is 800 by 600 with minimums of 0.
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
  if (auto created = call.app->create_window(config); !created) return call.fail(created.error());
  call.resolve("null");
}

void open_dialog(ShellCall& call) {
  auto directory = call.args.optional<bool>("directory");
  if (!directory) return call.fail(directory.error());
  auto multiple = call.args.optional<bool>("multiple");
  if (!multiple) return call.fail(multiple.error());
  auto title = call.args.optional<std::string>("title");
  if (!title) return call.fail(title.error());
  OpenDialogOptions options{title->value_or(""), directory->value_or(false), multiple->value_or(false)};
  // Copied out because options is moved into the call below, while the callback still needs to
  // know the shape of the answer.
  const bool several = options.multiple;
  // The callback can run after this body has returned, so it shares ownership of the responder and
  // captures nothing of call.
  std::shared_ptr<IpcResponder> shared(std::move(call.responder));
  // One path, or a list of them when several may be chosen; null when cancelled.
  call.app->open_dialog(call.window_label, std::move(options),
                        [shared, several](std::optional<std::vector<std::string>> paths) {
                          if (!paths || paths->empty()) return shared->resolve("null");
                          if (!several) return shared->resolve(json_quote(paths->front()));
                          // A comma goes before each path but the first, when the list is still
                          // just the bracket. A single path is also sent as a list if several were
                          // allowed.
                          std::string list = "[";
                          for (const auto& path : *paths) {
                            if (list.size() > 1) list += ",";
                            list += json_quote(path);
                          }
                          shared->resolve(list + "]");
                        });
}

// Names are matched whole. A shell command that has no row here is answered as not found.
constexpr ShellBuiltin kShellBuiltins[] = {
    {"plugin:app|name", false, [](ShellCall& call) { call.resolve(json_quote(call.identity.product_name)); }},
    {"plugin:app|version", false, [](ShellCall& call) { call.resolve(json_quote(call.identity.version)); }},
    {"plugin:app|identifier", false, [](ShellCall& call) { call.resolve(json_quote(call.identity.identifier)); }},
    // Events reach every web view without a subscription of the shell's own.
    {"plugin:event|listen", false, [](ShellCall& call) { call.resolve("null"); }},
    {"plugin:event|unlisten", false, [](ShellCall& call) { call.resolve("null"); }},
    {"plugin:window|close", true, &close_or_focus_window},
    {"plugin:window|set_focus", true, &close_or_focus_window},
    {"plugin:webview|create_webview_window", true, &create_webview_window},
    {"plugin:dialog|open", true, &open_dialog},
};

}  // namespace

void IpcBridge::handle_shell_command(ParsedIpcMessage message, const std::string& window_label,
                                     std::unique_ptr<IpcResponder> responder) {
  const std::string& cmd = message.cmd;
  // Grants are tested before the lookup, so a window without the grant gets the same refusal
  // whether or not the command has a row.
  if (!context_.grants.allows(cmd, window_label, PageContext::Local)) {
    responder->reject(json_quote(command_not_allowed_message(cmd, window_label)));
    return;
  }
  const auto* row = std::ranges::find(kShellBuiltins, std::string_view(cmd), &ShellBuiltin::name);
  // A built-in that needs the window system counts as not found while no handle is attached.
  if (row == std::ranges::end(kShellBuiltins) || (row->needs_app && app_ == nullptr)) {
    responder->reject(json_quote(command_not_found_message(cmd)));
    return;
  }
  // Only args and byte_lists are moved out of message; cmd is a reference into it and is still
  // used by the call.
  const CommandArgs args(cmd, std::move(message.args), nullptr, std::move(message.byte_lists));
  ShellCall call{cmd, args, window_label, context_.config.identity, app_, std::move(responder)};
  row->body(call);
}

}  // namespace vessamond::desktop
