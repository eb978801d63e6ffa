// Declared command rows over a test table: every argument kind's decoding and refusals,
// absent optionals, reading order, results in their JSON forms, state and shell handle.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vessamond/base/file.hpp"
#include "vessamond/desktop/app/command_table.hpp"
#include "vessamond/desktop/app/ipc_bridge.hpp"
#include "vessamond/desktop/app_state.hpp"
#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/model/project_baseline.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/test_support/paths.hpp"

namespace vessamond::desktop {
namespace {

// What a responder was given: `ok` is true for resolve and false for reject, `json` is the text as
// handed over. The defaulted comparison checks both at once, so the right text on the wrong side
// still fails a test.
struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Answer. Without it a failed comparison would print the object's raw bytes instead of the JSON
// text.
void PrintTo(const Answer& answer, std::ostream* os) { *os << (answer.ok ? "ok " : "error ") << answer.json; }

// Turns the one answer of a call into a future the test can wait on. A promise takes one value: a
// second resolve or reject would throw std::future_error, and a responder destroyed unanswered
// makes get() throw broken_promise instead of hanging.
class PromiseResponder final : public IpcResponder {
 public:
  explicit PromiseResponder(std::promise<Answer> promise) : promise_(std::move(promise)) {}
  void resolve(std::string json_text) override { promise_.set_value({true, std::move(json_text)}); }
  void reject(std::string json_text) override { promise_.set_value({false, std::move(json_text)}); }

