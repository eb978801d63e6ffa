/*
 * Serves the application's pages and its IPC bridge over HTTP on loopback, so that a browser can
 * stand in for the native window. Each connection gets its own thread, which checks the token and
 * Host, then answers by itself or posts a bridge call to the single task queue and blocks until
 * the reply slot is filled. The thread that called serve drains that queue, so bridge calls and
 * dialog callbacks start there one at a time. Host and policy have no lock: they are set before
 * the accept thread starts and only read afterwards.
 */
#include "http_mode.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "vessamond/base/random.hpp"
#include "vessamond/desktop/app/run.hpp"
#include "vessamond/desktop/shell/assets.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::desktop {
namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::string_view kTokenHeader = "X-Vessamond-Token";
constexpr auto kEventWait = std::chrono::seconds(20);
constexpr auto kDialogWait = std::chrono::seconds(30);
constexpr std::size_t kEventsKept = 20000;
// Beast's default limit for a request body is 1 MiB. In a JSON array a byte costs up to four
// characters ("255,"), so 256 MiB of body carries at least about 64 MiB of file.
constexpr std::uint64_t kBodyLimit = 256ull << 20;  // evidence files arrive as JSON byte arrays

// Two hex digits per byte, high half first: 0xA7 becomes "a7", and 32 bytes become 64 characters.
// Without random bytes the process ends here rather than run with a guessable token.
std::string random_token() {
  std::uint8_t bytes[32];
  if (!fill_random(bytes)) {
    std::fprintf(stderr, "no random source for the HTTP token\n");
    std::_Exit(kFatalExitCode);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

// Goes through every character even after a mismatch, so the time taken does not tell how much of
// a guess was right. Only a different length ends it early.
bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

// Work for the dispatch thread, which plays the window's event loop.
class TaskQueue {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }
  [[noreturn]] void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        // The task leaves the queue under the lock but runs after it is released. The mutex is not
        // recursive, so a task that posts another one would otherwise deadlock.
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// Every emitted event with its position, for the pages' long polls.
class EventLog {
 public:
  void append(std::string entry_json) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry_json));
      // first_ is the position of the oldest entry kept, so first_ + size() counts everything ever
      // appended. The 20001st append drops position 0 and makes first_ 1; later positions keep
      // their numbers.
      if (entries_.size() > kEventsKept) {
        entries_.pop_front();
        ++first_;
      }
    }
    changed_.notify_all();
  }
  // {"next":M,"events":[...]}: what came after `after`, waiting for something when nothing has.
  std::string read(std::optional<std::uint64_t> after) {
    std::unique_lock lock(mutex_);
    const auto end = [this] { return first_ + entries_.size(); };
    // Returns at once when the log is already past `after`. On a timeout the code below still
    // answers, with an empty list, and the page simply polls again.
    if (after) changed_.wait_for(lock, kEventWait, [&] { return end() > *after; });
    std::string out = "{\"next\":" + std::to_string(end()) + ",\"events\":[";
    if (after) {
      // With first_ at 5 and `after` at 2, reading starts at 5, which is index 0. Without the max,
      // i - first_ would wrap around and index far outside the deque.
      for (std::uint64_t i = std::max(*after, first_); i < end(); ++i) {
        // Entries are objects and end in '}', so a trailing '[' means that nothing has been added
        // yet.
        if (out.back() != '[') out += ',';
        out += entries_[i - first_];
      }
    }
    return out + "]}";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> entries_;
  std::uint64_t first_ = 0;
};

// Open dialogs meet the answers the test posts, in order.
class DialogDesk {
 public:
  using PathsChosen = AppHandle::PathsChosen;

  void open(OpenDialogOptions options, PathsChosen done) {
    {
      std::lock_guard lock(mutex_);
      open_.push_back({std::move(options), std::move(done)});
    }
    changed_.notify_all();
  }
  // The options of the dialog answered, or nothing when none opened in time.
  std::optional<std::pair<OpenDialogOptions, PathsChosen>> take() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kDialogWait, [this] { return !open_.empty(); })) return std::nullopt;
    // The pair is moved out so that the caller runs the callback without holding this mutex.
    auto front = std::move(open_.front());
    open_.pop_front();
    return front;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<OpenDialogOptions, PathsChosen>> open_;
};

class HttpHandle final : public AppHandle {
 public:
  HttpHandle(SystemOpener& opener, TaskQueue& tasks) : opener_(opener), tasks_(tasks) {}

