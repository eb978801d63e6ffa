// The operation catalogue, the risk check and the externalisation of inline scripts, against a
// real workspace database and script store.

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/thread_pool.hpp>

#include "vessamond/desktop/operations/catalogue.hpp"
#include "vessamond/desktop/operations/custom_operations.hpp"
#include "vessamond/desktop/operations/externalize.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/registry.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/test_support/command_results.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

using model::CaseNode;
using model::CaseNodeKind;
using model::OperationSpec;
using model::RuntimeValue;
using model::RuntimeValueRef;

using test_support::ok;

// Only the id, the version and the inputs are set; the other fields keep their defaults. Version 1
// and no inputs suit the tests that care about the id alone.
OperationSpec spec_of(std::string id, model::RuntimeValueRefMap inputs = {}, std::uint32_t version = 1) {
  OperationSpec spec;
  spec.operation_id = std::move(id);
  spec.version = version;
  spec.inputs = std::move(inputs);
  return spec;
}

RuntimeValueRef constant_text(std::string text) {
  return RuntimeValueRef::Constant{RuntimeValue::string(std::move(text))};
}

// One counter numbers the steps and goes on through the cleanup, so ids never repeat within a
// case: two steps and one cleanup give op1, op2 and c3. Only nodes are appended here, no links
// between them.
model::CaseDefinition case_of_steps(std::vector<OperationSpec> steps, std::vector<OperationSpec> cleanup = {}) {
  model::CaseDefinition definition = model::new_case_definition("登录");
  int n = 0;
  for (auto& spec : steps) {
    definition.graph.nodes.push_back(
        CaseNode{"op" + std::to_string(++n), "步骤", CaseNodeKind::Operation{std::move(spec)}});
  }
  for (auto& spec : cleanup) {
    definition.cleanup.push_back(model::CleanupStep{"c" + std::to_string(++n), "清理", std::move(spec)});
  }
  return definition;
}

// The operation of the graph node with this id.
OperationSpec& operation_of(model::CaseDefinition& definition, std::string_view id) {
  auto node = std::ranges::find(definition.graph.nodes, id, &CaseNode::id);
  EXPECT_NE(node, definition.graph.nodes.end()) << id;
  // The reference points into the definition's own node list, so writing through it edits that
  // definition in place. The id must name an operation node.
  return node->kind.get_if<CaseNodeKind::Operation>()->operation;
}

// Gives each test its own script store and workspace database in a fresh temporary directory, so
// what one test publishes can't change the counts another one expects.
class OperationsCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script store comes first because the workspace store is opened with it. The state then
    // gets the same one, so tests can look up in state_.scripts what the commands stored. A failed
    // assertion here keeps the test body from running.
    auto scripts = store::open_script_store(dir_.path() / "scripts");
    ASSERT_TRUE(scripts);
    auto opened = store::open_workspace_store(dir_.path() / store::kDatabaseFileName, *scripts);
    ASSERT_TRUE(opened) << opened.error().message();
    state_.scripts = *scripts;
    state_.store = std::move(*opened);
    // The pool has a single thread, so work handed to this executor runs one piece at a time.
    state_.runtime.blocking = pool_.get_executor();
  }

  // The definition is taken by value: a caller can raise the version or change the name on its own
  // copy and publish again under the same id.
  model::CustomOperationDefinition publish(model::CustomOperationDefinition definition) {
    ok(publish_custom_operation(definition, true, state_));
    return definition;
  }

  // Members are destroyed in reverse order: the state goes while the pool behind its executor
  // still exists, and the directory goes last, after the store whose files lie in it. Keep this
  // order when adding members.
  test_support::TempDir dir_;
  boost::asio::thread_pool pool_{1};
  AppState state_;
};