 private:
  std::promise<Answer> promise_;
};

// Opening succeeds and is recorded, revealing fails with a fixed text. One call of the
// "open_thing" row therefore passes through a success and then a refusal of the shell.
class RecordingOpener final : public SystemOpener {
 public:
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    opened.push_back(path.string());
    return {};
  }
  std::expected<void, std::string> reveal_item(const std::filesystem::path&) override {
    return std::unexpected(std::string("no file manager"));
  }
  std::vector<std::string> opened;
};

// The shell the rows get through AppState::app. Its opener is the part under test; the rest give
// inert answers, and open_dialog calls `done` with nothing chosen before it returns.
class TestHandle final : public AppHandle {
 public:
  SystemOpener& opener() override { return opener_; }
  void emit_all(std::string_view, std::string) override {}
  std::expected<void, std::string> create_window(const WindowConfig&) override { return {}; }
  bool close_window(std::string_view) override { return false; }
  bool focus_window(std::string_view) override { return false; }
  void open_dialog(std::string_view, OpenDialogOptions, PathsChosen done) override { done(std::nullopt); }
  RecordingOpener opener_;
};

// A row that answers its one argument as decoded.
template <class T>
void echo(CommandTable& table, std::string name, std::string_view key) {
  // T is both the argument and the result, so one row shows how a value is decoded and how it is
  // written back. An upper-case UUID, for example, returns in lower case, which shows it went
  // through the Uuid type and was not passed along as text.
  add_sync_command<T>(
      table, std::move(name), [](T value) -> CommandResult<T> { return value; }, arg<T>(key));
}
template <class T>
void echo_optional(CommandTable& table, std::string name, std::string_view key) {
  // An empty optional is written as `null`, so a missing key and an explicit null can both be seen
  // to arrive as nothing, while an empty map still answers `{}`.
  add_sync_command<std::optional<T>>(
      table, std::move(name), [](std::optional<T> value) -> CommandResult<std::optional<T>> { return value; },
      optional_arg<T>(key));
}

// One command table, one state and one thread running the io_context, built anew for each test by
// GoogleTest. Tests use run() for a parsed argument object, run_message() for the text form,
// run_with() to swap the state and send() when calls must overlap.
class DesktopCommandRows : public ::testing::Test {
 protected:
  // Adds all rows and sets the state before the worker thread starts, so the table does not change
  // while calls are being served.
  DesktopCommandRows() {
    echo<std::string>(table_, "take_text", "text");
    echo<Uuid>(table_, "take_uuid", "id");
    echo<bool>(table_, "take_flag", "flag");
    echo<std::uint64_t>(table_, "take_revision", "expectedRevision");
    echo_optional<std::string>(table_, "take_optional_text", "operator");
    echo_optional<Uuid>(table_, "take_optional_uuid", "baselineId");
    echo<std::vector<std::string>>(table_, "take_texts", "selectedSfIds");
    echo<std::vector<Uuid>>(table_, "take_uuids", "caseIds");
    echo<std::vector<std::uint8_t>>(table_, "take_bytes", "bytes");
    // The body hands back whatever it received and does not check the limit of 3 itself. The
    // answer therefore shows how many elements the reader let through, which the test of the limit
    // depends on.
    add_sync_command<std::vector<std::uint8_t>>(
        table_, "take_few_bytes",
        [](std::vector<std::uint8_t> bytes) -> CommandResult<std::vector<std::uint8_t>> { return bytes; },
        arg<std::vector<std::uint8_t>>("bytes").at_most(3));
    // std::map keeps its keys sorted, so `{"nfc":true,"esim":false}` comes back as
    // `{"esim":false,"nfc":true}`; expected texts for the map rows must be in key order.
    echo<std::map<std::string, bool>>(table_, "take_flag_map", "manualFeatureValues");
    echo<model::RuntimeValueMap>(table_, "take_value_map", "caseInputs");
    echo<model::RuntimeValueRefMap>(table_, "take_binding_map", "caseInputBindings");
    echo<std::map<std::string, model::SfConflictResolution>>(table_, "take_resolution_map", "sfConflictResolutions");
    echo_optional<std::map<std::string, model::SfConflictResolution>>(table_, "take_optional_resolution_map",
                                                                      "compatibilityRuleResolutions");
    echo<model::EvidenceKind>(table_, "take_kind", "kind");
    echo<model::CaseVersionRef>(table_, "take_record", "caseRef");

    // Reading order: the body runs only when every argument decoded.
    add_sync_command<void>(
        table_, "two_args",
        [this](const std::string& name, std::uint64_t revision, AppState& state) -> CommandResult<void> {
          // Counts the runs of the body, so a test can prove that a refused argument kept it from
          // running. A plain int will do: the tests read it after taking the answer from the
          // future, which orders the read after this write.
          ++body_runs_;
          // Compares addresses, not contents: the row must work on the state given to the
          // dispatcher, not on a copy.
          EXPECT_EQ(&state, &state_);
          last_ = name + "@" + std::to_string(revision);
          return {};
        },
        arg<std::string>("name"), arg<std::uint64_t>("expectedRevision"), app_state);
    // The flag is required but unused; the row exists to show how a CommandError from a body is
    // answered. "async_refuse" does the same for a coroutine row.
    add_sync_command<std::string>(
        table_, "refuse",
        [](bool) -> CommandResult<std::string> {
          return std::unexpected(command_error_new("validation", "版本不能为空", false));
        },
        arg<bool>("confirmHighRisk"));
    // Opens first and reveals second. With RecordingOpener the open is recorded and the reveal
    // then fails, so the caller sees an error although the first step took effect.
    add_sync_command<void>(
        table_, "open_thing",
        [](std::string path, AppState&, AppHandle& shell) -> CommandResult<void> {
          if (auto opened = shell.opener().open_path(path); !opened) {
            return std::unexpected(command_error_with_message("report", std::move(opened.error()), true));
          }
          if (auto shown = shell.opener().reveal_item(path); !shown) {
            return std::unexpected(command_error_with_message("report", std::move(shown.error()), true));
          }
          return {};
        },
        arg<std::string>("path"), app_state, shell_handle);
    // Waits `delayMs` and then answers the id. While it waits the coroutine is suspended and holds
    // no thread, so a call with 300 ms and one with 0 ms can overlap on the single worker.
    add_async_command<Uuid>(
        table_, "slow_echo",
        [](Uuid id, std::uint64_t delay_ms, AppState&) -> boost::asio::awaitable<CommandResult<Uuid>> {
          // The timer takes the coroutine's own executor, so the body resumes where the row's task
          // runs and no executor has to be passed in as an argument.
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                          std::chrono::milliseconds(delay_ms));
          co_await timer.async_wait(boost::asio::use_awaitable);
          co_return id;
        },
        arg<Uuid>("executionId"), arg<std::uint64_t>("delayMs"), app_state);
    // Has no argument readers at all, so `{}` is enough to call it and the refusal can come from
    // nowhere but the body.
    add_async_command<void>(table_, "async_refuse", []() -> boost::asio::awaitable<CommandResult<void>> {
      co_return std::unexpected(command_error_new("execution", "找不到执行记录", false));
    });
    // Rows that ask for shell_handle get it from here. A state without it is refused before the
    // body runs, as the test of the shell handle shows with a second AppState.
    state_.app = &handle_;
    // Started last, once the table and the state are complete, because from here on another thread
    // may use them.
    worker_ = std::thread([this] { io_.run(); });
  }
  // The guard has to go first: io_.run() does not return while it is held, and join() would wait
  // forever. Joining here, before the members are destroyed, keeps the table and state alive for
  // tasks still running, and destroying an unjoined std::thread would end the process.
  ~DesktopCommandRows() override {
    work_.reset();
    worker_.join();
  }

