/*
 * Takes a whole compact case text through conversion into a case definition, then checks which
 * later edits of that definition are refused, and finally pins the JSON schema and capability
 * catalog built from the same capability list. Most conversion rows start from one valid fixture
 * text and change a single piece of it with variant. Conversion leaves the layout empty while
 * check_generated_case demands a position for each node, so a caller has to fill in positions
 * between the two. The schema tests build a document first and then apply the variants that trim
 * optional inputs or adapt it to strict tool calls.
 */
#include "vessamond/ai/conversion.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_fixtures.hpp"
#include "vessamond/ai/requests.hpp"

namespace vessamond::ai {
namespace {

const CapabilityList& caps() {
  static const CapabilityList c = test::test_capabilities();
  return c;
}

// Uses message() and thus includes the prefix for the kind of error, which tells an unreadable
// reply from an invalid case.
std::string convert_error(std::string_view text) {
  auto r = convert_compact_case_text(text, caps());
  return r ? std::string("ok") : r.error().message();
}

// The valid case with one substring replaced.
std::string variant(std::string_view from, std::string_view to) {
  std::string s = test::kValidCompactCase;
  auto pos = s.find(from);
  // A piece that no longer occurs in the fixture would leave the row testing the unchanged case.
  // EXPECT is used because a fatal assertion needs a function returning void; the condition below
  // then keeps replace from throwing.
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

TEST(CapabilityList, LatestVersionsWithoutProjectFeatureRead) {
  // Every row offered to the AI and the fixture's own high-risk capability, by id.
  std::vector<std::string> expected{test::high_risk_capability().id};
  for (const auto& row : ops::builtin_operation_rows())
    if (row.offered_to_ai) expected.emplace_back(row.id);
  // The capability list is ordered by id, and the comparison is by position.
  std::ranges::sort(expected);
  std::vector<std::string> ids;
  for (const auto& c : caps()) ids.push_back(c.id);
  EXPECT_EQ(ids, expected);
  // Not implied by the comparison above: expected follows the offered_to_ai flags, so setting that
  // flag for this operation would change both lists alike and be noticed here alone.
  EXPECT_EQ(std::ranges::find(ids, "project.feature.read"), ids.end());
  auto a = test::high_risk_capability();
  auto b = a;
  b.version = 7;
  // The newest version stands in the middle, so neither the first nor the last entry can win by
  // position, and the repeated a must not yield a second entry.
  auto list = model::latest_descriptors_by_id({a, b, a});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].version, 7u);
}

TEST(CompactCaseToGraph, ValidCase) {
  auto r = convert_compact_case_text(test::kValidCompactCase, caps());
  ASSERT_TRUE(r) << r.error().message();
  const auto& d = r->definition;
  // The fixture has spaces around the name; conversion trims them.
  EXPECT_EQ(d.name, "检查属性");
  EXPECT_EQ(d.schema_version, 18u);
  EXPECT_EQ(d.version, "0.1.0");
  // Positions are not part of the conversion; they are added afterwards, before
  // check_generated_case.
  EXPECT_TRUE(d.graph.layout.empty());
  ASSERT_EQ(d.graph.nodes.size(), 5u);
  // The compact text links from start but cannot define it, as that id is refused; the conversion
  // puts the node in front.
  EXPECT_EQ(d.graph.nodes[0].id, "start");
  EXPECT_EQ(d.graph.nodes[1].title, "读取系统属性");
  EXPECT_EQ(d.graph.nodes[2].title, "判断条件");
  // A conclusion takes its title from its trimmed summary.
  EXPECT_EQ(d.graph.nodes[3].title, "属性正确");
  EXPECT_EQ(
      json::to_json(d.graph.nodes[1].kind),
      R"({"type":"operation","operation":{"operation_id":"system.property.read","version":1,"inputs":{"name":{"source":"constant","value":{"type":"string","value":"ro.build.type"}}},"timeout_ms":null,"on_failure":"continue","retry":null}})");
  EXPECT_EQ(d.graph.edges.size(), 4u);
  ASSERT_EQ(d.cleanup.size(), 1u);
  EXPECT_EQ(d.cleanup[0].title, "清理：重启设备");
  // The version comes from the capability descriptor.
  EXPECT_EQ(d.cleanup[0].operation.version, 3u);
  // The prefix keeps ids of cleanup steps apart from ids of graph nodes in this list.
  EXPECT_EQ(r->high_risk_nodes, (std::vector<std::string>{"cleanup::z_reboot"}));
}

TEST(CompactCaseToGraph, RefusalsTable) {
  struct Row {
    std::string text;
    // "graph" stands for any message starting with graph., that is, a fault found by the
    // validation of the finished graph and not by the compact rules.
    std::string expected;
  };
  // The rows also show which check speaks first. Dropping the link from start breaks no link rule,
  // so the graph validation refuses it. A wait of 0 fails its own range, while a wait of 1 passes
  // and is refused because nothing links to the node. An input of null counts as given with the
  // wrong type; an empty object counts as missing the input. The last text cannot be read as nodes
  // at all and gets the prefix for an invalid response.
  const Row rows[] = {
      {variant(R"(" 检查属性 ")", R"(" ")"), "AI 生成的核例无效：name 不能为空"},
      {variant(R"("about":"读取属性并判断")", R"("about":")" + std::string(8001, 'a') + "\""),
       "AI 生成的核例无效：about 不能超过 8000 个字符"},
      {variant(R"({"f":"o_read","t":"c_check"})", R"({"f":"o_read","t":"c_x"})"),
       "AI 生成的核例无效：links[1] 指向不存在的节点：o_read → c_x"},
      {variant(R"({"f":"o_read","t":"c_check"})", R"({"f":"o_read","t":"o_read"})"),
       "AI 生成的核例无效：links[1] 不能连接节点自身"},
      {variant(R"("links":[{"f":"start","t":"o_read"},)", R"("links":[)"), "graph"},
      {variant(R"("id":"o_read","op")", R"("id":"O_read","op")"),
       "AI 生成的核例无效：执行步骤标识 O_read 必须以 o_ 开头"},
      {variant(R"("id":"r_fail")", R"("id":"r_pass")"), "AI 生成的核例无效：节点标识重复：r_pass"},
      {variant(R"("op":"system.property.read")", R"("op":"project.feature.read")"),
       "AI 生成的核例无效：节点 o_read 使用了未知检查能力 project.feature.read"},
      {variant(R"({"name":"ro.build.type"})", R"({"name":"x","extra":1})"),
       "AI 生成的核例无效：节点 o_read 的检查能力 system.property.read 没有输入字段 extra"},
      {variant(R"({"name":"ro.build.type"})", R"({})"), "AI 生成的核例无效：节点 o_read 缺少必填输入 name"},
      {variant(R"({"name":"ro.build.type"})", R"({"name":null})"),
       "AI 生成的核例无效：节点 o_read 的输入 name 类型应为 String"},
      {variant(R"({"name":"ro.build.type"})", R"({"name":5})"),
       "AI 生成的核例无效：节点 o_read 的输入 name 类型应为 String"},
      {variant(R"("$o_read.value")", R"("$o_read.nothing")"),
       "AI 生成的核例无效：引用 $o_read.nothing 指向的输出字段不存在"},
      {variant(R"("summary":" 属性正确 ")", R"("summary":"  ")"), "AI 生成的核例无效：nodes.r_pass.summary 不能为空"},
      {variant(R"("op":"custom.reboot")", R"("op":"custom.nothing")"),
       "AI 生成的核例无效：清理步骤 z_reboot 使用了未知检查能力 custom.nothing"},
      {variant(R"({"f":"c_check","t":"r_fail","b":"f"})", R"({"f":"c_check","t":"r_pass","b":"f"})"), "graph"},
      {variant(R"("nodes":[)", R"("nodes":[{"id":"w_w","wait":0},)"),
       "AI 生成的核例无效：节点 w_w 的等待时间必须在 1 到 86400000 毫秒之间"},
      {variant(R"("nodes":[)", R"("nodes":[{"id":"w_w","wait":1},)"), "graph"},
      {R"({"nodes":[{"op":"x"}]})", "AI 返回内容无效：nodes[0] 不符合节点协议：missing field `id`"},
  };
  for (const auto& r : rows) {
    std::string got = convert_error(r.text);
    if (r.expected == "graph")
      EXPECT_TRUE(got.starts_with("AI 生成的核例无效：graph.")) << got;
    else
      EXPECT_EQ(got, r.expected) << r.text;
  }
}

