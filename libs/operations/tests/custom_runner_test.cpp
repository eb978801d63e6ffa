// Custom operations run with real interpreters on the host and through the fake adb.

#include <gtest/gtest.h>

#include "custom_fixtures.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/test_support/fake_adb.hpp"

namespace vessamond::ops::testing {
namespace {

namespace fs = std::filesystem;
using model::RuntimeValue;

// Prints the inputs as the script received them, and a marker on stderr.
constexpr std::string_view kEchoInputs =
    "import os, sys\n"
    "sys.stdout.write(os.environ['VESSAMOND_INPUTS_JSON'])\n"
    "sys.stderr.write('e')\n";

// The script prints the environment variable unchanged, so its stdout is exactly the JSON the
// runner wrote.
TEST(CustomRunnerHost, Python3ReadsEveryInputFromTheEnvironment) {
  CustomOperationDefinition definition = valid_definition(std::string(kEchoInputs), ScriptInterpreter::Python3);
  definition.inputs.emplace("a", value_schema(ValueType::String, true));
  // Optional and not supplied: it is left out of the JSON instead of being written as null.
  definition.inputs.emplace("opt", value_schema(ValueType::Number));
  auto executor = executor_of(definition);
  model::RuntimeValueMap inputs;
  // Neither this input nor the one named undeclared is in the definition, yet both reach the
  // script. Declarations restrict the inputs they name and do not filter out the rest.
  inputs.emplace("b", num(3));
  inputs.emplace("a", str("x'y \"中\""));
  // The last element is an undefined value; JSON has no such kind, so it arrives as null like the
  // one before it.
  inputs.emplace("undeclared", model::RuntimeValue::list({boolean(true), RuntimeValue::null(), RuntimeValue()}));
  auto outcome = run_custom(*executor, invocation_of(std::move(inputs), std::nullopt));
  ASSERT_TRUE(outcome) << call_error_text(outcome);
  // Plain JSON without type tags: keys are sorted, the number 3 is written as 3.0, and the Chinese
  // character is not escaped.
  const std::string expected = R"({"a":"x'y \"中\"","b":3.0,"undeclared":[true,null,null]})";
  EXPECT_EQ(outcome->stdout_text, expected);
  EXPECT_EQ(outcome->value, str(expected));
  EXPECT_EQ(outcome->stderr_text, "e");
  EXPECT_TRUE(outcome->success);
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->display_summary, "自定义能力执行完成");
  EXPECT_FALSE(outcome->exists);
  EXPECT_FALSE(outcome->error);
  EXPECT_TRUE(outcome->evidence_ids.empty());
  EXPECT_TRUE(outcome->started_at.ends_with("+00:00")) << outcome->started_at;
  // The stdout text is itself JSON, so dump() escapes its quotes for use as a string inside the
  // larger document.
  EXPECT_EQ(json::to_json(outcome->outputs),
            R"({"exitCode":{"type":"number","value":0.0},"stderr":{"type":"string","value":"e"},)"
            R"("stdout":{"type":"string","value":)" +
                json::Value(expected).dump() + R"(},"success":{"type":"boolean","value":true}})");
}

TEST(CustomRunnerHost, NoInputsGiveAnEmptyObject) {
  auto executor = executor_of(valid_definition(std::string(kEchoInputs), ScriptInterpreter::Python3));
  auto outcome = run_custom(*executor, invocation_of({}, std::nullopt));
  ASSERT_TRUE(outcome) << call_error_text(outcome);
  // The variable is set even when there are no inputs, so a script can parse it without a special
  // case.
  EXPECT_EQ(outcome->stdout_text, "{}");
}

TEST(CustomRunnerHost, InputChecksNameTheFirstBadInputAndRunNothing) {
  TempDir dir;
  // The script's one effect is to create this file, so its absence proves that the script did not
  // start.
  const fs::path marker = dir.path() / "ran";
  CustomOperationDefinition definition = valid_definition("touch '" + marker.string() + "'");
  definition.inputs.emplace("a_required", value_schema(ValueType::String, true));
  definition.inputs.emplace("b_text", value_schema(ValueType::String));
  definition.inputs.emplace("c_null", value_schema(ValueType::Null));
  definition.inputs.emplace("d_any", value_schema(ValueType::Any, true));
  auto executor = executor_of(definition);
  struct Case {
    model::RuntimeValueMap inputs;
    OperationCallError error;
  };
  // The names are prefixed a to d because the checks go in key order and stop at the first bad
  // input. In the first row b_text is wrong as well, but a_required is reported. A null counts as
  // missing for a required input, and an input declared as Null takes null but not an empty
  // string. In the last row c_null passes and the absent d_any is named.
  const std::vector<Case> cases = {
      {{{"a_required", RuntimeValue::null()}, {"b_text", num(1)}, {"d_any", num(1)}},
       OperationCallError::invalid_input("a_required", "必填输入缺失")},
      {{{"a_required", str("x")}, {"b_text", num(1)}, {"d_any", num(1)}},
       OperationCallError::invalid_input("b_text", "输入类型与能力定义不一致")},
      {{{"a_required", str("x")}, {"c_null", str("")}, {"d_any", num(1)}},
       OperationCallError::invalid_input("c_null", "输入类型与能力定义不一致")},
      {{{"a_required", str("x")}, {"c_null", RuntimeValue::null()}},
       OperationCallError::invalid_input("d_any", "必填输入缺失")},
  };
  for (const Case& c : cases) {
    auto outcome = run_custom(*executor, invocation_of(c.inputs, std::nullopt));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(marker));
  // Optional inputs absent, any value for any: the script runs.
  auto ran = run_custom(*executor, invocation_of({{"a_required", str("x")}, {"d_any", boolean(false)}}, std::nullopt));
  ASSERT_TRUE(ran) << call_error_text(ran);
  EXPECT_TRUE(fs::exists(marker));
}

// Two kinds of success are kept apart: the outcome succeeds because the script ran to its end,
// while the output named success is false because it exited with 3.
TEST(CustomRunnerHost, ExitCodesAreDataAndSummaries) {
  CustomOperationDefinition definition = valid_definition("echo out; echo err >&2; exit 3");
  // Declared as a string by default, but an exit code always comes out as a number, hence num(3)
  // below.
  definition.outputs.emplace("code", output_of(CustomOperationOutputSource::ExitCode{}));
  auto outcome = run_custom(*executor_of(definition), invocation_of({}, std::nullopt));
  ASSERT_TRUE(outcome) << call_error_text(outcome);
  EXPECT_TRUE(outcome->success);
  EXPECT_EQ(outcome->exit_code, 3);
  EXPECT_EQ(outcome->display_summary, "自定义能力退出码 3");
  EXPECT_EQ(outcome->outputs.at("success"), boolean(false));
  EXPECT_EQ(outcome->outputs.at("exitCode"), num(3));
  EXPECT_EQ(outcome->outputs.at("code"), num(3));
  // The fixed stdout output keeps its line break; trimming applies to declared outputs.
  EXPECT_EQ(outcome->outputs.at("stdout"), str("out\n"));
  EXPECT_EQ(outcome->outputs.at("stderr"), str("err\n"));
}

TEST(CustomRunnerHost, BashAndNodeRunTheirScripts) {
  struct Case {
    ScriptInterpreter interpreter;
    std::string script;
  };
  // The bash script uses [[ ]] and BASH_VERSION, cut at its first dot, and prints its word only if
  // every step succeeds. The Node script reads k as a plain string, which shows again that the
  // JSON has no type tags.
  for (const Case& c :
       {Case{ScriptInterpreter::Bash,
             "[[ -n $VESSAMOND_INPUTS_JSON ]] && printf '%s' \"${BASH_VERSION%%.*}\" | grep -q . && echo bash"},
        Case{ScriptInterpreter::Node, "process.stdout.write(JSON.parse(process.env.VESSAMOND_INPUTS_JSON).k)"}}) {
    auto outcome = run_custom(*executor_of(valid_definition(c.script, c.interpreter)),
                              invocation_of({{"k", str("node")}}, std::nullopt));
    ASSERT_TRUE(outcome) << call_error_text(outcome);
    // Trimmed because echo ends its output with a line break and the Node script does not.
    EXPECT_EQ(trim_white_space(*outcome->stdout_text), c.interpreter == ScriptInterpreter::Bash ? "bash" : "node");
  }
}

TEST(CustomRunnerHost, TimeLimitEndsTheScriptAndItsChildren) {
  TempDir dir;
  const fs::path late = dir.path() / "late";
  // A background child keeps the pipes open; it must not outlive the run.
  auto executor = executor_of(valid_definition("(sleep 3; touch '" + late.string() + "') & sleep 30"));
  // The limit of 1000 ms passes long before either sleep ends, so the run can finish only by being
  // stopped.
  auto outcome = run_custom(*executor, invocation_of({}, std::nullopt, 1000));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), OperationCallError::failed("自定义能力执行超过 1000 毫秒"));
  // The child would create the file 3 seconds after the start. About 1 second has gone by at this
  // point, so 4 more take the test well past that moment.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_FALSE(fs::exists(late));
}

