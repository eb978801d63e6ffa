#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/desktop/shell/config.hpp"

namespace vessamond::desktop {

// The one answer of one IPC call. Exactly one of the two is called, once; both may be
// called from any thread (the shell moves the answer to its main loop).
class IpcResponder {
 public:
  virtual ~IpcResponder() = default;
  // The result as JSON text.
  virtual void resolve(std::string json_text) = 0;
  // The failure as a JSON value's text: a `CommandError` object or a string.
  virtual void reject(std::string json_text) = 0;
};

// The largest page message taken. The largest real one is a 64 MiB evidence upload sent as a
// JSON array of byte numbers: at most four characters a byte ("255,"), 256 MiB, and the call
// around it. A longer message is refused before it is decoded, so memory stays bounded.
inline constexpr std::size_t kMaxIpcMessageBytes = 257u * 1024 * 1024;
inline constexpr std::string_view kIpcMessageTooLarge = "IPC 消息过大：超过 257 MiB 上限，已拒绝";

// What the page posts: the window it came from and the message text {cmd, args}.
struct IpcMessage {
  std::string window_label;
  std::string text;
};

// Sent to every application page when a window has gone, with {"label": ...}.
inline constexpr std::string_view kWindowDestroyedEvent = "window-destroyed";

// What the native open dialog offers: files or folders, one or several.
struct OpenDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
};

// The system's programs for files: open a path with its default program, show an item in
// the file manager. Each answers the system's error text on failure. Any thread.
class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  virtual std::expected<void, std::string> reveal_item(const std::filesystem::path& path) = 0;
};

// The desktop's own opener (GIO's default handlers).
SystemOpener& desktop_system_opener();

// The application handle that commands reach: events to the application's pages, the
// windows and dialogs of the shell, and the system opener. Once the event loop has ended
// the shell's own calls do nothing.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual SystemOpener& opener() { return desktop_system_opener(); }
  // Sends the event to every web view that shows a page of the application (never to
  // another page); `payload_json` must be JSON text. Any thread.
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;

  // The window operations run on the main loop only.
  virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  virtual bool close_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  // Shows the native open dialog over the window; `done` gets the chosen paths (one unless
  // `multiple`), or nothing when the user cancelled.
  using PathsChosen = std::function<void(std::optional<std::vector<std::string>>)>;
  virtual void open_dialog(std::string_view parent_label, OpenDialogOptions options, PathsChosen done) = 0;
};

// Receives every message of an application page; owns the responder from then on.
using IpcMessageHandler = std::function<void(IpcMessage, std::unique_ptr<IpcResponder>)>;

// Called once on the main loop after the windows exist; an error text ends start-up.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

// The reply envelope the page's bridge reads.
std::string ipc_envelope_ok(std::string value_json);
std::string ipc_envelope_error(std::string error_json);

// A JSON string literal of the text (for shell answers and event names).
std::string json_quote(std::string_view text);

// Opens an outside address (web, mail, telephone) in the system's default program.
using ExternalOpener = std::function<void(const std::string& uri)>;
void open_with_system(const std::string& uri);

struct ShellError {
  enum class Kind { Run, Setup };
  Kind kind;
  std::string text;
};

// A message before any window: on standard error, and in a dialog under `heading` that the user
// closes when a display can be opened.
void show_startup_message(std::string_view heading, std::string_view text);

// Opens the display the shell will use; false when there is none. Main thread.
bool open_display();

// Called on the main thread once the event loop has ended, before the shell takes its
// windows down: the place to stop the runtime that holds the application handle.
using LoopEnded = std::function<void()>;

// The web-view shell: GTK windows, the application scheme, the IPC message handler and
// events. Runs its event loop on the calling thread until the last window closes. A window
// shows the application's pages only: every other top-level navigation is refused (web,
// mail and telephone links meant for a new window go to `opener`), and files dropped from
// outside are taken by the shell when the window's configuration says so. Web data lives
// under the application's own data and cache folders.
// Fails with the shell's own description when it cannot start, or with the setup
// hook's error (the loop then ends without serving any command).
std::expected<void, ShellError> run_shell(const AppContext& context, SetupHook setup, IpcMessageHandler handler,
                                          ExternalOpener opener = &open_with_system, LoopEnded loop_ended = {});

}  // namespace vessamond::desktop