TEST(CompactCaseToGraph, ParallelStepsMustBeParallelSafe) {
  // Two branches from start run in parallel; the high-risk capability is not parallel-safe.
  const std::string text =
      R"({"name":"n","about":"","docs":["p","q","m","c"],"nodes":[)"
      R"({"id":"o_a","op":"custom.reboot","in":{"reason":"r"}},{"id":"o_b","op":"system.property.read","in":{"name":"x"}},)"
      R"({"id":"r_end","result":"PASS","summary":"s"}],)"
      R"("links":[{"f":"start","t":"o_a"},{"f":"start","t":"o_b"},{"f":"o_a","t":"r_end"},{"f":"o_b","t":"r_end"}],"cleanup":[]})";
  auto r = convert_compact_case_text(text, caps());
  ASSERT_FALSE(r);
  // Either check may refuse first, the one for parallel steps or the graph validation, so both
  // messages are accepted.
  EXPECT_TRUE(r.error().text == "检查能力 custom.reboot 不支持并行执行（节点 o_a）" ||
              r.error().text.starts_with("graph."))
      << r.error().text;
}

TEST(GeneratedCaseCheck, AcceptsTheConversionAndRefusesEdits) {
  auto r = convert_compact_case_text(test::kValidCompactCase, caps());
  ASSERT_TRUE(r);
  model::CaseDefinition d = r->definition;
  // A fresh conversion is refused until each node has a position.
  EXPECT_EQ(check_generated_case(d, caps()).error().text, "本地布局必须完整覆盖全部节点且不能包含未知节点");
  for (std::size_t i = 0; i < d.graph.nodes.size(); ++i)
    d.graph.layout[d.graph.nodes[i].id] = model::WorkflowPosition{static_cast<double>(i) * 100, 0};
  ASSERT_TRUE(check_generated_case(d, caps())) << check_generated_case(d, caps()).error().text;

  // Each change works on its own copy of the accepted definition, so edits do not add up. In the
  // edits below, nodes 0 to 3 are start, o_read, c_check and r_pass.
  auto edited = [&](auto change) {
    model::CaseDefinition copy = d;
    change(copy);
    auto c = check_generated_case(copy, caps());
    return c ? std::string("ok") : c.error().text;
  };
  using K = model::CaseNodeKind;
  // The bound of 1000000 is inclusive; one more is refused.
  EXPECT_EQ(edited([](auto& c) { c.graph.layout["start"].x = 1000000; }), "ok");
  EXPECT_EQ(edited([](auto& c) { c.graph.layout["start"].x = 1000001; }), "节点 start 的本地布局坐标无效");
  EXPECT_EQ(edited([](auto& c) { c.tags.push_back("t"); }),
            "生成结果包含 AI 协议不允许的版本、输入、SF 关联、变量、输出、超时或标签");
  EXPECT_EQ(edited([](auto& c) { c.graph.nodes[0].title = "Begin"; }),
            "开始节点标识和标题必须由本地保持为 start / 开始");
  // c has a deduced type, so the keyword template is needed for the < after get_if to open an
  // argument list.
  EXPECT_EQ(edited([](auto& c) { c.graph.nodes[1].kind.template get_if<K::Operation>()->operation.timeout_ms = 5; }),
            "节点 o_read 修改了本地补齐的标题、能力版本、超时或失败策略");
  // Step inputs must be constants, while conditions may also refer to outputs of earlier steps.
  EXPECT_EQ(edited([](auto& c) {
              c.graph.nodes[1].kind.template get_if<K::Operation>()->operation.inputs["name"] =
                  model::RuntimeValueRef::CaseInput{"k"};
            }),
            "节点 o_read 的输入 name 不是自包含常量");
  EXPECT_EQ(edited([](auto& c) { c.graph.nodes[2].title = "x"; }), "节点 c_check 修改了本地补齐的判断标题");
  EXPECT_EQ(edited([](auto& c) {
              c.graph.nodes[2].kind.template get_if<K::Condition>()->expression =
                  model::RuntimeCondition::IsDefined{model::RuntimeValueRef::CaseInput{"k"}};
            }),
            "生成的判断只能引用常量或前序步骤输出");
  EXPECT_EQ(edited([](auto& c) { c.graph.nodes[3].kind.template get_if<K::Conclusion>()->conclusion.details = "d"; }),
            "节点 r_pass 的结论包含 AI 协议不允许的扩展字段");
  // o_read.value exists in the graph, so the reference itself would resolve. It is refused for
  // being in a cleanup step, the same rule that convert_compact_retry applies.
  EXPECT_EQ(edited([](auto& c) {
              model::RetryPolicy p;
              p.max_attempts = 2;
              p.until = model::RuntimeCondition::IsDefined{model::RuntimeValueRef::OperationOutput{"o_read", "value"}};
              c.cleanup[0].operation.retry = p;
            }),
            "清理步骤 z_reboot 的重试不能引用流程输出");
  // the case validation sees a repeated cleanup id before the cleanup rules do
  EXPECT_TRUE(edited([](auto& c) { c.cleanup.push_back(c.cleanup[0]); }).starts_with("cleanup"));
}