TEST_F(OperationsCatalogueTest, CatalogueListsEveryBuiltInAndTheLatestPublishedVersion) {
  // The name goes in with a space at each end and must come back without them.
  model::CustomOperationDefinition definition = ok(create_custom_operation(" 读取版本 ", state_));
  EXPECT_EQ(definition.name, "读取版本");
  definition.script = "echo 1";
  publish(definition);
  // Same operation id with a higher version: the registry should then hold two entries for it, the
  // catalogue one.
  definition.version = 2;
  definition.name = "读取版本 v2";
  publish(definition);

  // Every row and both published versions; the catalogue has each id once, in id order.
  const std::size_t rows = ops::builtin_operation_rows().size();
  // The registry counts versions, not ids, hence the built-in rows plus 2. Reduced to the latest
  // per id, the same entries give the rows plus 1.
  ops::OperationRegistry registry = ok(load_operation_registry(state_, std::nullopt, std::nullopt));
  EXPECT_EQ(registry.size(), rows + 2);
  const auto catalogue = model::latest_descriptors_by_id(ops::list_operation_descriptors(registry));
  std::vector<std::string> ids;
  for (const auto& d : catalogue) ids.push_back(d.id);
  std::vector<std::string> expected{definition.operation_id};
  for (const auto& row : ops::builtin_operation_rows()) expected.emplace_back(row.id);
  // Only the expected list is sorted. The ids stay as the catalogue gave them, so the comparison
  // checks their order as well as their presence.
  std::ranges::sort(expected);
  EXPECT_EQ(ids, expected);
  auto custom = std::ranges::find(catalogue, definition.operation_id, &model::OperationDescriptor::id);
  ASSERT_NE(custom, catalogue.end());
  EXPECT_EQ(custom->version, 2u);
  EXPECT_EQ(custom->title, "读取版本 v2");
  // The test sets no risk on the definition, yet the published operation is listed as high risk.
  EXPECT_EQ(custom->risk, model::OperationRisk::High);
  EXPECT_NE(std::ranges::find(ids, "project.feature.read"), ids.end());
  EXPECT_NE(std::ranges::find(ids, "manual.task"), ids.end());
  // A draft is never registered.
  definition.version = 3;
  ok(save_custom_operation(definition, state_));
  EXPECT_EQ(ok(load_operation_registry(state_, std::nullopt, std::nullopt)).size(), rows + 2);
}

TEST_F(OperationsCatalogueTest, LatestDescriptorPerIdKeepsTheFirstOfEqualVersions) {
  auto descriptor = [](std::string id, std::uint32_t version, std::string title) {
    model::OperationDescriptor d;
    d.id = std::move(id);
    d.version = version;
    d.title = std::move(title);
    return d;
  };
  // For "a" the versions arrive as 1, 3, 2, 3: the first 3 replaces 1, then neither the lower 2
  // nor the equal 3 replaces it. "b" comes first in the input but second in the result, which is
  // ordered by id.
  const auto latest =
      model::latest_descriptors_by_id({descriptor("b", 1, "b1"), descriptor("a", 1, "a1"), descriptor("a", 3, "a3"),
                                       descriptor("a", 2, "a2"), descriptor("a", 3, "a3 again")});
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0].title, "a3");
  EXPECT_EQ(latest[1].title, "b1");
}

