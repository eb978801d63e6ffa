// The harness's HTTP test mode, over real sockets on 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "vessamond/json/value.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond {
namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

struct Reply {
  unsigned status = 0;
  std::string body;
  std::string policy;
};

// Each test gets a harness process and data directory of its own, so event positions and settings
// start afresh.
class HttpModeTest : public ::testing::Test {
 protected:
  HttpModeTest() {
    auto ready = json::parse(harness_.wait_other_line());
    origin_ = ready->find("origin")->as_string();
    token_ = ready->find("token")->as_string();
    port_ = origin_.substr(origin_.rfind(':') + 1);
  }

  struct Sent {
    http::verb method = http::verb::get;
    std::string target = "/";
    std::string body;
    std::optional<std::string> token;  // the run's own when not set
    std::optional<std::string> host;   // the origin's own when not set
  };

  // Opens a new connection for every request and changes no member, so a test may call it from two
  // threads at once.
  Reply send(const Sent& sent) const {
    boost::asio::io_context io;
    tcp::socket socket(io);
    tcp::resolver resolver(io);
    boost::asio::connect(socket, resolver.resolve("127.0.0.1", port_));
    http::request<http::string_body> request{sent.method, sent.target, 11};
    request.set(http::field::host, sent.host.value_or("127.0.0.1:" + port_));
    // An unset token stands for the run's own, whereas an empty one leaves the header out
    // altogether.
    if (sent.token.value_or(token_) != "") request.set("X-Vessamond-Token", sent.token.value_or(token_));
    request.body() = sent.body;
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return {response.result_int(), response.body(), std::string(response["Content-Security-Policy"])};
  }
  // A failed command still comes with status 200; its failure is in the envelope, which callers
  // check through "ok".
  json::Value invoke(const std::string& message) const {
    const Reply reply = send({.method = http::verb::post, .target = "/__ipc/invoke", .body = message});
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return *json::parse(reply.body);
  }

  // Declared before harness_, whose initializer uses the path, and so removed only after the
  // harness has been destroyed.
  test_support::TempDir dir_{"vessamond-harness-http"};
  test_support::IpcHarness harness_{{.data_dir = dir_.path() / "data", .extra_args = {"--http"}}};
  std::string origin_, token_, port_;
};

TEST_F(HttpModeTest, ListensOnLoopbackAndRefusesWhatLacksTheTokenOrTheHost) {
  EXPECT_TRUE(origin_.starts_with("http://127.0.0.1:")) << origin_;
  EXPECT_EQ(token_.size(), 64u);
  std::string wrong = token_;
  // Changes the last character alone, so the length still matches and the comparison has to reach
  // the end to refuse it.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const struct {
    const char* name;
    Sent sent;
  } refused[] = {
      {"no token", {.token = ""}},
      {"wrong token", {.token = wrong}},
      {"a prefix of the token", {.token = token_.substr(0, 32)}},
      {"another host name", {.host = "localhost:" + port_}},
      {"invoke without the token",
       {.method = http::verb::post,
        .target = "/__ipc/invoke",
        .body = R"({"cmd":"get_archive_settings"})",
        .token = ""}},
      {"events without the token", {.target = "/__ipc/events", .token = ""}},
  };
  for (const auto& row : refused) EXPECT_EQ(send(row.sent).status, 403u) << row.name;

  const Reply page = send({.target = "/"});
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_NE(page.policy.find("connect-src 'self'"), std::string::npos) << page.policy;
  EXPECT_NE(page.policy.find("script-src 'self' 'sha256-"), std::string::npos) << page.policy;
  // With the right token and Host the answer is 405, not 403: these two get past the first check
  // and fail on the method.
  EXPECT_EQ(send({.method = http::verb::post, .target = "/"}).status, 405u);
  EXPECT_EQ(send({.target = "/__ipc/invoke"}).status, 405u);
}

TEST_F(HttpModeTest, InvokeAnswersTheShellsEnvelope) {
  EXPECT_EQ(invoke(R"({"cmd":"get_archive_settings"})").dump(),
            R"({"ok":true,"value":{"configured":false,"root_path":null}})");
  EXPECT_EQ(invoke(R"({"cmd":"plugin:app|name"})").dump(), R"({"ok":true,"value":"Vessamond"})");
  // Broken JSON goes through the bridge like any other message, so it too is answered with an
  // envelope rather than an HTTP error.
  const json::Value malformed = invoke("{");
  EXPECT_EQ(malformed.find("ok")->dump(), "false");
  EXPECT_TRUE(malformed.find("error")->as_string().starts_with("malformed IPC message: ")) << malformed.dump();
  EXPECT_EQ(invoke(R"({"cmd":"no_such_command"})").dump(),
            R"({"error":"Command no_such_command not found","ok":false})");
}