  SystemOpener& opener() override { return opener_; }
  // The event name is quoted here, but the payload is spliced in as it stands, so it must already
  // be valid JSON.
  void emit_all(std::string_view event, std::string payload_json) override {
    events.append("{\"event\":" + json_quote(event) + ",\"payload\":" + payload_json + "}");
  }
  // Only records the request. windows_ is a history that close_window leaves alone, while labels_
  // holds what is open now; a label created twice is listed twice but closes once.
  std::expected<void, std::string> create_window(const WindowConfig& config) override {
    std::lock_guard lock(mutex_);
    windows_.push_back("{\"label\":" + json_quote(config.label) + ",\"url\":" + json_quote(config.url) + "}");
    labels_.insert(config.label);
    return {};
  }
  bool close_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return labels_.erase(std::string(label)) > 0;
  }
  bool focus_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return labels_.contains(std::string(label));
  }
  void open_dialog(std::string_view, OpenDialogOptions options, PathsChosen done) override {
    // The answer comes back on the event loop, as the native dialog's does.
    dialogs.open(std::move(options), [this, done = std::move(done)](std::optional<std::vector<std::string>> paths) {
      tasks_.post([done, paths = std::move(paths)] { done(paths); });
    });
  }
  std::string windows_json() {
    std::lock_guard lock(mutex_);
    std::string out = "[";
    for (const auto& window : windows_) out += (out.size() > 1 ? "," : "") + window;
    return out + "]";
  }

  EventLog events;
  DialogDesk dialogs;

 private:
  SystemOpener& opener_;
  TaskQueue& tasks_;
  std::mutex mutex_;
  std::vector<std::string> windows_;
  std::set<std::string> labels_;
};

// One invoke call's answer, waited for by its connection.
class ReplySlot {
 public:
  void set(std::string envelope) {
    {
      std::lock_guard lock(mutex_);
      // The first answer wins. SlotResponder's destructor relies on this: its error is ignored
      // once resolve or reject has filled the slot.
      if (envelope_) return;
      envelope_ = std::move(envelope);
    }
    ready_.notify_all();
  }
  // Once: the envelope is handed over, not copied.
  std::string take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return envelope_.has_value(); });
    // Moving the string out leaves the optional engaged, so a set that comes after the take is
    // still ignored.
    return std::move(*envelope_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<std::string> envelope_;
};

