#include "vessamond/ai/transport.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vessamond::ai {

namespace asio = boost::asio;

namespace {

constexpr const char* kConnectFailed = "无法连接 AI 服务";
constexpr const char* kTimedOut = "请求超时，请检查 AI 服务或网络状态";
constexpr const char* kRedirect = "AI 服务返回了跨源重定向，已拒绝";
constexpr const char* kTooLarge = "响应超过 256 KiB 上限";
constexpr auto kCancelPoll = std::chrono::milliseconds(100);

// A header value may not hold a control byte other than horizontal tab, nor DEL.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// A time-out of libcurl's own or one the operating system reported (a connection attempt it
// gave up) is a time-out; everything else is a failure to reach the service.
AiError describe_transport_error(CURLcode code, long os_errno) {
  if (os_errno == ETIMEDOUT) return AiError::provider(kTimedOut);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return AiError::provider(kTimedOut);
    case CURLE_TOO_MANY_REDIRECTS: return AiError::provider(kRedirect);
    default: return AiError::provider(kConnectFailed);
  }
}

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string request_body;
  std::string body;
  bool too_large = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::unique_ptr<asio::steady_timer> wake;  // cancelled when the transfer ends

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (len == 2 && data[0] == '\r' && data[1] == '\n') {  // end of one header block
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t declared = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (code >= 200 && declared > static_cast<curl_off_t>(kResponseCap)) {
      t->too_large = true;
      return 0;
    }
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (len > kResponseCap - t->body.size()) {
    t->too_large = true;
    t->body.clear();
    return 0;
  }
  t->body.append(data, len);
  return len;
}

}  // namespace

