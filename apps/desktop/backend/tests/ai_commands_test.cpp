// The AI command rows through the invoke handler, with a real workspace, a real AI state and
// the fake chat-completions service; no session bus, so keys come from legacy key files. The
// load test drives the same rows through the harness, on the runtime's own worker threads.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "no_windows.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/ai/commands.hpp"
#include "vessamond/desktop/app/command_table.hpp"
#include "vessamond/desktop/app/setup.hpp"
#include "vessamond/desktop/commands/ipc.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/test_support/fake_chat_server.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

using test::NoWindows;

// Folds the outcome of an IPC call into one string, "ok " or "error " followed by the JSON, so a
// test can compare both at once. A promise takes one value: a second answer would throw
// std::future_error, and a responder destroyed without answering makes get() throw instead of
// hang.
class Responder final : public IpcResponder {
 public:
  explicit Responder(std::promise<std::string> p) : promise_(std::move(p)) {}
  void resolve(std::string json_text) override { promise_.set_value("ok " + json_text); }
  void reject(std::string json_text) override { promise_.set_value("error " + json_text); }

 private:
  std::promise<std::string> promise_;
};

// The case in the compact form that the model answers with: one property read leading to a PASS
// result. The links name a "start" node that the node list does not contain.
constexpr const char* kCase =
    R"({"name":"检查","about":"","docs":["p","q","m","c"],"nodes":[{"id":"o_read","op":"system.property.read","in":{"name":"ro.x"}},)"
    R"({"id":"r_end","result":"PASS","summary":"完成"}],"links":[{"f":"start","t":"o_read"},{"f":"o_read","t":"r_end"}],"cleanup":[]})";

// The case text goes in as a JSON string, not as nested JSON, so dump() escapes its quotes.
std::string completion(const std::string& case_text) {
  json::Value::Object message{{"content", case_text}};
  json::Value::Object choice{{"message", message}};
  return json::Value(json::Value::Object{{"choices", json::Value::Array{json::Value(choice)}}}).dump();
}

// One entry of the fake server's script. The body is itself a string, so the case ends up escaped
// twice.
std::string ok_answer(const std::string& case_text) {
  return json::Value(json::Value::Object{{"status", 200}, {"body", completion(case_text)}}).dump();
}

// Every node at a place of its own, as the front end lays a preview out before it sends it back.
json::Value laid_out(json::Value definition) {
  json::Value::Object layout;
  // The increment happens inside the initializer, so the nodes land at x = 100, 200, 300 and so
  // on, and no two share a place.
  double x = 0;
  for (const auto& node : definition.find("graph")->find("nodes")->as_array())
    layout[node.find("id")->as_string()] = json::Value::Object{{"x", x += 100}, {"y", 0.0}};
  definition.as_object()["graph"].as_object()["layout"] = layout;
  return definition;
}

// The constant of one input of the graph node at `index`.
const json::Value& input_constant(const json::Value& definition, std::size_t index, std::string_view input) {
  // The caller must name an operation node and an input that exists: at() throws on a bad index,
  // but the find() results are dereferenced unchecked.
  const json::Value& node = definition.find("graph")->find("nodes")->as_array().at(index);
  return *node.find("kind")->find("operation")->find("inputs")->find(input)->find("value")->find("value");
}

// Directories are walked but not counted, so the difference between two counts is the number of
// files added. The iterator throws if root does not exist.
std::size_t files_under(const std::filesystem::path& root) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