class SlotResponder final : public IpcResponder {
 public:
  explicit SlotResponder(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  // Covers a responder destroyed without an answer, for which the connection would otherwise wait
  // in take without end.
  ~SlotResponder() override { slot_->set(ipc_envelope_error(json_quote("the call was dropped without an answer"))); }
  void resolve(std::string json_text) override { slot_->set(ipc_envelope_ok(std::move(json_text))); }
  void reject(std::string json_text) override { slot_->set(ipc_envelope_error(std::move(json_text))); }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

// Gives nothing, with `error` filled in, only for a malformed body. A cancel is a valid answer and
// comes back as an empty list, so null and [] mean the same to the caller.
std::optional<std::vector<std::string>> dialog_answer(std::string_view body, std::string& error) {
  auto parsed = json::parse(body);
  if (!parsed) {
    error = "dialog answer: " + parsed.error().message();
    return std::nullopt;
  }
  if (parsed->is_null()) return std::vector<std::string>{};
  if (!parsed->is_array()) {
    error = "dialog answer: expected an array of paths or null";
    return std::nullopt;
  }
  std::vector<std::string> paths;
  for (const auto& item : parsed->as_array()) {
    if (!item.is_string()) {
      error = "dialog answer: every path must be a string";
      return std::nullopt;
    }
    paths.push_back(item.as_string());
  }
  return paths;
}

// Nothing and 0 differ: "/__ipc/events" asks for the current position, "?after=0" for everything
// kept. Digits are read up to the first other character, so "?after=12&x=1" gives 12.
std::optional<std::uint64_t> after_parameter(std::string_view target) {
  const auto query = target.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  const auto at = target.find("after=", query);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : target.substr(at + 6)) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

struct HttpTestMode::Impl {
  explicit Impl(SystemOpener& opener) : handle(opener, tasks) {}

  Response answer(const Request& request, const AppContext& context, IpcBridge& bridge) {
    Response response{http::status::ok, request.version()};
    response.set(http::field::cache_control, "no-store");
    const auto reply = [&](http::status status, std::string_view type, std::string body) {
      response.result(status);
      response.set(http::field::content_type, type);
      response.body() = std::move(body);
      // Moved out: a plain return would copy the captured response, body and all.
      return std::move(response);
    };
    // Comes before any routing, so pages need the token too. An absent header reads as an empty
    // string and fails; the Host must match exactly, port included, so "localhost" is refused
    // although it reaches the same socket.
    if (!same_secret(request[kTokenHeader], token) || request[http::field::host] != host) {
      return reply(http::status::forbidden, "text/plain", "forbidden\n");
    }
    const std::string_view target = request.target();
    const std::string_view path = target.substr(0, target.find('?'));
    const bool get = request.method() == http::verb::get;
    const bool post = request.method() == http::verb::post;

    if (path == "/__ipc/invoke" && post) {
      auto slot = std::make_shared<ReplySlot>();
      // The body is copied and the slot shared because the connection may go on and drop its
      // request as soon as the slot is set, while the bridge call is still returning.
      tasks.post([&bridge, text = request.body(), slot] {
        bridge.handle(IpcMessage{"main", text}, std::make_unique<SlotResponder>(slot));
      });
      return reply(http::status::ok, "application/json", slot->take());
    }
    if (path == "/__ipc/events" && get) {
      return reply(http::status::ok, "application/json", handle.events.read(after_parameter(target)));
    }
    if (path == "/__ipc/dialog" && post) {
      std::string error;
      // Parsed before a dialog is taken, so a malformed answer is refused at once and leaves an
      // open dialog waiting for the next one.
      auto paths = dialog_answer(request.body(), error);
      if (!paths) return reply(http::status::bad_request, "text/plain", error + "\n");
      auto dialog = handle.dialogs.take();
      if (!dialog) return reply(http::status::conflict, "text/plain", "no dialog opened\n");
      const auto& [options, done] = *dialog;
      // This only posts to the task queue, so the options below may reach the test before the
      // page's own call has its result.
      done(paths->empty() ? std::nullopt : std::optional(std::move(*paths)));
      return reply(http::status::ok, "application/json",
                   "{\"title\":" + json_quote(options.title) +
                       ",\"directory\":" + (options.directory ? "true" : "false") +
                       ",\"multiple\":" + (options.multiple ? "true" : "false") + "}");
    }
    if (path == "/__ipc/windows" && get) return reply(http::status::ok, "application/json", handle.windows_json());
    // Catches unknown names as well as known routes with the wrong method, such as GET on
    // /__ipc/invoke, before they can be looked up as assets.
    if (path.starts_with("/__ipc/")) return reply(http::status::method_not_allowed, "text/plain", "no such call\n");
    if (!get) return reply(http::status::method_not_allowed, "text/plain", "pages are read with GET\n");

    auto asset = serve_asset(context.assets, path, policy);
    if (!asset) return reply(http::status::not_found, "text/plain", "not found\n");
    if (asset->content_security_policy) {
      // Must be set before reply, which moves the response out.
      response.set("Content-Security-Policy", *asset->content_security_policy);
    }
    return reply(http::status::ok, asset->mime, std::move(asset->body));
  }

  void session(tcp::socket socket, const AppContext& context, IpcBridge& bridge) {
    // Lives across requests because a read may already take in the start of the next one. The
    // parser, in contrast, handles a single message and is made anew each time.
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      http::read(socket, buffer, parser, ec);
      if (ec) break;
      Request request = parser.release();
      Response response = answer(request, context, bridge);
      response.keep_alive(request.keep_alive());
      // Derives Content-Length from the body, so it has to follow answer.
      response.prepare_payload();
      http::write(socket, response, ec);
      if (ec || !response.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  // Declared before handle, which keeps a reference to it, and so also destroyed after it.
  TaskQueue tasks;
  HttpHandle handle;
  std::string token = random_token();
  std::string host;
  std::string policy;
};

HttpTestMode::HttpTestMode(SystemOpener& opener) : impl_(std::make_unique<Impl>(opener)) {}
// Defined here, where Impl is complete, as unique_ptr needs for the deletion.
HttpTestMode::~HttpTestMode() = default;

AppHandle& HttpTestMode::handle() { return impl_->handle; }

int HttpTestMode::serve(const AppContext& context, IpcBridge& bridge, std::uint16_t port) {
  // The shell's policy, with the page adapter's own origin as the one place it may connect to.
  constexpr std::string_view kNoConnect = "connect-src 'none'";
  impl_->policy = context.config.content_security_policy;
  const auto at = impl_->policy.find(kNoConnect);
  // Stops the start-up, since under an unchanged policy the browser would block every request the
  // pages make to the routes above.
  if (at == std::string::npos) {
    std::fprintf(stderr, "the shell's policy has no \"%.*s\" to open for the page adapter\n",
                 static_cast<int>(kNoConnect.size()), kNoConnect.data());
    return kFatalExitCode;
  }
  impl_->policy.replace(at, kNoConnect.size(), "connect-src 'self'");

  boost::asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", port, ec.message().c_str());
    return kFatalExitCode;
  }
  // Read back from the socket because port 0 lets the system choose. The Host check needs the real
  // number.
  const auto bound = acceptor.local_endpoint().port();
  impl_->host = "127.0.0.1:" + std::to_string(bound);
  std::printf("{\"origin\":\"http://%s\",\"token\":\"%s\"}\n", impl_->host.c_str(), impl_->token.c_str());
  // Standard output is usually a pipe here and would hold the line back. It is printed only once
  // the socket listens, so its reader can connect straight away.
  std::fflush(stdout);

  // Capturing the locals by reference holds because serve does not return from here on: run loops
  // without end and the process leaves through _Exit.
  std::thread([this, &io, &acceptor, &context, &bridge] {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code accept_error;
      acceptor.accept(socket, accept_error);
      if (accept_error) continue;
      std::thread([this, socket = std::move(socket), &context, &bridge]() mutable {
        impl_->session(std::move(socket), context, bridge);
      }).detach();
    }
  }).detach();
  // The test's end closes standard input; background work is abandoned, as the application does.
  std::thread([] {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    // _Exit flushes no streams and runs no destructors. The flush is therefore done by hand, and
    // the objects stay alive under the detached threads until the process is gone.
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
  impl_->tasks.run();
}

}  // namespace vessamond::desktop