TEST_F(HttpModeTest, DialogsTakeTheTestsAnswersInOrder) {
  // The answer waits for the dialog; the dialog's call waits for the answer.
  auto answered = std::async(std::launch::async, [this] {
    // Needs a thread of its own: both requests block until they meet, so sending them one after
    // the other would leave the first to wait alone.
    return send({.method = http::verb::post, .target = "/__ipc/dialog", .body = R"(["/srv/evidence"])"});
  });
  // Without "multiple" the value is a single string, not an array, although the test posts its
  // answer as a list of one.
  EXPECT_EQ(invoke(R"({"cmd":"plugin:dialog|open","args":{"directory":true,"title":"选择目录"}})").dump(),
            R"({"ok":true,"value":"/srv/evidence"})");
  const Reply reply = answered.get();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"title":"选择目录","directory":true,"multiple":false})");

  auto cancelled = std::async(std::launch::async, [this] {
    return send({.method = http::verb::post, .target = "/__ipc/dialog", .body = "null"});
  });
  // The posted null reaches the callback as no paths at all, and the page sees a null value in a
  // successful envelope.
  EXPECT_EQ(invoke(R"({"cmd":"plugin:dialog|open","args":{"multiple":true}})").dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(cancelled.get().status, 200u);

  // No dialog is open here. The 400 comes at once because the body is checked before the wait; a
  // valid body would wait 30 seconds and get 409.
  const Reply bad = send({.method = http::verb::post, .target = "/__ipc/dialog", .body = R"({"path":"/x"})"});
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, "dialog answer: expected an array of paths or null\n");
}

TEST_F(HttpModeTest, EventsStartAtTheCurrentPositionAndComeByLongPoll) {
  // Without `after` the route does not wait, and nothing has been emitted yet, so the position is
  // 0.
  EXPECT_EQ(send({.target = "/__ipc/events"}).body, R"({"next":0,"events":[]})");

  // A case of one conclusion, run on the host.
  std::filesystem::create_directories(dir_.path() / "archive");
  // Dumped as a JSON string so that quotes or backslashes in the path are escaped before it is
  // spliced into the message.
  const std::string root = json::Value((dir_.path() / "archive").string()).dump();
  ASSERT_EQ(invoke(R"({"cmd":"set_archive_root","args":{"rootPath":)" + root + "}}").find("ok")->dump(), "true");
  json::Value definition = *invoke(R"({"cmd":"create_case","args":{"name":"事件","description":""}})").find("value");
  // A reference into definition: the node and the edge added below change the document that is
  // previewed and executed.
  json::Value& graph = definition.as_object()["graph"];
  graph.as_object()["nodes"].as_array().push_back(*json::parse(
      R"({"id":"end","title":"结论","kind":{"type":"conclusion","conclusion":{"status":"PASS","summary":"完成","details":"","actual":null,"expected":null}}})"));
  graph.as_object()["edges"].as_array().push_back(*json::parse(R"({"from":"start","to":"end","branch":null})"));
  // Members without the surrounding braces, spliced into both the preview and the execution so
  // that the two calls describe the same run.
  const std::string context =
      R"("deviceSerial":null,"baselineId":null,"baselineVersion":null,"marketOverride":null,"manualFeatureValues":{})";
  const json::Value plan = invoke(R"({"cmd":"preview_case_run","args":{"definition":)" + definition.dump() +
                                  R"(,"caseInputBindings":{},)" + context + "}}");
  ASSERT_EQ(plan.find("ok")->dump(), "true") << plan.dump();
  // The request id and plan hash come from the preview just made, so the preview has to succeed
  // first.
  const json::Value started =
      invoke(R"({"cmd":"execute_case","args":{"definition":)" + definition.dump() + "," + context +
             R"(,"confirmHighRisk":false,"caseInputs":{},"caseInputBindings":{},"requestId":)" +
             plan.find("value")->find("request_id")->dump() + R"(,"expectedPlanHash":)" +
             plan.find("value")->find("plan_hash")->dump() + R"(,"acknowledgeCompatibility":false,"operator":null}})");
  ASSERT_EQ(started.find("ok")->dump(), "true") << started.dump();
  const std::string id = started.find("value")->find("id")->as_string();

  // Each poll waits for what comes after its position; positions only grow.
  std::uint64_t after = 0;
  std::vector<std::uint64_t> sequences;
  std::string status;
  // The bound keeps a run that does not complete from hanging the test. A poll with no news lasts
  // up to 20 seconds and uses up one of the 50.
  for (int poll = 0; poll < 50 && status != "completed"; ++poll) {
    const json::Value batch = *json::parse(send({.target = "/__ipc/events?after=" + std::to_string(after)}).body);
    const std::uint64_t next = std::stoull(batch.find("next")->dump());
    EXPECT_GE(next, after);
    after = next;
    for (const json::Value& event : batch.find("events")->as_array()) {
      // The log is shared by all events, so other kinds, and progress of other executions, are
      // passed over.
      if (event.find("event")->as_string() != "execution-progress") continue;
      const json::Value& payload = *event.find("payload");
      if (payload.find("execution_id")->as_string() != id) continue;
      sequences.push_back(std::stoull(payload.find("sequence")->dump()));
      status = payload.find("status")->as_string();
    }
  }
  EXPECT_EQ(status, "completed");
  ASSERT_FALSE(sequences.empty());
  // Steps of exactly one show that nothing was lost or repeated, also where one poll's batch ends
  // and the next begins.
  for (std::size_t i = 1; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], sequences[i - 1] + 1);
  // Zero is the code that serve's input thread exits with when standard input ends.
  EXPECT_EQ(harness_.finish(), 0);
}

}  // namespace
}  // namespace vessamond