// A workspace whose commands run on one io thread and one pool thread, while the test body stays
// on its own thread. That single io thread matters: a test can park it with a blocking handler and
// so decide what happens before a generation starts.
class AiCommandsTest : public ::testing::Test {
 protected:
  // work_ is declared before runner_ and so exists first; without it run() would find nothing to
  // do and return at once.
  AiCommandsTest() : work_(io_.get_executor()), runner_([this] { io_.run(); }) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vessamond-no-bus", 1);
    auto s = setup_workspace(dir_.path() / "data", app_, RuntimeHandles{io_.get_executor(), pool_.get_executor()});
    // ASSERT macros cannot be used in a constructor, so a failed setup is thrown and gtest reports
    // it.
    if (!s) throw std::runtime_error(s.error());
    state_.emplace(std::move(*s));
  }
  ~AiCommandsTest() override {
    // The state goes first, while both executors still run. Dropping the work guard and stopping
    // the context then lets run() return even with handlers left in the queue, so that join()
    // ends.
    state_.reset();
    work_.reset();
    io_.stop();
    runner_.join();
    pool_.join();
  }

  // Sends a command without waiting for its answer. args must be valid JSON, since the parse
  // result is dereferenced directly.
  std::future<std::string> start(const std::string& cmd, const std::string& args) {
    std::promise<std::string> promise;
    auto fut = promise.get_future();
    IpcCall call{cmd, *json::parse(args), "main", std::make_unique<Responder>(std::move(promise))};
    EXPECT_TRUE(dispatch_ipc_command(call, table_, &*state_, io_.get_executor())) << cmd;
    return fut;
  }
  // Waits with no time limit, so a command that is not answered hangs the test.
  std::string call(const std::string& cmd, const std::string& args = "{}") { return start(cmd, args).get(); }

  // Starts the fake service with a JSON array of answers and points the settings at it. The key
  // file is written by hand because saving a key through the command fails here. A failed ASSERT
  // only leaves this helper, not the calling test.
  void serve(const std::string& script) {
    server_.emplace(dir_.path() / "server", script);
    const std::string base = server_->base_url() + "/v1";
    // The URL is sent with a trailing slash and expected back without it. has_api_key is still
    // false because the key file comes afterwards.
    ASSERT_EQ(call("save_ai_settings", R"({"provider":"open_ai_compatible","baseUrl":")" + base + R"(/","model":"m"})"),
              R"(ok {"provider":"open_ai_compatible","base_url":")" + base + R"(","model":"m","has_api_key":false})");
    std::filesystem::create_directories(dir_.path() / "data" / "ai-credentials");
    // The file name is derived from the base URL, so it must be built from the form without the
    // slash. The temporary stream closes at the end of the statement, so the key is on disk before
    // the next command.
    std::ofstream(dir_.path() / "data" / "ai-credentials" / (ai::ai_credential_name(base) + ".key")) << "sk-1";
  }

  // The definition of the preview of one generation against the served script.
  json::Value generated_definition() {
    // ASSERT needs a void function, so a failure is recorded with EXPECT and a default value is
    // returned.
    std::string preview =
        call("generate_case_with_ai", R"({"prompt":"检查","requestId":"3f2a1c9e-8d7b-4a6f-9e5d-1c2b3a4d5e6f"})");
    EXPECT_TRUE(preview.starts_with("ok ")) << preview;
    if (!preview.starts_with("ok ")) return json::Value();
    // Skips the three characters of "ok " to reach the JSON.
    return *json::parse(preview.substr(3))->find("definition");
  }
  // Returns the raw answer, since many callers expect a refusal.
  std::string save(const json::Value& definition) {
    return call("save_generated_case", json::Value(json::Value::Object{{"definition", definition}}).dump());
  }
  // Each log line is JSON whose body field is again JSON in a string, hence two parses. at()
  // throws if request i has not arrived.
  json::Value request_body(std::size_t i) const {
    auto logged = *json::parse(server_->requests().at(i));
    return *json::parse(logged.find("body")->as_string());
  }

  // Declared first and so destroyed last, after the members that use files in it.
  test_support::TempDir dir_{"vessamond-ai-commands"};
  NoWindows app_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread runner_;
  boost::asio::thread_pool pool_{1};
  CommandTable table_ = build_command_table();
  // Optional so that the destructor can tear the state down before the threads stop.
  std::optional<AppState> state_;
  // Stays empty in tests that do not call serve().
  std::optional<test_support::FakeChatServer> server_;
};

// Compares whole CommandError values, so a changed code, text or retryable flag fails the row. The
// variants built without an argument have a fixed text; the others append theirs to a prefix.
TEST(AiCommandErrors, EveryVariantIsCodeAiNotRetryable) {
  const std::pair<ai::AiError, const char*> rows[] = {
      {ai::AiError::invalid_settings("x"), "AI 设置无效：x"},
      {ai::AiError::credential("x"), "AI 凭据不可用：x"},
      {ai::AiError::missing_credential(), "AI API Key 尚未配置"},
      {ai::AiError::settings_io("x"), "AI 设置读写失败：x"},
      {ai::AiError::provider("x"), "AI 服务调用失败：x"},
      {ai::AiError::cancelled(), "已手动中止 AI 生成"},
      {ai::AiError::invalid_response("x"), "AI 返回内容无效：x"},
      {ai::AiError::invalid_spec("x"), "AI 生成的核例无效：x"},
  };
  for (const auto& [error, text] : rows) EXPECT_EQ(command_error_from_ai(error), (CommandError{"ai", text, false}));
}

