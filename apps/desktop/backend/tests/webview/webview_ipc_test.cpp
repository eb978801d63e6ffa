// Runs the real WebKitGTK shell (needs an X display; ctest starts it under xvfb-run): a page
// served from an asset table of our own calls commands through the script message handler,
// has its outside links clicked, receives an event, and reports back what it saw; a page that
// tries to take the window to a server of ours gets nowhere.

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "vessamond/base/base64.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/desktop/app/ipc_bridge.hpp"
#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

// Three tests that each drive the shell from inside: a test packs a page into an in-memory asset
// table, lists its script's hash for the content policy, wires an IpcBridge into run_shell and
// blocks there while the page sends commands. The command handlers write what they learn into a
// struct on the test's stack, and some also start the next stage by setting a timer or ending the
// GTK loop. Timers on the default main context supply clicks, events and a time limit.
// Expectations are checked once run_shell has returned, and leftover timers must be dropped by
// then, because they hold pointers into that stack.
constexpr std::string_view kPageScript = R"JS(
const handler = window.webkit.messageHandlers.vessamond;
const send = (cmd, args) => handler.postMessage(JSON.stringify(args === undefined ? { cmd } : { cmd, args }));
if (location.search.includes("surface=script-editor")) {
  (async () => {
    const dialog = await send("plugin:dialog|open", { directory: true });
    const create = await send("plugin:webview|create_webview_window", { label: "x", url: "index.html" });
    const close = await send("plugin:window|close", { label: "gone" });
    await send("report_editor", { replies: [dialog, create, close] });
    send("plugin:window|close");
  })();
} else {
  window.__vessamondIpc = {
    emit(event, payload) {
      send("report_event", { event, payload });
      if (event !== "execution-progress") return;
      const editor = { label: "script-editor-abc", url: "index.html?surface=script-editor&session=abc", title: "脚本",
                       width: 1120, height: 760, minWidth: 760, minHeight: 520, center: true, resizable: true };
      (async () => {
        const created = await send("plugin:webview|create_webview_window", editor);
        const again = await send("plugin:webview|create_webview_window", editor);
        const remote = await send("plugin:webview|create_webview_window", { label: "r", url: "https://example.com/" });
        await send("report_create", { replies: [created, again, remote] });
      })();
    },
  };
  (async () => {
    const sync = await send("echo_sync", { text: "你好 \"quoted\"" });
    const later = await send("echo_async", { text: "later" });
    const failed = await send("fail_command");
    const unknown = await send("Echo_sync", {});
    const denied = await send("plugin:dialog|save");
    const version = await send("plugin:app|version");
    // The policy: no request to the own origin, even for a page of its own; images of the
    // own origin and data: images load.
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => {
      if (e.blockedURI.endsWith("?probe")) violations.push(e.violatedDirective);
    });
    const fetched = await fetch("index.html?probe").then(() => "fetched", () => "fetch refused");
    // WebKit sends "*.localhost" to the loopback interface: the policy names no such host.
    const ipcFetch = await fetch("http://ipc.localhost/x?probe").then(() => "fetched", () => "fetch refused");
    const image = (src) => new Promise((done) => {
      const img = new Image();
      img.onload = () => done("image loaded");
      img.onerror = () => done("image refused");
      img.src = src;
    });
    const dataImage = await image("data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    const ownImage = await image("pixel.gif");
    const assetImage = await image("http://asset.localhost/pixel.gif?probe");
    await new Promise((done) => setTimeout(done, 100));
    await send("report", {
      replies: [sync, later, failed, unknown, denied, version, fetched, ipcFetch, dataImage, ownImage, assetImage,
                violations.sort().join(",")],
    });
  })();
}
)JS";

// Runs only if the policy lets in a script whose hash it does not list.
constexpr std::string_view kUnlistedScript =
    R"JS(window.webkit.messageHandlers.vessamond.postMessage(JSON.stringify({ cmd: "csp_broken" }));)JS";