TEST(OperationsRiskCheck, CustomStepsAnywhereNeedConfirmationAndUnknownIdsFail) {
  struct Case {
    std::string what;
    model::CaseDefinition definition;
    std::string expected;  // "true", "false" or the error message
  };
  // The check sees only the definition, no store or registry. That is why "custom.missing" counts
  // as custom and needs confirmation though nobody published it, while "custom" and "Custom.x"
  // lack the exact prefix and are looked up as ordinary ids, which fails. The message tells an
  // unknown step from an unknown cleanup.
  const std::vector<Case> cases = {
      {"built-ins only",
       case_of_steps({spec_of("shell.execute"), spec_of("file.read", {}, 2)}, {spec_of("path.exists")}), "false"},
      {"custom in the graph", case_of_steps({spec_of("custom.0123")}), "true"},
      {"custom in the cleanup", case_of_steps({spec_of("shell.execute")}, {spec_of("custom.missing")}), "true"},
      {"prefix without its dot", case_of_steps({spec_of("custom")}), "未注册的检查能力：custom"},
      {"prefix in another case", case_of_steps({spec_of("Custom.x")}), "未注册的检查能力：Custom.x"},
      {"graph reported before cleanup", case_of_steps({spec_of("nope.a")}, {spec_of("nope.b")}),
       "未注册的检查能力：nope.a"},
      {"unknown cleanup", case_of_steps({}, {spec_of("nope.b")}), "未注册的清理能力：nope.b"},
  };
  for (const Case& c : cases) {
    auto answer = case_requires_risk_confirmation(c.definition);
    if (answer) {
      EXPECT_EQ(*answer ? "true" : "false", c.expected) << c.what;
    } else {
      // The whole error is compared, its code and flag included. In the branch above, an
      // unexpected success fails too, since "true" or "false" never equals a message.
      EXPECT_EQ(answer.error(), (CommandError{"operation", c.expected, false})) << c.what;
    }
  }
}

TEST(OperationsConstantText, OnlyTheInnerValueOfAConstantIsReplaced) {
  auto constant = json::parse(R"({"source":"constant","value":{"type":"string","value":"old"}})");
  set_constant_input_text(*constant, "new");
  EXPECT_EQ(constant->dump(), R"({"source":"constant","value":{"type":"string","value":"new"}})");
  // Three shapes that must pass through untouched: a constant whose value is a bare string with no
  // inner value, a reference to a case input, and something that isn't an object at all.
  for (const std::string text :
       {R"({"source":"constant","value":"x"})", R"({"key":"k","source":"case_input"})", "[1]"}) {
    auto value = json::parse(text);
    set_constant_input_text(*value, "new");
    EXPECT_EQ(value->dump(), text);
  }
}

TEST_F(OperationsCatalogueTest, InlineScriptsOfACaseMoveIntoTheStore) {
  model::RuntimeValueRefMap node_inputs = {{"target", constant_text("host")},
                                           {"content", constant_text("console.log(1)")},
                                           {"interpreter", constant_text("node")}};
  // This content is filled from a case input when the case runs, so there is no text to move and
  // op2 must stay the same.
  model::RuntimeValueRefMap bound = {{"content", RuntimeValueRef::CaseInput{"script"}}};
  // The same text as in op1 but without an interpreter, which decides the name it is stored under.
  model::RuntimeValueRefMap same = {{"content", constant_text("console.log(1)")}};
  model::CaseDefinition definition = case_of_steps(
      {spec_of("script.execute", node_inputs), spec_of("script.execute", bound)}, {spec_of("script.execute", same)});

  model::CaseDefinition moved = ok(externalize_case_scripts(definition, state_.scripts));
  // The cast is needed only because operation_of takes a mutable definition; nothing is written
  // through it.
  const auto content_of = [](const model::CaseDefinition& d, std::string_view node) {
    return json::to_json(operation_of(const_cast<model::CaseDefinition&>(d), node).inputs.at("content"));
  };
  // Storing the same text under the same name again yields an equal reference, so the test can
  // work out the expected one this way. The interpreter "node" leads to the name script.js.
  const std::string reference = *store::store_script_asset(state_.scripts, "console.log(1)", "script.js");
  EXPECT_EQ(content_of(moved, "op1"),
            R"({"source":"constant","value":{"type":"string","value":)" + json::Value(reference).dump() + "}}");
  EXPECT_EQ(content_of(moved, "op2"), content_of(definition, "op2"));
  const auto& cleanup = moved.cleanup.at(0).operation.inputs.at("content");
  // With no interpreter given, the name falls back to script.sh. The name is part of the
  // reference, so equal texts can still have different references.
  const std::string sh_reference = *store::store_script_asset(state_.scripts, "console.log(1)", "script.sh");
  EXPECT_EQ(cleanup, constant_text(sh_reference));
  EXPECT_EQ(*store::read_script_asset(state_.scripts, reference), "console.log(1)");
  // Everything else is as it was; a second walk changes nothing.
  model::CaseDefinition restored = moved;
  // Putting the two original texts back must give the original case again, which shows that no
  // other field was changed.
  operation_of(restored, "op1").inputs.at("content") = constant_text("console.log(1)");
  restored.cleanup[0].operation.inputs.at("content") = constant_text("console.log(1)");
  EXPECT_EQ(restored, definition);
  // Contents that are already references are recognised and not stored as scripts themselves.
  EXPECT_EQ(ok(externalize_case_scripts(moved, state_.scripts)), moved);
}

