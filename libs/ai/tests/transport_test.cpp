#include "vessamond/ai/transport.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "vessamond/test_support/fake_chat_server.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::ai {
namespace {

using test_support::chat_answer;

class TransportTest : public ::testing::Test {
 protected:
  TransportTest() : work(io.get_executor()), runner([this] { io.run(); }) {
    client = HttpClient::create(io.get_executor()).value();
  }
  ~TransportTest() override {
    client.reset();
    work.reset();
    io.stop();
    runner.join();
  }

  AiResult<HttpResponse> post(const std::string& url, const std::string& key = "sk-test",
                              const json::Value& doc = json::Value(json::Value::Object{{"a", 1}})) {
    auto fut =
        boost::asio::co_spawn(io, read_capped_response_body(client, url, key, doc, cancel), boost::asio::use_future);
    return fut.get();
  }
  std::string serve(const std::string& script, bool tls = false) {
    server.emplace(dir.path() / "server", script, tls);
    return server->base_url() + "/v1/chat/completions";
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread runner;
  std::shared_ptr<HttpClient> client;
  std::atomic<bool> cancel{false};
  test_support::TempDir dir;
  std::optional<test_support::FakeChatServer> server;
};

TEST_F(TransportTest, SendsTheRequestAndReturnsStatusAndBody) {
  auto url = serve("[" + chat_answer(200, R"({"ok":true})") + "]");
  json::Value::Object doc{{"z", "é"}, {"a", json::Value::Array{1, 2.5}}};
  auto r = post(url, "sk-test", json::Value(doc));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  auto logged = json::parse(requests[0]).value();
  EXPECT_EQ(logged.find("path")->as_string(), "/v1/chat/completions");
  EXPECT_EQ(logged.find("body")->as_string(), R"({"a":[1,2.5],"z":"é"})");
  const auto& headers = *logged.find("headers");
  EXPECT_EQ(headers.find("Authorization")->as_string(), "Bearer sk-test");
  EXPECT_EQ(headers.find("Content-Type")->as_string(), "application/json");
  EXPECT_EQ(headers.find("Accept")->as_string(), "*/*");
}

TEST_F(TransportTest, ErrorStatusesAreAnswersWithTheirBodies) {
  auto url = serve("[" + chat_answer(500, R"({"error":{"message":"boom"}})") + "," + chat_answer(401, "denied") + "," +
                   chat_answer(302, "", R"("content_type":"text/plain")") + "," + chat_answer(200, "") + "]");
  auto a = post(url);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 500);
  EXPECT_EQ(a->body, R"({"error":{"message":"boom"}})");
  EXPECT_EQ(post(url)->status, 401);
  EXPECT_EQ(post(url)->status, 302);
  auto empty = post(url);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");
}

TEST_F(TransportTest, SizeCapOnDeclaredAndReceivedLengths) {
  const std::string kib(1024, 'x');
  auto url = serve("[" + chat_answer(200, kib, R"("repeat":256)") + "," +
                   chat_answer(200, kib, R"("repeat":256,"declared":262145)") + "," +
                   chat_answer(200, kib, R"("repeat":256,"chunked":true)") + "," +
                   chat_answer(200, kib + "y", R"("repeat":256,"chunked":true)") + "," +
                   chat_answer(200, kib, R"("repeat":300)") + "]");
  auto exact = post(url);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->body.size(), 262144u);
  EXPECT_EQ(post(url).error().message(), "AI 返回内容无效：响应超过 256 KiB 上限");
  auto chunked = post(url);
  ASSERT_TRUE(chunked) << chunked.error().message();
  EXPECT_EQ(chunked->body.size(), 262144u);
  EXPECT_EQ(post(url).error().message(), "AI 返回内容无效：响应超过 256 KiB 上限");
  EXPECT_EQ(post(url).error().message(), "AI 返回内容无效：响应超过 256 KiB 上限");
}

TEST_F(TransportTest, TransportFailures) {
  auto url =
      serve("[" + chat_answer(200, std::string(1000, 'x'), R"("cut_after":10)") + "," + chat_answer(200, "{}") + "]");
  EXPECT_EQ(post(url).error().message(), "AI 服务调用失败：无法连接 AI 服务");
  // a key with a line feed is refused before anything is sent
  const auto before = server->requests().size();
  auto bad_key = post(url, "sk-a\nX-Injected: 1");
  EXPECT_EQ(bad_key.error().message(), "AI 服务调用失败：无法连接 AI 服务");
  EXPECT_EQ(bad_key.error().message().find("sk-a"), std::string::npos);
  EXPECT_EQ(server->requests().size(), before);
  EXPECT_TRUE(post(url, "sk-a\tb"));  // a tab may stand in a header value
  server.reset();
  EXPECT_EQ(post(url).error().message(), "AI 服务调用失败：无法连接 AI 服务");  // refused: nothing listens
  EXPECT_EQ(post("http:///nohost").error().message(), "AI 服务调用失败：无法连接 AI 服务");
}