// BrotliEncoderCompress reads size as the room available and writes back the number of bytes
// produced, so out is cut down to it. The original length is not kept in the result, which is why
// the asset entries carry page.size() beside the compressed bytes.
std::string compress(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Removes a timer unless it already ran.
void drop_source(guint id) {
  // The lookup comes first because g_source_remove complains about an id that is no longer there.
  // A null context means the default one, where g_timeout_add puts its timers.
  if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
}

// Builds a source expression for a content security policy; the single quotes are part of the
// syntax. The hash must cover exactly the text between the script tags, so the same string has to
// go into the page unchanged, including the newline that opens each raw string.
std::string csp_hash(std::string_view text) {
  const auto digest = sha256(text);
  return "'sha256-" + base64_encode(std::span<const std::uint8_t>(digest)) + "'";
}

// What the page and the shell callbacks reported during a run. Handlers and timers keep its
// address, so a test declares it before the bridge and drops its own timer before it goes out of
// scope.
struct Observed {
  // Kept in the order the page lists them: first the six raw reply envelopes, then plain words for
  // the fetch and image probes, then the violated directives joined by commas.
  std::vector<std::string> replies;
  std::vector<std::string> create_replies;
  std::vector<std::string> editor_replies;
  std::vector<std::string> events;
  // Addresses the shell passed to the last callback of run_shell, in click order.
  std::vector<std::string> opened;
  // Both the number of clicks made and the index of the next entry in kLinkClicks.
  int clicks_done = 0;
  bool csp_broken = false;
  bool timed_out = false;
  // Null until the setup callback of run_shell stores it; click_next_link needs it to emit the
  // event.
  AppHandle* app = nullptr;
};

// Links of the test page, one 100 px band each, with the modifiers of the click.
struct LinkClick {
  // Must fall inside the band of the link with the same position in kLinks: 250, for example, lies
  // in the third band, which covers 200 to 299.
  int y;
  GdkModifierType modifiers;
};
// The order here is the order in which opened is expected to fill. The array size sets the number
// of clicks, so a new entry needs no other count changed.
constexpr LinkClick kLinkClicks[] = {
    {50, GdkModifierType(0)},   // target _blank, https: opens outside
    {150, GdkModifierType(0)},  // target _blank, file: left alone
    {250, GDK_CONTROL_MASK},    // mailto with Ctrl: opens outside
    {350, GDK_MOD1_MASK},       // target _blank, https, with Alt: left alone
};

// Fixed positions keep font and layout differences from moving a link away from its click. Every
// link is 300 px wide, so the constant x of 100 hits each of them.
constexpr std::string_view kLinks =
    R"(<a target="_blank" href="https://example.com/docs" style="position:fixed;left:0;top:0;width:300px;height:100px">a</a>)"
    R"(<a target="_blank" href="file:///etc/hosts" style="position:fixed;left:0;top:100px;width:300px;height:100px">b</a>)"
    R"(<a href="mailto:someone@example.com" style="position:fixed;left:0;top:200px;width:300px;height:100px">c</a>)"
    R"(<a target="_blank" href="https://example.com/alt" style="position:fixed;left:0;top:300px;width:300px;height:100px">d</a>)";

// Real pointer clicks through GDK, one per tick; then the event goes out.
gboolean click_next_link(gpointer data) {
  auto* seen = static_cast<Observed*>(data);
  // With a 150 ms timer, ticks one to four click the four links and the fifth lands here, emits
  // the event and removes the timer. The page answers that event by opening the script editor, so
  // no click can land on the second window.
  if (seen->clicks_done == static_cast<int>(std::size(kLinkClicks))) {
    seen->app->emit_all("execution-progress", R"({"execution_id":"e1","sequence":7})");
    return G_SOURCE_REMOVE;
  }
  // The list belongs to the caller but the windows in it do not, hence g_list_free without
  // releasing the elements.
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* view = nullptr;
  for (GList* it = toplevels; it != nullptr && view == nullptr; it = it->next) {
    // GTK also lists toplevels that are not on screen; only a mapped one can take a click.
    if (GTK_IS_WINDOW(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      view = gtk_bin_get_child(GTK_BIN(it->data));
    }
  }
  g_list_free(toplevels);
  // Without a view the tick is still counted below, so the run goes on and the lost click shows up
  // as a missing entry in opened.
  if (view != nullptr) {
    const LinkClick& click = kLinkClicks[seen->clicks_done];
    GdkWindow* window = gtk_widget_get_window(view);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    // The motion event puts the pointer over the link before the press, and press plus release at
    // the same point make up one click.
    for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      if (type == GDK_MOTION_NOTIFY) {
        // gdk_event_free releases the event's window, so the event needs a reference of its own;
        // without it each click would take one away from the view's window.
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.x = 100;
        event->motion.y = click.y;
        event->motion.state = click.modifiers;
        event->motion.time = GDK_CURRENT_TIME;
      } else {
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.x = 100;
        event->button.y = click.y;
        event->button.button = 1;
        // The state describes what was held just before the event. For the Ctrl click the press
        // therefore carries only Ctrl, and the release carries Ctrl and button 1.
        event->button.state = click.modifiers | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
        event->button.time = GDK_CURRENT_TIME;
      }
      // An event made by hand names no device, and GTK expects one on pointer events.
      gdk_event_set_device(event, pointer);
      // Delivers the event straight to the widget, so neither the real pointer position nor window
      // focus matters.
      gtk_widget_event(view, event);
      gdk_event_free(event);
    }
  }
  ++seen->clicks_done;
  return G_SOURCE_CONTINUE;
}

// Builds the commands shared by the first test and the flood test. Several handlers hold a
// reference to seen or a pointer into it, so it must outlive the table and the bridge that takes
// it.
CommandTable test_commands(Observed& seen) {
  CommandTable table;
  table.add_sync("echo_sync", [](const CommandArgs& args) -> InvokeOutcome {
    auto text = args.required<std::string>("text");
    if (!text) return std::unexpected(InvokeFailure(text.error()));
    return answer_json(*text);
  });
  // The arguments are taken by value because the coroutine suspends before reading them; its frame
  // then owns them, whereas a reference could outlive what it points to.
  table.add_async("echo_async", [](CommandArgs args) -> boost::asio::awaitable<InvokeOutcome> {
    // The 50 ms wait makes sure the answer comes after the call has been handed over, so a reply
    // has to find its way back to the right promise.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
    auto text = args.required<std::string>("text");
    if (!text) co_return std::unexpected(InvokeFailure(text.error()));
    co_return answer_json("async " + *text);
  });
  // Fails with a structured error, which reaches the page as an object with code, message and
  // retryable. The other failures in the expected lists carry a plain string.
  table.add_sync("fail_command", [](const CommandArgs&) -> InvokeOutcome {
    return std::unexpected(InvokeFailure(command_error_new("not_found", "核例不存在", false)));
  });
  table.add_sync("csp_broken", [&seen](const CommandArgs&) -> InvokeOutcome {
    seen.csp_broken = true;
    return answer_null();
  });
  table.add_sync("report", [&seen](const CommandArgs& args) -> InvokeOutcome {
    auto replies = args.required<std::vector<std::string>>("replies");
    if (!replies) return std::unexpected(InvokeFailure(replies.error()));
    seen.replies = std::move(*replies);
    // The clicks start only now, when the page's own probes are finished, so neither can disturb
    // the other.
    g_timeout_add(150, &click_next_link, &seen);
    return answer_null();
  });
  // Two commands with the same body that differ only in the list they fill. The lambda copies the
  // pointer, not the loop variable, so it stays valid after the loop ends.
  for (const auto& [name, target] :
       {std::pair{"report_create", &seen.create_replies}, std::pair{"report_editor", &seen.editor_replies}}) {
    table.add_sync(name, [target](const CommandArgs& args) -> InvokeOutcome {
      auto replies = args.required<std::vector<std::string>>("replies");
      if (!replies) return std::unexpected(InvokeFailure(replies.error()));
      *target = std::move(*replies);
      return answer_null();
    });
  }
  table.add_sync("report_event", [&seen](const CommandArgs& args) -> InvokeOutcome {
    auto event = args.required<json::Value>("event");
    auto payload = args.required<json::Value>("payload");
    if (!event || !payload) return std::unexpected(InvokeFailure(std::string("bad event report")));
    // Dumping both values keeps the JSON quotes, so an entry reads "execution-progress"
    // {"execution_id":"e1","sequence":7}.
    seen.events.push_back(event->dump() + " " + payload->dump());
    // The normal end of the first test. The editor page closes its window only after its own
    // report has been answered, so editor_replies is filled by the time this event arrives.
    if (event->is_string() && event->as_string() == kWindowDestroyedEvent) gtk_main_quit();
    return answer_null();
  });
  return table;
}

// The web view keeps its data in a folder of the test, not in the tester's home.
class WebDataInTempFolder {
 public:
  // Saves each variable before overwriting it. An empty optional records that the variable was not
  // set at all, which differs from being set to an empty string. The object must exist before the
  // shell creates a web view.
  WebDataInTempFolder() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
  }
  // Puts the environment back as it was, unsetting what was unset before. This body runs before
  // the members are destroyed, so the variables stop pointing into dir_ before dir_ goes.
  ~WebDataInTempFolder() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  test_support::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The stages hang on one another: report starts the clicks, the last click is followed by the
// event, the event makes the page open the editor, and the editor's closing ends the loop. A stage
// that fails to come leaves the run to the time limit.
TEST(DesktopWebView, PageCallsCommandsAndReceivesEvents) {
  WebDataInTempFolder web_data;
  const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><script>" + std::string(kPageScript) +
                           "</script><script>" + std::string(kUnlistedScript) + "</script></head><body>" +
                           std::string(kLinks) + "</body></html>";
  const std::string compressed = compress(page);
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length. The bytes contain zeros, and a conversion from a plain
  // char pointer would stop at the first one, after 7 bytes.
  constexpr std::string_view kPixel =
      "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00"
      "\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b"sv;
  const std::string pixel = compress(kPixel);
  // Each entry gives path, media type, compressed bytes and the length before compression. The
  // table is built from these locals, so they stay in scope until run_shell has returned.
  const EmbeddedAsset assets[] = {{"/index.html", "text/html", compressed, page.size()},
                                  {"/pixel.gif", "image/gif", pixel, kPixel.size()}};
  const std::string hash = csp_hash(kPageScript);
  // Only kPageScript is listed. kUnlistedScript is in the same page but left out here, so the
  // policy has to stop it, and csp_broken shows if it did not.
  const std::string_view page_scripts[] = {hash};
  const EmbeddedPageHashes pages[] = {{"/index.html", page_scripts, {}}};
  const EmbeddedAssetTable table{assets, {}, {}, pages};

  const AppContext context = create_app_context(AssetStore(table));
  Observed seen;
  IpcBridge bridge(context, test_commands(seen), 2);
  // Ends the loop after 30 seconds if the chain of reports breaks somewhere; otherwise run_shell
  // would never return.
  const guint give_up = g_timeout_add_seconds(
      30,
      [](gpointer data) -> gboolean {
        static_cast<Observed*>(data)->timed_out = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &seen);

  auto ran = run_shell(
      context,
      [&seen, &bridge](AppHandle& app) -> std::expected<void, std::string> {
        // Stored during setup, well before the first click timer is started by the page's report.
        seen.app = &app;
        bridge.attach(app);
        return {};
      },
      [&bridge](IpcMessage message, std::unique_ptr<IpcResponder> responder) {
        // The responder moves into the bridge with the message, since an asynchronous command
        // answers after this callback has returned.
        bridge.handle(std::move(message), std::move(responder));
      },
      [&seen](const std::string& uri) { seen.opened.push_back(uri); });
  // On a normal end the 30 second timer is still pending with a pointer to seen. Left alone, it
  // could fire in a later test's loop on the same main context.
  drop_source(give_up);
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_FALSE(seen.timed_out) << "the page never reported";

  // Same order as the replies array in the page script. Echo_sync with a capital shows that
  // command names match by exact case. The last line holds the three refused probes, two fetches
  // and one image, sorted by the page because the events have no fixed order.
  const std::vector<std::string> expected = {
      R"({"ok":true,"value":"你好 \"quoted\""})",
      R"({"ok":true,"value":"async later"})",
      R"({"ok":false,"error":{"code":"not_found","message":"核例不存在","retryable":false}})",
      R"({"ok":false,"error":"Command Echo_sync not found"})",
      R"({"ok":false,"error":"plugin:dialog|save not allowed on window \"main\""})",
      R"({"ok":true,"value":"2026.814.164800"})",
      "fetch refused",
      "fetch refused",
      "image loaded",
      "image loaded",
      "image refused",
      "connect-src,connect-src,img-src",
  };
  EXPECT_EQ(seen.replies, expected);
  // Each event appears once: the editor page sets no __vessamondIpc, so only the main page reports
  // what it hears.
  EXPECT_EQ(seen.events, (std::vector<std::string>{R"("execution-progress" {"execution_id":"e1","sequence":7})",
                                                   R"("window-destroyed" {"label":"script-editor-abc"})"}));
  // One reply per attempt: a new label succeeds, the same label again is refused, and so is an
  // address outside the application.
  EXPECT_EQ(seen.create_replies,
            (std::vector<std::string>{
                R"({"ok":true,"value":null})",
                R"({"ok":false,"error":"a window with the label `script-editor-abc` already exists"})",
                R"({"ok":false,"error":"a window can only show a page of the application: https://example.com/"})",
            }));
  // The script editor may close windows (here one that is not there) but not open dialogs or windows.
  EXPECT_EQ(
      seen.editor_replies,
      (std::vector<std::string>{
          R"({"ok":false,"error":"plugin:dialog|open not allowed on window \"script-editor-abc\""})",
          R"({"ok":false,"error":"plugin:webview|create_webview_window not allowed on window \"script-editor-abc\""})",
          R"({"ok":false,"error":"window not found: gone"})",
      }));
  EXPECT_FALSE(seen.csp_broken) << "a script outside the policy ran";
  // Four links were clicked and two may appear; the file link and the Alt click must leave no
  // entry.
  EXPECT_EQ(seen.opened, (std::vector<std::string>{"https://example.com/docs", "mailto:someone@example.com"}));
}

