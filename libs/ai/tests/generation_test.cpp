/*
 * Runs whole generations against a scripted chat server and checks the preview or error that comes
 * back, along with the requests the server logged. The fixture drives the coroutine on its own
 * io_context thread, with a separate one-thread pool for blocking work, while the test thread
 * waits on a future. A test calls serve first, since that starts the server and writes the
 * settings and key that the generation reads. The number of logged requests then tells whether a
 * fallback or a repair took place.
 */
#include "vessamond/ai/generation.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "ai_fixtures.hpp"
#include "vessamond/ai/compact_case.hpp"
#include "vessamond/ai/transport.hpp"
#include "vessamond/test_support/fake_chat_server.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::ai {
namespace {

using Object = json::Value::Object;

// A completion whose message content (or function call) carries `case_text`.
std::string completion(const std::string& case_text,
                       const std::string& usage = R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})",
                       bool tool = false) {
  // The case travels as a string in either form: as the function's arguments for a tool call,
  // otherwise as the message content.
  json::Value message =
      tool ? json::Value(
                 Object{{"tool_calls",
                         json::Value::Array{json::Value(Object{
                             {"function", Object{{"name", "create_vessamond_case"}, {"arguments", case_text}}}})}}})
           : json::Value(Object{{"content", case_text}});
  Object body{{"choices", json::Value::Array{json::Value(Object{{"message", message}, {"finish_reason", "stop"}})}},
              {"model", "served-model"}};
  // An empty usage leaves the key out altogether. Other text is dereferenced unchecked, so it has
  // to be valid JSON.
  if (!usage.empty()) body["usage"] = *json::parse(usage);
  return json::Value(body).dump();
}

using test_support::chat_answer;

// Sent with status 400. The compatible provider then asks again without response_format, while
// DeepSeek reports the refusal as an error.
const std::string kRefusal = R"({"error":{"message":"response_format json_schema is unsupported by this model"}})";
// Has an unknown op too, but the missing about field is what gets reported, and the repair test
// relies on that.
const std::string kBrokenCase = R"({"name":"n","nodes":[{"id":"o_x","op":"nothing.here"}]})";

// The member order matters: io is built before the guard and the thread that use it, and dir
// before the state and server, so the folder outlives both of them.
class GenerationTest : public ::testing::Test {
 protected:
  // The guard has to exist before the thread starts, or run() could find no work and return at
  // once. The thread starts before the later members are built, so its lambda touches nothing but
  // io.
  GenerationTest() : work(io.get_executor()), runner([this] { io.run(); }) {
    auto s = init_ai_state(dir.path() / "data", io.get_executor());
    state = *s;
  }
  ~GenerationTest() override {
    // The client is let go while the runner may still be serving io. After that the guard is
    // dropped, the loop stopped and both kinds of thread joined; destroying a std::thread that is
    // still joinable would terminate the process.
    state.http_client.reset();
    work.reset();
    io.stop();
    runner.join();
    pool.join();
  }

  // Serves the script and points the settings (and a legacy key file) at it.
  void serve(const std::vector<std::string>& answers, AiProvider provider = AiProvider::OpenAiCompatible,
             const std::string& model = "settings-model", bool tls = false) {
    // Joins the answers into one JSON array, with a comma before each one but the first.
    std::string script = "[";
    for (std::size_t i = 0; i < answers.size(); ++i) script += (i ? "," : "") + answers[i];
    server.emplace(dir.path() / "server", script + "]", tls);
    StoredAiSettings s;
    s.provider = provider;
    // The two providers build different paths from the base URL: the tests below see
    // /v1/chat/completions for the compatible one and /beta/chat/completions for DeepSeek.
    s.base_url = provider == AiProvider::DeepSeek ? server->base_url() : server->base_url() + "/v1";
    s.model = model;
    ASSERT_TRUE(save_ai_settings_file(state.settings_path, s));
    std::filesystem::create_directories(dir.path() / "data" / "ai-credentials");
    // The file name is derived from the same base URL that was just saved; a key filed under
    // another URL would not be found. The temporary stream closes at the end of the statement, so
    // the key is on disk before a generation starts.
    std::ofstream(dir.path() / "data" / "ai-credentials" / (ai_credential_name(s.base_url) + ".key")) << "sk-test";
  }