// Everything below runs on the strand.
struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  struct Socket {
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    bool reading = false;
    bool writing = false;
    explicit Socket(asio::strand<asio::any_io_executor>& s, int fd) : descriptor(s, fd) {}
  };

  explicit Impl(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  ~Impl() {
    if (multi) {
      for (auto& [easy, t] : running) curl_multi_remove_handle(multi, easy);
      curl_multi_cleanup(multi);  // removes its sockets through on_socket
    }
    for (auto& [fd, s] : sockets) {
      boost::system::error_code ec;
      s->descriptor.cancel(ec);
      (void)s->descriptor.release();
    }
  }

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  std::map<CURL*, std::shared_ptr<Transfer>> running;

  void finish_messages() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = running.find(m->easy_handle);
      if (it == running.end()) continue;
      auto t = it->second;
      running.erase(it);
      t->result = m->data.result;
      t->done = true;
      curl_multi_remove_handle(multi, t->easy);
      if (t->wake) t->wake->cancel();
    }
  }

  void action(curl_socket_t fd, int events) {
    int still = 0;
    curl_multi_socket_action(multi, fd, events, &still);
    finish_messages();
  }

  // Waits for the events libcurl wants; a wait that completes for an event no longer wanted
  // only re-arms.
  void arm(const std::shared_ptr<Socket>& s, curl_socket_t fd) {
    std::weak_ptr<Impl> weak = weak_from_this();
    auto on_ready = [weak, s, fd](int event, boost::system::error_code ec) {
      (event == CURL_POLL_IN ? s->reading : s->writing) = false;
      auto self = weak.lock();
      if (!self || !self->registered(fd, s)) return;
      if (!ec && (s->wanted & event)) {
        self->action(fd, event == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
        if (!self->registered(fd, s)) return;
      }
      self->arm(s, fd);
    };
    if ((s->wanted & CURL_POLL_IN) && !s->reading) {
      s->reading = true;
      s->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                               [on_ready](boost::system::error_code ec) { on_ready(CURL_POLL_IN, ec); });
    }
    if ((s->wanted & CURL_POLL_OUT) && !s->writing) {
      s->writing = true;
      s->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                               [on_ready](boost::system::error_code ec) { on_ready(CURL_POLL_OUT, ec); });
    }
  }

  bool registered(curl_socket_t fd, const std::shared_ptr<Socket>& s) const {
    auto it = sockets.find(fd);
    return it != sockets.end() && it->second == s;
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* impl = static_cast<Impl*>(user);
    auto it = impl->sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != impl->sockets.end()) {
        boost::system::error_code ec;
        it->second->descriptor.cancel(ec);
        (void)it->second->descriptor.release();  // libcurl closes the socket itself
        impl->sockets.erase(it);
      }
      return 0;
    }
    if (it == impl->sockets.end()) it = impl->sockets.emplace(fd, std::make_shared<Socket>(impl->strand, fd)).first;
    it->second->wanted = what;
    impl->arm(it->second, fd);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* impl = static_cast<Impl*>(user);
    impl->timer.cancel();
    if (timeout_ms < 0) return 0;
    impl->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    std::weak_ptr<Impl> weak = impl->weak_from_this();
    impl->timer.async_wait([weak](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
};

AiResult<std::shared_ptr<HttpClient>> HttpClient::create(asio::any_io_executor executor) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(AiError::provider("无法初始化 HTTP 客户端"));
  auto impl = std::make_shared<Impl>(std::move(executor));
  impl->multi = curl_multi_init();
  if (!impl->multi) return std::unexpected(AiError::provider("无法初始化 HTTP 客户端"));
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::~HttpClient() = default;

namespace {

// On the client's strand.
asio::awaitable<AiResult<HttpResponse>> run_transfer(std::shared_ptr<HttpClient::Impl> impl, std::string url,
                                                     std::string api_key, std::string body,
                                                     const std::atomic<bool>& cancel) {
  if (cancel.load()) co_return std::unexpected(AiError::cancelled());
  auto t = std::make_shared<Transfer>();
  t->easy = curl_easy_init();
  if (!t->easy || !valid_header_value(api_key)) co_return std::unexpected(AiError::provider(kConnectFailed));
  t->request_body = std::move(body);
  std::string auth = "Authorization: Bearer " + api_key;
  t->headers = curl_slist_append(t->headers, auth.c_str());
  t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
  t->headers = curl_slist_append(t->headers, "Expect:");  // no 100-continue round trip
  CURL* e = t->easy;
  bool formed = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data()) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(t->request_body.size())) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get()) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get()) == CURLE_OK;
  // The header list holds the key: wipe our copy once libcurl has its own.
  std::fill(auth.begin(), auth.end(), '\0');
  if (!formed) co_return std::unexpected(AiError::provider(kConnectFailed));
  t->wake = std::make_unique<asio::steady_timer>(impl->strand);
  impl->running.emplace(e, t);
  if (curl_multi_add_handle(impl->multi, e) != CURLM_OK) {
    impl->running.erase(e);
    co_return std::unexpected(AiError::provider(kConnectFailed));
  }
  while (!t->done) {
    if (cancel.load()) {
      impl->running.erase(e);
      curl_multi_remove_handle(impl->multi, e);
      co_return std::unexpected(AiError::cancelled());
    }
    t->wake->expires_after(kCancelPoll);
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await t->wake->async_wait(token);
  }
  if (t->too_large) co_return std::unexpected(AiError::invalid_response(kTooLarge));
  if (t->result != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
    co_return std::unexpected(describe_transport_error(t->result, os_errno));
  }
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  HttpResponse r;
  r.status = static_cast<std::uint16_t>(code);
  r.body = std::move(t->body);
  co_return r;
}

}  // namespace

asio::awaitable<AiResult<HttpResponse>> HttpClient::post_json(std::string url, std::string api_key, std::string body,
                                                              const std::atomic<bool>& cancel) {
  auto caller = co_await asio::this_coro::executor;
  auto impl = impl_;
  co_await asio::dispatch(impl->strand, asio::use_awaitable);
  auto op = run_transfer(impl, std::move(url), std::move(api_key), std::move(body), cancel);
  auto result = co_await std::move(op);
  co_await asio::dispatch(caller, asio::use_awaitable);
  co_return result;
}

asio::awaitable<AiResult<HttpResponse>> read_capped_response_body(std::shared_ptr<HttpClient> client, std::string url,
                                                                  std::string api_key, json::Value document,
                                                                  const std::atomic<bool>& cancel) {
  std::string body = document.dump();
  auto r = co_await client->post_json(std::move(url), std::move(api_key), std::move(body), cancel);
  co_return r;
}

}  // namespace vessamond::ai