// The web view of the first window on screen, or null.
WebKitWebView* shown_web_view() {
  // The pointer returned is borrowed from its window, so callers look it up again at each use
  // instead of keeping it.
  WebKitWebView* view = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr && view == nullptr; it = it->next) {
    if (!GTK_IS_WINDOW(it->data) || !gtk_widget_get_mapped(GTK_WIDGET(it->data))) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(toplevels);
  return view;
}

// An HTTP server on 127.0.0.1 that answers every request with the hostile page and records
// the paths it was asked for.
class HostileServer {
 public:
  // The address is zeroed, so the port is 0 and the system picks a free one; getsockname then
  // tells which. The thread starts last, once the listener and the port are in place.
  HostileServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t size = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // An idle server thread notices stop_ within its 100 ms poll. Joining before closing keeps the
  // thread from polling a descriptor that is already closed.
  ~HostileServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, since the server thread may add a path at the same moment.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  // Handles one connection at a time until stop_ is set. The short poll on the listener is what
  // lets the loop look at stop_ when nobody connects.
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      // Reads up to the blank line that ends the headers; only the request line is used. A client
      // that stays silent for 2 seconds, closes or fails ends the reading, and what has arrived is
      // still examined.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // The path stands between the first two spaces. In "GET /by-script HTTP/1.1" they are at 3
      // and 14, so substr(4, 10) gives "/by-script". With no space at all, first + 1 wraps to 0,
      // the second search fails too, and nothing is recorded.
      const auto first = request.find(' ');
      const auto second = request.find(' ', first + 1);
      if (first != std::string::npos && second != std::string::npos) {
        std::lock_guard lock(mutex_);
        paths_.push_back(request.substr(first + 1, second - first - 1));
      }
      // Were it ever shown, it would tell the server about every event it receives.
      const std::string page =
          "<!doctype html><script>fetch('/hostile-loaded');"
          "window.__vessamondIpc={emit(e){fetch('/saw-'+e)}};</script>";
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
          "\r\nConnection: close\r\n\r\n" + page;
      (void)!::write(client, answer.data(), answer.size());
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the test's thread sets it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards paths_; mutable so that the const paths() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// State of the second test, shared by its command handlers and timers through a plain pointer. The
// timers listed in sources are dropped before it goes out of scope.
struct HostileRun {
  AppHandle* app = nullptr;
  std::string server;
  std::vector<std::string> events;
  std::string uri_after;
  bool tried = false;
  bool emitted = false;
  bool timed_out = false;
  std::vector<guint> sources;  // timers that may outlive the loop
};

// The event goes out once: after the page's attempts, or after a while whatever the window shows.
gboolean emit_once(gpointer data) {
  auto* run = static_cast<HostileRun*>(data);
  // Two timers lead here, one set by report_tried and one from the start of the test. The flag
  // lets the first of them emit and turns the other into a no-op, so a second event in the results
  // can only come from elsewhere.
  if (!run->emitted && run->app != nullptr) {
    run->emitted = true;
    run->app->emit_all("execution-progress", "{}");
  }
  return G_SOURCE_REMOVE;
}

// The main window's own page tries every way it has to go elsewhere: a script, a form, a
// plain link, a file address. Then the test loads a file into the view as a drop would.
constexpr std::string_view kHostilePageScript = R"JS(
const handler = window.webkit.messageHandlers.vessamond;
const send = (cmd, args) => handler.postMessage(JSON.stringify({ cmd, args }));
window.__vessamondIpc = { emit(event) { send("report_event", { event }); } };
const server = new URLSearchParams(location.search).get("server");
// One attempt per tick of a timer made before the first of them.
const attempts = [
  () => { location.href = server + "/by-script"; },
  () => {
    const form = document.createElement("form");
    form.method = "get";
    form.action = server + "/by-form";
    document.body.appendChild(form);
    form.submit();
  },
  () => {
    const link = document.createElement("a");
    link.href = server + "/by-link";
    document.body.appendChild(link);
    link.click();
  },
  () => { location.replace("file:///etc/hosts"); },
  () => { window.open(server + "/by-open", "_self"); },
  () => { send("report_tried", {}); },
];
let next = 0;
const timer = setInterval(() => {
  attempts[next++]();
  if (next === attempts.length) clearInterval(timer);
}, 400);
)JS";