  // The coroutine runs on the runner thread, which leaves the test thread free to wait or to set
  // cancel.
  std::future<AiResult<GeneratedCasePreview>> start(std::string prompt = " 检查构建类型 ") {
    return boost::asio::co_spawn(io, generate_case(state, capabilities, std::move(prompt), cancel, pool.get_executor()),
                                 boost::asio::use_future);
  }
  // Blocks until the generation ends. Called from the runner thread it would wait for itself.
  AiResult<GeneratedCasePreview> generate(std::string prompt = " 检查构建类型 ") {
    return start(std::move(prompt)).get();
  }

  // Parses twice, because the log entry is JSON whose body field holds the request body as a
  // string. at() throws if fewer requests arrived.
  json::Value request_body(std::size_t i) const {
    auto logged = *json::parse(server->requests().at(i));
    return *json::parse(logged.find("body")->as_string());
  }
  // The user text is the second message. It is copied out before the temporary body goes away.
  std::string user_text(std::size_t i) const {
    return request_body(i).find("messages")->as_array()[1].find("content")->as_string();
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread runner;
  boost::asio::thread_pool pool{1};
  test_support::TempDir dir;
  AiState state;
  CapabilityList capabilities = test::test_capabilities();
  // Set by the test thread while a generation runs, hence atomic. Nothing resets it, but each test
  // has its own fixture.
  std::atomic<bool> cancel{false};
  std::optional<test_support::FakeChatServer> server;
};

TEST_F(GenerationTest, ValidStrictAnswer) {
  serve({chat_answer(200, completion(test::kValidCompactCase))});
  auto r = generate();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->definition.name, "检查属性");
  EXPECT_EQ(r->model, "served-model");
  EXPECT_FALSE(r->used_chat_fallback);
  // Usage is passed through with the service's numbers.
  EXPECT_EQ(json::to_json(r->usage), R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})");
  EXPECT_EQ(r->high_risk_nodes, (std::vector<std::string>{"cleanup::z_reboot"}));
  EXPECT_EQ(r->expanded_bytes, json::to_json(r->definition).size());
  // The compact size is that of the case written out again by the serializer, not of the text the
  // service sent, so the expected value is built the same way.
  std::string compact;
  write_compact_case_spec_json(*deserialize_compact_case_spec(*json::parse(test::kValidCompactCase)), compact);
  EXPECT_EQ(r->compact_bytes, compact.size());
  ASSERT_EQ(server->requests().size(), 1u);
  auto body = request_body(0);
  // The response_format field marks a strict request; the JSON-mode request in the next test lacks
  // it.
  EXPECT_TRUE(body.find("response_format"));
  // The default prompt has a space at either end, and both are gone here.
  EXPECT_EQ(user_text(0), "检查构建类型");
  auto logged = *json::parse(server->requests()[0]);
  EXPECT_EQ(logged.find("path")->as_string(), "/v1/chat/completions");
  EXPECT_EQ(logged.find("headers")->find("Authorization")->as_string(), "Bearer sk-test");
  const std::string written = json::to_json(*r);
  // Checking the start and the end pins the field order without spelling out the whole definition.
  EXPECT_TRUE(written.starts_with(R"({"definition":{"schema_version":18,)")) << written;
  EXPECT_TRUE(written.ends_with(
      R"(,"model":"served-model","usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3},"compact_bytes":)" +
      std::to_string(r->compact_bytes) + R"(,"expanded_bytes":)" + std::to_string(r->expanded_bytes) +
      R"(,"high_risk_nodes":["cleanup::z_reboot"],"used_chat_fallback":false})"));
}

TEST_F(GenerationTest, RefusedStrictOutputFallsBackToJsonMode) {
  // The second answer wraps the case in a json code block and carries no usage, so it covers both
  // the unwrapping and the empty optional.
  serve({chat_answer(400, kRefusal),
         chat_answer(200, completion("```json\n" + std::string(test::kValidCompactCase) + "\n```", ""))});
  auto r = generate();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->used_chat_fallback);
  EXPECT_EQ(r->usage, std::nullopt);
  ASSERT_EQ(server->requests().size(), 2u);
  EXPECT_FALSE(request_body(1).find("response_format"));
}