TEST_F(OperationsCatalogueTest, CustomOperationScriptsMoveAndOversizedTextsFail) {
  model::CustomOperationDefinition definition = model::new_custom_operation_definition("x");
  definition.interpreter = model::ScriptInterpreter::Python3;
  definition.script = "print(1)";
  auto moved = ok(externalize_custom_operation_script(definition, state_.scripts));
  EXPECT_TRUE(moved.script.ends_with(":script.py")) << moved.script;
  EXPECT_EQ(ok(externalize_custom_operation_script(moved, state_.scripts)), moved);
  // An empty script stays empty instead of becoming a reference to an empty asset.
  definition.script = "";
  EXPECT_EQ(ok(externalize_custom_operation_script(definition, state_.scripts)), definition);
  // A text with this prefix is left alone even though what follows it is no valid reference.
  definition.script = "@vessamond-script:not-a-reference";
  EXPECT_EQ(ok(externalize_custom_operation_script(definition, state_.scripts)), definition);

  // A package-like document: the first script is stored before the second one fails.
  auto document = json::parse(R"({"a":[{"script":"echo first","interpreter":"bash"}],"b":{"script":"x"}})");
  // One byte over the limit, the smallest size that must be refused.
  document->find("b")->find("script")->as_string() = std::string(store::kMaxScriptBytes + 1, 'x');
  auto failed = externalize_scripts_in_json(*document, state_.scripts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (CommandError{"import_scripts", "script asset exceeds the 1 MiB limit", false}));
  auto first = store::store_script_asset(state_.scripts, "echo first", "script.bash");
  // The document is edited in place and not rolled back: after the error, its first script is
  // already a reference while the oversized one stopped the walk.
  EXPECT_EQ(document->find("a")->as_array()[0].find("script")->as_string(), *first);
}

TEST_F(OperationsCatalogueTest, ReferencedCustomOperationsAreFrozenByIdAndVersion) {
  std::map<std::string, model::PublishedCustomOperationSnapshot, std::less<>> snapshots;
  // A built-in operation needs no snapshot, so a null store is accepted for it; the custom id
  // below fails without one.
  ok(load_referenced_custom_operation(snapshots, spec_of("shell.execute"), nullptr));
  EXPECT_TRUE(snapshots.empty());
  EXPECT_EQ(load_referenced_custom_operation(snapshots, spec_of("custom.x"), nullptr).error(),
            (CommandError{"operation", "测试缺少自定义能力存储", false}));

  model::CustomOperationDefinition definition = ok(create_custom_operation("x", state_));
  definition.script = "echo 1";
  publish(definition);
  // Only version 1 was published. Asking for version 2 fails rather than falling back to it, and
  // adds no snapshot, as the size of 1 further down confirms.
  EXPECT_EQ(load_referenced_custom_operation(snapshots, spec_of(definition.operation_id, {}, 2), &state_.store).error(),
            (CommandError{"operation", "自定义检查能力 " + definition.operation_id + "@2 不可用", false}));
  ok(load_referenced_custom_operation(snapshots, spec_of(definition.operation_id), &state_.store));
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots.begin()->first, definition.operation_id + "@1");
  // The stored hash must match one computed afresh from the definition held in the same snapshot.
  EXPECT_EQ(snapshots.begin()->second.content_hash, content_hash(snapshots.begin()->second.definition));
}

}  // namespace
}  // namespace vessamond::desktop