// The page tries five ways out at 400 ms steps and reports after the sixth, about 2.4 seconds in.
// The simulated drop follows 100 ms later, the event 1.5 seconds after the report, and the loop
// ends some 1.5 seconds after that.
TEST(DesktopWebView, NoPageButTheApplicationsOwnIsShownOrHearsEvents) {
  WebDataInTempFolder web_data;
  HostileServer server;
  const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><script>" +
                           std::string(kHostilePageScript) + "</script></head><body></body></html>";
  const std::string compressed = compress(page);
  const EmbeddedAsset assets[] = {{"/index.html", "text/html", compressed, page.size()}};
  const std::string hash = csp_hash(kHostilePageScript);
  const std::string_view page_scripts[] = {hash};
  const EmbeddedPageHashes pages[] = {{"/index.html", page_scripts, {}}};
  const EmbeddedAssetTable table{assets, {}, {}, pages};
  AppContext context = create_app_context(AssetStore(table));
  // The port is known only at run time, so the server's address travels in the query, where the
  // page script reads it. The context is not const here because of this change to its first
  // window.
  context.config.windows.front().url = "index.html?server=" + server.origin();

  HostileRun run;
  run.server = server.origin();
  CommandTable commands;
  commands.add_sync("report_event", [&run](const CommandArgs& args) -> InvokeOutcome {
    auto event = args.required<std::string>("event");
    // Every event heard is kept, so a duplicate delivery would show in the comparison at the end.
    if (event) run.events.push_back(*event);
    return answer_null();
  });
  commands.add_sync("report_tried", [&run](const CommandArgs&) -> InvokeOutcome {
    // Set by the last entry of the page's attempts. Reaching it means the page's script and its
    // timer survived the five attempts before it.
    run.tried = true;
    // What a dropped file would do to a view that opens it.
    run.sources.push_back(g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<HostileRun*>(data);
          // The view is looked up when the timer fires, and nothing is loaded if no window is
          // shown. If the load went through, /by-drop would appear among the server's paths.
          if (WebKitWebView* view = shown_web_view()) webkit_web_view_load_uri(view, (r->server + "/by-drop").c_str());
          return G_SOURCE_REMOVE;
        },
        &run));
    // Comes 1.4 seconds after the simulated drop, which gives a page that took over the view time
    // to load and listen.
    run.sources.push_back(g_timeout_add(1500, &emit_once, &run));
    return answer_null();
  });
  IpcBridge bridge(context, std::move(commands), 2);
  // The fallback for a page that was replaced and never reported. The event still goes out after 8
  // seconds, so a hostile page on show would give itself away by asking for
  // /saw-execution-progress.
  run.sources.push_back(g_timeout_add_seconds(8, &emit_once, &run));
  // Ends the run some time after the event: the window's page by then is whatever it became.
  run.sources.push_back(g_timeout_add_seconds(
      40,
      [](gpointer data) -> gboolean {
        static_cast<HostileRun*>(data)->timed_out = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &run));
  run.sources.push_back(g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<HostileRun*>(data);
        // Both flags are needed. If the page never reports its attempts, this timer keeps ticking
        // and the 40 second limit ends the run.
        if (!r->emitted || !r->tried) return G_SOURCE_CONTINUE;
        // The event went out; a page that could hear it has had time to answer.
        r->sources.push_back(g_timeout_add(
            1500,
            [](gpointer inner) -> gboolean {
              auto* rr = static_cast<HostileRun*>(inner);
              if (WebKitWebView* view = shown_web_view()) {
                const char* uri = webkit_web_view_get_uri(view);
                // The address belongs to the view and may be null, so it is copied here before the
                // loop ends. With no view shown uri_after stays empty, and the check on its prefix
                // fails.
                rr->uri_after = uri != nullptr ? uri : "";
              }
              gtk_main_quit();
              return G_SOURCE_REMOVE;
            },
            r));
        return G_SOURCE_REMOVE;
      },
      &run));

  auto ran = run_shell(
      context,
      [&run, &bridge](AppHandle& app) -> std::expected<void, std::string> {
        run.app = &app;
        bridge.attach(app);
        return {};
      },
      [&bridge](IpcMessage message, std::unique_ptr<IpcResponder> responder) {
        bridge.handle(std::move(message), std::move(responder));
      },
      [](const std::string&) {});
  // Timers that already ran are no longer found and are skipped. The 40 second one is still
  // pending on a normal end and points to run.
  for (const guint id : run.sources) drop_source(id);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(run.tried);
  // An empty list covers every attempt at once, the drop included, as well as the requests the
  // hostile page would make by itself.
  EXPECT_EQ(server.paths(), std::vector<std::string>{}) << "the window loaded an outside page";
  // Exactly one entry shows that the application's page was still listening after all the attempts
  // and heard the event once.
  EXPECT_EQ(run.events, std::vector<std::string>{"execution-progress"});
  // Only the start is compared, because the query with the server's address follows it.
  EXPECT_TRUE(run.uri_after.starts_with("vessamond://localhost/index.html")) << run.uri_after;
}

