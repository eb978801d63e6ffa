// GTK 3 + WebKitGTK 4.1 shell: windows, the application scheme, IPC and events.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vessamond/desktop/shell/app_paths.hpp"
#include "vessamond/desktop/shell/shell.hpp"

namespace vessamond::desktop {

namespace {

constexpr const char* kMessageHandlerName = "vessamond";
constexpr std::string_view kEventReceiver = "__vessamondIpc";

// The life of one event loop. Work marshalled to the loop runs only while it runs: once it has
// ended, threads of the runtime may still answer calls and send events, and their callbacks
// are dropped instead of running WebKit off the main thread.
struct LoopLife {
  std::atomic<bool> running{false};
};

std::mutex g_loop_mutex;
std::shared_ptr<LoopLife> g_loop;  // guarded by g_loop_mutex

std::shared_ptr<LoopLife> current_loop() {
  std::lock_guard lock(g_loop_mutex);
  return g_loop;
}

// Runs `fn` on the default main context (at once when already on it), or not at all once the
// loop has ended.
template <class Fn>
void on_main_loop(Fn fn) {
  // The flag is tested twice: here, so that nothing is queued for a loop that has ended, and again
  // in the job, since the loop may end between the queuing and the run. The job shares ownership
  // of its LoopLife, and the destroy notify deletes the job whether or not `fn` ran.
  auto life = current_loop();
  if (!life || !life->running.load()) return;
  struct Job {
    std::shared_ptr<LoopLife> life;
    Fn fn;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (job->life->running.load()) job->fn();
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(life), std::move(fn)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

bool is_application_uri(std::string_view uri) {
  // The slash after the origin makes the match end at the host: an address whose host only begins
  // with the same letters does not pass.
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri.starts_with(origin);
}

class WebViewShell;

// Entries stay in windows_ after their window is gone, with window and view set to null, so the
// raw pointers handed to signal handlers remain valid. Code that walks the list must skip the null
// ones.
struct ShellWindow {
  WebViewShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

// Answers one script message; the reply is only touched on the main loop.
class ScriptReplyResponder final : public IpcResponder {
 public:
  // WebKit lends both objects for the length of the signal handler only, while an answer may come
  // much later, so each gets a reference of its own here, given back in release().
  ScriptReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ScriptReplyResponder() override {
    // exchange returns the old value, so the first of resolve, reject and the destructor sends,
    // and the others find true and do nothing. One call gets one answer, even if resolve and
    // reject come from two threads.
    if (!answered_.exchange(true)) {
      // Never left pending: a call without answer is rejected.
      send(ipc_envelope_error(json_quote("IPC call was dropped without an answer")));
    }
    release();
  }

  void resolve(std::string json_text) override {
    if (!answered_.exchange(true)) send(ipc_envelope_ok(std::move(json_text)));
  }
  void reject(std::string json_text) override {
    if (!answered_.exchange(true)) send(ipc_envelope_error(std::move(json_text)));
  }

 private:
  void send(std::string envelope) {
    // The job takes references of its own, as the responder may be destroyed before the main loop
    // gets to it. The page receives the envelope as a JavaScript string of JSON text, not as an
    // object, so it has to parse it.
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    on_main_loop([reply, context, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void release() {
    // Copied out of the members because the job can run after the destructor has finished. The
    // references are dropped on the main loop, as the last one may free WebKit objects.
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    on_main_loop([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

class WebViewShell final : public AppHandle {
 public:
  WebViewShell(const AppContext& context, IpcMessageHandler handler, ExternalOpener opener)
      : context_(context), handler_(std::move(handler)), opener_(std::move(opener)) {}

  ~WebViewShell() override { shut_down(); }

  // After the loop: the windows go and every later call of the handle does nothing.
  void shut_down() {
    ended_.store(true);
    for (auto& w : windows_) {
      if (w->window != nullptr) {
        // on_destroy must be off before the window is destroyed: it would call gtk_main_quit with
        // no loop left to quit. Its work of clearing the two pointers is therefore done here by
        // hand, which also makes a second shut_down() pass over the window.
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        gtk_widget_destroy(w->window);
        w->window = nullptr;
        w->view = nullptr;
      }
    }
  }

  std::expected<void, std::string> start() {
    // Local storage and caches of the pages stay in the application's own folders.
    auto folders = resolve_web_data_folders(context_.config.identity.identifier);
    if (!folders) return std::unexpected(std::move(folders.error()));
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folders->data.c_str(), "base-cache-directory", folders->cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The scheme handler and the two scheme rules belong to this web context, so they are in place
    // before the first view is created in it and starts to load.
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), &WebViewShell::on_scheme,
                                           this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    const std::string scheme(kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    for (const auto& config : context_.config.windows) {
      if (auto created = add_window(config); !created) return created;
    }
    return {};
  }

  void emit_all(std::string_view event, std::string payload_json) override {
    if (ended_.load()) return;
    // The payload is pasted in as it is and must be valid JSON; only the event name is quoted
    // here. An event `saved` with payload {"n":1} gives
    // window.__vessamondIpc&&window.__vessamondIpc.emit("saved",{"n":1}); where the && lets a page
    // without the receiver pass over the event, which is not kept for later.
    std::string script = "window." + std::string(kEventReceiver) + "&&window." + std::string(kEventReceiver) +
                         ".emit(" + json_quote(event) + "," + payload_json + ");";
    on_main_loop([this, script = std::move(script)] {
      for (const auto& w : windows_) {
        // Only the application's own pages learn what the back end does.
        if (w->view == nullptr || !is_application_page(w->view)) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

  // Works on windows_ and GTK in place, with no hop to the main loop as in emit_all, so it has to
  // be called on the main thread. find_window sees open windows only, which lets the label of a
  // closed one be used again.
  std::expected<void, std::string> create_window(const WindowConfig& config) override {
    if (ended_.load()) return std::unexpected(std::string("the application is closing"));
    if (find_window(config.label) != nullptr) {
      return std::unexpected("a window with the label `" + config.label + "` already exists");
    }
    return add_window(config);
  }

  // Returns true once the destruction is queued; until the idle callback runs, find_window still
  // finds the window. The extra reference keeps the widget valid should the user close it before
  // then.
  bool close_window(std::string_view label) override {
    ShellWindow* w = find_window(label);
    if (w == nullptr) return false;
    // Destroyed from the loop, not from inside a handler of its own web view.
    GtkWidget* window = GTK_WIDGET(g_object_ref(w->window));
    g_idle_add(
        [](gpointer data) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(data));
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        window);
    return true;
  }

  bool focus_window(std::string_view label) override {
    ShellWindow* w = find_window(label);
    if (w == nullptr) return false;
    gtk_window_present(GTK_WINDOW(w->window));
    return true;
  }

  void open_dialog(std::string_view parent_label, OpenDialogOptions options, PathsChosen done) override {
    if (ended_.load()) return done(std::nullopt);
    ShellWindow* parent = find_window(parent_label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), parent != nullptr ? GTK_WINDOW(parent->window) : nullptr,
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple ? TRUE : FALSE);
    // The callback lives on the heap since the dialog outlasts this call: gtk_native_dialog_show
    // returns at once. The response handler drops the dialog's reference, and when the dialog
    // goes, its signal closure goes too and deletes the callback.
    auto* callback = new PathsChosen(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
          auto* chosen = static_cast<PathsChosen*>(data);
          std::optional<std::vector<std::string>> paths;
          // Only an accepted dialog yields a list; cancelling or closing it leaves paths as
          // nullopt, so the caller can tell that nothing was chosen.
          if (response == GTK_RESPONSE_ACCEPT) {
            paths.emplace();
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
            for (GSList* it = names; it != nullptr; it = it->next) {
              paths->emplace_back(static_cast<const char*>(it->data));
            }
            g_slist_free_full(names, g_free);
          }
          (*chosen)(std::move(paths));
          g_object_unref(self);
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<PathsChosen*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  bool has_windows() const {
    return std::ranges::any_of(windows_, [](const auto& w) { return w->window != nullptr; });
  }

 private:
  ShellWindow* find_window(std::string_view label) const {
    for (const auto& w : windows_) {
      if (w->window != nullptr && w->label == label) return w.get();
    }
    return nullptr;
  }

  std::expected<void, std::string> add_window(const WindowConfig& config) {
    auto w = std::make_unique<ShellWindow>();
    w->shell = this;
    w->label = config.label;

    w->content = webkit_user_content_manager_new();
    // The signal's detail is the handler's name, so only messages posted to that name arrive here.
    // It is connected before the registration, so no message can come in unheard.
    g_signal_connect(w->content, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                     G_CALLBACK(&WebViewShell::on_script_message), w.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kMessageHandlerName,
                                                                                nullptr)) {
      return std::unexpected("cannot register the IPC message handler");
    }

    // Both properties can be set only while the view is being constructed, hence g_object_new. The
    // view then holds its own reference to the content manager, and the one from
    // webkit_user_content_manager_new is given up.
    w->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", w->content, nullptr));
    g_object_unref(w->content);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&WebViewShell::on_decide_policy), this);
#ifndef NDEBUG
    // Developer tools: the shell's default, on in debug builds only.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w->view), TRUE);
#endif
    if (config.drag_drop) {
      g_signal_connect(w->view, "drag-motion", G_CALLBACK(&WebViewShell::on_drag_motion), nullptr);
      g_signal_connect(w->view, "drag-drop", G_CALLBACK(&WebViewShell::on_drag_drop), nullptr);
    }

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(w->window), config.resizable ? TRUE : FALSE);
    if (config.min_width > 0 || config.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = config.min_width;
      hints.min_height = config.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));
    gtk_window_set_decorated(GTK_WINDOW(w->window), config.decorations ? TRUE : FALSE);
    set_icon(GTK_WINDOW(w->window));
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(&WebViewShell::on_destroy), w.get());

    // config.url should come without a leading slash, as one is added here: `index.html` loads the
    // origin plus `/index.html`, and an empty url loads the root `/`.
    const std::string uri = std::string(kAppOrigin) + "/" + config.url;
    webkit_web_view_load_uri(w->view, uri.c_str());
    if (config.visible) gtk_widget_show_all(w->window);
    if (config.focus) gtk_window_present(GTK_WINDOW(w->window));
    // Listed last, so a window that failed above leaves no entry. Growth of the vector moves the
    // unique_ptr, not the ShellWindow, which keeps the w.get() held by the signal handlers valid.
    windows_.push_back(std::move(w));
    return {};
  }

  // The window icon is the favicon of the front-end build.
  void set_icon(GtkWindow* window) const {
    // The first key that fits ends the search, for example `/assets/32x32-1a2b.png`; the part
    // between size and ending may be anything. Missing or undecodable bytes leave the window
    // without this icon and are not an error.
    for (const auto& asset : context_.assets.table().assets) {
      if (!asset.key.starts_with("/assets/32x32") || !asset.key.ends_with(".png")) continue;
      const auto bytes = context_.assets.get(asset.key);
      if (!bytes) return;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
      } else {
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
      return;
    }
  }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebViewShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response =
        serve_asset(self->context_.assets, path != nullptr ? path : "/", self->context_.config.content_security_policy);
    if (!response) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The body is moved to the heap and lent to the GBytes, whose free function deletes it once
    // the last reader is done; a large asset is thus streamed without another copy. data() is
    // taken after the move, as the move may change the address.
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, 200, "OK");
    webkit_uri_scheme_response_set_content_type(answer, response->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->mime.c_str());
    if (response->content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    // Made before the checks, so that each way out gives an answer: if the handler drops it
    // unused, its destructor rejects the call. TRUE on each path tells WebKit that the reply is
    // taken care of, even when it comes later.
    auto responder = std::make_unique<ScriptReplyResponder>(reply, jsc_value_get_context(value));
    if (!is_application_page(w->view)) {
      responder->reject(json_quote("IPC is only available to the application's own pages"));
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      responder->reject(json_quote("IPC message must be a JSON text"));
      return TRUE;
    }
    // UTF-16 units never outnumber UTF-8 bytes: a string over the bound is refused uncopied.
    if (JSCValue* length = jsc_value_object_get_property(value, "length")) {
      // A character such as 好 is one unit but three bytes, and an emoji of two units is four
      // bytes, so more units than the bound means more bytes as well.
      const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
      g_object_unref(length);
      if (units > static_cast<double>(kMaxIpcMessageBytes)) {
        responder->reject(json_quote(kIpcMessageTooLarge));
        return TRUE;
      }
    }
    char* text = jsc_value_to_string(value);
    IpcMessage message{w->label, text != nullptr ? text : ""};
    g_free(text);
    w->shell->handler_(std::move(message), std::move(responder));
    return TRUE;
  }

  static bool is_application_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && is_application_uri(uri);
  }

  // Lists what may leave the application: an address with another scheme, such as file:, is not
  // handed to the system by on_decide_policy.
  static bool opens_outside(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
           uri.starts_with("tel:");
  }

  // A window shows the application's pages and nothing else: a link, a script, a form or a
  // dropped file cannot take it to another address. Links meant for a new window (target
  // "_blank", or Ctrl/Shift held) with a web, mail or telephone address open in the system's
  // default program instead.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const guint button = webkit_navigation_action_get_mouse_button(action);
    // Ctrl or Shift turns an ordinary navigation into a request for a new window. Button 0 means
    // no mouse button, as with the keyboard, and 1 the left one. So a Ctrl+left click on an https
    // link goes to opener_, while a Ctrl+middle click, button 2, is ignored.
    const bool new_window =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    const bool plain_click = button <= 1 && (modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) == 0;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (new_window) {
      if (uri != nullptr && plain_click && opens_outside(uri)) static_cast<WebViewShell*>(data)->opener_(uri);
      // The application opens no window of its own for a page's link.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE lets WebKit go on and load the application's own page. An outside address meant for
    // this same window ends below instead: it is ignored, and no other program opens.
    if (uri != nullptr && is_application_uri(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Files dragged in from outside are the shell's: the page does not get them and the view
  // does not open them. Drags inside the application stay the page's.
  static bool outside_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(it->data));
      const bool uris = g_strcmp0(name, "text/uri-list") == 0;
      g_free(name);
      if (uris) return true;
    }
    return false;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!outside_file_drag(context)) return FALSE;
    // Action 0 tells the source that a drop is not accepted here, and TRUE keeps the view's own
    // handler from running and accepting it.
    gdk_drag_status(context, GdkDragAction(0), time);
    return TRUE;
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!outside_file_drag(context)) return FALSE;
    // Ends the drag as failed and with no deletion asked, so the source is not told to remove its
    // files even if it offered to move them.
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    // Cleared before has_windows() is asked, so this window no longer counts. With two open,
    // closing one keeps the loop running and the other page gets the event with the label; closing
    // the last quits the loop and sends none.
    w->window = nullptr;
    w->view = nullptr;
    if (!w->shell->has_windows()) {
      gtk_main_quit();
      return;
    }
    w->shell->emit_all(kWindowDestroyedEvent, "{\"label\":" + json_quote(w->label) + "}");
  }

  const AppContext& context_;
  IpcMessageHandler handler_;
  ExternalOpener opener_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  std::atomic<bool> ended_{false};
};

}  // namespace

void open_with_system(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "无法用系统默认程序打开链接：%s\n", error != nullptr ? error->message : uri.c_str());
    g_clear_error(&error);
  }
}

void show_startup_message(std::string_view heading, std::string_view text) {
  const std::string message(text);
  // Written first, so the text reaches the terminal even where no display can be opened and the
  // function returns early.
  std::fprintf(stderr, "%s\n", message.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return;
  const std::string title(heading);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", title.c_str());
  // Each sentence on a line of its own.
  std::string lines = message;
  // The mark takes three bytes in UTF-8. In `A。B。` it is found at 1, and as 4 is less than the
  // length 8, a line break goes in at 4. The search resumes at 5 and finds the second mark at 6;
  // its end, 9, is the new length, so no empty line is added after the last sentence.
  const std::string stop = "。";
  for (auto at = lines.find(stop); at != std::string::npos && at + stop.size() < lines.size();
       at = lines.find(stop, at + stop.size() + 1)) {
    lines.insert(at + stop.size(), "\n");
  }
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", lines.c_str());
  // Labelled here: the toolkit's own would follow the desktop's language, not the application's.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "关闭", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), "Vessamond");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool open_display() { return gtk_init_check(nullptr, nullptr) != FALSE; }

std::expected<void, ShellError> run_shell(const AppContext& context, SetupHook setup, IpcMessageHandler handler,
                                          ExternalOpener opener, LoopEnded loop_ended) {
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot open the display";
    g_clear_error(&error);
    return std::unexpected(ShellError{ShellError::Kind::Run, std::move(text)});
  }

  // The main thread holds the context from before the loop until the callbacks are off, so no
  // other thread can take it over and run a callback itself in between.
  g_main_context_acquire(nullptr);
  auto life = std::make_shared<LoopLife>();
  life->running.store(true);
  {
    std::lock_guard lock(g_loop_mutex);
    g_loop = life;
  }
  // Threads of the runtime may hold the handle past the loop, so the shell is never freed:
  // after shut_down() it only does nothing.
  auto* shell = new WebViewShell(context, std::move(handler), std::move(opener));
  std::optional<ShellError> failure;

  struct Ready {
    WebViewShell* shell;
    SetupHook* setup;
    std::optional<ShellError>* failure;
  } ready{shell, &setup, &failure};

  // Start and setup run inside the loop, so that gtk_main_quit has a loop to end. The configured
  // windows come first, then setup gets the handle.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Ready*>(data);
        if (auto started = r->shell->start(); !started) {
          *r->failure = ShellError{ShellError::Kind::Run, started.error()};
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        }
        if (auto done = (*r->setup)(*r->shell); !done) {
          *r->failure = ShellError{ShellError::Kind::Setup, done.error()};
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      &ready);
  gtk_main();

  // The flag must fall before the context is released: from then on another thread may acquire it
  // and run queued jobs itself, and the flag makes these do nothing. loop_ended is called next,
  // before shut_down() destroys the windows that are left.
  life->running.store(false);
  g_main_context_release(nullptr);
  if (loop_ended) loop_ended();
  shell->shut_down();
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace vessamond::desktop