TEST(CustomRunnerHost, OutputCapAndOversizedTexts) {
  // 1048576 bytes are accepted and one more is refused. The second script writes to stderr, which
  // shows that the limit covers that stream too.
  auto exact = run_custom(*executor_of(valid_definition("head -c 1048576 /dev/zero")), invocation_of({}, std::nullopt));
  ASSERT_TRUE(exact) << call_error_text(exact);
  EXPECT_EQ(exact->stdout_text->size(), 1048576u);
  auto over =
      run_custom(*executor_of(valid_definition("head -c 1048577 /dev/zero >&2")), invocation_of({}, std::nullopt));
  EXPECT_EQ(call_error_text(over), "检查能力执行失败：输出内容超过 1048576 字节");

  // The script is one long shell comment of 1 + 131072 = 131073 bytes, over the limit of 131071.
  auto long_script =
      run_custom(*executor_of(valid_definition("#" + std::string(131072, 'x'))), invocation_of({}, std::nullopt));
  EXPECT_EQ(call_error_text(long_script), "检查能力执行失败：命令或脚本超过 131071 字节，无法作为一个参数交给解释器");
  // The wrapping {"k":""} adds 8 bytes, so the JSON has 131058, over the limit of 131049. That
  // limit plus the 22 bytes of "VESSAMOND_INPUTS_JSON=" gives 131071, the same as for a script.
  auto long_inputs =
      run_custom(*executor_of(valid_definition()), invocation_of({{"k", str(std::string(131050, 'x'))}}, std::nullopt));
  EXPECT_EQ(call_error_text(long_inputs), "检查能力执行失败：输入 JSON 超过 131049 字节，无法作为环境变量交给脚本");
}