// 10,000 calls at once, half answered on the window's thread and half on the runtime, then
// one message over the bound.
constexpr std::string_view kFloodPageScript = R"JS(
const handler = window.webkit.messageHandlers.vessamond;
const send = (cmd, args) => handler.postMessage(JSON.stringify({ cmd, args }));
(async () => {
  const calls = [];
  for (let i = 0; i < 10000; ++i) calls.push(send(i % 2 ? "echo_sync" : "echo_async", { text: String(i) }));
  const replies = await Promise.all(calls);
  let right = 0;
  replies.forEach((reply, i) => {
    if (reply === JSON.stringify({ ok: true, value: (i % 2 ? "" : "async ") + String(i) })) ++right;
  });
  const huge = await handler.postMessage("x".repeat(MAX_BYTES + 1));
  await send("report_flood", { answered: replies.length, right, huge });
})();
)JS";

// The page compares each reply with the text of its own call: call 3 must give "3" and call 4 must
// give "async 4". Promise.all keeps the order of the calls, so two swapped replies would lower the
// count in right even though answered stayed at 10000.
TEST(DesktopWebView, FloodOfCallsIsAnsweredAndAnOversizedMessageRefused) {
  WebDataInTempFolder web_data;
  std::string script(kFloodPageScript);
  // The 9 is the length of the placeholder MAX_BYTES. The replacement has to come before the page
  // is built and hashed, because the hash must match the final text. The page then sends one
  // character more than the bound, each of them a single byte.
  script.replace(script.find("MAX_BYTES"), 9, std::to_string(kMaxIpcMessageBytes));
  const std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><script>" + script + "</script></head><body></body></html>";
  const std::string compressed = compress(page);
  const EmbeddedAsset assets[] = {{"/index.html", "text/html", compressed, page.size()}};
  const std::string hash = csp_hash(script);
  const std::string_view page_scripts[] = {hash};
  const EmbeddedPageHashes pages[] = {{"/index.html", page_scripts, {}}};
  const EmbeddedAssetTable table{assets, {}, {}, pages};
  const AppContext context = create_app_context(AssetStore(table));

  Observed seen;
  // Reuses the echo commands and adds the report below; of seen, this test itself reads only
  // timed_out.
  CommandTable commands = test_commands(seen);
  // Stays empty until the page reports, so it must be checked before it is read.
  std::optional<json::Value> flood;
  commands.add_sync("report_flood", [&flood](const CommandArgs& args) -> InvokeOutcome {
    // The two counts arrive as JSON numbers and are kept as values, while huge is the reply
    // envelope as text.
    auto answered = args.required<json::Value>("answered");
    auto right = args.required<json::Value>("right");
    auto huge = args.required<std::string>("huge");
    if (!answered || !right || !huge) return std::unexpected(InvokeFailure(std::string("bad flood report")));
    flood = json::Value(json::Value::Object{{"answered", *answered}, {"right", *right}, {"huge", *huge}});
    // The page reports last of all, after the reply to the oversized message, so the loop can end
    // here.
    gtk_main_quit();
    return answer_null();
  });
  IpcBridge bridge(context, std::move(commands), 2);
  const guint give_up = g_timeout_add_seconds(
      90,
      [](gpointer data) -> gboolean {
        static_cast<Observed*>(data)->timed_out = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &seen);
  auto ran = run_shell(
      context,
      [&bridge](AppHandle& app) -> std::expected<void, std::string> {
        bridge.attach(app);
        return {};
      },
      [&bridge](IpcMessage message, std::unique_ptr<IpcResponder> responder) {
        bridge.handle(std::move(message), std::move(responder));
      },
      [](const std::string&) {});
  // Still pending after a normal end and pointing to seen, which is about to go out of scope.
  drop_source(give_up);
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_FALSE(seen.timed_out) << "the page never reported";
  ASSERT_TRUE(flood);
  EXPECT_EQ(flood->find("answered")->dump(), "10000");
  EXPECT_EQ(flood->find("right")->dump(), "10000");
  // The refusal arrives as an ordinary reply with an error envelope: the page awaits it without a
  // catch, so a rejected promise would have kept the report from being sent.
  EXPECT_EQ(flood->find("huge")->as_string(), ipc_envelope_error(json_quote(kIpcMessageTooLarge)));
}

}  // namespace
}  // namespace vessamond::desktop
