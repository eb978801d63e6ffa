/*
 * Follows a page's call from its message text to its answer. A message is parsed into a command
 * name and arguments, a table row decodes the arguments and runs the body, and a responder
 * receives one JSON text as success or failure. The dispatch tests drive a sample table directly
 * and check the decoding texts, the thread a body runs on and who owns the call afterwards. The
 * bridge tests go through `IpcBridge`, which adds window grants and the shell's built-in commands.
 * Futures tie the two sides together, since an answer may come from another thread.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <tuple>

#include "vessamond/desktop/app/ipc_bridge.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/commands/ipc.hpp"
#include "vessamond/model/evidence.hpp"

namespace vessamond::desktop {
namespace {

// Records the one answer of a call.
struct RespondedAnswer {
  // True when the answer came through `resolve`, false when it came through `reject`.
  bool ok = false;
  // The answer as JSON text, unparsed, so the tests compare it byte for byte, member order
  // included.
  std::string json;
};

// Turns the responder callbacks into a future that a test can wait on. `resolve` and `reject` both
// end in `finish`, which sets the flag apart from the text.
class RecordingResponder final : public IpcResponder {
 public:
  explicit RecordingResponder(std::promise<RespondedAnswer> promise) : promise_(std::move(promise)) {}
  void resolve(std::string json_text) override { finish({true, std::move(json_text)}); }
  void reject(std::string json_text) override { finish({false, std::move(json_text)}); }
  int calls() const { return calls_; }

 private:
  void finish(RespondedAnswer answer) {
    // Only the first answer reaches the promise, because a second `set_value` would throw. Later
    // ones are still counted.
    if (calls_++ == 0) promise_.set_value(std::move(answer));
  }
  std::promise<RespondedAnswer> promise_;
  int calls_ = 0;
};

// Keeps the future apart from the call, so the test can still read the answer after dispatch has
// taken the responder out of `call`.
struct PendingCall {
  IpcCall call;
  std::future<RespondedAnswer> answer;
};

// Builds a call from the window `main`. The future is taken before the promise moves into the
// responder. Arguments that do not parse fail the expectation, and the call goes on with null.
PendingCall make_call(std::string cmd, std::string_view args_json) {
  std::promise<RespondedAnswer> promise;
  auto future = promise.get_future();
  auto args = json::parse(args_json);
  EXPECT_TRUE(args.has_value()) << args_json;
  return {IpcCall{std::move(cmd), args.value_or(json::Value()), "main",
                  std::make_unique<RecordingResponder>(std::move(promise))},
          std::move(future)};
}

// Commands shaped like the real ones, with bodies that report what they were given.
CommandTable sample_table(std::atomic<int>* body_runs) {
  CommandTable table;
  // The rows decode all their arguments before doing anything else, and the counter rises only
  // after that. A count of zero therefore proves that a decoding failure stopped the body.
  table.add_sync("save_case", [body_runs](const CommandArgs& args) -> InvokeOutcome {
    auto definition = args.required<std::string>("definition");
    if (!definition) return std::unexpected(InvokeFailure(definition.error()));
    ++*body_runs;
    return answer_null();
  });
  // `content` is decoded before `fileName`, so when both are wrong the answer speaks of `content`.
  table.add_sync("store_script", [body_runs](const CommandArgs& args) -> InvokeOutcome {
    auto content = args.required<std::string>("content");
    if (!content) return std::unexpected(InvokeFailure(content.error()));
    auto file_name = args.required<std::string>("fileName");
    if (!file_name) return std::unexpected(InvokeFailure(file_name.error()));
    ++*body_runs;
    json::Value::Object out;
    out.emplace("content", *content);
    out.emplace("file_name", *file_name);
    return answer_value(json::Value(std::move(out)));
  });
  table.add_sync("pause_test_session", [body_runs](const CommandArgs& args) -> InvokeOutcome {
    auto session = args.required<Uuid>("sessionId");
    if (!session) return std::unexpected(InvokeFailure(session.error()));
    auto revision = args.required<std::uint64_t>("expectedRevision");
    if (!revision) return std::unexpected(InvokeFailure(revision.error()));
    // The result has two layers: the outer one fails on a wrong type, the inner one is empty when
    // the argument is null or left out.
    auto op = args.optional<std::string>("operator");
    if (!op) return std::unexpected(InvokeFailure(op.error()));
    // The state is asked for last, so a wrong argument is reported ahead of an unmanaged state.
    auto state = args.state();
    if (!state) return std::unexpected(InvokeFailure(state.error()));
    ++*body_runs;
    return answer_value(json::Value(op->has_value() ? json::Value(**op) : json::Value("<absent>")));
  });
  table.add_sync("delete_cases", [](const CommandArgs& args) -> InvokeOutcome {
    auto ids = args.required<std::vector<Uuid>>("caseIds");
    if (!ids) return std::unexpected(InvokeFailure(ids.error()));
    return answer_value(json::Value(ids->size()));
  });
  // Answers with the decoded kind written back as JSON, which shows both spellings of an
  // enumeration ending in the same value.
  table.add_sync("add_manual_evidence", [](const CommandArgs& args) -> InvokeOutcome {
    auto kind = args.required<model::EvidenceKind>("kind");
    if (!kind) return std::unexpected(InvokeFailure(kind.error()));
    return answer_json(*kind);
  });
  // Fails in its body after decoding has succeeded, and so produces an error record where the
  // other rows fail with a plain text.
  table.add_sync("publish_custom_operation", [](const CommandArgs& args) -> InvokeOutcome {
    auto confirm = args.required<bool>("confirmHighRisk");
    if (!confirm) return std::unexpected(InvokeFailure(confirm.error()));
    return std::unexpected(InvokeFailure(command_error_new("validation", "版本不能为空", false)));
  });
  // Takes the arguments by value, because the coroutine goes on after dispatch has returned and a
  // reference could dangle.
  table.add_async("get_execution", [](CommandArgs args) -> boost::asio::awaitable<InvokeOutcome> {
    auto id = args.required<Uuid>("executionId");
    if (!id) co_return std::unexpected(InvokeFailure(id.error()));
    // The 20 ms wait suspends the task for certain, so its answer comes from the `io_context`
    // thread and not from within the first step.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return answer_value(json::Value(id->to_string()));
  });
  return table;
}

// Runs an `io_context` on a second thread for the asynchronous rows, while synchronous ones answer
// on the test's own thread.
class DesktopDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // Dropping the work guard lets `io_.run()` return once nothing is left to do. Joining without
    // it would block for good.
    work_.reset();
    worker_.join();
  }

  // Sends one call and returns its answer, for synchronous and asynchronous rows alike. A null
  // `state` stands for an application that manages no state.
  RespondedAnswer run(std::string cmd, std::string_view args_json, AppState* state = nullptr) {
    auto pending = make_call(std::move(cmd), args_json);
    EXPECT_TRUE(dispatch_ipc_command(pending.call, table_, state, io_.get_executor()));
    EXPECT_EQ(pending.answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return pending.answer.get();
  }

  // The rows in `table_` hold a pointer to this counter, so it belongs to the same fixture and
  // starts at zero for each test.
  std::atomic<int> body_runs_{0};
  CommandTable table_ = sample_table(&body_runs_);
  AppState state_{};
  boost::asio::io_context io_;
  // Keeps `run()` from returning while no task is queued. It is made from `io_`'s executor, so it
  // must be declared after `io_`.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread worker_;
};

// Tries a change of case, a trailing space, a prefix, the empty name and a doubled name. False
// means that no row was found and the call is untouched, so the caller can still answer through
// its responder.
TEST_F(DesktopDispatch, NamesMatchExactly) {
  for (const char* name : {"Save_case", "save_case ", "save", "", "save_casesave_case"}) {
    auto pending = make_call(name, "{}");
    EXPECT_FALSE(dispatch_ipc_command(pending.call, table_, &state_, io_.get_executor())) << name;
    ASSERT_NE(pending.call.responder, nullptr) << "the call stays with the shell";
  }
  EXPECT_EQ(command_not_found_message("Save_case"), "Command Save_case not found");
  // The name goes into the message untrimmed, which is why two spaces stand before `not`.
  EXPECT_EQ(command_not_found_message("save_case "), "Command save_case  not found");
}

// Each row pins the exact text for one kind of failure. Null arguments read like an empty object,
// `-1` is an invalid value where `"3"` is an invalid type, and an enumeration object with two keys
// is refused before its names matter.
TEST_F(DesktopDispatch, DecodingFailuresAnswerWithTheirTextAndSkipTheBody) {
  const struct {
    const char* cmd;
    const char* args;
    const char* text;
  } cases[] = {
      {"save_case", "{}",
       "invalid args `definition` for command `save_case`: command save_case missing required key definition"},
      {"save_case", "null",
       "invalid args `definition` for command `save_case`: command save_case missing required key definition"},
      {"store_script", R"({"content": null})",
       "invalid args `content` for command `store_script`: invalid type: null, expected a string"},
      {"store_script", R"({"content": 5, "fileName": 7})",
       "invalid args `content` for command `store_script`: invalid type: integer `5`, expected a string"},
      {"store_script", R"({"content": "x"})",
       "invalid args `fileName` for command `store_script`: command store_script missing required key fileName"},
      {"pause_test_session", R"({"sessionId": 12, "expectedRevision": 1})",
       "invalid args `sessionId` for command `pause_test_session`: invalid type: integer `12`, expected a formatted "
       "UUID string"},
      {"pause_test_session", R"({"sessionId": "7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10", "expectedRevision": -1})",
       "invalid args `expectedRevision` for command `pause_test_session`: invalid value: integer `-1`, expected u64"},
      {"pause_test_session", R"({"sessionId": "7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10", "expectedRevision": "3"})",
       "invalid args `expectedRevision` for command `pause_test_session`: invalid type: string \"3\", expected u64"},
      {"pause_test_session",
       R"({"sessionId": "7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10", "expectedRevision": 1, "operator": true})",
       "invalid args `operator` for command `pause_test_session`: invalid type: boolean `true`, expected a string"},
      {"delete_cases", R"({"caseIds": {}})",
       "invalid args `caseIds` for command `delete_cases`: invalid type: map, expected a sequence"},
      {"add_manual_evidence", R"({"kind": 3})",
       "invalid args `kind` for command `add_manual_evidence`: invalid type: integer `3`, expected string or map"},
      {"add_manual_evidence", R"({"kind": {"file": null, "logcat": null}})",
       "invalid args `kind` for command `add_manual_evidence`: invalid value: map, expected map with a single key"},
      {"add_manual_evidence", R"({"kind": "photo"})",
       "invalid args `kind` for command `add_manual_evidence`: unknown variant `photo`, expected one of "
       "`screenshot`, `logcat`, `file`, `stdout`, `stderr`, `structured`"},
      {"publish_custom_operation", R"({"confirmHighRisk": "yes"})",
       "invalid args `confirmHighRisk` for command `publish_custom_operation`: invalid type: string \"yes\", "
       "expected a boolean"},
  };
  for (const auto& c : cases) {
    const RespondedAnswer answer = run(c.cmd, c.args, &state_);
    EXPECT_FALSE(answer.ok) << c.cmd << " " << c.args;
    // A decoding failure goes out as a JSON string, so the expected text is dumped the same way to
    // get its quotes and escapes.
    EXPECT_EQ(answer.json, json::Value(c.text).dump()) << c.cmd << " " << c.args;
  }
  // Covers the rows that count their runs: `save_case`, `store_script` and `pause_test_session`.
  EXPECT_EQ(body_runs_.load(), 0);
}

// Compares only the beginning. What follows `UUID parsing failed: ` comes from the UUID parser and
// is left open here.
TEST_F(DesktopDispatch, MalformedUuidCarriesTheParserDescription) {
  const RespondedAnswer answer = run("pause_test_session", R"({"sessionId": "abcd", "expectedRevision": 1})", &state_);
  ASSERT_FALSE(answer.ok);
  auto text = json::parse(answer.json);
  ASSERT_TRUE(text && text->is_string());
  EXPECT_TRUE(
      text->as_string().starts_with("invalid args `sessionId` for command `pause_test_session`: UUID parsing failed: "))
      << text->as_string();
}

TEST_F(DesktopDispatch, BytesPayloadIsRefusedForEveryKey) {
  std::promise<RespondedAnswer> promise;
  auto future = promise.get_future();
  // Built by hand because `make_call` only carries JSON arguments. The row asks for `content`
  // first, so the refusal names that key and `fileName` is not reached.
  IpcCall call{"store_script", IpcBytes{{1, 2, 3}}, "main", std::make_unique<RecordingResponder>(std::move(promise))};
  ASSERT_TRUE(dispatch_ipc_command(call, table_, &state_, io_.get_executor()));
  EXPECT_EQ(future.get().json,
            json::Value("invalid args `content` for command `store_script`: command store_script expected a value "
                        "for key content but the IPC call used a bytes payload")
                .dump());
}

// `{"stderr": null}` and a plain name both decode, and the answer is the plain name in either
// case.
TEST_F(DesktopDispatch, EnumerationsTakeTheNameOrAnObjectWithOneKey) {
  EXPECT_EQ(run("add_manual_evidence", R"({"kind": "logcat"})", &state_).json, "\"logcat\"");
  EXPECT_EQ(run("add_manual_evidence", R"({"kind": {"stderr": null}})", &state_).json, "\"stderr\"");
}

TEST_F(DesktopDispatch, SyncBodyAnswersBeforeDispatchReturns) {
  auto pending = make_call("store_script", R"({"content": "echo 1", "fileName": "a.sh", "other": 1})");
  ASSERT_TRUE(dispatch_ipc_command(pending.call, table_, &state_, io_.get_executor()));
  // A wait of zero seconds only looks at the future. It is ready because the body ran and answered
  // inside the dispatch call.
  ASSERT_EQ(pending.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const RespondedAnswer answer = pending.answer.get();
  EXPECT_TRUE(answer.ok);
  // The extra argument `other` is ignored, not refused.
  EXPECT_EQ(answer.json, R"({"content":"echo 1","file_name":"a.sh"})");

  const RespondedAnswer none = run("save_case", R"({"definition": "x"})", &state_);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, "null") << "a command without a result answers null";
}

TEST_F(DesktopDispatch, OptionalNullAndMissingAreTheSameAbsentValue) {
  // The two required arguments shared by the three calls, without braces so that each call can
  // append its own `operator` part.
  const char* id = R"("sessionId": "7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10", "expectedRevision": 4)";
  EXPECT_EQ(run("pause_test_session", std::string("{") + id + "}", &state_).json, "\"<absent>\"");
  EXPECT_EQ(run("pause_test_session", std::string("{") + id + R"(, "operator": null})", &state_).json, "\"<absent>\"");
  EXPECT_EQ(run("pause_test_session", std::string("{") + id + R"(, "operator": "li"})", &state_).json, "\"li\"");
}

// The arguments are valid on purpose, so that the row gets as far as asking for the state.
TEST_F(DesktopDispatch, StateMustBeManaged) {
  const RespondedAnswer answer = run(
      "pause_test_session", R"({"sessionId": "7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10", "expectedRevision": 1})", nullptr);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::Value("state not managed for field `state` on command `pause_test_session`. You must "
                                     "call `.manage()` before using this command")
                             .dump());
}

TEST_F(DesktopDispatch, CommandErrorGoesOutWhole) {
  const RespondedAnswer answer = run("publish_custom_operation", R"({"confirmHighRisk": true})", &state_);
  EXPECT_FALSE(answer.ok);
  // The record is sent as a JSON object with its three members, not flattened to a string as
  // decoding failures are.
  EXPECT_EQ(answer.json, R"({"code":"validation","message":"版本不能为空","retryable":false})");
}

TEST_F(DesktopDispatch, AsyncCommandAnswersFromItsTaskAfterDispatchReturned) {
  auto pending = make_call("get_execution", R"({"executionId": "7F1C0F3E-5C7A-4D8E-9A51-2F7B8F0F7A10"})");
  ASSERT_TRUE(dispatch_ipc_command(pending.call, table_, &state_, io_.get_executor()));
  // Dispatch has moved the responder into the task. The caller must not answer through this call
  // any more.
  EXPECT_EQ(pending.call.responder, nullptr) << "the task owns the call";
  ASSERT_EQ(pending.answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const RespondedAnswer answer = pending.answer.get();
  EXPECT_TRUE(answer.ok);
  // The id was sent in capitals and comes back in lower case, so the text was parsed to an id and
  // written anew.
  EXPECT_EQ(answer.json, "\"7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10\"");

  // A wrong argument in an asynchronous row gives the same kind of text as in a synchronous one,
  // though it is decoded inside the task.
  const RespondedAnswer bad = run("get_execution", R"({"executionId": false})", &state_);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, json::Value("invalid args `executionId` for command `get_execution`: invalid type: boolean "
                                  "`false`, expected a formatted UUID string")
                          .dump());
}

// A worker row leaves the calling thread to the next call at once; worker rows answer in the
// order of their calls. The long body waits until the quick one has answered, so a quick call
// held behind it fails the wait instead of passing by chance.
TEST_F(DesktopDispatch, WorkerRowsRunInOrderWhileTheCallingThreadAnswersOthers) {
  std::promise<void> quick_answered;
  // A shared future can be copied into the stored body; a plain one could only be moved.
  std::shared_future<void> released = quick_answered.get_future().share();
  // Each counting body takes the next number when it runs, so the answers 1, 2 and 3 record the
  // order of execution.
  std::atomic<int> order{0};
  CommandTable table;
  table.add_sync(
      "import_transfer_package",
      [released, &order](const CommandArgs&) -> InvokeOutcome {
        // The limit turns a blocked calling thread into a failed answer instead of a test that
        // hangs.
        if (released.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
          return std::unexpected(InvokeFailure(std::string("the quick call never answered")));
        }
        return answer_value(json::Value(static_cast<std::uint64_t>(++order)));
      },
      SyncThread::Worker);
  table.add_sync(
      "preview_transfer_import",
      [&order](const CommandArgs&) -> InvokeOutcome {
        return answer_value(json::Value(static_cast<std::uint64_t>(++order)));
      },
      SyncThread::Worker);
  table.add_sync("get_archive_settings", [](const CommandArgs&) -> InvokeOutcome { return answer_null(); });
  // One thread is what keeps the order: with two, the second call could overtake the first, which
  // is still waiting.
  boost::asio::thread_pool command_worker(1);

  auto long_call = make_call("import_transfer_package", "{}");
  // Returns although the body cannot finish yet, since `quick_answered` is set only further down.
  ASSERT_TRUE(dispatch_ipc_command(long_call.call, table, &state_, io_.get_executor(), command_worker.get_executor()));
  EXPECT_EQ(long_call.call.responder, nullptr) << "the worker owns the call";
  auto next_long = make_call("preview_transfer_import", "{}");
  ASSERT_TRUE(dispatch_ipc_command(next_long.call, table, &state_, io_.get_executor(), command_worker.get_executor()));
  auto quick = make_call("get_archive_settings", "{}");
  ASSERT_TRUE(dispatch_ipc_command(quick.call, table, &state_, io_.get_executor(), command_worker.get_executor()));
  // Ready without waiting while the long body is still blocked, which shows that this row ran on
  // the calling thread.
  ASSERT_EQ(quick.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(quick.answer.get().json, "null");
  // Releases the long body. Moving this above the quick call would let the test pass even if calls
  // were held up.
  quick_answered.set_value();

  ASSERT_EQ(long_call.answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(next_long.answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The long call was sent first and took the first number, although the second one had nothing to
  // wait for.
  EXPECT_EQ(long_call.answer.get().json, "1");
  EXPECT_EQ(next_long.answer.get().json, "2");
  command_worker.join();

  // Without a worker the row runs on the calling thread, as any synchronous row.
  auto inline_call = make_call("preview_transfer_import", "{}");
  // This overload gets no worker executor, so the row marked for the worker answers before
  // dispatch returns and takes number 3.
  ASSERT_TRUE(dispatch_ipc_command(inline_call.call, table, &state_, io_.get_executor()));
  ASSERT_EQ(inline_call.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(inline_call.answer.get().json, "3");
}

// Checks that errors from the store and from operations, and lists of validation messages, all
// become the same record of code, message and retry flag. Of these conversions only the store's
// error is retryable here.
TEST(DesktopCommandErrorRecord, SerialisesInDeclarationOrderAndConverts) {
  EXPECT_EQ(command_error_into_invoke_error(command_error_new("not_found", "核例不存在", false)),
            R"({"code":"not_found","message":"核例不存在","retryable":false})");
  const CommandError storage = command_error_from_store(store::StoreError::unsupported_schema());
  EXPECT_EQ(storage.code, "storage");
  EXPECT_EQ(storage.message, store::StoreError::unsupported_schema().message());
  EXPECT_TRUE(storage.retryable);
  // The conversion puts its own prefix before the operation's text and keeps that text whole.
  EXPECT_EQ(command_error_from_operation(model::OperationCallError::failed("duplicate operation id a@1")),
            (CommandError{"operation", "检查能力执行失败：duplicate operation id a@1", false}));

  const std::vector<std::string> three = {"a 不能为空", "b 无效", "c 重复"};
  // Messages are joined with a full-width semicolon between them, and an empty list gives an empty
  // message.
  EXPECT_EQ(validation_error_from_messages(three), (CommandError{"validation", "a 不能为空；b 无效；c 重复", false}));
  EXPECT_EQ(validation_error_from_messages({}).message, "");
  // The separator follows the issues, not the text gathered so far.
  const std::vector<std::string> leading_empty = {"", "b 无效"};
  EXPECT_EQ(validation_error_from_messages(leading_empty).message, "；b 无效");
  EXPECT_EQ(command_error_with_message("session_stale", "测试会话已变化，请刷新后重试", false).message,
            "测试会话已变化，请刷新后重试");
}

// `args` may be left out and then reads as null, while `cmd` must be present and a string.
TEST(DesktopIpcMessage, ParsesCommandAndArguments) {
  auto with_args = parse_ipc_message(R"({"cmd":"save_case","args":{"definition":"x"}})");
  ASSERT_TRUE(with_args);
  EXPECT_EQ(with_args->cmd, "save_case");
  EXPECT_EQ(with_args->args.find("definition")->as_string(), "x");
  auto bare = parse_ipc_message(R"({"cmd":"bootstrap_workspace"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_null());
  EXPECT_FALSE(parse_ipc_message("not json"));
  EXPECT_FALSE(parse_ipc_message(R"({"args":{}})"));
  EXPECT_FALSE(parse_ipc_message(R"({"cmd":3})"));
}

TEST(DesktopIpcMessage, MessageOverTheBoundIsRefusedUndecoded) {
  std::string text = R"({"cmd":"bootstrap_workspace"})";
  // Spaces after the object keep the JSON valid, so the text can be grown to exactly the bound and
  // still parse. One more byte is refused.
  text.resize(kMaxIpcMessageBytes, ' ');
  auto at_bound = parse_ipc_message(text);
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(at_bound->cmd, "bootstrap_workspace");
  text.push_back(' ');
  // Without the bound this text would parse as well, so the refusal comes from its length alone.
  EXPECT_EQ(parse_ipc_message(text), std::unexpected(std::string(kIpcMessageTooLarge)));
}

TEST(DesktopIpcEnvelope, CarriesValueOrError) {
  // Both envelope functions insert their argument as it stands, so it must already be JSON text.
  // That is why the error is passed with its own quotes.
  EXPECT_EQ(ipc_envelope_ok("{\"a\":1}"), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(ipc_envelope_error("\"Command x not found\""), R"({"ok":false,"error":"Command x not found"})");
  EXPECT_EQ(json_quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

// Hands one page message of the main window to the bridge and waits for its answer.
RespondedAnswer send_from_main(IpcBridge& bridge, std::string text) {
  // Sends as `main`, the window with the widest grants, so a refusal in these tests is not due to
  // the label.
  std::promise<RespondedAnswer> promise;
  auto future = promise.get_future();
  bridge.handle(IpcMessage{"main", std::move(text)}, std::make_unique<RecordingResponder>(std::move(promise)));
  return future.get();
}

// A shell whose open dialog "chooses" two paths and records what it was asked.
class ChoosingShell final : public AppHandle {
 public:
  void emit_all(std::string_view, std::string) override {}
  // Keeps the configuration as the bridge built it, with defaults already filled in, and reports
  // success.
  std::expected<void, std::string> create_window(const WindowConfig& config) override {
    created.push_back(config);
    return {};
  }
  bool close_window(std::string_view) override { return true; }
  bool focus_window(std::string_view) override { return true; }
  void open_dialog(std::string_view, OpenDialogOptions options, PathsChosen done) override {
    // Recorded before the title is looked at, so a cancelled dialog also appears in `asked`.
    asked.push_back(options);
    // The title `cancel` plays a user who closes the dialog; no paths are handed on then. `done`
    // is called at once, before `open_dialog` returns.
    if (options.title == "cancel") return done(std::nullopt);
    done(std::vector<std::string>{"/a/一", "/b"});
  }
  std::vector<OpenDialogOptions> asked;
  std::vector<WindowConfig> created;
};

// A second window gets the size, the least size, centring and resizing that the page asks for.
TEST(DesktopBridge, CreatesWindowsAsThePageAsks) {
  const AppContext context = create_app_context(AssetStore(embedded_asset_table()));
  // The command table is empty, so whatever succeeds here was answered by the bridge's own
  // commands.
  IpcBridge bridge(context, CommandTable{}, 1);
  ChoosingShell shell;
  bridge.attach(shell);
  const auto send = [&](std::string text) { return send_from_main(bridge, std::move(text)); };
  EXPECT_TRUE(send(R"({"cmd":"plugin:webview|create_webview_window","args":{"label":"script-editor-1",)"
                   R"("url":"index.html?surface=script-editor&session=1","title":"编辑脚本","width":1120,"height":760,)"
                   R"("minWidth":760,"minHeight":520,"center":true,"resizable":true}})")
                  .ok);
  // Leaves out the sizes and centring to show the defaults: 800 by 600 and not centred. The
  // leading slash of the address is dropped.
  EXPECT_TRUE(send(R"({"cmd":"plugin:webview|create_webview_window","args":{"label":"b","url":"/index.html",)"
                   R"("resizable":false}})")
                  .ok);
  // `center` is a number and not a boolean. The call fails and no window is made, so the count
  // below stays at two.
  const RespondedAnswer wrong =
      send(R"({"cmd":"plugin:webview|create_webview_window","args":{"label":"c","url":"x","center":1}})");
  EXPECT_FALSE(wrong.ok);
  ASSERT_EQ(shell.created.size(), 2u);
  const WindowConfig& editor = shell.created[0];
  EXPECT_EQ(editor.url, "index.html?surface=script-editor&session=1");
  EXPECT_EQ(editor.title, "编辑脚本");
  EXPECT_EQ(std::tuple(editor.width, editor.height, editor.min_width, editor.min_height),
            std::tuple(1120, 760, 760, 520));
  EXPECT_TRUE(editor.center && editor.resizable);
  const WindowConfig& plain = shell.created[1];
  EXPECT_EQ(plain.url, "index.html");
  EXPECT_EQ(std::tuple(plain.width, plain.height), std::tuple(800, 600));
  EXPECT_TRUE(!plain.center && !plain.resizable);
}

// The open dialog offers files or folders, one or several, as the page asks.
TEST(DesktopBridge, OpenDialogOffersWhatThePageAsks) {
  const AppContext context = create_app_context(AssetStore(embedded_asset_table()));
  IpcBridge bridge(context, CommandTable{}, 1);
  ChoosingShell shell;
  bridge.attach(shell);
  const auto send = [&](std::string text) { return send_from_main(bridge, std::move(text)); };
  // The shell always hands over two paths. Without `multiple` the page gets the first as a plain
  // string, and with it an array of both.
  EXPECT_EQ(send(R"({"cmd":"plugin:dialog|open","args":{"directory":true}})").json, R"("/a/一")");
  EXPECT_EQ(send(R"({"cmd":"plugin:dialog|open","args":{"multiple":true,"title":"t"}})").json, R"(["/a/一","/b"])");
  EXPECT_EQ(send(R"({"cmd":"plugin:dialog|open"})").json, R"("/a/一")");
  // A cancelled dialog is a success with null, also when several paths were asked for.
  EXPECT_EQ(send(R"({"cmd":"plugin:dialog|open","args":{"title":"cancel","multiple":true}})").json, "null");
  ASSERT_EQ(shell.asked.size(), 4u);
  EXPECT_TRUE(shell.asked[0].directory && !shell.asked[0].multiple);
  EXPECT_TRUE(!shell.asked[1].directory && shell.asked[1].multiple);
  EXPECT_EQ(shell.asked[1].title, "t");
  EXPECT_TRUE(!shell.asked[2].directory && !shell.asked[2].multiple);
}

// Each shell built-in with and without the window system: the application's name, version,
// identifier and the event calls answer either way; the window and dialog calls need a window
// system, and a granted name that is no built-in is unknown.
TEST(DesktopBridge, ShellBuiltinsWithAndWithoutTheWindowSystem) {
  const AppContext context = create_app_context(AssetStore(embedded_asset_table()));
  // Marks an expected refusal. It cannot be mistaken for an expected answer, because without
  // quotes it is not JSON.
  const std::string kNotFound = "not found";
  struct Case {
    std::string message;
    std::string with_shell;  // the answer's JSON, or kNotFound
    std::string headless;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"plugin:app|name"})", "\"Vessamond\"", "\"Vessamond\""},
      {R"({"cmd":"plugin:app|version"})", "\"2026.814.164800\"", "\"2026.814.164800\""},
      {R"({"cmd":"plugin:app|identifier"})", "\"com.zarn.vessamond\"", "\"com.zarn.vessamond\""},
      {R"({"cmd":"plugin:event|listen","args":{"event":"x"}})", "null", "null"},
      {R"({"cmd":"plugin:event|unlisten","args":{"event":"x"}})", "null", "null"},
      {R"({"cmd":"plugin:window|close","args":{"label":"main"}})", "null", kNotFound},
      {R"({"cmd":"plugin:window|set_focus"})", "null", kNotFound},
      {R"({"cmd":"plugin:webview|create_webview_window","args":{"label":"b","url":"index.html"}})", "null", kNotFound},
      {R"({"cmd":"plugin:dialog|open"})", R"("/a/一")", kNotFound},
      {R"({"cmd":"plugin:window|scene_identifier"})", kNotFound, kNotFound},
  };
  // Each pass gets a new bridge and shell, and only the first attaches the shell, so nothing
  // carries over between the two.
  for (const bool attached : {true, false}) {
    IpcBridge bridge(context, CommandTable{}, 1);
    ChoosingShell shell;
    if (attached) bridge.attach(shell);
    for (const auto& c : cases) {
      const RespondedAnswer answer = send_from_main(bridge, c.message);
      const std::string& expected = attached ? c.with_shell : c.headless;
      if (expected == kNotFound) {
        EXPECT_FALSE(answer.ok) << c.message;
        // The message has the command's name in its middle, so only its beginning and end are
        // compared.
        EXPECT_TRUE(answer.json.starts_with("\"Command plugin:")) << c.message << " " << answer.json;
        EXPECT_TRUE(answer.json.ends_with(" not found\"")) << c.message << " " << answer.json;
      } else {
        EXPECT_TRUE(answer.ok) << c.message << " " << answer.json;
        EXPECT_EQ(answer.json, expected) << c.message;
      }
    }
  }
}

// The bridge between the shell and the handler: grants, unknown names, malformed messages.
TEST(DesktopBridge, AnswersShellCommandsByGrantAndUnknownNames) {
  const AppContext context = create_app_context(AssetStore(embedded_asset_table()));
  // No shell is attached, so the successful calls below need no window system.
  IpcBridge bridge(context, CommandTable{}, 1);
  // Unlike `send_from_main`, this takes the window's label, because the answers here depend on who
  // is asking.
  const auto send = [&](std::string window, std::string text) {
    std::promise<RespondedAnswer> promise;
    auto future = promise.get_future();
    bridge.handle(IpcMessage{std::move(window), std::move(text)},
                  std::make_unique<RecordingResponder>(std::move(promise)));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  };

  const RespondedAnswer version = send("main", R"({"cmd":"plugin:app|version"})");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.json, "\"2026.814.164800\"");
  EXPECT_EQ(send("script-editor-1", R"({"cmd":"plugin:app|identifier"})").json, "\"com.zarn.vessamond\"");

  // The grant is checked before the command is looked up: without a shell, `dialog|open` would be
  // not found, yet this window is told that it is not allowed.
  const RespondedAnswer denied = send("script-editor-1", R"({"cmd":"plugin:dialog|open"})");
  EXPECT_FALSE(denied.ok);
  // The window's label is quoted inside the message, and the message is itself a JSON string,
  // hence the doubled escapes.
  EXPECT_EQ(denied.json, "\"plugin:dialog|open not allowed on window \\\"script-editor-1\\\"\"");
  // The label `popup` fits no granted pattern, so even a command that both known kinds of window
  // may use is refused.
  EXPECT_FALSE(send("popup", R"({"cmd":"plugin:app|name"})").ok);

  // A name that belongs to neither the shell nor the table gets the not-found text, spelled as it
  // was sent.
  const RespondedAnswer unknown = send("main", R"({"cmd":"Save_case","args":{}})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, "\"Command Save_case not found\"");

  // Text that cannot be parsed names no command, but the page still gets an error answer and is
  // not left waiting.
  const RespondedAnswer malformed = send("main", "{");
  EXPECT_FALSE(malformed.ok);
  EXPECT_TRUE(malformed.json.starts_with("\"malformed IPC message")) << malformed.json;
}

}  // namespace
}  // namespace vessamond::desktop
