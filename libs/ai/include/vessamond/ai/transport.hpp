#pragma once

// The one HTTP client of the AI requests: libcurl's multi interface driven by the
// asynchronous runtime (sockets and timers are Asio waits on one strand; no thread waits per
// request). It follows no redirect, sets no time limit and verifies TLS peers as libcurl does
// by default. A request ends with the status and the body (at most 256 KiB), or with
// Provider (transport), InvalidResponse (size cap) or Cancelled, the flag being looked at
// when the wait starts and every 100 ms. Nothing of the client's own errors, and never the
// key, reaches an error text.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vessamond/ai/error.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::ai {

inline constexpr std::size_t kResponseCap = 262144;

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

class HttpClient {
 public:
  // Provider "无法初始化 HTTP 客户端" when libcurl cannot be set up.
  static AiResult<std::shared_ptr<HttpClient>> create(boost::asio::any_io_executor executor);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs the body as JSON with "Authorization: Bearer <key>". Resumes on the caller's
  // executor. A key holding a control byte other than tab (or DEL) is refused before
  // anything is sent.
  boost::asio::awaitable<AiResult<HttpResponse>> post_json(std::string url, std::string api_key, std::string body,
                                                           const std::atomic<bool>& cancel);

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// One chat-completions request: the document written as compact JSON text.
boost::asio::awaitable<AiResult<HttpResponse>> read_capped_response_body(std::shared_ptr<HttpClient> client,
                                                                         std::string url, std::string api_key,
                                                                         json::Value document,
                                                                         const std::atomic<bool>& cancel);

}  // namespace vessamond::ai