TEST(CustomRunnerHost, ScriptReferencesAreReadFromTheStore) {
  TempDir dir;
  auto store = store::open_script_store(dir.path() / "scripts");
  ASSERT_TRUE(store);
  // Returns a reference that takes the place of the script text in a definition; its form can be
  // seen in the missing one below.
  auto reference = store::store_script_asset(*store, "echo from-store", "a.sh");
  ASSERT_TRUE(reference);
  auto scripts = std::make_shared<const store::ScriptStore>(*store);

  // Building the executor succeeds without a store, because the reference is looked up when the
  // operation runs.
  auto without = run_custom(*executor_of(valid_definition(*reference)), invocation_of({}, std::nullopt));
  EXPECT_EQ(call_error_text(without), "检查能力执行失败：脚本文件存储未初始化");
  auto with = run_custom(*executor_of(valid_definition(*reference), nullptr, std::nullopt, scripts),
                         invocation_of({}, std::nullopt));
  ASSERT_TRUE(with) << call_error_text(with);
  EXPECT_EQ(with->stdout_text, "from-store\n");
  // A well-formed reference to content that was not stored, so the failure comes from reading the
  // asset and not from parsing the reference. What follows the prefix of the message is left open.
  const std::string missing = "@vessamond-script:" + std::string(64, 'a') + ":x.sh";
  auto broken = run_custom(*executor_of(valid_definition(missing), nullptr, std::nullopt, scripts),
                           invocation_of({}, std::nullopt));
  EXPECT_TRUE(call_error_text(broken).starts_with("检查能力执行失败：script asset I/O failed: "))
      << call_error_text(broken);
}

// Each call of archive() makes a new handle for the same run folder, so a test can look at files
// that were written through another handle.
class CustomRunnerEvidence : public ::testing::Test {
 protected:
  // Creates the archive root before a test asks for a handle.
  void SetUp() override { fs::create_directories(dir.path() / "archive"); }
  archive::ExecutionArchive archive() const {
    return archive::new_execution_archive(dir.path() / "archive", "run-1", *parse_uuid(kExecutionId));
  }
  static constexpr std::string_view kExecutionId = "6f1c1f38-8a49-4d6e-9a43-0d8a35e0b7a1";
  TempDir dir;
};