TEST_F(TransportTest, SelfSignedServerIsRefused) {
  auto url = serve("[" + chat_answer(200, R"({"ok":true})") + "]", true);
  ASSERT_TRUE(url.starts_with("https://"));
  EXPECT_EQ(post(url).error().message(), "AI 服务调用失败：无法连接 AI 服务");
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(TransportTest, CancelEndsASlowAnswerPromptly) {
  auto url = serve("[" + chat_answer(200, "{}", R"("delay_ms":30000)") + "," + chat_answer(200, "{}") + "]");
  auto fut = boost::asio::co_spawn(io, read_capped_response_body(client, url, "k", json::Value(), cancel),
                                   boost::asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  cancel.store(true);
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(10));  // against the 30 s answer
  EXPECT_EQ(fut.get().error().message(), "已手动中止 AI 生成");
  // a flag already set: no request goes out at all
  const auto before = server->requests().size();
  EXPECT_EQ(post(url).error(), AiError::cancelled());
  EXPECT_EQ(server->requests().size(), before);
  cancel.store(false);
  EXPECT_TRUE(post(url));  // the client still serves others
}

TEST_F(TransportTest, ConcurrentRequestsShareTheClient) {
  auto url = serve("[" + chat_answer(200, R"({"n":1})", R"("delay_ms":200)") + "]");
  std::vector<std::future<AiResult<HttpResponse>>> futs;
  for (int i = 0; i < 4; ++i)
    futs.push_back(boost::asio::co_spawn(io, read_capped_response_body(client, url, "k", json::Value(), cancel),
                                         boost::asio::use_future));
  for (auto& f : futs) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, R"({"n":1})");
  }
}

// Rounds of forty requests at once on four threads, as the runtime runs them, half of them
// cancelled at random moments while the answers trickle in: each request ends once, the
// cancelled ones with Cancelled and the others with their whole answer.
TEST(TransportLoadTest, RandomCancelsAmongConcurrentRequests) {
  constexpr int kRounds = 3;
  constexpr int kRequests = 40;
  const std::string body(600, 'b');
  test_support::TempDir dir;
  // Answers of the cancelled requests would take ten seconds; the others up to one.
  test_support::FakeChatServer endless(
      dir.path() / "endless",
      "[" + chat_answer(200, "{}", R"("repeat":200,"piece_bytes":4,"piece_delay_ms":20)") + "]");
  std::string script = "[";
  for (int i = 0; i < kRequests; ++i)
    script +=
        (i ? "," : "") +
        chat_answer(200, body, R"("piece_bytes":30,"piece_delay_ms":10,"delay_ms":)" + std::to_string(i * 37 % 500));
  test_support::FakeChatServer steady(dir.path() / "steady", script + "]");
  const std::string endless_url = endless.base_url() + "/v1/chat/completions";
  const std::string steady_url = steady.base_url() + "/v1/chat/completions";

  struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    Runtime() {
      for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Runtime() {
      work.reset();
      io.stop();
      for (auto& t : threads) t.join();
    }
  } runtime;
  auto& io = runtime.io;
  auto client = HttpClient::create(io.get_executor()).value();

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < kRounds; ++round) {
    std::array<std::atomic<bool>, kRequests> flags{};
    std::vector<int> order(kRequests);
    for (int i = 0; i < kRequests; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<bool> cancelled(kRequests, false);
    for (int i = 0; i < kRequests / 2; ++i) cancelled[order[i]] = true;

    std::vector<std::future<AiResult<HttpResponse>>> calls;
    for (int i = 0; i < kRequests; ++i) {
      auto request = read_capped_response_body(client, cancelled[i] ? endless_url : steady_url, "sk-load",
                                               json::Value(json::Value::Object{{"n", i}}), flags[i]);
      calls.push_back(boost::asio::co_spawn(io, std::move(request), boost::asio::use_future));
    }
    // Cancels at random moments of the first 800 ms, from this thread as from the window's.
    std::vector<std::pair<int, int>> moments;
    std::uniform_int_distribution<int> at(0, 800);
    for (int i = 0; i < kRequests; ++i)
      if (cancelled[i]) moments.emplace_back(at(random), i);
    std::sort(moments.begin(), moments.end());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [ms, i] : moments) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
      flags[i].store(true);
    }
    for (int i = 0; i < kRequests; ++i) {
      ASSERT_EQ(calls[i].wait_for(std::chrono::seconds(60)), std::future_status::ready) << "request " << i;
      auto r = calls[i].get();
      if (cancelled[i]) {
        ASSERT_FALSE(r) << "request " << i;
        EXPECT_EQ(r.error().message(), "已手动中止 AI 生成") << "request " << i;
      } else {
        ASSERT_TRUE(r) << "request " << i << ": " << r.error().message();
        EXPECT_EQ(r->body, body) << "request " << i;
      }
    }
  }
  std::atomic<bool> never{false};
  auto after = boost::asio::co_spawn(io, read_capped_response_body(client, steady_url, "k", json::Value(), never),
                                     boost::asio::use_future);
  EXPECT_TRUE(after.get());  // the client still serves
}

}  // namespace
}  // namespace vessamond::ai
