/*
 * Checks the separate rules that turn the compact notation into the runtime model: conditions and
 * their operands, ids and texts, links, retries, and the inputs of particular capabilities. Most
 * tests wrap the function under test in a helper that returns one string, either the result or the
 * error text, so the path named in a message is checked as well. References are resolved against
 * tables supplied by the caller: outputs by step for conditions, known ids for links, and the
 * step's own outputs for retries. A retry may hold a condition, so the reference rules of the
 * first test show up again there.
 */
#include "vessamond/ai/conversion_rules.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vessamond::ai {
namespace {

// Maps a step id to its output keys. One key holds a dot itself: $o_read.a.b must resolve to step
// o_read and key a.b, so a reference is split at its first dot.
const StepOutputs kOutputs = {{"o_read", {"value", "stdout", "a.b"}}, {"o_probe", {"value", "success"}}};

// Runs text through the three stages of parsing, reading and converting. Each stage has its own
// failure prefix, so a row expecting "error: " also states that the input was well formed and was
// refused by the conversion.
std::string condition(std::string_view text, const StepOutputs& outputs = kOutputs) {
  auto v = json::parse(text);
  if (!v) return "parse error";
  auto c = deserialize_compact_condition(*v);
  if (!c) return "read error: " + c.error();
  auto r = convert_compact_condition(*c, outputs);
  if (!r) return "error: " + r.error().text;
  std::string out;
  model::write_runtime_condition_json(*r, out);
  return out;
}

TEST(CompactConversion, ConditionsAndOperands) {
  struct Row {
    std::string input;
    // Holds the converted condition as JSON, an error with its prefix, or ok for the row whose
    // result would repeat thousands of characters.
    std::string expected;
  };
  // Longer than the 8000 characters allowed for a plain text operand.
  const std::string long_text(9000, 'x');
  // A text starting with one $ is a reference, and $$ stands for a literal dollar, so "$$5"
  // becomes "$5". This holds for operands and for the members of an in set, but not inside a
  // constant list, where "$o_read.value" stays text. The b of starts is plain text as well, so
  // "$x" is kept. Objects have to be spelled as obj with k and v entries, which lets a repeated
  // key be noticed. Paths in messages use the index while an entry is being checked
  // (condition.obj[0]) and the key once inside its value (condition.m.n).
  const Row rows[] = {
      {R"({"op":"eq","a":"$o_read.value","b":1})",
       R"({"type":"equals","left":{"source":"operation_output","node_id":"o_read","key":"value"},"right":{"source":"constant","value":{"type":"number","value":1.0}}})"},
      {R"({"op":"has","a":"$$5","b":"$$"})",
       R"({"type":"contains","value":{"source":"constant","value":{"type":"string","value":"$5"}},"expected":{"source":"constant","value":{"type":"string","value":"$"}}})"},
      {R"({"op":"defined","a":"$o_read.a.b"})",
       R"({"type":"is_defined","value":{"source":"operation_output","node_id":"o_read","key":"a.b"}})"},
      {R"({"op":"starts","a":"","b":"$x"})",
       R"({"type":"starts_with","value":{"source":"constant","value":{"type":"string","value":""}},"expected":"$x"})"},
      {R"({"op":"bool","a":null,"b":false})",
       R"({"type":"boolean","value":{"source":"constant","value":{"type":"null"}},"expected":false})"},
      {R"({"op":"in","a":1,"b":[]})",
       R"({"type":"in_set","value":{"source":"constant","value":{"type":"number","value":1.0}},"set":[]})"},
      {R"({"op":"in","a":"$o_probe.value","b":["$o_read.value","$$x",1]})",
       R"({"type":"in_set","value":{"source":"operation_output","node_id":"o_probe","key":"value"},"set":[{"source":"operation_output","node_id":"o_read","key":"value"},{"source":"constant","value":{"type":"string","value":"$x"}},{"source":"constant","value":{"type":"number","value":1.0}}]})"},
      {R"({"op":"eq","a":["$o_read.value"],"b":1})",
       R"({"type":"equals","left":{"source":"constant","value":{"type":"list","value":[{"type":"string","value":"$o_read.value"}]}},"right":{"source":"constant","value":{"type":"number","value":1.0}}})"},
      {R"({"op":"not","a":{"op":"any","args":[{"op":"null","a":1}]}})",
       R"({"type":"not","condition":{"type":"any","conditions":[{"type":"is_null","value":{"source":"constant","value":{"type":"number","value":1.0}}}]}})"},
      {R"({"op":"eq","a":[1,{"obj":[{"k":"x","v":[2]}]}],"b":1})",
       R"({"type":"equals","left":{"source":"constant","value":{"type":"list","value":[{"type":"number","value":1.0},{"type":"object","value":{"x":{"type":"list","value":[{"type":"number","value":2.0}]}}}]}},"right":{"source":"constant","value":{"type":"number","value":1.0}}})"},
      {R"({"op":"all","args":[]})", "error: all 判断至少需要一个子条件"},
      {R"({"op":"any","args":[]})", "error: any 判断至少需要一个子条件"},
      {R"({"op":"eq","a":"$","b":1})", "error: 引用 $ 必须采用 $节点ID.输出字段"},
      {R"({"op":"eq","a":"$o_read","b":1})", "error: 引用 $o_read 必须采用 $节点ID.输出字段"},
      {R"({"op":"eq","a":"$w_wait.value","b":1})", "error: 引用 $w_wait.value 指向的执行节点不存在"},
      {R"({"op":"eq","a":"$o_probe.stdout","b":1})", "error: 引用 $o_probe.stdout 指向的输出字段不存在"},
      {R"({"op":"eq","a":")" + long_text + R"(","b":1})", "error: condition 不能超过 8000 个字符"},
      {R"({"op":"eq","a":"$$)" + long_text + R"(","b":1})", "ok"},
      {R"({"op":"eq","a":{"x":1},"b":1})", R"(error: condition 的对象常量必须使用 {"obj":[{"k":...,"v":...}]})"},
      {R"({"op":"eq","a":{"obj":{}},"b":1})", R"(error: condition 的对象常量必须使用 {"obj":[{"k":...,"v":...}]})"},
      {R"({"op":"eq","a":{"obj":[],"x":1},"b":1})", "error: condition 的对象常量包含额外字段"},
      {R"({"op":"eq","a":[1,{"obj":[{"k":"x","v":1},{"k":"x","v":2}]}],"b":1})",
       "error: condition[1].obj[1] 包含额外字段或重复键"},
      {R"({"op":"eq","a":{"obj":[3]},"b":1})", "error: condition.obj[0] 不是键值项"},
      {R"({"op":"eq","a":{"obj":[{"k":1,"v":1}]},"b":1})", "error: condition.obj[0].k 必须是文本"},
      {R"({"op":"eq","a":{"obj":[{"k":"a"}]},"b":1})", "error: condition.obj[0].v 缺失"},
      {R"({"op":"eq","a":{"obj":[{"k":"a","v":1,"w":2}]},"b":1})", "error: condition.obj[0] 包含额外字段或重复键"},
      {R"({"op":"eq","a":{"obj":[{"k":"m","v":{"obj":[{"k":"n","v":")" + long_text + R"("}]}}]},"b":1})",
       "error: condition.m.n 不能超过 8000 个字符"},
      {R"({"op":"in","a":1,"b":[{"x":1}]})", R"(error: condition 的对象常量必须使用 {"obj":[{"k":...,"v":...}]})"},
  };
  for (const auto& r : rows) {
    std::string got = condition(r.input);
    if (r.expected == "ok")
      EXPECT_FALSE(got.starts_with("error")) << got;
    else
      EXPECT_EQ(got, r.expected) << r.input;
  }
}

TEST(CompactConversion, IdsAndTexts) {
  // The label appears only in the message about a wrong prefix; the message about forbidden
  // characters has a fixed beginning.
  auto id = [](std::string_view i, std::string_view prefix, std::string_view label) {
    auto r = check_compact_id(i, prefix, label);
    return r ? std::string("ok") : r.error().text;
  };
  EXPECT_EQ(id("o_", "o_", "执行步骤"), "ok");
  EXPECT_EQ(id("o_read-1", "o_", "执行步骤"), "ok");
  // Prefixes are case-sensitive. O_x is a well-formed id, so it gets past the character rule and
  // fails at the prefix.
  EXPECT_EQ(id("O_x", "o_", "执行步骤"), "执行步骤标识 O_x 必须以 o_ 开头");
  EXPECT_EQ(id("o", "o_", "执行步骤"), "执行步骤标识 o 必须以 o_ 开头");
  const std::string first = "必须以英文字母开头，只能包含字母、数字、_ 或 -，且不能使用 start";
  // start and 1abc lack the prefix too, yet the character rule is reported: it is checked first.
  EXPECT_EQ(id("start", "o_", "执行步骤"), "节点标识 start " + first);
  EXPECT_EQ(id("1abc", "o_", "执行步骤"), "节点标识 1abc " + first);
  EXPECT_EQ(id("o_ä", "o_", "执行步骤"), "节点标识 o_ä " + first);
  EXPECT_EQ(id("", "o_", "执行步骤"), "节点标识  " + first);
  // 2 + 62 = 64 characters is the longest id accepted; the next line has 65.
  EXPECT_EQ(id("o_" + std::string(62, 'a'), "o_", "执行步骤"), "ok");
  EXPECT_EQ(id("o_" + std::string(63, 'a'), "o_", "执行步骤"), "节点标识 o_" + std::string(63, 'a') + " " + first);

  // U+3000 is the ideographic space, so blank means more than ASCII whitespace.
  EXPECT_EQ(check_required_text("name", " \u3000").error().text, "name 不能为空");
  EXPECT_EQ(check_required_text("name", std::string(8001, 'n')).error().text, "name 不能超过 8000 个字符");
  std::string cjk;
  // Each of these characters takes three bytes in UTF-8, 24000 in all. Passing shows that the
  // limit of 8000 counts characters and not bytes.
  for (int i = 0; i < 8000; ++i) cjk += "文";
  EXPECT_TRUE(check_required_text("name", cjk));
  // The third field is blank, and the message must name it as docs.method.
  CompactCaseDocumentation docs{"p", "q", " ", "c"};
  EXPECT_EQ(check_compact_documentation(docs).error().text, "docs.method 不能为空");
}

TEST(CompactConversion, Links) {
  // start is listed as well, because links may leave from it.
  const KnownIds known = {"start", "o_a", "o_b", "c_c"};
  auto links = [&](std::string_view text) {
    std::vector<CompactLink> list;
    // Kept in a named variable so that it outlives the loop; a temporary in the range expression
    // could be destroyed before the first pass.
    const json::Value parsed = *json::parse(text);
    for (const auto& v : parsed.as_array()) list.push_back(*deserialize_compact_link(v));
    auto r = convert_compact_links(list, known);
    if (!r) return r.error().text;
    return json::to_json(*r);
  };
  // The branch marks t and f become true and false, and a missing one becomes null. The pair o_a,
  // o_b occurs twice without being a duplicate, since the branch is part of what identifies a
  // link.
  EXPECT_EQ(
      links(
          R"([{"f":"start","t":"o_a"},{"f":"o_a","t":"o_b","b":"t"},{"f":"o_a","t":"o_b"},{"f":"c_c","t":"o_b","b":"f"}])"),
      R"([{"from":"start","to":"o_a","branch":null},{"from":"o_a","to":"o_b","branch":true},{"from":"o_a","to":"o_b","branch":null},{"from":"c_c","to":"o_b","branch":false}])");
  EXPECT_EQ(links(R"([{"f":"start","t":"o_x"}])"), "links[0] 指向不存在的节点：start → o_x");
  EXPECT_EQ(links(R"([{"f":"start","t":"o_a"},{"f":"o_a","t":"o_a"}])"), "links[1] 不能连接节点自身");
  // Now the branch is equal too. The index in the message is that of the later link.
  EXPECT_EQ(links(R"([{"f":"o_a","t":"o_b","b":"t"},{"f":"o_a","t":"o_b","b":"t"}])"), "links[1] 是重复连线");
}

TEST(CompactConversion, Retries) {
  // Outputs of the step being retried. An until condition can refer to these and to no other step.
  const std::set<std::string, std::less<>> own = {"success", "value"};
  // The dereferences rely on input that parses and reads well; refusals are expected from the
  // conversion itself. An empty optional in a successful result means that the step is not
  // retried. The last argument is false for a cleanup step.
  auto retry = [&](std::string_view text, std::string_view capability = "shell.execute", bool graph = true) {
    auto r = convert_compact_retry(*deserialize_compact_retry(*json::parse(text)), "o_a", capability, own, graph);
    if (!r) return r.error().text;
    return *r ? json::to_json(**r) : std::string("none");
  };
  // Left open after "until": so that each use appends the value and the closing brace.
  const std::string policy = R"({"max_attempts":3,"interval_ms":100,"backoff_multiplier":2,"until":)";
  // Manual tasks accept the absence of a retry; a policy on one is refused further down.
  EXPECT_EQ(retry(R"("none")", "manual.task"), "none");
  // Waiting for success needs no condition, so until becomes null.
  EXPECT_EQ(retry(policy + R"("success"})"),
            R"({"max_attempts":3,"interval_ms":100,"backoff_multiplier":2.0,"until":null})");
  EXPECT_EQ(retry(policy + R"("success"})", "manual.task"), "节点 o_a 的人工任务不能自动重试");
  EXPECT_EQ(retry(R"({"max_attempts":11,"interval_ms":0,"backoff_multiplier":1,"until":"success"})"),
            "节点 o_a 的重试次数必须在 2 到 10 之间");
  // One millisecond above the limit of an hour.
  EXPECT_EQ(retry(R"({"max_attempts":2,"interval_ms":3600001,"backoff_multiplier":1,"until":"success"})"),
            "节点 o_a 的重试间隔不能超过 3600000 毫秒");
  EXPECT_EQ(retry(R"({"max_attempts":2,"interval_ms":0,"backoff_multiplier":0.5,"until":"success"})"),
            "节点 o_a 的重试退避倍数必须在 1 到 10 之间");
  EXPECT_EQ(
      retry(policy + R"({"op":"bool","a":"$o_a.success","b":true}})"),
      R"({"max_attempts":3,"interval_ms":100,"backoff_multiplier":2.0,"until":{"type":"boolean","value":{"source":"operation_output","node_id":"o_a","key":"success"},"expected":true}})");
  // Another step is reported as not existing, because the lookup knows o_a alone.
  EXPECT_EQ(retry(policy + R"({"op":"bool","a":"$o_b.success","b":true}})"), "引用 $o_b.success 指向的执行节点不存在");
  // The same condition was accepted above; in a cleanup step even a reference to its own output is
  // refused.
  EXPECT_EQ(retry(policy + R"({"op":"bool","a":"$o_a.success","b":true}})", "shell.execute", false),
            "清理步骤 o_a 的重试只能使用 success，不能引用流程输出");
}

TEST(CompactConversion, CapabilityInputRules) {
  auto check = [](std::string_view capability, std::string_view inputs_json) {
    // Wraps each given value as a constant, since the rules look at constant values. The third
    // argument of the check is the path that its messages start with.
    model::RuntimeValueRefMap inputs;
    const json::Value parsed = *json::parse(inputs_json);
    for (const auto& [k, v] : parsed.as_object())
      inputs.emplace(k, model::RuntimeValueRef::Constant{*compact_value_to_runtime_value(v, k)});
    auto r = check_capability_inputs(capability, inputs, "nodes.o_a.in");
    return r ? std::string("ok") : r.error().text;
  };
  EXPECT_EQ(check("shell.execute", R"({"target":"host"})"), "ok");
  // An absent target passes, as the rule looks at the value if there is one. Missing required
  // inputs are refused by the conversion of the whole case.
  EXPECT_EQ(check("shell.execute", R"({})"), "ok");
  EXPECT_EQ(check("file.read", R"({"target":"Host"})"), "nodes.o_a.in.target 只能是 host、device");
  // The restriction to host and device belongs to particular capabilities; the same input name is
  // free here.
  EXPECT_EQ(check("device.logcat", R"({"target":"x"})"), "ok");
  // Repeated entries are accepted; what counts is that the list is not empty and holds no blank
  // text.
  EXPECT_EQ(check("device.snapshot", R"({"properties":["a","a"]})"), "ok");
  EXPECT_EQ(check("device.snapshot", R"({"properties":[]})"),
            "nodes.o_a.in.properties 必须是至少包含一个非空文本的列表");
  EXPECT_EQ(check("device.snapshot", R"({"properties":[" "]})"),
            "nodes.o_a.in.properties 必须是至少包含一个非空文本的列表");
  // One element of the wrong type spoils the list, although "main" alone would do.
  EXPECT_EQ(check("device.logcat", R"({"buffers":["main",1]})"),
            "nodes.o_a.in.buffers 必须是至少包含一个非空文本的列表");
  EXPECT_EQ(check("device.logcat", R"({"maxLines":1})"), "ok");
  EXPECT_EQ(check("device.logcat", R"({"maxLines":100000})"), "ok");
  // Just below the range, just above it, and a fraction inside it.
  for (const char* bad : {R"({"maxLines":0})", R"({"maxLines":100001})", R"({"maxLines":2.5})"})
    EXPECT_EQ(check("device.logcat", bad), "nodes.o_a.in.maxLines 必须是 1 到 100000 之间的整数") << bad;
  EXPECT_EQ(check("manual.task", R"({"minimumAttachments":100,"allowedEvidenceKinds":["screenshot","screenshot"]})"),
            "ok");
  EXPECT_EQ(check("manual.task", R"({"minimumAttachments":-1})"),
            "nodes.o_a.in.minimumAttachments 必须是 0 到 100 之间的整数");
  EXPECT_EQ(check("manual.task", R"({"minimumAttachments":0.5})"),
            "nodes.o_a.in.minimumAttachments 必须是 0 到 100 之间的整数");
  EXPECT_EQ(check("manual.task", R"({"allowedEvidenceKinds":["video"]})"),
            "nodes.o_a.in.allowedEvidenceKinds 只能包含 screenshot 或 file");
  EXPECT_EQ(check("manual.task", R"({"allowedEvidenceKinds":[1]})"),
            "nodes.o_a.in.allowedEvidenceKinds 只能包含 screenshot 或 file");
  // Both inputs are wrong; taskType is reported because it is checked first.
  EXPECT_EQ(check("manual.task", R"({"taskType":"x","responseType":"y"})"),
            "nodes.o_a.in.taskType 只能是 action、confirmation、data_entry");
  EXPECT_EQ(check("manual.task", R"({"responseType":"y"})"),
            "nodes.o_a.in.responseType 只能是 none、boolean、number、string、list、object、any");
  EXPECT_EQ(check("manual.task", R"({"taskType":"data_entry"})"),
            "nodes.o_a.in.responseType：数据录入任务必须声明响应数据类型");
  // For data entry, none counts as no declared type, just like leaving responseType out, while any
  // is enough.
  EXPECT_EQ(check("manual.task", R"({"taskType":"data_entry","responseType":"none"})"),
            "nodes.o_a.in.responseType：数据录入任务必须声明响应数据类型");
  EXPECT_EQ(check("manual.task", R"({"taskType":"data_entry","responseType":"any"})"), "ok");
}

}  // namespace
}  // namespace vessamond::ai