TEST_F(CustomRunnerEvidence, BothStreamsAreFiledInOrderEvenWhenEmpty) {
  auto handle = archive();
  // The executor receives a copy of the handle. Its entries can still be read through the original
  // below.
  auto outcome =
      run_custom(*executor_of(valid_definition("printf 输出"), nullptr, handle), invocation_of({}, std::nullopt));
  ASSERT_TRUE(outcome) << call_error_text(outcome);
  // Two ids although the script writes nothing to stderr: stdout comes first, stderr second.
  ASSERT_EQ(outcome->evidence_ids.size(), 2u);
  auto artifacts = handle.with_evidence_index([](archive::EvidenceMap& map) { return map; });
  ASSERT_TRUE(artifacts);
  const auto& out = artifacts->at(outcome->evidence_ids[0]);
  const auto& err = artifacts->at(outcome->evidence_ids[1]);
  EXPECT_EQ(out.kind, model::EvidenceKind::Stdout);
  EXPECT_EQ(out.label, "标准输出");
  EXPECT_EQ(out.media_type, "text/plain; charset=utf-8");
  EXPECT_EQ(out.node_id, "node-1");
  EXPECT_EQ(test_support::read_whole(handle.execution_dir() / out.relative_path), "输出");
  EXPECT_EQ(err.kind, model::EvidenceKind::Stderr);
  EXPECT_EQ(err.label, "标准错误");
  EXPECT_EQ(err.byte_size, 0u);
  // The empty stream has a real file of zero bytes, not just an index entry.
  EXPECT_TRUE(fs::is_regular_file(handle.execution_dir() / err.relative_path));
}

TEST_F(CustomRunnerEvidence, BadExecutionIdFailsAfterTheRunAndFailedOutputsFileNothing) {
  const fs::path marker = dir.path() / "ran";
  auto executor = executor_of(valid_definition("touch '" + marker.string() + "'; echo plain"), nullptr, archive());
  OperationInvocation invocation = invocation_of({}, std::nullopt);
  // The id is parsed when evidence is about to be filed, so the script has already run by then, as
  // the marker shows. A caller must not take this error to mean that nothing happened.
  invocation.execution_id = "not-a-uuid";
  EXPECT_EQ(call_error_text(run_custom(*executor, std::move(invocation))),
            "检查能力执行失败：执行 ID 无效，无法保存自定义能力证据");
  EXPECT_TRUE(fs::exists(marker));
  // Without an archive the id is never looked at.
  OperationInvocation unchecked = invocation_of({}, std::nullopt);
  unchecked.execution_id = "not-a-uuid";
  EXPECT_TRUE(run_custom(*executor_of(valid_definition()), std::move(unchecked)));

  CustomOperationDefinition definition = valid_definition("echo plain");
  // The text "plain" is not JSON, so extracting this output fails after the script itself has
  // ended well.
  definition.outputs.emplace("doc", output_of(json_source("a")));
  auto handle = archive();
  auto outcome = run_custom(*executor_of(definition, nullptr, handle), invocation_of({}, std::nullopt));
  EXPECT_TRUE(call_error_text(outcome).starts_with("检查能力执行失败：自定义输出不是有效 JSON："))
      << call_error_text(outcome);
  // Outputs are extracted before the streams are filed, so a failure there leaves nothing behind.
  // The run with the bad id used the same folder, so this check covers it too.
  EXPECT_FALSE(fs::exists(handle.execution_dir() / "evidence"));
}

class CustomRunnerDevice : public FakeDevice {
 protected:
  // Wraps a copy of the fixture's client, as an executor takes shared ownership. The copy shares
  // its caches with the original, which the cache test below depends on.
  std::shared_ptr<const adb::AdbClient> shared() const { return std::make_shared<const adb::AdbClient>(client); }
  // The same valid definition, with the target switched to the device.
  CustomOperationDefinition device_definition(std::string script, ScriptInterpreter interpreter) const {
    CustomOperationDefinition definition = valid_definition(std::move(script), interpreter);
    definition.target = model::CustomOperationTarget::Device;
    return definition;
  }
};

