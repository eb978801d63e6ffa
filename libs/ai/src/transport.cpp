#include "vessamond/ai/transport.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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
    case CURLE_OPERATION_TIMEDOUT:
      return AiError::provider(kTimedOut);
    case CURLE_TOO_MANY_REDIRECTS:
      return AiError::provider(kRedirect);
    default:
      return AiError::provider(kConnectFailed);
  }
}

// Resumes the caller with the outcome, through the caller's own executor.
using Completion = std::move_only_function<void(AiResult<HttpResponse>)>;

struct Request {
  std::string url;
  std::string api_key;
  std::string body;
  const std::atomic<bool>* cancel = nullptr;
};

// One request from its start on the strand to its end there. The client's map of running
// transfers is its only owner while it is in the multi handle, so whatever reaches it through
// a weak reference after its end (a poll already due, a late socket event) finds it gone.
struct Transfer {
  explicit Transfer(const asio::strand<asio::any_io_executor>& strand) : poll(strand) {}
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string request_body;
  std::string body;
  bool too_large = false;
  const std::atomic<bool>* cancel = nullptr;
  asio::steady_timer poll;  // the next look at the cancel flag
  Completion completion;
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

// Sets the request up on its easy handle; false when it cannot be formed.
bool form(Transfer& t, Request& request) {
  t.easy = curl_easy_init();
  if (!t.easy || !valid_header_value(request.api_key)) return false;
  t.request_body = std::move(request.body);
  std::string auth = "Authorization: Bearer " + request.api_key;
  t.headers = curl_slist_append(t.headers, auth.c_str());
  // The header list holds the key: wipe our copies once libcurl has its own.
  std::fill(auth.begin(), auth.end(), '\0');
  std::fill(request.api_key.begin(), request.api_key.end(), '\0');
  t.headers = curl_slist_append(t.headers, "Content-Type: application/json");
  t.headers = curl_slist_append(t.headers, "Expect:");  // no 100-continue round trip
  CURL* e = t.easy;
  return t.headers && curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request_body.data()) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body.size())) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
}

// The outcome of a transfer that libcurl reports done.
AiResult<HttpResponse> outcome(Transfer& t, CURLcode result) {
  if (t.too_large) return std::unexpected(AiError::invalid_response(kTooLarge));
  if (result != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
    return std::unexpected(describe_transport_error(result, os_errno));
  }
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  HttpResponse r;
  r.status = static_cast<std::uint16_t>(code);
  r.body = std::move(t.body);
  return r;
}

}  // namespace

// Everything below runs on the strand: the multi handle, every easy handle in it, their
// sockets, libcurl's timer and the cancel polls. A caller only posts a request there and is
// answered through its own executor.
struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  struct Socket {
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    bool reading = false;
    bool writing = false;
    explicit Socket(asio::strand<asio::any_io_executor>& s) : descriptor(s) {}
  };

  explicit Impl(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  ~Impl() {
    // Only requests whose callers were dropped with the runtime can be left here.
    for (auto& [easy, t] : running) curl_multi_remove_handle(multi, easy);
    running.clear();
    if (multi) curl_multi_cleanup(multi);  // removes its sockets through on_socket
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

  void start(Request request, Completion completion) {
    if (request.cancel->load()) {
      answer(std::move(completion), std::unexpected(AiError::cancelled()));
      return;
    }
    auto t = std::make_shared<Transfer>(strand);
    t->cancel = request.cancel;
    t->completion = std::move(completion);
    if (!form(*t, request) || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      end(std::move(t), std::unexpected(AiError::provider(kConnectFailed)));
      return;
    }
    running.emplace(t->easy, t);
    watch(t);
  }

  // Takes the transfer out of the multi handle and releases it, then answers its caller: the
  // flag it reads and the buffers it writes are no longer touched once the caller resumes.
  void end(std::shared_ptr<Transfer> t, AiResult<HttpResponse> result) {
    if (running.erase(t->easy) > 0) curl_multi_remove_handle(multi, t->easy);
    Completion completion = std::move(t->completion);
    t.reset();
    answer(std::move(completion), std::move(result));
  }

  static void answer(Completion completion, AiResult<HttpResponse> result) { completion(std::move(result)); }

  // Looks at the cancel flag every poll period until the transfer ends.
  void watch(const std::shared_ptr<Transfer>& t) {
    t->poll.expires_after(kCancelPoll);
    std::weak_ptr<Impl> weak_self = weak_from_this();
    std::weak_ptr<Transfer> weak = t;
    t->poll.async_wait([weak_self, weak](boost::system::error_code ec) {
      auto self = weak_self.lock();
      auto t = weak.lock();
      if (ec || !self || !t) return;
      if (t->cancel->load()) {
        self->end(std::move(t), std::unexpected(AiError::cancelled()));
        return;
      }
      self->watch(t);
    });
  }

  void finish_messages() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = running.find(m->easy_handle);
      if (it == running.end()) continue;
      auto t = it->second;
      auto result = outcome(*t, m->data.result);
      end(std::move(t), std::move(result));
    }
  }

  void action(curl_socket_t fd, int events) {
    int still = 0;
    curl_multi_socket_action(multi, fd, events, &still);
    finish_messages();
  }

  // Waits for the events libcurl wants; a wait that completes for an event no longer wanted
  // only re-arms. A socket that libcurl removed meanwhile is never waited on again.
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
    if (it == impl->sockets.end()) {
      auto s = std::make_shared<Socket>(impl->strand);
      boost::system::error_code ec;
      s->descriptor.assign(fd, ec);
      if (ec) return -1;  // libcurl ends the transfer that uses it
      it = impl->sockets.emplace(fd, std::move(s)).first;
    }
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

// The multi handle goes on the strand too, after whatever is queued there.
HttpClient::~HttpClient() {
  auto strand = impl_->strand;
  asio::post(strand, [impl = std::move(impl_)]() mutable { impl.reset(); });
}

namespace {

template <class Token>
auto async_transfer(std::shared_ptr<HttpClient::Impl> impl, Request request, Token&& token) {
  auto initiation = [](auto handler, std::shared_ptr<HttpClient::Impl> impl, Request request) {
    // Posted, never run inline: the caller does not resume inside the strand.
    Completion completion = [handler = std::move(handler)](AiResult<HttpResponse> result) mutable {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, asio::append(std::move(handler), std::move(result)));
    };
    auto strand = impl->strand;
    asio::post(strand,
               [impl = std::move(impl), request = std::move(request), completion = std::move(completion)]() mutable {
                 impl->start(std::move(request), std::move(completion));
               });
  };
  return asio::async_initiate<Token, void(AiResult<HttpResponse>)>(initiation, token, std::move(impl),
                                                                   std::move(request));
}

}  // namespace

asio::awaitable<AiResult<HttpResponse>> HttpClient::post_json(std::string url, std::string api_key, std::string body,
                                                              const std::atomic<bool>& cancel) {
  Request request;
  request.url = std::move(url);
  request.api_key = std::move(api_key);
  request.body = std::move(body);
  request.cancel = &cancel;
  auto op = async_transfer(impl_, std::move(request), asio::use_awaitable);
  auto result = co_await std::move(op);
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