TEST(StrictSchema, ShapeOfTheDocument) {
  json::Value schema = build_compact_case_schema(caps());
  const auto& nodes = schema.find("properties")->find("nodes")->find("items")->find("anyOf")->as_array();
  // One alternative per capability plus the three that remain when the list is empty, as checked
  // further down. Cleanup has no such extras.
  EXPECT_EQ(nodes.size(), caps().size() + 3);
  EXPECT_EQ(schema.find("properties")->find("cleanup")->find("items")->find("anyOf")->as_array().size(), caps().size());
  const auto& value = schema.find("$defs")->find("value")->find("anyOf")->as_array();
  // Every output key of the capabilities, once, in byte order.
  std::set<std::string> outputs;
  // Several capabilities can share an output key; the set keeps each once and in the order that
  // the pattern lists them.
  for (const auto& c : caps())
    for (const auto& [key, schema] : c.outputs) outputs.insert(key);
  std::string alternatives;
  for (const auto& key : outputs) alternatives += (alternatives.empty() ? "" : "|") + key;
  // o_ and up to 62 further characters match the 64 that check_compact_id accepts at most.
  EXPECT_EQ(value[2].find("pattern")->as_string(), "^\\$o_[A-Za-z0-9_-]{1,62}\\.(" + alternatives + ")$");
  // The expected pattern is derived from the same list as the schema. Naming one key outright
  // keeps it from vanishing on both sides unnoticed.
  EXPECT_NE(alternatives.find("|vendorLogPath"), std::string::npos);
  const auto& cond = schema.find("$defs")->find("condition")->find("anyOf")->as_array();
  // Operators that take two general operands share one alternative and differ in the enum alone.
  EXPECT_EQ(
      cond[2].dump(),
      R"({"additionalProperties":false,"properties":{"a":{"$ref":"#/$defs/value"},"b":{"$ref":"#/$defs/value"},"op":{"enum":["eq","ne","gt","gte","lt","lte","has","not_has","collection_contains"],"type":"string"}},"required":["op","a","b"],"type":"object"})");
  // The same range of 1 to 10 that the retry conversion enforces. The dump keeps 10.0 and 1 apart,
  // so changing the number type of a bound breaks this text.
  EXPECT_EQ(schema.find("$defs")
                ->find("retry")
                ->find("anyOf")
                ->as_array()[1]
                .find("properties")
                ->find("backoff_multiplier")
                ->dump(),
            R"({"maximum":10.0,"minimum":1,"type":"number"})");
  json::Value empty = build_compact_case_schema({});
  EXPECT_EQ(empty.find("properties")->find("nodes")->find("items")->find("anyOf")->as_array().size(), 3u);
  // Without outputs the group is empty, so no named output can match.
  EXPECT_EQ(empty.find("$defs")->find("value")->find("anyOf")->as_array()[2].find("pattern")->as_string(),
            "^\\$o_[A-Za-z0-9_-]{1,62}\\.()$");
  EXPECT_EQ(build_capability_catalog_json({}).dump(), "[]");
}

TEST(StrictSchema, CapabilityInputsAndCatalog) {
  model::OperationDescriptor c;
  c.id = "custom.x";
  c.title = "T";
  c.description = " ";
  model::ValueSchema b;
  b.value_type = model::ValueType::String;
  b.required = true;
  model::ValueSchema a;
  a.value_type = model::ValueType::Number;
  a.description = "   ";
  // Inserted as b, then a; the results below list a first, since inputs are ordered by key.
  c.inputs.emplace("b", b);
  c.inputs.emplace("a", a);
  // The strict form lists all inputs as required and lets the optional one be null instead. The
  // blank description of a is left out here, while the catalog below keeps it.
  EXPECT_EQ(
      build_capability_in_schema(c).dump(),
      R"({"additionalProperties":false,"properties":{"a":{"anyOf":[{"title":"","type":"number"},{"type":"null"}]},"b":{"title":"","type":"string"}},"required":["a","b"],"type":"object"})");
  EXPECT_EQ(
      build_capability_catalog_json({c}).dump(),
      R"([{"description":" ","id":"custom.x","inputs":[{"description":"   ","key":"a","required":false,"title":"","type":"number"},{"description":"","key":"b","required":true,"title":"","type":"string"}],"outputs":[],"parallel_safe":false,"risk":"low","title":"T"}])");
  json::Value doc = build_compact_case_schema({c});
  // Edits the document in place: the optional a disappears from both properties and required,
  // leaving b.
  keep_required_capability_inputs(doc, "/properties/nodes/items/anyOf", {c});
  EXPECT_EQ(
      doc.find("properties")
          ->find("nodes")
          ->find("items")
          ->find("anyOf")
          ->as_array()[0]
          .find("properties")
          ->find("in")
          ->dump(),
      R"({"additionalProperties":false,"properties":{"b":{"title":"","type":"string"}},"required":["b"],"type":"object"})");
  auto only_optional =
      std::find_if(caps().begin(), caps().end(), [](const auto& d) { return d.id == "device.logcat"; });
  ASSERT_NE(only_optional, caps().end());
  // Alternatives stand in the order of the capability list, so the position there finds the
  // matching one in the schema.
  const auto index = static_cast<std::size_t>(only_optional - caps().begin());
  json::Value all = build_compact_case_schema(caps());
  keep_required_capability_inputs(all, "/properties/cleanup/items/anyOf", caps());
  const auto& alt = all.find("properties")->find("cleanup")->find("items")->find("anyOf")->as_array()[index];
  // No required input is left for this capability, so the whole in member goes, from required as
  // well as from properties.
  EXPECT_EQ(alt.find("required")->dump(), R"(["id","op","retry"])");
  EXPECT_FALSE(alt.find("properties")->find("in"));
  json::Value untouched = all;
  // A path that leads nowhere leaves the document as it was.
  keep_required_capability_inputs(untouched, "/properties/nothing", caps());
  EXPECT_EQ(untouched, all);

  json::Value params = build_strict_tool_parameters(caps());
  // The definitions move from $defs to $def. References have to move with them, which the search
  // for the old path checks, or they would point at nothing.
  EXPECT_TRUE(params.find("$def") && !params.find("$defs"));
  EXPECT_EQ(params.dump().find("\"minItems\""), std::string::npos);
  EXPECT_EQ(params.dump().find("#/$defs/"), std::string::npos);
  // custom.reboot comes first because the list is sorted by id.
  const auto& first = params.find("properties")->find("nodes")->find("items")->find("anyOf")->as_array()[0];
  EXPECT_EQ(first.find("properties")->find("op")->dump(), R"({"enum":["custom.reboot"],"type":"string"})");
}

}  // namespace
}  // namespace vessamond::ai