TEST_F(CustomRunnerDevice, InputsReachTheDeviceShellOnStandardInputOnly) {
  // Contains both kinds of quotes and a $ name, so faulty quoting on the way through the device
  // shell would change the text or expand $HOME.
  const std::string secret = "pa'ss \"word\" $HOME";
  auto executor = executor_of(device_definition(std::string(kEchoInputs), ScriptInterpreter::Python3), shared());
  auto outcome = run_custom(*executor, invocation_of({{"token", str(secret)}, {"n", num(2.5)}}));
  ASSERT_TRUE(outcome) << call_error_text(outcome);
  EXPECT_EQ(outcome->stdout_text, R"({"n":2.5,"token":"pa'ss \"word\" $HOME"})");
  EXPECT_EQ(outcome->stderr_text, "e");
  for (const auto& argv : argvs()) {
    // Looks for "word" and not the whole secret, because that piece has no characters to escape
    // and would be found in a quoted form as well. Process arguments can be seen by other
    // processes, so inputs must stay out of them.
    for (const auto& arg : argv) EXPECT_EQ(arg.find("word"), std::string::npos) << arg;
  }
  const Argv last = argvs().back();
  // Five fixed arguments and the script as the sixth, so the inputs have no argument of their own.
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ((Argv{last[0], last[1], last[2], last[3], last[4]}), (Argv{"-s", "S1", "shell", "sh", "-c"}));
}

TEST_F(CustomRunnerDevice, ShellScriptsWithApostrophesAndExitCodes) {
  // The shell sees 'it', then an apostrophe in double quotes, then 's', and joins them to it's.
  // The script's own apostrophes have to survive being quoted once more for sh -c.
  auto executor = executor_of(device_definition("echo 'it'\"'\"'s'; exit 4", ScriptInterpreter::Shell), shared());
  auto outcome = run_custom(*executor, invocation_of({}));
  ASSERT_TRUE(outcome) << call_error_text(outcome);
  EXPECT_EQ(outcome->stdout_text, "it's\n");
  EXPECT_EQ(outcome->exit_code, 4);
  EXPECT_EQ(outcome->display_summary, "自定义能力退出码 4");
}

TEST_F(CustomRunnerDevice, DeviceFailuresAndTheCacheOfTheSerial) {
  auto definition = device_definition("echo hi", ScriptInterpreter::Shell);
  EXPECT_EQ(call_error_text(run_custom(*executor_of(definition, shared()), invocation_of({}, std::nullopt))),
            "检查能力执行失败：自定义设备能力需要已连接的 Android 设备");
  EXPECT_EQ(call_error_text(run_custom(*executor_of(definition), invocation_of({}))), "检查能力执行失败：ADB 不可用");
  // Both refusals above, for a missing serial and a missing client, come before adb is started.
  EXPECT_EQ(fake.run_count(), 0u);

  // Fills the caches for the device that is about to fail, and one entry for S2 as a control. The
  // offline error must drop what is known about OFF, both properties and paths, and leave S2
  // alone.
  client.caches().property_cache.put("OFF", adb::PropertyList{{"ro.x", "1"}});
  client.caches().path_cache.put(adb::DeviceKey{"OFF", "/sdcard/a"}, true);
  client.caches().path_cache.put(adb::DeviceKey{"S2", "/sdcard/a"}, true);
  auto offline = run_custom(*executor_of(definition, shared()), invocation_of({}, "OFF"));
  EXPECT_EQ(call_error_text(offline), "检查能力执行失败：device OFF is offline");
  EXPECT_FALSE(client.caches().property_cache.get("OFF"));
  EXPECT_FALSE(client.caches().path_cache.get(adb::DeviceKey{"OFF", "/sdcard/a"}));
  EXPECT_TRUE(client.caches().path_cache.get(adb::DeviceKey{"S2", "/sdcard/a"}));

  // On a device the time limit is applied by the adb command, so the message differs from that of
  // a host script.
  auto slow = run_custom(*executor_of(device_definition("sleep 20", ScriptInterpreter::Shell), shared()),
                         invocation_of({}, "S1", 1000));
  EXPECT_EQ(call_error_text(slow), "检查能力执行失败：ADB command timed out after 1000ms");
}

TEST(CustomRegistry, BuiltInsAndEveryPublishedVersion) {
  auto empty =
      build_operation_registry(std::nullopt, std::nullopt, std::nullopt, {}, test_support::test_blocking_executor());
  ASSERT_TRUE(empty);
  // With no snapshots the registry holds the built-in operations and nothing else.
  EXPECT_EQ(empty->size(), builtin_operation_rows().size());

  CustomOperationDefinition v1 = valid_definition("echo v1");
  CustomOperationDefinition v2 = v1;
  v2.version = 2;
  v2.script = "echo v2";
  std::vector<model::PublishedCustomOperationSnapshot> snapshots(2);
  // The newer version is put first on purpose: the latest is found by version number, not by
  // position in the list.
  snapshots[0].definition = v2;
  snapshots[1].definition = v1;
  auto registry = build_operation_registry(std::nullopt, std::nullopt, std::nullopt, snapshots,
                                           test_support::test_blocking_executor());
  ASSERT_TRUE(registry) << registry.error().message();
  EXPECT_EQ(registry->size(), builtin_operation_rows().size() + 2);
  EXPECT_EQ(find_latest_operation(*registry, v1.operation_id)->version, 2u);
  // Publishing version 2 does not replace version 1, which can still be run by its number.
  auto first = await(execute_operation(*registry, v1.operation_id, 1, invocation_of({}, std::nullopt)));
  ASSERT_TRUE(first) << call_error_text(first);
  EXPECT_EQ(first->stdout_text, "v1\n");

  // Repeats version 1. Without a place to note rejections, one repeated id and version fails the
  // whole build.
  snapshots.push_back(snapshots[1]);
  auto duplicate = build_operation_registry(std::nullopt, std::nullopt, std::nullopt, snapshots,
                                            test_support::test_blocking_executor());
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), OperationCallError::failed("duplicate operation id " + v1.operation_id + "@1"));

  // Turns the repeated entry into version 3, so the key is now free, and gives it a timeout of 5
  // ms, below the minimum of 1 second. The list is now version 2, version 1 and the invalid
  // version 3.
  snapshots.back().definition.version = 3;
  snapshots.back().definition.default_timeout_ms = 5;
  auto invalid = build_operation_registry(std::nullopt, std::nullopt, std::nullopt, snapshots,
                                          test_support::test_blocking_executor());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), OperationCallError::failed("默认超时必须在 1 秒到 10 分钟之间"));

  // Asked to note them, the build leaves such versions out and goes on; a repeated key too,
  // the first of it kept.
  std::vector<RejectedCustomOperation> rejected;
  auto without = build_operation_registry(std::nullopt, std::nullopt, std::nullopt, snapshots,
                                          test_support::test_blocking_executor(), &rejected);
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(without->size(), builtin_operation_rows().size() + 2);
  // The rejected version 3 is not registered, so 2 is still the latest.
  EXPECT_EQ(find_latest_operation(*without, v1.operation_id)->version, 2u);
  ASSERT_EQ(rejected.size(), 1u);
  // id and operation_id are separate fields of a definition, and a rejection reports both along
  // with the version.
  EXPECT_EQ(rejected[0].id, v1.id);
  EXPECT_EQ(rejected[0].operation_id, v1.operation_id);
  EXPECT_EQ(rejected[0].version, 3u);
  EXPECT_EQ(rejected[0].error, OperationCallError::failed("默认超时必须在 1 秒到 10 分钟之间"));
  // A second version 1 with another script, so that the output below tells which of the two was
  // kept.
  snapshots.push_back(snapshots[1]);
  snapshots.back().definition.script = "echo again";
  // Emptied so that the count of 2 below belongs to this build alone.
  rejected.clear();
  auto repeated = build_operation_registry(std::nullopt, std::nullopt, std::nullopt, snapshots,
                                           test_support::test_blocking_executor(), &rejected);
  ASSERT_TRUE(repeated) << repeated.error().message();
  EXPECT_EQ(repeated->size(), builtin_operation_rows().size() + 2);
  ASSERT_EQ(rejected.size(), 2u);
  // Rejections follow the order of the snapshots: the invalid version 3 comes first, then the
  // repeated version 1.
  EXPECT_EQ(rejected[1].version, 1u);
  EXPECT_EQ(rejected[1].error, OperationCallError::failed("duplicate operation id " + v1.operation_id + "@1"));
  auto kept = await(execute_operation(*repeated, v1.operation_id, 1, invocation_of({}, std::nullopt)));
  ASSERT_TRUE(kept) << call_error_text(kept);
  // The first version 1 won; the later one would have printed "again".
  EXPECT_EQ(kept->stdout_text, "v1\n");
}

}  // namespace
}  // namespace vessamond::ops::testing