// The calls build on each other in one workspace, so their order matters for the last answer.
TEST_F(AiCommandsTest, SettingsRows) {
  EXPECT_EQ(
      call("get_ai_settings"),
      R"(ok {"provider":"open_ai_compatible","base_url":"https://api.openai.com/v1","model":"","has_api_key":false})");
  // An unknown provider fails while the arguments are decoded, so the answer is a plain string
  // rather than an object with a code.
  EXPECT_EQ(call("save_ai_settings", R"({"provider":"other","baseUrl":"https://x.example","model":"m"})"),
            "error \"invalid args `provider` for command `save_ai_settings`: unknown variant `other`, expected "
            "`open_ai_compatible` or `deep_seek`\"");
  // Here the arguments decode and the settings check refuses the scheme, which gives the
  // structured form.
  EXPECT_EQ(call("save_ai_settings", R"({"provider":"open_ai_compatible","baseUrl":"ftp://x.example","model":"m"})"),
            R"(error {"code":"ai","message":"AI 设置无效：Base URL 仅支持 HTTP 或 HTTPS","retryable":false})");
  // no Secret Service here: a key cannot be saved, and no key file is written instead
  EXPECT_EQ(call("save_ai_settings",
                 R"({"provider":"open_ai_compatible","baseUrl":"https://x.example","model":"m","apiKey":"sk-9"})"),
            R"(error {"code":"ai","message":"AI 凭据不可用：无法写入本地 AI 凭据文件","retryable":false})");
  // Even the directory must be missing, not just the key file.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "ai-credentials"));
  // a key that the Secret Service would cut at its NUL byte is refused before the store
  EXPECT_EQ(
      call("save_ai_settings",
           R"({"provider":"open_ai_compatible","baseUrl":"https://x.example","model":"m","apiKey":"abc\u0000def"})"),
      R"(error {"code":"ai","message":"AI 设置无效：API Key 不能包含空字符（U+0000）","retryable":false})");
  // Deleting a key that does not exist succeeds. The URL and model shown were sent only by saves
  // that were answered with an error, so the settings are kept even when storing the key fails.
  EXPECT_EQ(call("delete_ai_api_key"),
            R"(ok {"provider":"open_ai_compatible","base_url":"https://x.example","model":"m","has_api_key":false})");
}

TEST_F(AiCommandsTest, CancelRowAndBrokenRegistry) {
  // A cancel for an id without a generation is a success, not an error, because it may have
  // overtaken its generation.
  EXPECT_EQ(call("cancel_generate_case_with_ai", R"({"requestId":"7b0c39a5-0f4e-4b8e-9d53-3a8f0d3e9c11"})"), "ok null");
  EXPECT_TRUE(
      call("cancel_generate_case_with_ai", R"({"requestId":"nope"})").starts_with("error \"invalid args `requestId`"));
  // a refused prompt leaves no registry entry behind
  EXPECT_EQ(
      call("generate_case_with_ai", R"({"prompt":" \u3000 ","requestId":"7b0c39a5-0f4e-4b8e-9d53-3a8f0d3e9c11"})"),
      R"(error {"code":"ai","message":"AI 设置无效：生成要求必须包含 1 到 8000 个字符","retryable":false})");
  // The id was cancelled at the start of this test, so the empty map shows that the refused
  // generation also took away that early cancel. The blank prompt, not the cancel, is what it
  // reported.
  EXPECT_TRUE((**state_->ai.generation_requests.lock()).flags.empty());
  // Leaving the block by an exception while the guard is held makes later locks of the registry
  // fail, which is the state the next two calls need.
  try {
    auto guard = state_->ai.generation_requests.lock();
    throw std::runtime_error("while holding the registry");
  } catch (const std::runtime_error&) {
  }
  // Unlike the "ai" errors, this one has its own code and is marked retryable.
  EXPECT_EQ(call("cancel_generate_case_with_ai", R"({"requestId":"7b0c39a5-0f4e-4b8e-9d53-3a8f0d3e9c11"})"),
            R"(error {"code":"ai_generation","message":"AI 生成状态不可用","retryable":true})");
  EXPECT_EQ(call("generate_case_with_ai", R"({"prompt":"p","requestId":"7b0c39a5-0f4e-4b8e-9d53-3a8f0d3e9c11"})"),
            R"(error {"code":"ai_generation","message":"AI 生成状态不可用","retryable":true})");
}

// Works on the registry directly, since two commands under one id would make the order of
// registration depend on timing.
TEST_F(AiCommandsTest, ARegistrationUnderARunningIdTakesOverItsCancel) {
  const std::string id = "7b0c39a5-0f4e-4b8e-9d53-3a8f0d3e9c11";
  const std::string args = R"({"requestId":")" + id + R"("})";
  const Uuid uuid = *parse_uuid(id);
  auto& registry = state_->ai.generation_requests;
  const SharedFlag first = register_generation(registry, uuid).value();
  // The second registration replaces the first under the same id, so the first flag can no longer
  // be reached by a cancel.
  const SharedFlag second = register_generation(registry, uuid).value();
  EXPECT_EQ(call("cancel_generate_case_with_ai", args), "ok null");
  // Repeating a cancel is harmless: the flag is already set and the answer is the same.
  EXPECT_EQ(call("cancel_generate_case_with_ai", args), "ok null");
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
  // either one ending removes the entry: a later cancel reaches neither
  ASSERT_TRUE(unregister_generation(registry, uuid));
  // Checked before the next cancel, which may leave an entry of its own for the id.
  EXPECT_TRUE((**registry.lock()).flags.empty());
  EXPECT_EQ(call("cancel_generate_case_with_ai", args), "ok null");
  // Only the first flag can tell something here, as the second was already set above.
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(unregister_generation(registry, uuid));  // nothing left: no error
}

TEST_F(AiCommandsTest, GenerationAndItsCancel) {
  const std::string ok = json::Value(json::Value::Object{{"status", 200}, {"body", completion(kCase)}}).dump();
  // Cuts off the closing brace and appends one more field, so the second answer is the first one
  // held back for 30 seconds.
  const std::string slow = ok.substr(0, ok.size() - 1) + R"(,"delay_ms":30000})";
  serve("[" + ok + "," + slow + "]");
  const std::string id = "3f2a1c9e-8d7b-4a6f-9e5d-1c2b3a4d5e6f";
  // Runs to its end before the same id is used again below, which shows that an id is free once
  // its generation has finished.
  std::string preview = call("generate_case_with_ai", R"({"prompt":"检查","requestId":")" + id + R"("})");
  ASSERT_TRUE(preview.starts_with(R"(ok {"definition":{"schema_version":18,)")) << preview;
  EXPECT_NE(preview.find(R"("model":"m","usage":null,"compact_bytes":)"), std::string::npos) << preview;
  EXPECT_TRUE(preview.ends_with(R"("high_risk_nodes":[],"used_chat_fallback":false})")) << preview;

  // The loop below waits for the second logged request, so the cancel hits a generation that is
  // already waiting for the service.
  auto pending = start("generate_case_with_ai", R"({"prompt":"检查","requestId":")" + id + R"("})");
  while (server_->requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto at = std::chrono::steady_clock::now();
  EXPECT_EQ(call("cancel_generate_case_with_ai", R"({"requestId":")" + id + R"("})"), "ok null");
  // Ten seconds is well under the 30-second delay, so being ready in time means the cancel broke
  // the wait and the answer did not simply arrive.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(10));
  EXPECT_EQ(pending.get(), R"(error {"code":"ai","message":"已手动中止 AI 生成","retryable":false})");
  // The cancelled generation must also remove its entry, or the map would grow with each cancel.
  EXPECT_TRUE((**state_->ai.generation_requests.lock()).flags.empty());
}

// A cancel sent right behind its generation's command, before the generation has done any
// work: it answers success, so the generation stops, and nothing reaches the service.
TEST_F(AiCommandsTest, ACancelRightBehindItsRequestStopsTheGeneration) {
  // With a delay of 60 seconds, a request that slipped through could not finish quickly and pass
  // for a stopped one.
  const std::string never = json::Value(json::Value::Object{{"status", 200}, {"body", completion(kCase)}}).dump();
  serve("[" + never.substr(0, never.size() - 1) + R"(,"delay_ms":60000}])");
  constexpr int kTries = 40;
  std::vector<std::future<std::string>> generations;
  for (int i = 0; i < kTries; ++i) {
    // The fixture's one thread is held until the cancel has answered, so the generation has
    // surely done nothing yet; on a busy machine it could otherwise be sending already.
    std::promise<void> answered;
    // Parks the only thread that runs io_ until the promise is set.
    boost::asio::post(io_, [held = answered.get_future()] { held.wait(); });
    const std::string id = Uuid::new_v4().to_string();
    generations.push_back(start("generate_case_with_ai", R"({"prompt":"检查","requestId":")" + id + R"("})"));
    // This is answered while the io thread is parked, so the cancel command must not depend on
    // that thread. Moving its work there would deadlock the test.
    const std::string cancelled = call("cancel_generate_case_with_ai", R"({"requestId":")" + id + R"("})");
    answered.set_value();
    ASSERT_EQ(cancelled, "ok null");
  }
  int stopped = 0;
  for (auto& generation : generations) {
    ASSERT_EQ(generation.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The comparison yields a bool, which adds 1 for each generation that ended with the cancel
    // message.
    stopped += generation.get() == R"(error {"code":"ai","message":"已手动中止 AI 生成","retryable":false})";
  }
  EXPECT_EQ(stopped, kTries);
  // Checks the service's side too: the cancel message alone would not show that no request was
  // sent.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE((**state_->ai.generation_requests.lock()).flags.empty()) << "every generation took its cancel and left";
}

// Cancels of ids that no generation takes are kept only up to a bound.
TEST_F(AiCommandsTest, CancelsOfUnknownIdsAreKeptOnlyUpToABound) {
  // Every id is new, so without a bound the map would end with 1000 entries.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(call("cancel_generate_case_with_ai", R"({"requestId":")" + Uuid::new_v4().to_string() + R"("})"),
              "ok null");
  }
  // The check allows fewer than 64, so it does not fix how much is dropped when the bound is
  // reached.
  EXPECT_LE((**state_->ai.generation_requests.lock()).flags.size(), 64u);
}

// Stray cancels around an early one (sent before its generation registered) reach the bound:
// only the oldest go, so the generation still takes its cancel, round after round.
TEST_F(AiCommandsTest, StrayCancelsAtTheBoundKeepAnEarlyCancelThatCameAfterThem) {
  const std::string never = json::Value(json::Value::Object{{"status", 200}, {"body", completion(kCase)}}).dump();
  serve("[" + never.substr(0, never.size() - 1) + R"(,"delay_ms":60000}])");
  const auto stray = [this] {
    return call("cancel_generate_case_with_ai", R"({"requestId":")" + Uuid::new_v4().to_string() + R"("})");
  };
  // Later rounds start with strays left over from the earlier ones, so the map is already near its
  // bound when they begin.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // With 63 strays before it, the early cancel is entry 64. The two strays after it push the
    // count to 66, so two must go; dropping the oldest removes two of the first strays, while
    // clearing the map or dropping the newest would lose the cancel under test or a later one.
    for (int i = 0; i < 63; ++i) ASSERT_EQ(stray(), "ok null");
    // The generation's command waits behind this until its cancel and two more strays are in.
    std::promise<void> release;
    // Keeps the io thread busy, so the command sent next cannot register before its cancel
    // arrives.
    boost::asio::post(io_, [held = release.get_future().share()] { held.wait(); });
    const std::string id = Uuid::new_v4().to_string();
    auto generation = start("generate_case_with_ai", R"({"prompt":"检查","requestId":")" + id + R"("})");
    ASSERT_EQ(call("cancel_generate_case_with_ai", R"({"requestId":")" + id + R"("})"), "ok null");
    ASSERT_EQ(stray(), "ok null");
    ASSERT_EQ(stray(), "ok null");
    // From here the generation may register, and it must find the cancel that was kept for it.
    release.set_value();
    // The 20-second limit is below the answer's 60-second delay, so a lost cancel fails here.
    ASSERT_EQ(generation.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(generation.get(), R"(error {"code":"ai","message":"已手动中止 AI 生成","retryable":false})");
    EXPECT_LE((**state_->ai.generation_requests.lock()).flags.size(), 64u);
  }
  // Counts over the three rounds together: none of the generations may have reached the service.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(AiCommandsTest, CancelReachesOnlyItsOwnGeneration) {
  const std::string ok = json::Value(json::Value::Object{{"status", 200}, {"body", completion(kCase)}}).dump();
  // Two seconds keep both generations waiting long enough for the cancel to land, yet let the
  // second one finish soon.
  const std::string slow = ok.substr(0, ok.size() - 1) + R"(,"delay_ms":2000})";
  // The script holds one answer although two requests come, and both are served from it.
  serve("[" + slow + "]");
  const std::string a = "11111111-1111-4111-8111-111111111111";
  const std::string b = "22222222-2222-4222-8222-222222222222";
  auto first = start("generate_case_with_ai", R"({"prompt":"一","requestId":")" + a + R"("})");
  auto second = start("generate_case_with_ai", R"({"prompt":"二","requestId":")" + b + R"("})");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Cancelling earlier could hit a generation that has not sent its request, which is the case of
  // other tests. The deadline turns a missing request into a failure instead of an endless loop.
  while (server_->requests().size() < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "both requests should reach the server";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(call("cancel_generate_case_with_ai", R"({"requestId":")" + a + R"("})"), "ok null");
  EXPECT_EQ(first.get(), R"(error {"code":"ai","message":"已手动中止 AI 生成","retryable":false})");
  // The second generation must still deliver its full preview after the first was stopped.
  EXPECT_TRUE(second.get().starts_with("ok {\"definition\":"));
}

// Goes through the refusals one by one and then saves the same definition, so the final success
// also shows that none of the refused saves left a case behind.
TEST_F(AiCommandsTest, SavedDraftIsCheckedStoredAndListed) {
  serve("[" + ok_answer(kCase) + "]");
  json::Value definition = generated_definition();
  // the front end lays the graph out before it sends the case back
  EXPECT_EQ(
      save(definition),
      R"(error {"code":"ai","message":"AI 生成的核例无效：本地布局必须完整覆盖全部节点且不能包含未知节点","retryable":false})");
  definition = laid_out(std::move(definition));

  // Each broken variant is a copy, which keeps definition intact for the real save.
  json::Value renamed = definition;
  // A single space counts as empty.
  renamed.as_object()["name"] = " ";
  EXPECT_EQ(save(renamed),
            R"(error {"code":"validation","message":"核例必须使用当前数据格式，且名称不能为空","retryable":false})");
  json::Value covered = definition;
  // The form of the SF id is fine, but the library is still empty, so the lookup is what fails.
  covered.as_object()["sf_coverage"] = *json::parse(R"([{"sf_id":"SF-000001-000001","target":"supported"}])");
  EXPECT_EQ(save(covered),
            R"(error {"code":"sf_missing","message":"公共 SF 库中不存在 SF-000001-000001","retryable":false})");
  // an SF the library holds passes that check, and the protocol then refuses any coverage
  ASSERT_TRUE(store::upsert_sf_definition(
      state_->store, model::StoredSfDefinition{2, "SF-000001-000001", "蓝牙", {"蓝牙"}, {}, "t0", "t0"}));
  EXPECT_EQ(
      save(covered),
      R"(error {"code":"ai","message":"AI 生成的核例无效：生成结果包含 AI 协议不允许的版本、输入、SF 关联、变量、输出、超时或标签","retryable":false})");

  std::string saved = save(definition);
  ASSERT_TRUE(saved.starts_with("ok ")) << saved;
  // The answer holds the stored case, and without an inline script it must equal what was sent.
  EXPECT_EQ(*json::parse(saved.substr(3)), definition);
  // This command creates cases only: a second save under the same id is refused even though the
  // content is identical.
  EXPECT_EQ(save(definition),
            R"(error {"code":"conflict","message":"AI 生成的核例 ID 已存在，已拒绝覆盖","retryable":false})");
  auto cases = store::list_cases(state_->store);
  ASSERT_TRUE(cases);
  ASSERT_EQ(cases->size(), 1u);
  EXPECT_EQ((*cases)[0].name, "检查");
  // Compares the draft read back from the store, not just the command's answer.
  EXPECT_EQ(json::to_json_value(*(*cases)[0].draft), definition);
}

// Follows one inline script from the preview, where it is plain text, to the saved draft, where a
// reference stands in its place.
TEST_F(AiCommandsTest, SaveMovesInlineScriptsIntoTheScriptStore) {
  serve("[" +
        ok_answer(R"({"name":"脚本","about":"","docs":["p","q","m","c"],"nodes":[{"id":"o_run","op":"script.execute",)"
                  R"("in":{"target":"host","content":"echo 检查"}},{"id":"r_end","result":"PASS","summary":"完成"}],)"
                  R"("links":[{"f":"start","t":"o_run"},{"f":"o_run","t":"r_end"}],"cleanup":[]})") +
        "]");
  const json::Value definition = laid_out(generated_definition());
  // Generating alone moves nothing: the preview still carries the script text.
  ASSERT_EQ(input_constant(definition, 1, "content").as_string(), "echo 检查");

  // the script is stored before anything is checked, and stays when the save is refused
  const std::size_t before = files_under(state_->scripts.root);
  json::Value renamed = definition;
  renamed.as_object()["name"] = "";
  EXPECT_EQ(save(renamed),
            R"(error {"code":"validation","message":"核例必须使用当前数据格式，且名称不能为空","retryable":false})");
  EXPECT_EQ(files_under(state_->scripts.root), before + 1);

  const std::string saved = save(definition);
  ASSERT_TRUE(saved.starts_with("ok ")) << saved;
  const json::Value stored = *json::parse(saved.substr(3));
  // The saved case no longer holds the text, only a reference that the script store can resolve.
  const std::string reference = input_constant(stored, 1, "content").as_string();
  EXPECT_TRUE(reference.starts_with("@vessamond-script:")) << reference;
  EXPECT_EQ(store::read_script_asset(state_->scripts, reference).value(), "echo 检查");
  // Still one file more than before, because the second save of the same text reuses the stored
  // script.
  EXPECT_EQ(files_under(state_->scripts.root), before + 1);
  auto cases = store::list_cases(state_->store);
  ASSERT_TRUE(cases);
  ASSERT_EQ(cases->size(), 1u);
  // Compared with the answer and not with definition, since the two differ in the script input.
  EXPECT_EQ(json::to_json_value(*(*cases)[0].draft), stored);
}

// Takes a custom operation through its whole life: published, offered to the model, used in a
// generated case, published with that case, and finally replaced by a newer version.
TEST_F(AiCommandsTest, PublishedCustomOperationIsOfferedAndItsDraftGoesThroughTheCaseCommands) {
  const std::string created = call("create_custom_operation", R"({"name":"重启服务"})");
  ASSERT_TRUE(created.starts_with("ok ")) << created;
  json::Value operation = *json::parse(created.substr(3));
  // Fills in the created definition locally; the command table sees these changes only when the
  // definition is published.
  operation.as_object()["script"] = "echo restarted";
  operation.as_object()["inputs"] = *json::parse(
      R"({"service":{"value_type":"string","title":"服务名","description":"","required":true,"secret":false}})");
  const std::string published =
      call("publish_custom_operation",
           json::Value(json::Value::Object{{"definition", operation}, {"confirmHighRisk", true}}).dump());
  ASSERT_TRUE(published.starts_with("ok ")) << published;
  // The id comes from the create answer, so it has to be spliced into the case text and the
  // expected strings below.
  const std::string id = operation.find("operation_id")->as_string();

  // The condition reads the operation's success output: branch "t" leads to PASS and branch "f" to
  // FAIL.
  serve("[" +
        ok_answer(
            R"({"name":"重启","about":"","docs":["p","q","m","c"],"nodes":[{"id":"o_run","op":")" + id +
            R"(","in":{"service":"adbd"}},{"id":"c_ok","if":{"op":"bool","a":"$o_run.success","b":true}},)"
            R"({"id":"r_pass","result":"PASS","summary":"已重启"},{"id":"r_fail","result":"FAIL","summary":"未重启"}],)"
            R"("links":[{"f":"start","t":"o_run"},{"f":"o_run","t":"c_ok"},{"f":"c_ok","t":"r_pass","b":"t"},)"
            R"({"f":"c_ok","t":"r_fail","b":"f"}],"cleanup":[]})") +
        "]");
  const std::string preview =
      call("generate_case_with_ai", R"({"prompt":"重启","requestId":"3f2a1c9e-8d7b-4a6f-9e5d-1c2b3a4d5e6f"})");
  ASSERT_TRUE(preview.starts_with("ok ")) << preview;
  // The step is listed as high risk, in line with the "risk":"high" that the catalogue gives for
  // the operation.
  EXPECT_TRUE(preview.ends_with(R"("high_risk_nodes":["o_run"],"used_chat_fallback":false})")) << preview;

  // offered in the catalogue of the system prompt and as an alternative of the strict schema
  const json::Value body = request_body(0);
  const std::string system = body.find("messages")->as_array()[0].find("content")->as_string();
  // The search is for exact text, so the order of the keys and the spacing of the catalogue count
  // too. The test declares one input and sets no outputs, yet four outputs must be listed.
  EXPECT_NE(
      system.find(R"({"description":"","id":")" + id +
                  R"(","inputs":[{"description":"","key":"service","required":true,"title":"服务名","type":"string"}],)"
                  R"("outputs":[{"description":"","key":"exitCode","title":"退出码","type":"number"},)"
                  R"({"description":"","key":"stderr","title":"标准错误","type":"string"},)"
                  R"({"description":"","key":"stdout","title":"标准输出","type":"string"},)"
                  R"({"description":"","key":"success","title":"退出状态成功","type":"boolean"}],)"
                  R"("parallel_safe":false,"risk":"high","title":"重启服务"})"),
      std::string::npos)
      << system;
  const auto& alternatives = body.find("response_format")
                                 ->find("json_schema")
                                 ->find("schema")
                                 ->find("properties")
                                 ->find("nodes")
                                 ->find("items")
                                 ->find("anyOf")
                                 ->as_array();
  // Exactly one alternative may carry this id: none would bar the model from using the operation,
  // and two would mean that it was listed twice.
  EXPECT_EQ(std::ranges::count_if(alternatives,
                                  [&](const json::Value& a) {
                                    // Alternatives without an "op" property, or with one that has
                                    // no "const", are skipped by these null checks.
                                    const json::Value* op =
                                        a.find("properties") ? a.find("properties")->find("op") : nullptr;
                                    return op && op->find("const") && op->find("const")->as_string() == id;
                                  }),
            1);

  const json::Value definition = laid_out(*json::parse(preview.substr(3))->find("definition"));
  const std::string saved = save(definition);
  ASSERT_TRUE(saved.starts_with("ok ")) << saved;
  auto cases = store::list_cases(state_->store);
  ASSERT_TRUE(cases);
  ASSERT_EQ(cases->size(), 1u);
  // This case has no inline script, so the stored draft equals the definition that was sent.
  EXPECT_EQ(json::to_json_value(*(*cases)[0].draft), definition);
  // from here on it is an ordinary draft: the case commands save it, validate it against the
  // published operation and publish it
  const std::string args = json::Value(json::Value::Object{{"definition", definition}}).dump();
  // save_case accepts an id that already exists, whereas save_generated_case answers it with a
  // conflict.
  const std::string resaved = call("save_case", args);
  EXPECT_TRUE(resaved.starts_with("ok ")) << resaved;
  const std::string publish_args =
      json::Value(json::Value::Object{{"definition", definition}, {"confirmHighRisk", true}}).dump();
  // Sent with confirmHighRisk because the case contains a high-risk step.
  const std::string frozen = call("publish_case", publish_args);
  EXPECT_TRUE(frozen.starts_with(R"(ok {"schema_version")")) << frozen;

  // a save builds the capability list afresh: once version 2 is published, the step's version
  // 1 is refused before the id is looked up
  operation.as_object()["version"] = 2;
  const std::string second =
      call("publish_custom_operation",
           json::Value(json::Value::Object{{"definition", operation}, {"confirmHighRisk", true}}).dump());
  ASSERT_TRUE(second.starts_with("ok ")) << second;
  // The id is already stored, so a conflict would be the answer if that check ran first; the
  // version error shows the order.
  EXPECT_EQ(
      save(definition),
      R"(error {"code":"ai","message":"AI 生成的核例无效：节点 o_run 修改了本地补齐的标题、能力版本、超时或失败策略","retryable":false})");
}

// Forty generations started within a fifth of a second against a service whose answers
// trickle in over seconds, half of them cancelled at random moments once their request is in
// flight, while others still connect: each call is answered once, the cancelled ones with the cancel
// message and the others with their preview, and the back end lives on to its normal end.
TEST(AiGenerationLoad, RandomCancelsAmongFortyGenerations) {
  constexpr int kGenerations = 40;
  test_support::TempDir dir("vessamond-ai-load");
  std::string script = "[";
  for (int i = 0; i < kGenerations; ++i) {
    // The start delays spread the answers over 0 to 799 ms: generation 15 waits 795 ms, and
    // generation 16 wraps round to 848 - 800 = 48 ms. Pieces of 16 bytes every 100 ms then stretch
    // each answer, so that 320 bytes take 20 pieces, about two seconds.
    json::Value::Object answer{{"status", 200},
                               {"body", completion(kCase)},
                               {"delay_ms", i * 53 % 800},
                               {"piece_bytes", 16},
                               {"piece_delay_ms", 100}};
    // The comma goes before each answer but the first, and the closing bracket is added when the
    // server is built.
    script += (i ? "," : "") + json::Value(answer).dump();
  }
  // Built before the harness and so destroyed after it, which keeps the service up for as long as
  // the back end may call it.
  test_support::FakeChatServer server(dir.path() / "server", script + "]");
  const std::filesystem::path data = dir.path() / "data";
  test_support::IpcHarness harness(
      {.data_dir = data, .env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vessamond-no-bus"}}});
  const std::string base = server.base_url() + "/v1";
  const auto saved =
      harness.call("save_ai_settings", R"({"provider":"open_ai_compatible","baseUrl":")" + base + R"(","model":"m"})");
  ASSERT_TRUE(saved.ok) << saved.line;
  std::filesystem::create_directories(data / "ai-credentials");
  // Written after the settings are saved and before the first generation, which needs the key.
  std::ofstream(data / "ai-credentials" / (ai::ai_credential_name(base) + ".key")) << "sk-load";

  // A failure prints the seed. Using it again repeats the choice of cancels and their delays, but
  // not the timing of the threads.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<int> order(kGenerations);
  for (int i = 0; i < kGenerations; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  std::vector<bool> cancelled(kGenerations, false);
  // Taking the first half of a shuffled order cancels exactly 20 different generations, where a
  // coin toss for each would give a varying number.
  for (int i = 0; i < kGenerations / 2; ++i) cancelled[order[i]] = true;
  // Pads the number to the 12 digits of the last UUID group: 7 becomes eleven zeros and a 7.
  auto request_id = [](int i) {
    const std::string n = std::to_string(i);
    return "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
  };
  // The prompt's mark shows in the service's log once the generation's request is in flight.
  auto mark = [](int i) { return "generation-" + std::to_string(i) + "-end"; };

  // Filled in order, so calls[i] is the call id of generation i and its size is the next
  // generation to start.
  std::vector<std::uint64_t> calls;
  std::vector<std::chrono::milliseconds> cancel_at(kGenerations);
  std::vector<bool> cancel_sent(kGenerations, false);
  std::vector<std::uint64_t> cancels;
  // At most 400 ms after the start, which is short against an answer that takes seconds, so a
  // cancel finds its generation still running.
  std::uniform_int_distribution<int> after(0, 400);
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A request that does not reach the service would keep the loop going, so it ends here with a
    // failure.
    ASSERT_LT(now, std::chrono::seconds(60)) << "every generation should reach the service";
    // Generation i is due at 5 * i ms, the last one at 195 ms. The loop starts all that are due,
    // so the 10 ms sleep below delays a start but skips none.
    for (int i = static_cast<int>(calls.size()); i < kGenerations && now >= std::chrono::milliseconds(5 * i); ++i) {
      calls.push_back(harness.send("generate_case_with_ai",
                                   R"({"prompt":"检查 )" + mark(i) + R"(","requestId":")" + request_id(i) + R"("})"));
      cancel_at[i] = now + std::chrono::milliseconds(after(random));
    }
    // One string of the whole log is enough, since the marks are unique. It is read again on each
    // pass because requests keep arriving.
    std::string log;
    for (const auto& line : server.requests()) log += line;
    bool waiting = calls.size() < static_cast<std::size_t>(kGenerations);
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
      if (!cancelled[i] || cancel_sent[i]) continue;
      // A cancel must be due and its request logged; until both hold, the loop has to come round
      // again.
      if (now < cancel_at[i] || log.find(mark(i)) == std::string::npos) {
        waiting = true;
        continue;
      }
      // Sent without waiting for the answer, so cancels overlap with each other and with
      // generations still being started.
      cancels.push_back(harness.send("cancel_generate_case_with_ai", R"({"requestId":")" + request_id(i) + R"("})"));
      cancel_sent[i] = true;
    }
    // Reached once all generations are started and all planned cancels are sent. The others may
    // still be receiving their answers.
    if (!waiting) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // A cancel is answered with null whether or not its generation has stopped yet; that is checked
  // next.
  for (const std::uint64_t id : cancels) {
    const auto answer = harness.wait(id);
    EXPECT_TRUE(answer.ok && answer.value.is_null()) << answer.line;
  }
  // Collects the answers in the order of starting, not of finishing, so the harness must keep
  // those that came early.
  for (int i = 0; i < kGenerations; ++i) {
    const auto answer = harness.wait(calls[i]);
    if (cancelled[i]) {
      EXPECT_FALSE(answer.ok) << answer.line;
      // The text must be the cancel message, so a generation that failed for another reason does
      // not pass as cancelled.
      EXPECT_EQ(answer.error_text(), "已手动中止 AI 生成") << "generation " << i;
    } else {
      ASSERT_TRUE(answer.ok) << "generation " << i << ": " << answer.line;
      EXPECT_EQ(answer.value.find("definition")->find("name")->as_string(), "检查");
    }
  }
  // A crash or an error at shutdown would show as another exit code.
  EXPECT_EQ(harness.finish(), 0);
  for (const auto& [id, count] : harness.answer_counts()) EXPECT_EQ(count, 1) << "call " << id;
  // One settings save, 40 generations and 20 cancels make 61 answered calls; a lost answer or one
  // under an unknown id changes that number.
  EXPECT_EQ(harness.answer_counts().size(), 1u + kGenerations + cancels.size());
}

}  // namespace
}  // namespace vessamond::desktop