TEST_F(GenerationTest, InvalidThenRepaired) {
  serve({chat_answer(400, kRefusal), chat_answer(200, completion(kBrokenCase, R"({"prompt_tokens":5})")),
         chat_answer(200, completion(test::kValidCompactCase, R"({"prompt_tokens":1,"total_tokens":3})"))});
  auto r = generate();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->used_chat_fallback);
  // Usage is summed field by field over the two answers that had one: 5 + 1 = 6 prompt tokens. A
  // total in just one of them stands as 3, and a field missing from both stays null.
  EXPECT_EQ(json::to_json(r->usage), R"({"prompt_tokens":6,"completion_tokens":null,"total_tokens":3})");
  ASSERT_EQ(server->requests().size(), 3u);
  // The repair request repeats the trimmed prompt and appends the full error message of the
  // rejected answer.
  EXPECT_EQ(user_text(2),
            "检查构建类型\n\nThe previous candidate was rejected by Vessamond validation: AI "
            "返回内容无效：结构化内容不符合紧凑 Case "
            "协议：missing field `about`. Generate a complete replacement Case that fixes this error. Return only the "
            "JSON object.");
}

TEST_F(GenerationTest, InvalidTwice) {
  // Overwrites four characters from index 2, just past the opening brace and quote, which turns
  // the first key into zzzz.
  serve({chat_answer(400, kRefusal), chat_answer(200, completion(kBrokenCase)),
         chat_answer(200, completion(std::string(test::kValidCompactCase).replace(2, 4, "zzzz")))});
  auto r = generate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "AI 返回内容无效：结构化内容不符合紧凑 Case 协议：unknown field `zzzz`, expected one of `name`, `about`, "
            "`docs`, `nodes`, `links`, `cleanup`");
  // Refusal, first candidate, one repair: a second bad candidate ends the generation with its own
  // error.
  EXPECT_EQ(server->requests().size(), 3u);
}

TEST_F(GenerationTest, AJsonModeAnswerWithoutAJsonBlockIsRepairedOnce) {
  serve({chat_answer(400, kRefusal), chat_answer(200, completion("```js\n{}\n```")),
         chat_answer(200, completion("```json\n" + std::string(test::kValidCompactCase) + "\n```"))});
  auto r = generate();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->used_chat_fallback);
  ASSERT_EQ(server->requests().size(), 3u);
  EXPECT_EQ(user_text(2),
            "检查构建类型\n\nThe previous candidate was rejected by Vessamond validation: AI "
            "返回内容无效：聊天兼容模式只接受 "
            "JSON 代码块. Generate a complete replacement Case that fixes this error. Return only the JSON object.");
  json::Value first = request_body(1);
  json::Value repair = request_body(2);
  // Blanks the user message in both bodies so that the rest can be compared as a whole.
  first.as_object()["messages"].as_array()[1] = json::Value();
  repair.as_object()["messages"].as_array()[1] = json::Value();
  EXPECT_EQ(first, repair);  // only the user text differs
}

TEST_F(GenerationTest, AnswerThatFailsToReadGetsNeitherFallbackNorRepair) {
  // a JSON-mode answer with an error status ends the generation; so does an unreadable one
  serve({chat_answer(400, kRefusal), chat_answer(500, R"({"error":{"message":"busy"}})"), chat_answer(400, kRefusal),
         chat_answer(200, "not json")});
  EXPECT_EQ(generate().error().message(), "AI 服务调用失败：AI 服务暂时不可用（HTTP 500）：busy");
  EXPECT_EQ(generate().error().message(), "AI 返回内容无效：响应不是有效 JSON");
  EXPECT_EQ(server->requests().size(), 4u);
}