  // Starts a call without waiting, so a test can have several under way. `state` may be null,
  // which is how the refusal for an unmanaged state is reached.
  std::future<Answer> send(std::string cmd, std::string_view args_json, AppState* state) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    // If the text did not parse, the failure is already recorded and an empty value is sent in its
    // place, so the helper still returns a future to its caller.
    IpcCall call{std::move(cmd), args.value_or(json::Value()), "main",
                 std::make_unique<PromiseResponder>(std::move(promise))};
    EXPECT_TRUE(dispatch_ipc_command(call, table_, state, io_.get_executor())) << call.cmd;
    return future;
  }
  Answer run(std::string cmd, std::string_view args_json) { return run_with(std::move(cmd), args_json, &state_); }
  // The same call as the page posts it: {"cmd","args"} text through the message parser.
  Answer run_message(std::string cmd, std::string_view args_json) {
    // Builds the message by joining text, so `cmd` must need no JSON escaping and `args_json` must
    // already be valid JSON. The arguments reach the parser exactly as written, spaces and element
    // order included.
    std::promise<Answer> promise;
    auto future = promise.get_future();
    auto message = parse_ipc_message(R"({"cmd":")" + cmd + R"(","args":)" + std::string(args_json) + "}");
    EXPECT_TRUE(message.has_value()) << args_json;
    // A default Answer is a refusal with empty text. It matches none of the expected answers, so
    // the comparison in the caller fails as well.
    if (!message) return {};
    // Unlike send(), this hands on the byte lists the parser kept apart. They are what makes a
    // limited list behave differently here than in an already parsed object.
    IpcCall call{std::move(message->cmd), std::move(message->args), "main",
                 std::make_unique<PromiseResponder>(std::move(promise)), std::move(message->byte_lists)};
    EXPECT_TRUE(dispatch_ipc_command(call, table_, &state_, io_.get_executor())) << call.cmd;
    // Ten seconds is the bound after which a missing answer is recorded as a failure. It is an
    // upper limit, not a delay: the wait ends as soon as the answer is there.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }
  Answer run_with(std::string cmd, std::string_view args_json, AppState* state) {
    auto future = send(std::move(cmd), args_json, state);
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  CommandTable table_;
  TestHandle handle_;
  AppState state_;
  int body_runs_ = 0;
  std::string last_;
  boost::asio::io_context io_;
  // Keeps io_.run() going while no call is pending; otherwise the worker could return before the
  // first asynchronous row was posted. It is built from io_, so io_ has to be declared above it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  // Left without a thread until the end of the constructor, and joined in the destructor before
  // any member goes away.
  std::thread worker_;
};

Answer ok(std::string json) { return {true, std::move(json)}; }
// A refusal: the whole sentence as a JSON string.
Answer refused(std::string_view key, std::string_view cmd, std::string_view error) {
  // The sentence goes through json::Value so that quotes inside it are escaped as in a real
  // answer. For key `flag`, command `take_flag` and the error `invalid type: string "yes",
  // expected a boolean`, the quotes around yes become \" in the result.
  return {false, json::Value("invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
                             "`: " + std::string(error))
                     .dump()};
}

// Written in lower case because that is the form a Uuid is answered in; the upper-case input in
// the table below names the same id.
constexpr const char* kId = "7f1c0f3e-5c7a-4d8e-9a51-2f7b8f0f7a10";

TEST_F(DesktopCommandRows, EveryKindDecodesOrRefusesWithTheReaderText) {
  // Each row is a command, its arguments and the exact answer. The wording separates a wrong kind
  // from a value out of range: 1.5 for a u64 is an "invalid type", while -1 for a u64 or 256 for a
  // u8 is an "invalid value". 18446744073709551615 is the largest u64 and must survive digit for
  // digit, which a double could not manage. The number 3 in a value map comes back as 3.0, so it
  // is held as floating point there.
  const struct {
    const char* cmd;
    std::string args;
    Answer answer;
  } cases[] = {
      // text
      {"take_text", R"({"text":"就绪 "})", ok(R"("就绪 ")")},
      {"take_text", R"({})", refused("text", "take_text", "command take_text missing required key text")},
      {"take_text", R"({"text":null})", refused("text", "take_text", "invalid type: null, expected a string")},
      {"take_text", R"({"text":["a"]})", refused("text", "take_text", "invalid type: sequence, expected a string")},
      {"take_text", R"({"Text":"a"})", refused("text", "take_text", "command take_text missing required key text")},
      // UUID text: any letter case names the same id
      {"take_uuid", R"({"id":"7F1C0F3E-5C7A-4D8E-9A51-2F7B8F0F7A10"})", ok(std::string("\"") + kId + "\"")},
      {"take_uuid", R"({"id":12})",
       refused("id", "take_uuid", "invalid type: integer `12`, expected a formatted UUID string")},
      {"take_uuid", R"({"id":null})",
       refused("id", "take_uuid", "invalid type: null, expected a formatted UUID string")},
      // flag
      {"take_flag", R"({"flag":false})", ok("false")},
      {"take_flag", R"({"flag":"yes"})",
       refused("flag", "take_flag", "invalid type: string \"yes\", expected a boolean")},
      {"take_flag", R"({"flag":1})", refused("flag", "take_flag", "invalid type: integer `1`, expected a boolean")},
      // unsigned integer
      {"take_revision", R"({"expectedRevision":0})", ok("0")},
      {"take_revision", R"({"expectedRevision":18446744073709551615})", ok("18446744073709551615")},
      {"take_revision", R"({"expectedRevision":-1})",
       refused("expectedRevision", "take_revision", "invalid value: integer `-1`, expected u64")},
      {"take_revision", R"({"expectedRevision":1.5})",
       refused("expectedRevision", "take_revision", "invalid type: floating point `1.5`, expected u64")},
      {"take_revision", R"({"expectedRevision":"3"})",
       refused("expectedRevision", "take_revision", "invalid type: string \"3\", expected u64")},
      // optional text and optional UUID: absent and null are the same nothing
      {"take_optional_text", R"({})", ok("null")},
      {"take_optional_text", R"({"operator":null})", ok("null")},
      {"take_optional_text", R"({"operator":"李工"})", ok(R"("李工")")},
      {"take_optional_text", R"({"operator":7})",
       refused("operator", "take_optional_text", "invalid type: integer `7`, expected a string")},
      {"take_optional_uuid", R"({"baselineId":null})", ok("null")},
      {"take_optional_uuid", std::string(R"({"baselineId":")") + kId + "\"}", ok(std::string("\"") + kId + "\"")},
      {"take_optional_uuid", R"({"baselineId":false})",
       refused("baselineId", "take_optional_uuid", "invalid type: boolean `false`, expected a formatted UUID string")},
      // list of texts, list of UUID texts
      {"take_texts", R"({"selectedSfIds":[]})", ok("[]")},
      {"take_texts", R"({"selectedSfIds":["SF-000001-000001","x"]})", ok(R"(["SF-000001-000001","x"])")},
      {"take_texts", R"({"selectedSfIds":null})",
       refused("selectedSfIds", "take_texts", "invalid type: null, expected a sequence")},
      {"take_texts", R"({"selectedSfIds":{}})",
       refused("selectedSfIds", "take_texts", "invalid type: map, expected a sequence")},
      {"take_texts", R"({"selectedSfIds":["a",2]})",
       refused("selectedSfIds", "take_texts", "invalid type: integer `2`, expected a string")},
      {"take_uuids", std::string(R"({"caseIds":[")") + kId + R"(",3]})",
       refused("caseIds", "take_uuids", "invalid type: integer `3`, expected a formatted UUID string")},
      // byte list
      {"take_bytes", R"({"bytes":[0,255]})", ok("[0,255]")},
      {"take_bytes", R"({"bytes":[]})", ok("[]")},
      {"take_bytes", R"({"bytes":[1,256]})",
       refused("bytes", "take_bytes", "invalid value: integer `256`, expected u8")},
      {"take_bytes", R"({"bytes":[-1]})", refused("bytes", "take_bytes", "invalid value: integer `-1`, expected u8")},
      {"take_bytes", R"({"bytes":[1,"a"]})", refused("bytes", "take_bytes", "invalid type: string \"a\", expected u8")},
      {"take_bytes", R"({"bytes":[ 7 ,8 ]})", ok("[7,8]")},
      // a list of byte numbers read as another type
      {"take_texts", R"({"selectedSfIds":[1,2]})",
       refused("selectedSfIds", "take_texts", "invalid type: integer `1`, expected a string")},
      {"take_revision", R"({"expectedRevision":[3]})",
       refused("expectedRevision", "take_revision", "invalid type: sequence, expected u64")},
      {"take_optional_text", R"({"operator":[3]})",
       refused("operator", "take_optional_text", "invalid type: sequence, expected a string")},
      {"take_few_bytes", R"({"bytes":[1,2,3]})", ok("[1,2,3]")},
      {"take_few_bytes", R"({})",
       refused("bytes", "take_few_bytes", "command take_few_bytes missing required key bytes")},
      {"take_few_bytes", R"({"bytes":"x"})",
       refused("bytes", "take_few_bytes", "invalid type: string \"x\", expected a sequence")},
      // flag map
      {"take_flag_map", R"({"manualFeatureValues":{"nfc":true,"esim":false}})", ok(R"({"esim":false,"nfc":true})")},
      {"take_flag_map", R"({"manualFeatureValues":{}})", ok("{}")},
      {"take_flag_map", R"({"manualFeatureValues":{"nfc":"on"}})",
       refused("manualFeatureValues", "take_flag_map", "invalid type: string \"on\", expected a boolean")},
      {"take_flag_map", R"({"manualFeatureValues":[]})",
       refused("manualFeatureValues", "take_flag_map", "invalid type: sequence, expected a map")},
      // value map and binding map
      {"take_value_map", R"({"caseInputs":{"n":{"type":"number","value":3}}})",
       ok(R"({"n":{"type":"number","value":3.0}})")},
      {"take_value_map", R"({"caseInputs":{"n":3}})",
       refused("caseInputs", "take_value_map",
               "invalid type: integer `3`, expected adjacently tagged enum RuntimeValue")},
      {"take_binding_map", R"({"caseInputBindings":{"x":{"source":"variable","key":"v"}}})",
       ok(R"({"x":{"source":"variable","key":"v"}})")},
      // resolution maps
      {"take_resolution_map", R"({"sfConflictResolutions":{"SF-000001-000001":"use_incoming"}})",
       ok(R"({"SF-000001-000001":"use_incoming"})")},
      {"take_resolution_map", R"({})",
       refused("sfConflictResolutions", "take_resolution_map",
               "command take_resolution_map missing required key sfConflictResolutions")},
      {"take_resolution_map", R"({"sfConflictResolutions":{"a":"merge"}})",
       refused("sfConflictResolutions", "take_resolution_map",
               "unknown variant `merge`, expected `keep_existing` or `use_incoming`")},
      {"take_optional_resolution_map", R"({})", ok("null")},
      {"take_optional_resolution_map", R"({"compatibilityRuleResolutions":{}})", ok("{}")},
      // enumeration: a name, or an object with one member set to null
      {"take_kind", R"({"kind":"logcat"})", ok(R"("logcat")")},
      {"take_kind", R"({"kind":{"stderr":null}})", ok(R"("stderr")")},
      {"take_kind", R"({"kind":3})", refused("kind", "take_kind", "invalid type: integer `3`, expected string or map")},
      {"take_kind", R"({"kind":{}})",
       refused("kind", "take_kind", "invalid value: map, expected map with a single key")},
      {"take_kind", R"({"kind":{"file":null,"logcat":null}})",
       refused("kind", "take_kind", "invalid value: map, expected map with a single key")},
      {"take_kind", R"({"kind":"photo"})",
       refused("kind", "take_kind",
               "unknown variant `photo`, expected one of `screenshot`, `logcat`, `file`, `stdout`, `stderr`, "
               "`structured`")},
      // record: object form, array form, and the record reader's refusals
      {"take_record", std::string(R"({"caseRef":{"case_id":")") + kId + R"(","version":"1.0.0"}})",
       ok(std::string(R"({"case_id":")") + kId + R"(","version":"1.0.0"})")},
      {"take_record", std::string(R"({"caseRef":[")") + kId + R"(","1.0.0"]})",
       ok(std::string(R"({"case_id":")") + kId + R"(","version":"1.0.0"})")},
      {"take_record", std::string(R"({"caseRef":{"case_id":")") + kId + R"("}})",
       refused("caseRef", "take_record", "missing field `version`")},
      {"take_record", std::string(R"({"caseRef":[")") + kId + R"("]})",
       refused("caseRef", "take_record", "invalid length 1, expected struct CaseVersionRef with 2 elements")},
      {"take_record", R"({"caseRef":"x"})",
       refused("caseRef", "take_record", "invalid type: string \"x\", expected struct CaseVersionRef")},
  };
  // Both ways in must give the same answer, including for lists of byte numbers that a row reads
  // as another type, such as `[3]` for a revision.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
    EXPECT_EQ(run_message(c.cmd, c.args), c.answer) << c.cmd << " " << c.args << " as a page message";
  }
}

// With a limit of 3, a page message of six elements yields four. A body can tell from a size above
// the limit that the list was too long, without the rest having been read.
TEST_F(DesktopCommandRows, ByteListOverItsLimitIsReadNoFurtherThanOnePast) {
  // As a page message the list stays text and is read up to its limit + 1; the body refuses.
  EXPECT_EQ(run_message("take_few_bytes", R"({"bytes":[1,2,3,4,5,6]})"), ok("[1,2,3,4]"));
  // Four is exactly one past the limit, so nothing is cut here. The body sees the same list as for
  // six elements: it learns that there were too many, not how many.
  EXPECT_EQ(run_message("take_few_bytes", R"({"bytes":[1,2,3,4]})"), ok("[1,2,3,4]"));
  // A parsed argument object has every element read already.
  EXPECT_EQ(run("take_few_bytes", R"({"bytes":[1,2,3,4,5,6]})"), ok("[1,2,3,4,5,6]"));
}

// Checks the fixed beginning alone, since the rest of the sentence is the parser's own description
// of what was wrong.
TEST_F(DesktopCommandRows, MalformedUuidTextCarriesTheParserDescription) {
  const Answer answer = run("take_uuid", R"({"id":"7f1c0f3e"})");
  ASSERT_FALSE(answer.ok);
  // The answer is parsed back into a string, so the comparison sees the sentence without its JSON
  // quoting.
  auto text = json::parse(answer.json);
  ASSERT_TRUE(text && text->is_string());
  EXPECT_TRUE(text->as_string().starts_with("invalid args `id` for command `take_uuid`: UUID parsing failed: "))
      << text->as_string();
}

TEST_F(DesktopCommandRows, ArgumentsAreReadInOrderAndTheFirstFailureStopsTheRow) {
  // Both values are wrong and `expectedRevision` comes first in the JSON, yet `name` is refused:
  // the order in which the row lists its arguments decides, not the order of the keys.
  EXPECT_EQ(run("two_args", R"({"expectedRevision":-4,"name":5})"),
            refused("name", "two_args", "invalid type: integer `5`, expected a string"));
  EXPECT_EQ(run("two_args", R"({"name":"a"})"),
            refused("expectedRevision", "two_args", "command two_args missing required key expectedRevision"));
  // The state is missing as well, but it is listed last, so the bad revision is reported. Moving
  // app_state forward in the row would change this answer.
  EXPECT_EQ(run_with("two_args", R"({"name":"a","expectedRevision":-4})", nullptr),
            refused("expectedRevision", "two_args", "invalid value: integer `-4`, expected u64"))
      << "the arguments before the state";
  EXPECT_EQ(body_runs_, 0);

  // With both arguments good, the missing state is reached and reported. The refusal is a plain
  // JSON string like those for arguments, not a CommandError object.
  EXPECT_EQ(run_with("two_args", R"({"name":"a","expectedRevision":4})", nullptr),
            (Answer{false, json::Value("state not managed for field `state` on command `two_args`. You must call "
                                       "`.manage()` before using this command")
                               .dump()}));
  EXPECT_EQ(body_runs_, 0);

  EXPECT_EQ(run("two_args", R"({"name":"a","expectedRevision":4,"extra":[1]})"), ok("null"))
      << "a row without a result answers null; other keys are ignored";
  EXPECT_EQ(body_runs_, 1);
  // Proves that both decoded values reached the body in their places: the name "a" and the
  // revision 4 are joined as "a@4".
  EXPECT_EQ(last_, "a@4");
}

// A call can carry raw bytes instead of a JSON object. No key can be looked up in them, so the
// first argument read refuses, and it names itself in the sentence.
TEST_F(DesktopCommandRows, BytesPayloadIsRefusedAtTheFirstArgument) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  IpcCall call{"two_args", IpcBytes{{1, 2}}, "main", std::make_unique<PromiseResponder>(std::move(promise))};
  ASSERT_TRUE(dispatch_ipc_command(call, table_, &state_, io_.get_executor()));
  EXPECT_EQ(future.get(), refused("name", "two_args",
                                  "command two_args expected a value for key name but the IPC call used a bytes "
                                  "payload"));
}

// An error from a body is answered as an object with code, message and retryable, while a refused
// argument is a JSON string. A caller can tell the two apart by that shape, so both kinds of row
// have to keep it.
TEST_F(DesktopCommandRows, CommandErrorIsAnsweredAsItsObject) {
  EXPECT_EQ(run("refuse", R"({"confirmHighRisk":true})"),
            (Answer{false, R"({"code":"validation","message":"版本不能为空","retryable":false})"}));
  EXPECT_EQ(run("async_refuse", "{}"),
            (Answer{false, R"({"code":"execution","message":"找不到执行记录","retryable":false})"}));
}

TEST_F(DesktopCommandRows, ShellHandleReachesTheOpener) {
  EXPECT_EQ(run("open_thing", R"({"path":"/tmp/report.html"})"),
            (Answer{false, R"({"code":"report","message":"no file manager","retryable":true})"}));
  // The path was recorded although the call was answered with an error, because revealing fails
  // after opening has succeeded.
  EXPECT_EQ(handle_.opener_.opened, std::vector<std::string>{"/tmp/report.html"});

  // A state that exists but has no application handle: app_state is satisfied, and the refusal
  // comes from shell_handle after it.
  AppState no_app;
  EXPECT_EQ(run_with("open_thing", R"({"path":"/x"})", &no_app),
            (Answer{false, json::Value("the application handle is not available to command `open_thing`").dump()}));
}

TEST_F(DesktopCommandRows, AsyncRowsDecodeInTheirTaskAndAnswerAsTheyFinish) {
  // Sent first but due last: the two calls after it are decoded and answered on the same worker
  // while this one waits on its timer.
  auto slow = send("slow_echo", std::string(R"({"executionId":")") + kId + R"(","delayMs":300})", &state_);
  auto bad = send("slow_echo", R"({"executionId":"nope","delayMs":0})", &state_);
  auto fast = send("slow_echo", std::string(R"({"executionId":")") + kId + R"(","delayMs":0})", &state_);
  ASSERT_EQ(fast.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fast.get(), ok(std::string("\"") + kId + "\""));
  // "nope" is text but no UUID, so decoding fails inside the task of an asynchronous row and must
  // still arrive as a refusal, not as an exception or a lost answer.
  const Answer refusal = bad.get();
  EXPECT_FALSE(refusal.ok);
  EXPECT_TRUE(refusal.json.starts_with("\"invalid args `executionId` for command `slow_echo`: ")) << refusal.json;
  EXPECT_EQ(slow.get(), ok(std::string("\"") + kId + "\""));

  EXPECT_EQ(run_with("slow_echo", R"({"executionId":5})", &state_),
            refused("executionId", "slow_echo", "invalid type: integer `5`, expected a formatted UUID string"));
}

// The front end's map is generated from the rows' text: a row the generator cannot see (added
// some other way) would be missing there.
TEST(DesktopCommandMap, TheGeneratedMapNamesEveryRowOfTheTable) {
  const auto text = read_file(test_support::source_dir() / "apps/desktop/src/lib/commands.generated.ts");
  ASSERT_TRUE(text.has_value());
  // The names are taken from the text after this exact line, so the generator's output format is
  // part of what the test relies on.
  const std::string start = "export const COMMAND_ARG_KEYS = {\n";
  const auto begin = text->find(start);
  // Has to stop the test: adding to npos would wrap round to a small offset, and the loop would
  // read from a wrong place.
  ASSERT_NE(begin, std::string::npos);
  std::set<std::string> names;
  std::istringstream keys(text->substr(begin + start.size()));
  // Takes the indented lines and stops at the first one without two leading spaces. For `
  // take_text: [` the colon is at 11, so substr(2, 9) gives `take_text`.
  for (std::string line; std::getline(keys, line) && line.starts_with("  ");) {
    names.insert(line.substr(2, line.find(':') - 2));
  }
  const CommandTable table = build_command_table();
  // Equal sizes together with the lookup of each name make it a comparison both ways: a row
  // missing from the map shows in the count, a stale name in the map shows in the lookup.
  EXPECT_EQ(names.size(), table.size());
  for (const auto& name : names) EXPECT_NE(table.find(name), nullptr) << name;
}

TEST(DesktopValidationError, JoinsIssueMessagesInOrder) {
  // A type known to this test alone, which shows that the function accepts any issue type with a
  // suitable `message`; the paths do not appear in the result.
  struct Issue {
    std::string path;
    std::string message;
  };
  const std::vector<Issue> issues = {{"graph.nodes", "缺少开始节点"}, {"graph.edges", "连线无效"}, {"cleanup", "重复"}};
  EXPECT_EQ(validation_error_from_issues(issues), (CommandError{"validation", "缺少开始节点；连线无效；重复", false}));
  // No issues give an empty message, with no stray separator.
  EXPECT_EQ(validation_error_from_issues(std::vector<Issue>{}).message, "");
}

}  // namespace
}  // namespace vessamond::desktop