TEST_F(GenerationTest, ServiceWithAnUntrustedCertificateIsRefused) {
  // The last argument makes the server speak TLS. The empty request log below shows that the
  // client gave up before sending anything.
  serve({chat_answer(200, completion(test::kValidCompactCase))}, AiProvider::OpenAiCompatible, "settings-model", true);
  ASSERT_TRUE(server->base_url().starts_with("https://"));
  EXPECT_EQ(generate().error().message(), "AI 服务调用失败：无法连接 AI 服务");
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(GenerationTest, StrictAnswerThatDoesNotConvertGetsNoRepair) {
  // A name of one space gets through decoding and fails at conversion. That error is final: the
  // single request shows that no repair was tried.
  serve({chat_answer(
      200, completion(R"({"name":" ","about":"","docs":["p","q","m","c"],"nodes":[],"links":[],"cleanup":[]})"))});
  auto r = generate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "AI 生成的核例无效：name 不能为空");
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(GenerationTest, DeepSeekToolCallAndNoFallback) {
  // The first generation uses up the tool-call answer, so the second meets the refusal.
  serve({chat_answer(200, completion(test::kValidCompactCase, "", true)), chat_answer(400, kRefusal)},
        AiProvider::DeepSeek);
  auto r = generate();
  ASSERT_TRUE(r) << r.error().message();
  auto body = request_body(0);
  EXPECT_TRUE(body.find("tools"));
  EXPECT_EQ(json::parse(server->requests()[0])->find("path")->as_string(), "/beta/chat/completions");
  auto refused = generate();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("AI 服务调用失败：服务拒绝了严格结构化输出请求"))
      << refused.error().message();
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(GenerationTest, TransportAndServiceFailures) {
  // The middle body is 1024 bytes repeated 300 times, 307200 bytes, which is above the limit of
  // 256 KiB (262144). The last answer breaks off early and is reported like a failed connection.
  serve({chat_answer(503, R"({"error":{"message":"overloaded"}})"),
         chat_answer(200, std::string(1024, 'x'), R"("repeat":300)"),
         chat_answer(200, completion(test::kValidCompactCase), R"("cut_after":20)")});
  EXPECT_EQ(generate().error().message(), "AI 服务调用失败：AI 服务暂时不可用（HTTP 503）：overloaded");
  EXPECT_EQ(generate().error().message(), "AI 返回内容无效：响应超过 256 KiB 上限");
  EXPECT_EQ(generate().error().message(), "AI 服务调用失败：无法连接 AI 服务");
}

TEST_F(GenerationTest, CancelDuringASlowAnswer) {
  // The answer is held back for 30 seconds while the test allows 10, so an end within that time
  // has to come from the cancel flag.
  serve({chat_answer(200, completion(test::kValidCompactCase), R"("delay_ms":30000)")});
  auto fut = start();
  while (server->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The clock starts once the server has logged the request, so the measured time covers just the
  // reaction to cancel.
  const auto at = std::chrono::steady_clock::now();
  cancel.store(true);
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(10));
  EXPECT_EQ(fut.get().error().message(), "已手动中止 AI 生成");
}

TEST_F(GenerationTest, PromptSettingsAndKeyComeFirst) {
  // The blank model stays in place through the first three calls. The two bad prompts are still
  // reported first, which shows that the prompt is checked before the settings.
  serve({chat_answer(200, completion(test::kValidCompactCase))}, AiProvider::OpenAiCompatible, " ");
  EXPECT_EQ(generate(" \u3000 ").error().message(), "AI 设置无效：生成要求必须包含 1 到 8000 个字符");
  std::string long_prompt;
  // One character over the limit of 8000.
  for (int i = 0; i < 8001; ++i) long_prompt += "字";
  EXPECT_EQ(generate(long_prompt).error().message(), "AI 设置无效：生成要求必须包含 1 到 8000 个字符");
  EXPECT_EQ(generate().error().message(), "AI 设置无效：模型 ID 尚未配置");
  StoredAiSettings s = *load_ai_settings(state);
  s.model = "m";
  // Keys are filed by base URL, so the longer one has none and the check for a missing key is
  // reached.
  s.base_url += "/other";
  ASSERT_TRUE(save_ai_settings_file(state.settings_path, s));
  EXPECT_EQ(generate().error().message(), "AI API Key 尚未配置");
  EXPECT_TRUE(server->requests().empty());
}

// The store's calls may wait for an unlock prompt: they run on the blocking executor, never on
// the thread that drives the generation.
TEST_F(GenerationTest, SettingsAndKeyAreReadOffTheRuntimeThread) {
  // Passes every call on to the real store and notes which thread made the read.
  struct WatchedStore final : CredentialStore {
    explicit WatchedStore(std::shared_ptr<CredentialStore> inner) : inner(std::move(inner)) {}
    AiResult<std::optional<std::string>> get(std::string_view name) override {
      thread = std::this_thread::get_id();
      return inner->get(name);
    }
    AiResult<void> set(std::string_view name, std::string_view key) override { return inner->set(name, key); }
    AiResult<void> remove(std::string_view name) override { return inner->remove(name); }
    std::shared_ptr<CredentialStore> inner;
    std::thread::id thread;
  };
  serve({chat_answer(200, completion(test::kValidCompactCase))});
  // Wraps the store already in the state, so the key file written by serve is still found.
  auto watched = std::make_shared<WatchedStore>(state.credential_store);
  state.credential_store = watched;
  ASSERT_TRUE(generate());
  // A default id would mean that get was never called, and then the comparison with the runner
  // would prove nothing. Reading the field here is fine because generate has already waited for
  // the result.
  EXPECT_NE(watched->thread, std::thread::id());
  EXPECT_NE(watched->thread, runner.get_id());
}

}  // namespace
}  // namespace vessamond::ai
