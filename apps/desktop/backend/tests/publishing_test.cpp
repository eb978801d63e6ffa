// Case and scenario publication and the workspace bootstrap through the headless harness: a
// real data folder, database and script store, with the fake adb (or none) on PATH.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "vessamond/archive/folder_removal.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/desktop/assets/commands.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/sqlite.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/test_support/command_answers.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/fake_adb.hpp"
#include "vessamond/test_support/harness_workspace.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"
#include "vessamond/validation/case_validation.hpp"

namespace vessamond {
namespace {

namespace fs = std::filesystem;
using model::CaseNode;
using model::CaseNodeKind;
using model::RuntimeValue;
using model::RuntimeValueRef;
using model::WorkflowEdge;
using test_support::expect_command_error;
using test_support::HarnessAnswer;
using test_support::IpcHarness;

// The SF id that add_sf stores in the tests that need one. The missing-SF row of
// PublicationRefusals names SF-000009-000009 instead, which no test stores.
constexpr const char* kSfId = "SF-000001-000001";

// A skipped row that does not decode: its reason says so, its detail is the decoder's own text.
void expect_undecoded(const json::Value& skipped) {
  // The reason is compared as a whole, so every caller depends on this exact text. Rows that
  // decode but are refused for another reason, such as a broken publish rule, have their own
  // reason and must not go through this helper.
  EXPECT_EQ(skipped.find("reason")->as_string(), "内容已损坏，无法解析") << skipped.dump();
  const json::Value* detail = skipped.find("detail");
  // ASSERT leaves only this helper, not the test that called it. It keeps the two lines below from
  // dereferencing a null or reading text from a value that is not a string.
  ASSERT_TRUE(detail && detail->is_string()) << skipped.dump();
  EXPECT_NE(detail->as_string(), "");
  EXPECT_FALSE(detail->as_string().starts_with("JSON failed")) << skipped.dump();
}

// Leaves the third field empty, which makes a plain edge. The edges of a branch carry true or
// false there and are written out in full, as in ScenarioPaths.
WorkflowEdge edge(std::string from, std::string to) { return {std::move(from), std::move(to), std::nullopt}; }

// The id fills both of the node's first two fields, so it is copied and must not be moved into
// either. The operation version is fixed at 1, the version at which publish_custom_operation's
// result is first stored. A test that needs version 2 changes the spec afterwards.
CaseNode operation_node(std::string id, std::string operation_id, model::RuntimeValueRefMap inputs) {
  model::OperationSpec spec;
  spec.operation_id = std::move(operation_id);
  spec.version = 1;
  spec.inputs = std::move(inputs);
  return {id, id, CaseNodeKind::Operation{std::move(spec)}};
}

// start -> op -> end, the operation given, version "1.0.0".
model::CaseDefinition straight_case(std::string name, std::string operation_id, model::RuntimeValueRefMap inputs = {}) {
  // new_case_definition already puts the "start" node into the graph, so the operation lands at
  // nodes[1] and the conclusion at nodes[2]. Tests reach the operation by index 1, so the order of
  // these pushes matters.
  model::CaseDefinition definition = model::new_case_definition(std::move(name));
  definition.version = "1.0.0";
  definition.graph.nodes.push_back(operation_node("op", std::move(operation_id), std::move(inputs)));
  definition.graph.nodes.push_back({"end", "结论", CaseNodeKind::Conclusion{model::new_conclusion_spec()}});
  definition.graph.edges = {edge("start", "op"), edge("op", "end")};
  return definition;
}

// Builds inputs for path.exists with the target held at "host" and only the source of the path
// left open. Callers pass a constant, a case input or a project feature, which is how they move
// between a valid case, a parameterised one and one with a missing feature.
model::RuntimeValueRefMap path_inputs(RuntimeValueRef path) {
  model::RuntimeValueRefMap inputs;
  inputs.insert_or_assign("target", RuntimeValueRef::Constant{RuntimeValue::string("host")});
  inputs.insert_or_assign("path", std::move(path));
  return inputs;
}

// Puts extra in just before the closing brace, so it must be empty or begin with a comma:
// ,"confirmHighRisk":true gives {"definition":{...},"confirmHighRisk":true}. The auto parameter
// lets cases, scenarios and custom operations share it.
std::string definition_args(const auto& definition, std::string extra = "") {
  return "{\"definition\":" + json::to_json(definition) + extra + "}";
}

// Decodes the answer's value as T. Callers check answer.ok first, because the value must really
// hold a T by the time the result is dereferenced. ASSERT cannot be used here, as GoogleTest
// allows it only in functions that return void.
template <class T>
T record_of(const HarnessAnswer& answer) {
  auto record = json::from_ipc_value<T>(answer.value);
  EXPECT_TRUE(record) << answer.line;
  return std::move(*record);
}

// GoogleTest builds a new fixture for each test, so every test has its own temporary folder and
// database. Tests drive commands through the harness and also open the same workspace directly,
// either to seed and damage rows or to check what a command left behind.
class PublishingTest : public ::testing::Test {
 protected:
  // The harness with no adb to find: nothing outside the test's folders is searched.
  IpcHarness harness(std::string path = "/nonexistent") {
    // The harness gets the same data_ that the tests hand to open_harness_workspace, so a row
    // changed directly is the row a later command reads.
    return IpcHarness(test_support::isolated_harness_options(data_, dir_.path(), std::move(path)));
  }

  // A published custom operation (high risk), as the case steps name it.
  std::string publish_custom_operation(IpcHarness& h) {
    // Creates a draft, fills in the interpreter and script on the returned definition, and
    // publishes that definition without saving it in between. The result is operation_id, the name
    // that case steps use. The asset's own id is a different value, and delete_custom_operation
    // takes that one.
    const HarnessAnswer created = h.call("create_custom_operation", R"({"name":"读取版本"})");
    EXPECT_TRUE(created.ok) << created.line;
    auto definition = record_of<model::CustomOperationDefinition>(created);
    definition.interpreter = model::ScriptInterpreter::Bash;
    definition.script = "echo 1";
    const HarnessAnswer published =
        h.call("publish_custom_operation", definition_args(definition, R"(,"confirmHighRisk":true)"));
    EXPECT_TRUE(published.ok) << published.line;
    return definition.operation_id;
  }

  // Writes the definition straight into the store, with no command involved. A failed ASSERT
  // returns from this helper only, so the calling test would go on without the row.
  void add_sf(std::string sf_id) {
    model::StoredSfDefinition sf;
    sf.sf_id = std::move(sf_id);
    sf.name = "蓝牙";
    sf.created_at = sf.updated_at = "2026-01-01T00:00:00+00:00";
    ASSERT_TRUE(store::upsert_sf_definition(test_support::open_harness_workspace(data_), sf));
  }

  // Completed executions, the i-th updated at second i, folded into a session each; their ids.
  static std::vector<std::string> save_completed_executions(const store::WorkspaceStore& db, int count) {
    // Ids come back in the order created, oldest first, while the store and the bootstrap list the
    // newest first. With three executions, ids[2] is therefore the first one listed.
    std::vector<std::string> ids;
    auto conn = store::open_store_connection(db);
    EXPECT_TRUE(conn);
    // EXPECT does not stop the function and ASSERT is not possible in one that returns a value, so
    // a failed open has to leave by hand before conn is used.
    if (!conn) return ids;
    for (int i = 0; i < count; ++i) {
      // The sample is turned into a finished run: a fresh id so that rows do not collide, no
      // pending manual task and an empty cursor, so that nothing in the snapshot still points at a
      // step in progress.
      model::ExecutionSnapshot execution = model::testing::sample_execution();
      execution.id = Uuid::new_v4();
      execution.status = model::ExecutionStatus::Completed;
      execution.pending_manual_task.reset();
      execution.cursor = {};
      // The seconds fix the order of the list: i = 0 gives 00:00:00Z and i = 2 gives 00:00:02Z, so
      // the later execution is the newer one.
      execution.updated_at = "2026-01-03T00:00:0" + std::to_string(i) + "Z";
      EXPECT_TRUE(store::save_execution_record(*conn, execution));
      ids.push_back(execution.id.to_string());
    }
    // Gives each execution a session with one round. The session takes its execution's id, and
    // later tests use the same string as executionId and sessionId because of it.
    EXPECT_TRUE(store::migrate_historical_executions(db));
    return ids;
  }

  // Completed executions, each with an archive row below `root` named as a run start names it
  // and its folder made with one evidence file; the ids and the folders.
  std::pair<std::vector<std::string>, std::vector<fs::path>> archived_executions(const fs::path& root, int count) {
    // Builds on save_completed_executions and adds the archive row and the real folder for each
    // id. The two returned vectors run in step: folders[i] belongs to ids[i].
    const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
    std::vector<std::string> ids = save_completed_executions(db, count);
    std::vector<fs::path> folders;
    auto conn = store::open_store_connection(db);
    EXPECT_TRUE(conn);
    for (const std::string& id : ids) {
      // The folder name ends in the first eight characters of the id, so an id starting 1234abcd
      // gives case/20260103-000000_1234abcd. The deletes compare this name with the execution and
      // keep a folder whose name does not fit, so a change of form here would turn removals into
      // refusals.
      const std::string relative = "case/20260103-000000_" + id.substr(0, 8);
      folders.push_back(root / relative);
      fs::create_directories(folders.back() / "evidence");
      // The file holds the execution's own id, so a test can tell that a folder moved back to its
      // place is the right one.
      test_support::write_file(folders.back() / "evidence" / "a.txt", id);
      EXPECT_TRUE(conn && conn->execute("INSERT INTO execution_archives(execution_id,root_path,relative_path,"
                                        "created_at) VALUES(?1,?2,?3,'t')",
                                        id, root.string(), relative));
    }
    return {std::move(ids), std::move(folders)};
  }

  // The run preview of a case without device, baseline or inputs.
  static HarnessAnswer preview_case(IpcHarness& h, const model::CaseDefinition& definition) {
    // The whole definition travels in the request, so the tests can preview a case that was never
    // saved or published.
    return h.call("preview_case_run", definition_args(definition, R"(,"caseInputBindings":{},"deviceSerial":null,)"
                                                                  R"("baselineId":null,"baselineVersion":null,)"
                                                                  R"("marketOverride":null,"manualFeatureValues":{})"));
  }

  // Members are initialised in the order declared, and data_ is computed from dir_, so dir_ must
  // stay first.
  test_support::TempDir dir_{"vessamond-publishing"};
  fs::path data_ = dir_.path() / "com.zarn.vessamond";
};

// Follows one case through its life: saved as a draft, refused without confirmation, published
// with it, then refused again at the same version. A second case with only a low-risk step shows
// that the confirmation leaves no trace when there is nothing to confirm.
TEST_F(PublishingTest, CasePublicationWithAndWithoutHighRiskConfirmation) {
  IpcHarness h = harness();
  const std::string custom_id = publish_custom_operation(h);
  model::CaseDefinition definition = straight_case("读取版本核例", custom_id);
  // The spaces separate the two commands: the draft must keep " 1.0.0 " as typed, while
  // publication must work with "1.0.0".
  definition.version = " 1.0.0 ";

  const HarnessAnswer saved = h.call("save_case", definition_args(definition));
  ASSERT_TRUE(saved.ok) << saved.line;
  EXPECT_EQ(record_of<model::CaseDefinition>(saved), definition);  // the version is stored untrimmed

  expect_command_error(h.call("publish_case", definition_args(definition, R"(,"confirmHighRisk":false)")),
                       "risk_confirmation_required", "包含高风险检查能力，需要明确确认后才能发布", false);
  // The refusal must leave nothing behind. The case is listed, because the draft was saved, but it
  // has no version.
  EXPECT_TRUE(store::list_cases(test_support::open_harness_workspace(data_))->front().versions.empty());

  const HarnessAnswer published = h.call("publish_case", definition_args(definition, R"(,"confirmHighRisk":true)"));
  ASSERT_TRUE(published.ok) << published.line;
  const auto snapshot = record_of<model::PublishedCaseSnapshot>(published);
  // The expected snapshot is the sent definition with only the version trimmed. Any other change
  // made by publication would show up in the comparison below.
  model::CaseDefinition trimmed = definition;
  trimmed.version = "1.0.0";
  EXPECT_EQ(snapshot.schema_version, 18u);
  EXPECT_EQ(snapshot.case_definition, trimmed);
  // The hash covers the JSON of the trimmed definition, so trimming has to come before hashing.
  // Hashing the definition as sent, with its spaces, would give another value.
  EXPECT_EQ(snapshot.risk_confirmation_hash, sha256_hex(model::write_case_definition_json(trimmed)));
  // The snapshot freezes which version of each operation the case uses. The step asks for version
  // 1, which is the version that publish_custom_operation stored.
  EXPECT_EQ(snapshot.operation_versions, (std::map<std::string, std::uint32_t, std::less<>>{{custom_id, 1}}));
  ASSERT_EQ(snapshot.custom_operations.size(), 1u);
  // Custom operations are copied into the snapshot under the operation id, "@" and the version.
  EXPECT_EQ(snapshot.custom_operations.begin()->first, custom_id + "@1");

  // The same version again can never succeed.
  expect_command_error(h.call("publish_case", definition_args(definition, R"(,"confirmHighRisk":true)")), "storage",
                       "published version " + definition.id.to_string() + "@1.0.0 is immutable", false);
  // The second attempt sent " 1.0.0 " again and was refused as 1.0.0, so the comparison is made on
  // the trimmed version. The store must still hold a single version after it.
  const auto cases = store::list_cases(test_support::open_harness_workspace(data_));
  ASSERT_TRUE(cases);
  ASSERT_EQ(cases->size(), 1u);
  EXPECT_EQ(cases->front().versions.size(), 1u);
  EXPECT_EQ(cases->front().latest_version, "1.0.0");

  // Low-risk steps carry no hash, confirmed or not.
  model::CaseDefinition low =
      straight_case("路径检查", "path.exists", path_inputs(RuntimeValueRef::Constant{RuntimeValue::string("/tmp")}));
  ASSERT_TRUE(h.call("save_case", definition_args(low)).ok);
  const HarnessAnswer low_published = h.call("publish_case", definition_args(low, R"(,"confirmHighRisk":true)"));
  ASSERT_TRUE(low_published.ok) << low_published.line;
  EXPECT_EQ(record_of<model::PublishedCaseSnapshot>(low_published).risk_confirmation_hash, std::nullopt);
  EXPECT_EQ(h.finish(), 0);
}

// Covers two kinds of refusal: a draft with several validation issues reported together, and a
// table of single faults. Each table row goes to publish_case and then to save_case, to show which
// faults stop a draft and which stop only its publication.
TEST_F(PublishingTest, PublicationRefusals) {
  IpcHarness h = harness();
  // A draft may be incomplete; its publication names every issue, joined.
  model::CaseDefinition draft = model::new_case_definition("草稿");
  // Several faults are planted at once: a blank version, two path.exists steps without inputs, a
  // step B that no edge reaches, and no conclusion. Saving accepts them all.
  draft.version = " ";
  draft.graph.nodes.push_back(operation_node("A", "path.exists", {}));
  draft.graph.nodes.push_back(operation_node("B", "path.exists", {}));
  draft.graph.edges = {edge("start", "A")};
  ASSERT_TRUE(h.call("save_case", definition_args(draft)).ok);
  // The expected text is built from the same validator that is called directly here, so the
  // wording of single issues is not fixed by this test, only their order and how they are joined.
  const auto issues = validation::validate_case_definition(draft);
  // At least two issues are needed, or the separator in the joined message would not be tested.
  ASSERT_GE(issues.size(), 2u);
  std::string joined;
  // The separator goes before each message but the first, so issues a and b become a；b.
  for (const auto& issue : issues) joined += (joined.empty() ? "" : "；") + issue.message;
  expect_command_error(h.call("publish_case", definition_args(draft, R"(,"confirmHighRisk":true)")), "validation",
                       joined, false);

  // One fault per row with the error it must give. By default both commands must refuse it with
  // the same code and message; save_refused is false for faults that a draft may still carry.
  struct Row {
    std::string name;
    model::CaseDefinition definition;
    std::string code;
    std::string message;
    bool save_refused = true;
  };
  model::CaseDefinition blank_name = straight_case("  ", "path.exists");
  model::CaseDefinition old_form = straight_case("旧格式", "path.exists");
  // One below the 18 that published snapshots carry, so the definition counts as an old format.
  // The message is the same as for a blank name, since one check covers both.
  old_form.schema_version = 17;
  model::CaseDefinition missing_sf = straight_case("缺 SF", "path.exists");
  missing_sf.sf_coverage.push_back({"SF-000009-000009", model::SfCheckTarget::RuntimeExpected});
  missing_sf.graph.nodes.clear();  // the SF check comes before validation
  model::CaseDefinition missing_features =
      straight_case("缺特性", "path.exists", path_inputs(RuntimeValueRef::ProjectFeature{"zeta"}));
  // nodes[1] is the operation step. The case now refers to two unknown features, "zeta" through
  // path and "alpha" through extra, and the message names just alpha.
  std::get<CaseNodeKind::Operation>(missing_features.graph.nodes[1].kind.value)
      .operation.inputs.insert_or_assign("extra", RuntimeValueRef::ProjectFeature{"alpha"});
  model::CaseDefinition blank_version =
      straight_case("空版本", "path.exists", path_inputs(RuntimeValueRef::Constant{RuntimeValue::string("/")}));
  blank_version.version = "  ";
  // The step names an operation that is neither built in nor published. Saving does not look it
  // up, so the fault appears only at publication.
  model::CaseDefinition unknown = straight_case("未知能力", "device.nothing");
  const std::vector<Row> rows = {
      {"blank name", blank_name, "validation", "核例必须使用当前数据格式，且名称不能为空"},
      {"old schema", old_form, "validation", "核例必须使用当前数据格式，且名称不能为空"},
      {"missing SF", missing_sf, "sf_missing", "公共 SF 库中不存在 SF-000009-000009"},
      {"missing features: the smallest key", missing_features, "feature_missing", "核例引用的项目特性不存在：alpha"},
      {"blank version", blank_version, "validation", "版本不能为空", false},
      {"unregistered operation", unknown, "operation", "未注册的检查能力：device.nothing", false},
  };
  // Publication runs first, on a case that is not yet in the store, so its refusal cannot depend
  // on an earlier save.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expect_command_error(h.call("publish_case", definition_args(row.definition, R"(,"confirmHighRisk":true)")),
                         row.code, row.message, false);
    const HarnessAnswer saved = h.call("save_case", definition_args(row.definition));
    if (row.save_refused) {
      expect_command_error(saved, row.code, row.message, false);
    } else {
      EXPECT_TRUE(saved.ok) << saved.line;
    }
  }
  EXPECT_EQ(h.finish(), 0);
}

// A published case with one required input and one SF check is called from a scenario whose call
// leaves both empty. Saving must fill them from the published version, and publishing the same
// unfilled scenario must reach the same result without relying on the saved draft.
TEST_F(PublishingTest, ScenarioSaveSynchronisesFromFrozenCasesAndPublishesOnce) {
  add_sf(kSfId);
  IpcHarness h = harness();
  model::CaseDefinition called = straight_case("被调用", "path.exists", path_inputs(RuntimeValueRef::CaseInput{"p"}));
  model::ValueSchema input;
  input.value_type = model::ValueType::String;
  input.title = "路径";
  input.required = true;
  // The step's path refers to case input "p", so the case has to declare it. This declaration is
  // what the scenario later picks up as an input of its own.
  called.inputs.insert_or_assign("p", input);
  called.sf_coverage.push_back({kSfId, model::SfCheckTarget::RuntimeExpected});
  ASSERT_TRUE(h.call("save_case", definition_args(called)).ok);
  // Publication without confirmation works here because path.exists is not a high-risk step.
  const HarnessAnswer frozen = h.call("publish_case", definition_args(called, R"(,"confirmHighRisk":false)"));
  ASSERT_TRUE(frozen.ok) << frozen.line;

  model::ScenarioDefinition scenario = model::new_scenario_definition("场景");
  model::ScenarioNodeKind::CaseCall call;
  // The call names a published version by case id and version. "1.0.0" is what straight_case sets,
  // and the case must be published before the scenario is saved.
  call.case_ref = {called.id, "1.0.0"};
  call.instance_id = "first";  // sf_checks and inputs left empty: the save fills them
  scenario.graph.nodes.push_back({"call", "调用", call});
  scenario.graph.nodes.push_back({"end", "结论",
                                  model::ScenarioNodeKind::Conclusion{model::new_conclusion_spec(),
                                                                      model::ScenarioConclusionMode::AggregateCases}});
  scenario.graph.edges = {edge("start", "call"), edge("call", "end")};

  const HarnessAnswer saved = h.call("save_scenario", definition_args(scenario));
  ASSERT_TRUE(saved.ok) << saved.line;
  const auto synced = record_of<model::ScenarioDefinition>(saved);
  // The scenario's input is named after the call's instance id, two underscores and the case
  // input, so "first" and "p" give first__p. The prefix keeps inputs of different calls apart.
  EXPECT_TRUE(synced.inputs.contains("first__p")) << saved.line;
  // nodes[1] is the call, because new_scenario_definition supplies the start node. The null check
  // guards the dereferences below.
  const auto* synced_call = synced.graph.nodes[1].kind.get_if<model::ScenarioNodeKind::CaseCall>();
  ASSERT_NE(synced_call, nullptr);
  EXPECT_EQ(synced_call->sf_checks, called.sf_coverage);
  EXPECT_TRUE(synced_call->inputs.contains("p"));

  // Sends the original scenario, not synced. The snapshot must still equal synced, which shows
  // that publication fills in the call itself.
  const HarnessAnswer published = h.call("publish_scenario", definition_args(scenario));
  ASSERT_TRUE(published.ok) << published.line;
  const auto snapshot = record_of<model::PublishedScenarioSnapshot>(published);
  EXPECT_EQ(snapshot.schema_version, 18u);
  EXPECT_EQ(snapshot.scenario, synced);
  ASSERT_EQ(snapshot.cases.size(), 1u);
  // The frozen cases are keyed by the call's instance id, not by the case id.
  EXPECT_EQ(snapshot.cases.at("first").case_definition.id, called.id);
  // The scenario's version was not set in this test, so 0.1.0 is the one new_scenario_definition
  // gives.
  expect_command_error(h.call("publish_scenario", definition_args(scenario)), "storage",
                       "published version " + scenario.id.to_string() + "@0.1.0 is immutable", false);

  // A call of a version that was never published.
  model::ScenarioDefinition dangling = scenario;
  // Only the version changes; the case itself exists. The error must therefore come from looking
  // up the exact pair of case and version.
  std::get<model::ScenarioNodeKind::CaseCall>(dangling.graph.nodes[1].kind.value).case_ref.version = "9.9.9";
  expect_command_error(h.call("save_scenario", definition_args(dangling)), "case_version",
                       "找不到核例 " + called.id.to_string() + "@9.9.9", false);
  model::ScenarioDefinition unnamed = scenario;
  unnamed.name = " ";
  expect_command_error(h.call("publish_scenario", definition_args(unnamed)), "validation",
                       "测试场景必须使用当前数据格式，且名称不能为空", false);
  EXPECT_EQ(h.finish(), 0);
}

// Checks three pure helpers on small lists. They need no harness or database, so this test does
// without the fixture.
TEST(ScenarioPaths, ChainsAndWaysOut) {
  // Each id is joined to the next, so n ids give n - 1 edges: start, a, b gives start to a and a
  // to b. A single id gives none.
  EXPECT_EQ(desktop::chain_edges({"start", "a", "b"}), (std::vector<WorkflowEdge>{edge("start", "a"), edge("a", "b")}));
  EXPECT_TRUE(desktop::chain_edges({"start"}).empty());
  // Only the last id of the order counts. For {"start", "c"} the two edges that leave c are
  // returned in their original order, while start to c is left out although start is in the order
  // too.
  const std::vector<WorkflowEdge> edges = {edge("start", "c"), {"c", "yes", true}, edge("x", "y"), {"c", "no", false}};
  EXPECT_EQ(desktop::items_matching_last_order_id(edges, {"start", "c"}),
            (std::vector<WorkflowEdge>{{"c", "yes", true}, {"c", "no", false}}));
  EXPECT_TRUE(desktop::items_matching_last_order_id({}, {"start"}).empty());

  model::ScenarioNodeKind::CaseCall call;
  call.instance_id = "one";
  model::ScenarioNodeKind::CaseCall other;
  other.instance_id = "two";
  const std::vector<model::ScenarioNode> nodes = {
      {"start", "开始", model::ScenarioNodeKind::Start{}}, {"a", "a", call}, {"b", "b", other}};
  // The start node has no instance id and adds nothing to the result. The ids come in node order
  // and are not the node ids a and b.
  EXPECT_EQ(desktop::scenario_case_instance_ids(nodes), (std::vector<std::string>{"one", "two"}));
}

// Throws on a missing key, since a reference needs something to bind to, and GoogleTest reports
// the exception as a failure of the test. The result points into the answer, so the answer must be
// kept in a variable for as long as the reference is used.
const json::Value& key(const HarnessAnswer& answer, std::string_view name) {
  const json::Value* value = answer.value.find(name);
  if (value == nullptr) throw std::runtime_error("no key " + std::string(name) + " in " + answer.line);
  return *value;
}

// The answer's top-level keys in the order written (the parsed object loses it).
std::vector<std::string> keys_in_order(const HarnessAnswer& answer) {
  // Pairs each key with the place where it first appears in the raw line, then sorts by place. In
  // {"b":1,"a":2} b is found at 1 and a at 7, so the order is b, a. This holds only while no
  // nested object uses the same key earlier in the line.
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const auto& [k, v] : answer.value.as_object()) found.emplace_back(answer.line.find("\"" + k + "\":"), k);
  std::sort(found.begin(), found.end());
  std::vector<std::string> ordered;
  for (auto& [pos, k] : found) ordered.push_back(k);
  return ordered;
}

// Bootstraps three states of one workspace in turn: empty with a working adb, then with a custom
// operation in two versions while the device list fails. The first answer also fixes the order of
// the top-level keys.
TEST_F(PublishingTest, BootstrapOfAnEmptyWorkspaceWithTheFakeAdb) {
  test_support::FakeAdb adb;
  adb.devices("SER1\tdevice product:p model:M transport_id:3\n");
  // The folder of the fake adb comes first on the path, so it is found ahead of an adb installed
  // on the machine. The check of the selected path below confirms it.
  IpcHarness h = harness(adb.tools().string() + ":/usr/bin:/bin");
  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(answer.ok) << answer.line;
  EXPECT_EQ(keys_in_order(answer),
            (std::vector<std::string>{"schema_version", "cases", "scenarios", "project_baselines", "project_features",
                                      "sf_definitions", "compatibility_rules", "custom_operations", "operations",
                                      "executions", "sessions", "adb", "devices", "incompatible_backup_path",
                                      "archive_settings", "skipped_records"}));
  EXPECT_EQ(key(answer, "schema_version").dump(), "18");
  for (std::string_view list :
       {"cases", "scenarios", "project_baselines", "project_features", "sf_definitions", "compatibility_rules",
        "custom_operations", "executions", "sessions", "skipped_records"}) {
    EXPECT_EQ(key(answer, list).dump(), "[]") << list;
  }
  // Every built-in row, by id.
  std::vector<std::string> operation_ids;
  for (const json::Value& operation : key(answer, "operations").as_array())
    operation_ids.push_back(operation.find("id")->as_string());
  std::vector<std::string> row_ids;
  // Only the expected ids are sorted. The answer's ids are compared as they arrive, so the
  // operations must already be ordered by id.
  for (const auto& row : ops::builtin_operation_rows()) row_ids.emplace_back(row.id);
  std::ranges::sort(row_ids);
  EXPECT_EQ(operation_ids, row_ids);
  EXPECT_TRUE(key(answer, "incompatible_backup_path").is_null());
  const json::Value& found = key(answer, "adb");
  ASSERT_TRUE(found.find("selected")->is_object()) << answer.line;
  EXPECT_EQ(found.find("selected")->find("path")->as_string(), adb.executable().string());
  EXPECT_EQ(key(answer, "devices").as_array().size(), 1u);
  EXPECT_EQ(key(answer, "devices").as_array()[0].find("serial")->as_string(), "SER1");

  // A published custom operation in two versions appears once, at version 2.
  const std::string custom_id = publish_custom_operation(h);
  // One version exists at this point, so versions.front() is version 1. It serves as the template
  // for version 2.
  auto assets = store::list_custom_operations(test_support::open_harness_workspace(data_));
  ASSERT_TRUE(assets);
  model::CustomOperationDefinition next = assets->front().versions.front().definition;
  next.version = 2;
  ASSERT_TRUE(h.call("publish_custom_operation", definition_args(next, R"(,"confirmHighRisk":true)")).ok);

  // A server that cannot list devices: the command goes on, the failure is the last error.
  adb.rules(R"([{"prefix":["devices"],"stderr":"cannot connect to daemon\n","exit":1}])");
  const HarnessAnswer again = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(again.ok) << again.line;
  EXPECT_EQ(key(again, "devices").dump(), "[]");
  // The listing failure is expected at the end of the errors, after anything that the search for
  // adb may have noted.
  const auto& errors = key(again, "adb").find("errors")->as_array();
  ASSERT_FALSE(errors.empty()) << again.line;
  EXPECT_TRUE(errors.back().as_string().starts_with("读取设备列表失败：")) << again.line;
  std::vector<std::string> custom_versions;
  // Collects the catalogue entries of this one operation. Two published versions must give a
  // single entry, the newer, while the asset is still listed once with its history.
  for (const json::Value& op : key(again, "operations").as_array()) {
    if (op.find("id")->as_string() == custom_id) custom_versions.push_back(op.find("version")->dump());
  }
  EXPECT_EQ(custom_versions, std::vector<std::string>{"2"});
  EXPECT_EQ(key(again, "custom_operations").as_array().size(), 1u);
  EXPECT_EQ(h.finish(), 0);
}

// A device list that passes its time limit, as a starved adb can: the bootstrap still answers,
// with no devices and the time-out as its last adb error.
TEST_F(PublishingTest, BootstrapNamesADeviceListTimeOut) {
  test_support::FakeAdb adb;
  adb.devices("SER1\tdevice product:p model:M transport_id:3\n");
  // The 60 second sleep is far beyond the 8000 ms limit named in the expected error, so a slow
  // machine cannot let the listing finish by chance.
  adb.rules(R"([{"prefix":["devices"],"sleep":60,"exit":0}])");
  IpcHarness h = harness(adb.tools().string() + ":/usr/bin:/bin");
  // The wait for the answer is raised to 120 seconds, so the harness does not give up before the
  // backend has run into its own limit.
  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}", std::chrono::seconds(120));
  ASSERT_TRUE(answer.ok) << answer.line;
  EXPECT_EQ(key(answer, "devices").dump(), "[]");
  const json::Value& found = key(answer, "adb");
  // adb stays selected although its listing failed, so a time-out is not treated as a missing adb.
  EXPECT_EQ(found.find("selected")->find("path")->as_string(), adb.executable().string());
  const auto& errors = found.find("errors")->as_array();
  ASSERT_FALSE(errors.empty()) << answer.line;
  EXPECT_EQ(errors.back().as_string(), "读取设备列表失败：ADB command timed out after 8000ms");
  EXPECT_EQ(h.finish(), 0);
}

// The case list and the histories are read beside the other lists: each list still comes out
// as the store lists it. A case row or a history row that cannot be read is left out and
// named; a session whose round execution cannot be read goes with it.
TEST_F(PublishingTest, BootstrapListsWhatTheStoreListsAndPassesOverABadRow) {
  fs::create_directories(data_);
  {
    const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
    for (int i = 0; i < 30; ++i) {
      // The seconds start at 10 so that they keep two digits: the first case gets 00:00:10Z and
      // the thirtieth 00:00:39Z.
      ASSERT_TRUE(store::save_case_draft(db, model::new_case_definition("用例 " + std::to_string(i)),
                                         "2026-01-01T00:00:" + std::to_string(10 + i) + "Z"));
    }
    ASSERT_TRUE(store::save_scenario_draft(db, model::new_scenario_definition("场景"), "2026-01-02T00:00:00Z"));
    ASSERT_EQ(save_completed_executions(db, 3).size(), 3u);
  }
  const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
  // Sends the store's list through JSON text and back before dumping it. Both sides are then dumps
  // of parsed values, and differences in key order or spacing in the writer do not matter.
  const auto listed = [](const auto& list) { return json::parse(json::to_json(list.value()))->dump(); };
  {
    IpcHarness h = harness();
    const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
    ASSERT_TRUE(answer.ok) << answer.line.substr(0, 300);
    EXPECT_EQ(key(answer, "cases").dump(), listed(store::list_cases(db)));
    EXPECT_EQ(key(answer, "scenarios").dump(), listed(store::list_scenarios(db)));
    // The limit of 100 is far above the three executions stored, so this comparison covers content
    // and order and not the cut-off.
    EXPECT_EQ(key(answer, "executions").dump(), listed(store::list_executions(db, 100)));
    EXPECT_EQ(key(answer, "sessions").dump(), listed(store::list_test_sessions(db, 100, true)));
    EXPECT_EQ(key(answer, "cases").as_array().size(), 30u);
    EXPECT_EQ(key(answer, "sessions").as_array().size(), 3u);
    EXPECT_EQ(h.finish(), 0);
  }
  // A broken row in the case list, then (the case mended) in the session history.
  auto conn = store::open_store_connection(db);
  ASSERT_TRUE(conn);
  // Picks the row by rowid and not by content, so the same condition finds it again once its JSON
  // is broken and the mending update hits the same row.
  constexpr const char* kFirstCase = "rowid=(SELECT min(rowid) FROM case_assets)";
  std::string original;
  {
    // Keeps the good JSON before the row is broken. It is needed twice: for the id the skipped
    // record must name, and to restore the row afterwards.
    auto stmt = conn->prepare(std::string("SELECT draft_json FROM case_assets WHERE ") + kFirstCase);
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    original = stmt->column_text(0).value();
  }
  ASSERT_TRUE(conn->execute(std::string("UPDATE case_assets SET draft_json='{' WHERE ") + kFirstCase));
  {
    IpcHarness h = harness();
    const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
    ASSERT_TRUE(answer.ok) << answer.line.substr(0, 300);
    EXPECT_EQ(key(answer, "cases").as_array().size(), 29u);
    const auto& skipped = key(answer, "skipped_records").as_array();
    ASSERT_EQ(skipped.size(), 1u) << answer.line.substr(0, 300);
    EXPECT_EQ(skipped[0].find("list")->as_string(), "cases");
    // The damaged JSON no longer holds an id, so the id in the record has to come from the row
    // itself.
    EXPECT_EQ(skipped[0].find("id")->as_string(), json::parse(original)->find("id")->as_string());
    EXPECT_TRUE(skipped[0].find("version")->is_null());
    expect_undecoded(skipped[0]);
    EXPECT_EQ(h.finish(), 0);
  }
  // Mending the case first means that the next bootstrap can report damage in the histories only.
  ASSERT_TRUE(conn->execute(std::string("UPDATE case_assets SET draft_json=?1 WHERE ") + kFirstCase, original));
  // The newest execution, and the session row of the oldest.
  const auto executions = store::list_executions(db, 100).value();
  // The order is read before any damage is done, while all three executions still decode. front()
  // is the newest and back() the oldest.
  ASSERT_EQ(executions.size(), 3u);
  const std::string newest = executions.front().id.to_string();
  // Finds the session through its round row. Those rows are left alone in this test, so the lookup
  // also works after the execution and session rows are damaged.
  const auto session_of = [&](const std::string& execution) {
    auto stmt = conn->prepare("SELECT session_id FROM session_rounds WHERE execution_id=?1");
    EXPECT_TRUE(stmt && stmt->bind(1, execution) && stmt->step().value_or(false));
    return stmt ? stmt->column_text(0).value_or("") : "";
  };
  const std::string newest_session = session_of(newest);
  const std::string oldest_session = session_of(executions.back().id.to_string());
  // Two kinds of damage on two different rounds. The newest execution cannot be read, which also
  // takes its session out of the list; the oldest keeps its execution but loses its session, since
  // '[]' is valid JSON but no session. That leaves two executions, one session and 1 + 2 skipped
  // records.
  ASSERT_TRUE(conn->execute("UPDATE executions SET snapshot_json='{' WHERE id=?1", newest));
  ASSERT_TRUE(conn->execute("UPDATE test_sessions SET snapshot_json='[]' WHERE id=?1", oldest_session));
  IpcHarness h = harness();
  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(answer.ok) << answer.line.substr(0, 300);
  EXPECT_EQ(key(answer, "executions").as_array().size(), 2u);
  ASSERT_EQ(key(answer, "sessions").as_array().size(), 1u);
  EXPECT_EQ(key(answer, "sessions").as_array()[0].find("id")->as_string(), session_of(executions[1].id.to_string()));
  const auto& skipped = key(answer, "skipped_records").as_array();
  ASSERT_EQ(skipped.size(), 3u) << key(answer, "skipped_records").dump();
  EXPECT_EQ(skipped[0].find("list")->as_string(), "executions");
  EXPECT_EQ(skipped[0].find("id")->as_string(), newest);
  // A set, because the order of the two session records is not part of what is checked. The
  // execution record must come before them.
  std::set<std::string> sessions;
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_TRUE(skipped[i].find("version")->is_null()) << i;
    expect_undecoded(skipped[i]);
    if (i > 0) {
      EXPECT_EQ(skipped[i].find("list")->as_string(), "sessions");
      sessions.insert(skipped[i].find("id")->as_string());
    }
  }
  EXPECT_EQ(sessions, (std::set<std::string>{newest_session, oldest_session}));
  EXPECT_EQ(h.finish(), 0);
}

// An execution row that points at no plan, and one whose id is not text, are rows that cannot
// be read like the others: each is named under "executions", a session of such a round under
// "sessions", and the rest is listed.
TEST_F(PublishingTest, BootstrapNamesExecutionRowsWithoutAPlanOrATextId) {
  fs::create_directories(data_);
  std::vector<std::string> ids;
  {
    const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
    ids = save_completed_executions(db, 3);
    ASSERT_EQ(ids.size(), 3u);
    auto conn = store::open_store_connection(db);
    ASSERT_TRUE(conn);
    // The next update points at a plan that does not exist, and the one after it changes an id
    // that other rows refer to. SQLite would refuse such changes while foreign keys are enforced.
    ASSERT_TRUE(conn->execute("PRAGMA foreign_keys=OFF"));
    ASSERT_TRUE(conn->execute("UPDATE executions SET plan_hash='gone' WHERE id=?1", ids[0]));
    // The bytes are a, ff and b. ff cannot occur in UTF-8, so SQLite holds the value as text but
    // it does not decode; the answer shows it as a, the replacement character and b.
    ASSERT_TRUE(conn->execute("UPDATE executions SET id=CAST(x'61ff62' AS TEXT) WHERE id=?1", ids[1]));
  }
  IpcHarness h = harness();
  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(answer.ok) << answer.line.substr(0, 300);
  ASSERT_EQ(key(answer, "executions").as_array().size(), 1u);
  EXPECT_EQ(key(answer, "executions").as_array()[0].find("id")->as_string(), ids[2]);
  // ids[1] is one second newer than ids[0] and so comes first within each list. Its execution goes
  // by the new, broken id, while its session is still named by the old one, because only the
  // execution row was changed. ids[2] is untouched and stays listed.
  std::vector<std::string> named;
  for (const json::Value& skipped : key(answer, "skipped_records").as_array()) {
    named.push_back(skipped.find("list")->as_string() + " " + skipped.find("id")->as_string());
  }
  // Newest first; the sessions keep their executions' ids.
  EXPECT_EQ(named, (std::vector<std::string>{"executions a\uFFFDb", "executions " + ids[0], "sessions " + ids[1],
                                             "sessions " + ids[0]}))
      << key(answer, "skipped_records").dump();
  EXPECT_EQ(key(answer, "sessions").as_array().size(), 1u);
  EXPECT_EQ(h.finish(), 0);
}

// What the skipped records name can be deleted from there: a damaged execution with its
// session, a damaged session with its rounds' executions, an execution of no session alone,
// each with the evidence folder its archive row names. Readable records are refused and kept.
TEST_F(PublishingTest, DamagedExecutionsAndSessionsCanBeDeletedWhereTheyAreNamed) {
  fs::create_directories(data_);
  const fs::path root = dir_.path() / "archive";
  std::vector<std::string> ids;
  std::vector<fs::path> folders;
  {
    const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
    ids = save_completed_executions(db, 5);
    ASSERT_EQ(ids.size(), 5u);
    auto conn = store::open_store_connection(db);
    ASSERT_TRUE(conn);
    for (const std::string& id : ids) {
      // These folders carry the whole id as their name. The deletes below remove them, so this
      // form counts as the execution's own just as the dated form in archived_executions does.
      folders.push_back(root / "run" / id);
      fs::create_directories(folders.back() / "evidence");
      test_support::write_file(folders.back() / "report.html", "<html></html>");
      ASSERT_TRUE(
          conn->execute("INSERT INTO execution_archives(execution_id,root_path,relative_path,created_at) "
                        "VALUES(?1,?2,?3,'2026-01-03T00:00:00Z')",
                        id, root.string(), "run/" + id));
    }
    // ids[0]: the execution row; ids[1]: the session row; ids[3]: an execution of no session;
    // ids[4]: the session row, and an archive row that names a folder outside the root.
    ASSERT_TRUE(conn->execute("UPDATE executions SET snapshot_json='{' WHERE id=?1", ids[0]));
    ASSERT_TRUE(conn->execute("UPDATE test_sessions SET snapshot_json='[]' WHERE id IN (?1,?2)", ids[1], ids[4]));
    ASSERT_TRUE(
        conn->execute("UPDATE execution_archives SET relative_path='../outside' WHERE execution_id=?1", ids[4]));
    // The folder outside the root has to exist, or its survival below would prove nothing.
    fs::create_directories(dir_.path() / "outside");
    ASSERT_TRUE(conn->execute("DELETE FROM test_sessions WHERE id=?1", ids[3]));
    ASSERT_TRUE(conn->execute("UPDATE executions SET snapshot_json='{' WHERE id=?1", ids[3]));
  }
  // Reduces the skipped records to "list id" strings in a set, which leaves their order and
  // reasons to other tests.
  const auto named = [](const HarnessAnswer& answer) {
    std::set<std::string> out;
    for (const json::Value& skipped : key(answer, "skipped_records").as_array()) {
      out.insert(skipped.find("list")->as_string() + " " + skipped.find("id")->as_string());
    }
    return out;
  };
  const auto execution_args = [](const std::string& id) { return R"({"executionId":")" + id + "\"}"; };
  const auto session_args = [](const std::string& id) { return R"({"sessionId":")" + id + "\"}"; };
  IpcHarness h = harness();
  const HarnessAnswer before = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(before.ok) << before.line.substr(0, 300);
  // ids[0] appears twice, because a damaged execution takes its session with it. ids[3] has no
  // session and appears once, and ids[1] and ids[4] are damaged only in their session rows.
  EXPECT_EQ(named(before), (std::set<std::string>{"executions " + ids[0], "executions " + ids[3], "sessions " + ids[0],
                                                  "sessions " + ids[1], "sessions " + ids[4]}));

  // A readable session keeps its own delete, which asks for the archive first.
  expect_command_error(h.call("delete_damaged_test_session", session_args(ids[2])), "record_readable",
                       "该记录可以读取，请在它所在的页面删除", false);
  expect_command_error(h.call("delete_damaged_execution", execution_args(ids[2])), "record_readable",
                       "该记录可以读取，请在它所在的页面删除", false);

  const HarnessAnswer execution = h.call("delete_damaged_execution", execution_args(ids[0]));
  ASSERT_TRUE(execution.ok) << execution.line;
  EXPECT_TRUE(execution.value.is_null()) << execution.line;
  const HarnessAnswer session = h.call("delete_damaged_test_session", session_args(ids[1]));
  ASSERT_TRUE(session.ok) << session.line;
  const HarnessAnswer orphan = h.call("delete_damaged_execution", execution_args(ids[3]));
  ASSERT_TRUE(orphan.ok) << orphan.line;
  // A folder outside the root is never touched: the rows go, the folder stays, and the answer
  // names it.
  expect_command_error(h.call("delete_damaged_test_session", session_args(ids[4])), "archive_folder_kept",
                       "记录已删除，但未删除以下证据目录：" + root.string() +
                           "/../outside（证据相对路径不能包含根目录、当前目录或上级目录）",
                       false);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "outside"));
  for (std::size_t i : {0u, 1u, 3u}) EXPECT_FALSE(fs::exists(folders[i])) << i;
  EXPECT_TRUE(fs::exists(folders[2] / "report.html"));
  // Looks at what is left on disk and not only at the folders expected to go. ids[4] is still here
  // because its archive row was pointed at ../outside, so nothing names this folder any more.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(root / "run")) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{ids[2], ids[4]}));

  const HarnessAnswer after = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
  EXPECT_EQ(named(after), std::set<std::string>{});
  ASSERT_EQ(key(after, "executions").as_array().size(), 1u);
  EXPECT_EQ(key(after, "executions").as_array()[0].find("id")->as_string(), ids[2]);
  ASSERT_EQ(key(after, "sessions").as_array().size(), 1u);
  EXPECT_EQ(key(after, "sessions").as_array()[0].find("id")->as_string(), ids[2]);
  {
    auto conn = store::open_store_connection(test_support::open_harness_workspace(data_));
    ASSERT_TRUE(conn);
    // Counts the rows directly, because a row left without its parent might not appear in a
    // bootstrap answer. One of each remains, all belonging to ids[2].
    auto stmt = conn->prepare(
        "SELECT (SELECT count(*) FROM executions),(SELECT count(*) FROM session_rounds),"
        "(SELECT count(*) FROM execution_archives)");
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_i64(0).value_or(-1), 1);
    EXPECT_EQ(stmt->column_i64(1).value_or(-1), 1);
    EXPECT_EQ(stmt->column_i64(2).value_or(-1), 1);
  }
  // Deleting again gives "not found", a different error from the one for readable records. The
  // session of ids[0] was not deleted by its own command; it went together with its execution.
  expect_command_error(h.call("delete_damaged_execution", execution_args(ids[3])), "execution", "找不到执行记录",
                       false);
  expect_command_error(h.call("delete_damaged_test_session", session_args(ids[0])), "test_session", "找不到测试会话",
                       false);
  EXPECT_EQ(h.finish(), 0);
}

// Archive rows that name folders the execution does not own, through the ordinary delete of an
// archived session and the delete of a damaged one: the rows go, every such folder stays, and
// the answer names it with the reason. The harness runs in the test's folder, so a relative
// row points there.
TEST_F(PublishingTest, DeletesKeepEveryFolderAnArchiveRowDoesNotOwn) {
  fs::create_directories(data_);
  const fs::path root = dir_.path() / "archive";
  const fs::path victims = dir_.path() / "victims";
  fs::create_directories(root / "case");
  fs::create_directories(victims);
  // Both links lead to the victims folder, one directly below the root and one a level deeper, so
  // the check has to look at each part of the path.
  fs::create_directory_symlink(victims, root / "lk");
  fs::create_directory_symlink(victims, root / "case" / "lk");
  // root and relative go into the archive row as they are. victim is the real folder they would
  // lead to, and reason is the text the refusal must contain.
  struct Row {
    std::string root;
    std::string relative;
    fs::path victim;
    std::string reason;
  };
  const auto rows = [&](const std::string& id) {
    // run has the right form for this execution and other does not. Rows that use run can be
    // refused only for their path, and most rows that use other only for the name, so each reason
    // is tested by itself.
    const std::string run = "20260103-000000_" + id.substr(0, 8);
    // The test folder without its leading slash, so that joining it to a root of "/" leads back to
    // the same place.
    const std::string from_slash = dir_.path().relative_path().string();
    const std::string other = "other-" + id.substr(0, 8);
    return std::vector<Row>{
        {"", "victims/" + run, victims / run, "证据目录不是绝对路径"},
        {"victims", run, victims / run, "证据目录不是绝对路径"},
        {"/", from_slash + "/victims/" + other, victims / other, "“" + other + "”不是这条执行记录的证据目录名称"},
        {victims.string(), other, victims / other, "“" + other + "”不是这条执行记录的证据目录名称"},
        {root.string(), "../victims/" + run, victims / run, "证据相对路径不能包含根目录、当前目录或上级目录"},
        {root.string(), "lk/" + run, victims / run, "路径中的“lk”是符号链接"},
        {root.string(), "case/lk/" + run, victims / run, "路径中的“lk”是符号链接"},
        {root.string(), "case/" + other, root / "case" / other, "“" + other + "”不是这条执行记录的证据目录名称"},
        {root.string() + "/\xff", run, root / "\xff" / run, "证据目录记录不是有效的 Unicode 路径"},
    };
  };
  // The number of rows does not depend on the id. The 36 zeros only give substr something to cut.
  const std::size_t kinds = rows(std::string(36, '0')).size();
  std::vector<std::string> ids;
  {
    const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
    ids = save_completed_executions(db, static_cast<int>(2 * kinds));
    auto conn = store::open_store_connection(db);
    ASSERT_TRUE(conn);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // There are nine kinds of row and eighteen executions, so each kind is used once in each
      // half. For example i = 11 takes row 2 in the whole half, as i = 2 does in the damaged half.
      const Row row = rows(ids[i])[i % kinds];
      // The folder name contains part of the execution's id, so no two executions share a victim
      // and each check looks at its own file.
      fs::create_directories(row.victim);
      test_support::write_file(row.victim / (ids[i] + ".txt"), "victim");
      ASSERT_TRUE(conn->execute(
          "INSERT INTO execution_archives(execution_id,root_path,relative_path,created_at) VALUES(?1,?2,?3,'t')",
          ids[i], row.root, row.relative));
      // The first half damaged, the second half whole.
      if (i < kinds) {
        ASSERT_TRUE(conn->execute("UPDATE test_sessions SET snapshot_json='[]' WHERE id=?1", ids[i]));
      }
    }
  }
  const fs::path cwd = fs::current_path();
  // The current directory is changed just while the harness starts, so that it begins in the test
  // folder and a relative row such as victims/... leads to a real victim. The test's own directory
  // is put back at once.
  fs::current_path(dir_.path());
  IpcHarness h = harness();
  fs::current_path(cwd);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Row row = rows(ids[i])[i % kinds];
    SCOPED_TRACE(row.root + " | " + row.relative);
    // The closing brace is left off so that each request can add its own fields before it.
    const std::string session = R"({"sessionId":")" + ids[i] + "\"";
    HarnessAnswer deleted;
    if (i < kinds) {
      deleted = h.call("delete_damaged_test_session", session + "}");
    } else {
      // The ordinary route takes three steps, each depending on the last: the revision read here
      // is needed to archive, archiving returns a new revision, and the delete must send that new
      // one.
      const HarnessAnswer read = h.call("get_test_session", session + "}");
      ASSERT_TRUE(read.ok) << read.line;
      const HarnessAnswer archived =
          h.call("archive_test_session",
                 session + R"(,"expectedRevision":)" + read.value.find("revision")->dump() + R"(,"archived":true})");
      ASSERT_TRUE(archived.ok) << archived.line;
      deleted = h.call("delete_test_session",
                       session + R"(,"expectedRevision":)" + archived.value.find("revision")->dump() + "}");
    }
    // The answer is an error although the rows are already gone. The lookup at the end of the loop
    // confirms that the session no longer exists while the victim's file does.
    ASSERT_FALSE(deleted.ok) << deleted.line;
    EXPECT_EQ(deleted.error_code(), "archive_folder_kept");
    EXPECT_NE(deleted.error_text().find(row.reason), std::string::npos) << deleted.line;
    EXPECT_TRUE(fs::exists(row.victim / (ids[i] + ".txt")));
    EXPECT_EQ(h.call("get_test_session", session + "}").error_code(), "test_session");
  }
  const HarnessAnswer after = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
  EXPECT_TRUE(key(after, "sessions").as_array().empty());
  EXPECT_TRUE(key(after, "skipped_records").as_array().empty()) << key(after, "skipped_records").dump();
  EXPECT_EQ(h.finish(), 0);
}

// A damaged execution whose session row is gone but whose round row stays, and one whose id is
// stored as a blob: both are named by their id and can be deleted, leaving no row behind.
TEST_F(PublishingTest, DamagedExecutionsWithoutASessionRowOrWithABlobIdCanBeDeleted) {
  fs::create_directories(data_);
  // Archive rows and real folders are made before any damage, so the deletes have both to clear
  // away.
  const auto [ids, folders] = archived_executions(dir_.path() / "archive", 2);
  {
    auto conn = store::open_store_connection(test_support::open_harness_workspace(data_));
    ASSERT_TRUE(conn);
    // As a hand edit leaves them, without the foreign keys.
    ASSERT_TRUE(conn->execute("PRAGMA foreign_keys=OFF"));
    // ids[0] loses its session row but keeps its round row, which now points at nothing. ids[1]
    // loses both, so the two executions cover a dangling round and no round at all.
    ASSERT_TRUE(conn->execute("DELETE FROM test_sessions WHERE id=?1", ids[0]));
    ASSERT_TRUE(conn->execute("UPDATE executions SET snapshot_json='{' WHERE id=?1", ids[0]));
    ASSERT_TRUE(conn->execute("DELETE FROM test_sessions WHERE id=?1", ids[1]));
    ASSERT_TRUE(conn->execute("DELETE FROM session_rounds WHERE execution_id=?1", ids[1]));
    // The bytes of the id stay the same and only the storage type changes. SQLite never treats a
    // blob and a text value as equal, so a plain comparison with the text id would not find this
    // row.
    ASSERT_TRUE(conn->execute("UPDATE executions SET id=CAST(id AS BLOB) WHERE id=?1", ids[1]));
  }
  IpcHarness h = harness();
  const auto named = [&] {
    const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
    EXPECT_TRUE(answer.ok) << answer.line.substr(0, 300);
    std::set<std::string> out;
    for (const json::Value& skipped : key(answer, "skipped_records").as_array())
      out.insert(skipped.find("list")->as_string() + " " + skipped.find("id")->as_string());
    return out;
  };
  const std::set<std::string> before = named();
  // Only the execution entries are required here. The round without a session may add entries of
  // its own without failing the test.
  EXPECT_TRUE(before.contains("executions " + ids[0])) << testing::PrintToString(before);
  EXPECT_TRUE(before.contains("executions " + ids[1])) << testing::PrintToString(before);
  for (const std::string& id : ids) {
    const HarnessAnswer deleted = h.call("delete_damaged_execution", R"({"executionId":")" + id + "\"}");
    EXPECT_TRUE(deleted.ok) << deleted.line;
  }
  EXPECT_EQ(named(), std::set<std::string>{});
  for (const fs::path& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_EQ(h.finish(), 0);
  auto conn = store::open_store_connection(test_support::open_harness_workspace(data_));
  ASSERT_TRUE(conn);
  // The whole tables must be empty, since both executions were deleted. Counting without a
  // condition also finds rows whose id no longer matches as text.
  for (const char* table : {"executions", "session_rounds", "case_results", "execution_archives", "test_sessions"}) {
    auto stmt = conn->prepare(std::string("SELECT count(*) FROM ") + table);
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_i64(0).value_or(-1), 0) << table;
  }
}

// The states a kill leaves a delete in: a folder staged while its rows are still there goes
// back at the next start, a staged folder whose rows are gone is removed; a staging name of
// something else, or one whose row names another place, stays.
TEST_F(PublishingTest, StartUpFinishesTheDeletesAKillLeft) {
  fs::create_directories(data_);
  const fs::path root = dir_.path() / "archive";
  // The saved root is the same one the archive rows of both executions name.
  ASSERT_TRUE(store::save_archive_root(test_support::open_harness_workspace(data_), root, "2026-01-03T00:00:00Z"));
  const auto [ids, folders] = archived_executions(root, 2);
  // The same id is passed twice. It is the second one that ties a staging folder to its rows:
  // `unknown` below has ids[0] first and the stranger second, and it is removed although ids[0]
  // still has rows.
  const auto staging = [&](std::size_t i) {
    const Uuid id = *parse_uuid(ids[i]);
    return root / "case" / archive::deletion_staging_name(id, id);
  };
  // ids[0] staged with its rows; ids[1] staged with its rows deleted; a stranger's staging folder.
  fs::rename(folders[0], staging(0));
  fs::rename(folders[1], staging(1));
  {
    auto conn = store::open_store_connection(test_support::open_harness_workspace(data_));
    ASSERT_TRUE(conn);
    // With the session and execution rows gone, this delete counts as done in the database and
    // only the staged folder remains to be removed.
    ASSERT_TRUE(conn->execute("DELETE FROM test_sessions WHERE id=?1", ids[1]));
    ASSERT_TRUE(conn->execute("DELETE FROM executions WHERE id=?1", ids[1]));
  }
  const Uuid stranger = Uuid::new_v4();
  const fs::path unknown = root / "case" / archive::deletion_staging_name(*parse_uuid(ids[0]), stranger);
  fs::create_directories(unknown);
  // The name is exactly right for ids[0], but the folder lies under other while the archive row
  // says case. It is neither moved back nor removed.
  const fs::path elsewhere = root / "other" / archive::deletion_staging_name(*parse_uuid(ids[0]), *parse_uuid(ids[0]));
  fs::create_directories(elsewhere);

  IpcHarness h = harness();
  const HarnessAnswer boot = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(boot.ok) << boot.line.substr(0, 300);
  EXPECT_EQ(h.finish(), 0);
  // Reading the file through the original path shows that the folder returned under its old name
  // with its contents, and not merely that some folder exists there.
  EXPECT_EQ(read_file(folders[0] / "evidence" / "a.txt").value_or(""), ids[0]);
  EXPECT_FALSE(fs::exists(staging(0)));
  EXPECT_FALSE(fs::exists(staging(1)));
  EXPECT_FALSE(fs::exists(folders[1]));
  // No row of the stranger: its staging folder went too. The one beside no folder of its row stays.
  EXPECT_FALSE(fs::exists(unknown));
  EXPECT_TRUE(fs::exists(elsewhere));
}

// One row of each asset and library list that cannot be read: the workspace still loads, each
// row named in the order of the lists; a custom operation with a damaged version stays listed
// and can be deleted.
TEST_F(PublishingTest, BootstrapNamesTheRowsItCannotRead) {
  // The harness runs while the rows are damaged through a second connection. The bootstrap must
  // therefore read the tables as they are at the time of the call.
  IpcHarness h = harness();
  const std::string operation_id = publish_custom_operation(h);
  add_sf(kSfId);
  const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
  const auto scenario = model::new_scenario_definition("场景");
  ASSERT_TRUE(store::save_scenario_draft(db, scenario, "2026-01-02T00:00:00Z"));
  model::ProjectFeatureSpec feature{.key = "feature_a",
                                    .name = "五G",
                                    .description = "",
                                    .created_at = "2026-01-01T00:00:00Z",
                                    .updated_at = "2026-01-01T00:00:00Z"};
  ASSERT_TRUE(store::upsert_project_feature(db, feature));
  const auto asset = store::list_custom_operations(db)->front();
  auto conn = store::open_store_connection(db);
  ASSERT_TRUE(conn);
  // The updates have no WHERE, as each table holds a single row here. The texts fail in different
  // ways: some are unfinished JSON, while '{}' parses but lacks the required fields.
  ASSERT_TRUE(
      conn->execute_batch("UPDATE scenario_assets SET draft_json='[';"
                          "UPDATE project_feature_specs SET definition_json='{}';"
                          "UPDATE sf_definitions SET definition_json='';"
                          "UPDATE custom_operation_versions SET snapshot_json='{';"));

  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(answer.ok) << answer.line.substr(0, 300);
  struct Expected {
    std::string list;
    std::string id;
    std::string version;  // "null" for a whole row
  };
  // The order follows the order of the lists in the bootstrap answer. Only the custom operation
  // has a version, because it is its version row and not its asset row that is damaged.
  const Expected expected[] = {{"scenarios", scenario.id.to_string(), "null"},
                               {"project_features", "feature_a", "null"},
                               {"sf_definitions", kSfId, "null"},
                               {"custom_operations", asset.id.to_string(), "\"1\""}};
  const auto& skipped = key(answer, "skipped_records").as_array();
  ASSERT_EQ(skipped.size(), std::size(expected)) << key(answer, "skipped_records").dump();
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(skipped[i].find("list")->as_string(), expected[i].list) << i;
    EXPECT_EQ(skipped[i].find("id")->as_string(), expected[i].id) << i;
    EXPECT_EQ(skipped[i].find("version")->dump(), expected[i].version) << i;
    expect_undecoded(skipped[i]);
  }
  for (std::string_view list : {"scenarios", "project_features", "sf_definitions"}) {
    EXPECT_EQ(key(answer, list).dump(), "[]") << list;
  }
  const auto& listed = key(answer, "custom_operations").as_array();
  ASSERT_EQ(listed.size(), 1u);
  // The asset stays in its list with no versions, so it can still be chosen and deleted, but with
  // nothing readable to offer it has no entry in the catalogue.
  EXPECT_EQ(listed[0].find("versions")->dump(), "[]");
  for (const json::Value& op : key(answer, "operations").as_array())
    EXPECT_NE(op.find("id")->as_string(), operation_id);

  const HarnessAnswer deleted = h.call("delete_custom_operation", "{\"operationId\":\"" + asset.id.to_string() + "\"}");
  ASSERT_TRUE(deleted.ok) << deleted.line;
  EXPECT_EQ(store::list_custom_operations(db)->size(), 0u);
  EXPECT_EQ(h.finish(), 0);
}

// An asset whose own row cannot be read is named as a whole row, and its delete command, given
// its id, removes it, a custom operation too.
TEST_F(PublishingTest, AnAssetWhoseOwnRowCannotBeReadCanBeDeleted) {
  IpcHarness h = harness();
  const HarnessAnswer created = h.call("create_custom_operation", R"({"name":"草稿能力"})");
  ASSERT_TRUE(created.ok) << created.line;
  // This is the asset id, which delete_custom_operation expects, not operation_id.
  const std::string operation = record_of<model::CustomOperationDefinition>(created).id.to_string();
  const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
  const auto a_case = model::new_case_definition("核例");
  const auto scenario = model::new_scenario_definition("场景");
  const auto baseline = model::new_project_baseline_definition("基线");
  ASSERT_TRUE(store::save_case_draft(db, a_case, "2026-01-02T00:00:00Z"));
  ASSERT_TRUE(store::save_scenario_draft(db, scenario, "2026-01-02T00:00:00Z"));
  ASSERT_TRUE(store::save_project_baseline_draft(db, baseline, "2026-01-02T00:00:00Z"));
  // Ties together, for one kind of asset, the list in the answer, the table to damage and the
  // delete command with its argument name. A further kind of asset needs only a row here.
  struct Row {
    std::string list;
    std::string table;
    std::string command;
    std::string argument;
    std::string id;
  };
  const Row rows[] = {
      {"cases", "case_assets", "delete_case", "caseId", a_case.id.to_string()},
      {"scenarios", "scenario_assets", "delete_scenario", "scenarioId", scenario.id.to_string()},
      {"project_baselines", "project_baseline_assets", "delete_project_baseline", "baselineId",
       baseline.id.to_string()},
      {"custom_operations", "custom_operation_assets", "delete_custom_operation", "operationId", operation}};
  auto conn = store::open_store_connection(db);
  ASSERT_TRUE(conn);
  // Breaks every draft in the table, which is one row for each kind. The id column is left alone,
  // so the record can still be named and deleted.
  for (const Row& row : rows) ASSERT_TRUE(conn->execute("UPDATE " + row.table + " SET draft_json='{'"));

  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(answer.ok) << answer.line.substr(0, 300);
  std::vector<std::string> named;
  for (const json::Value& skipped : key(answer, "skipped_records").as_array()) {
    EXPECT_TRUE(skipped.find("version")->is_null()) << skipped.dump();
    named.push_back(skipped.find("list")->as_string() + " " + skipped.find("id")->as_string());
  }
  std::vector<std::string> expected;
  for (const Row& row : rows) expected.push_back(row.list + " " + row.id);
  // Both sides are sorted, so this test says nothing about the order of the records.
  std::ranges::sort(named);
  std::ranges::sort(expected);
  EXPECT_EQ(named, expected);
  for (const Row& row : rows) {
    EXPECT_EQ(key(answer, row.list).dump(), "[]") << row.list;
    // The delete gets nothing but the id, so it has to work without decoding the damaged draft.
    const HarnessAnswer deleted = h.call(row.command, "{\"" + row.argument + "\":\"" + row.id + "\"}");
    EXPECT_TRUE(deleted.ok) << deleted.line;
  }
  const HarnessAnswer after = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
  EXPECT_EQ(key(after, "skipped_records").dump(), "[]");
  EXPECT_EQ(h.finish(), 0);
}

// A stored version that no longer passes the publish rules stays out of the catalogue and is
// named with the rule's message; only a case that uses it is refused, with that message.
TEST_F(PublishingTest, AStoredVersionThatNoLongerBuildsRefusesOnlyWhatUsesIt) {
  IpcHarness h = harness();
  const std::string operation_id = publish_custom_operation(h);
  const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
  auto snapshot = store::list_custom_operations(db)->front().versions.front();
  snapshot.definition.version = 2;
  ASSERT_TRUE(
      h.call("publish_custom_operation", definition_args(snapshot.definition, R"(,"confirmHighRisk":true)")).ok);
  // The newest version comes first, so front() is now version 2. The next line checks this, since
  // the change below must go into that version.
  snapshot = store::list_custom_operations(db)->front().versions.front();
  ASSERT_EQ(snapshot.definition.version, 2u);
  // 5 ms is outside the allowed range of 1 second to 10 minutes. The snapshot is written straight
  // into its row, so it decodes well but no longer meets the rule.
  snapshot.definition.default_timeout_ms = 5;
  auto conn = store::open_store_connection(db);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->execute("UPDATE custom_operation_versions SET snapshot_json=?1 WHERE version=2", json::to_json(snapshot)));
  constexpr std::string_view kReason = "检查能力执行失败：默认超时必须在 1 秒到 10 分钟之间";

  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(answer.ok) << answer.line.substr(0, 300);
  std::vector<std::string> offered;
  for (const json::Value& op : key(answer, "operations").as_array()) {
    if (op.find("id")->as_string() == operation_id) offered.push_back(op.find("version")->dump());
  }
  // The catalogue falls back to version 1, the newest version that still builds, so the operation
  // does not disappear.
  EXPECT_EQ(offered, std::vector<std::string>{"1"});
  ASSERT_EQ(key(answer, "custom_operations").as_array().size(), 1u);
  // The detail is null because nothing failed to decode; the reason alone carries the rule's
  // message. Comparing the whole record also fails on any extra field.
  const json::Value expected = json::Value::Object{{"list", "custom_operations"},
                                                   {"id", snapshot.definition.id.to_string()},
                                                   {"version", "2"},
                                                   {"reason", std::string(kReason)},
                                                   {"detail", json::Value()}};
  EXPECT_EQ(key(answer, "skipped_records").dump(), json::Value(json::Value::Array{expected}).dump());

  model::RuntimeValueRefMap name;
  name.insert_or_assign("name", RuntimeValueRef::Constant{RuntimeValue::string("ro.product.model")});
  const auto preview = [&](const model::CaseDefinition& definition) { return preview_case(h, definition); };
  const HarnessAnswer unrelated = preview(straight_case("读取型号", "system.property.read", name));
  EXPECT_TRUE(unrelated.ok) << unrelated.line;
  const auto user = straight_case("自定义", operation_id);
  auto uses_good = user;
  // The step asks for version 1, which operation_node sets, so a bad newer version does not affect
  // a case tied to the older one.
  EXPECT_TRUE(preview(uses_good).ok);
  auto uses_bad = user;
  std::get<CaseNodeKind::Operation>(uses_bad.graph.nodes[1].kind.value).operation.version = 2;
  expect_command_error(preview(uses_bad), "operation", std::string(kReason), false);
  // The main step is a valid built-in operation and only the cleanup step uses version 2, so
  // cleanup steps must be checked as well.
  auto cleans_with_bad = straight_case("清理", "system.property.read", name);
  cleans_with_bad.cleanup.push_back(
      {"c1", "清理", std::get<CaseNodeKind::Operation>(uses_bad.graph.nodes[1].kind.value).operation});
  expect_command_error(preview(cleans_with_bad), "operation", std::string(kReason), false);

  const HarnessAnswer deleted =
      h.call("delete_custom_operation", "{\"operationId\":\"" + snapshot.definition.id.to_string() + "\"}");
  ASSERT_TRUE(deleted.ok) << deleted.line;
  const HarnessAnswer after = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
  EXPECT_EQ(key(after, "skipped_records").dump(), "[]");
  EXPECT_EQ(h.finish(), 0);
}

// A custom-operation version row that holds another asset's snapshot would put that
// operation in the catalogue twice: it is named as a row that cannot be read, the rest loads
// and previews, and the damaged asset can be deleted.
TEST_F(PublishingTest, AVersionRowHoldingAnotherAssetsSnapshotIsNamedAndTheRestPreviews) {
  IpcHarness h = harness();
  const std::string operation_id = publish_custom_operation(h);
  const HarnessAnswer created = h.call("create_custom_operation", R"({"name":"另一个能力"})");
  ASSERT_TRUE(created.ok) << created.line;
  const std::string other = record_of<model::CustomOperationDefinition>(created).id.to_string();
  const store::WorkspaceStore db = test_support::open_harness_workspace(data_);
  auto conn = store::open_store_connection(db);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->execute("INSERT INTO custom_operation_versions(asset_id,version,snapshot_json,published_at) "
                    "SELECT ?1,version,snapshot_json,published_at FROM custom_operation_versions",
                    other));

  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(answer.ok) << answer.line.substr(0, 300);
  const auto& skipped = key(answer, "skipped_records").as_array();
  ASSERT_EQ(skipped.size(), 1u) << key(answer, "skipped_records").dump();
  EXPECT_EQ(skipped[0].find("list")->as_string(), "custom_operations");
  EXPECT_EQ(skipped[0].find("id")->as_string(), other);
  EXPECT_EQ(skipped[0].find("version")->dump(), "\"1\"");
  // Only a part of the reason is compared, which leaves the rest of the message free to change.
  EXPECT_NE(skipped[0].find("reason")->as_string().find("保存的是"), std::string::npos) << skipped[0].dump();
  // Counts the entries for the operation. It must be exactly one: two would mean that the copied
  // row was offered as well, and none that the good row was lost with it.
  std::size_t offered = 0;
  for (const json::Value& op : key(answer, "operations").as_array())
    offered += op.find("id")->as_string() == operation_id;
  EXPECT_EQ(offered, 1u);

  model::RuntimeValueRefMap command;
  command.insert_or_assign("target", RuntimeValueRef::Constant{RuntimeValue::string("host")});
  command.insert_or_assign("command", RuntimeValueRef::Constant{RuntimeValue::string("true")});
  // Previews a case with a built-in step and one that uses the custom operation itself, since a
  // duplicate in the catalogue could stop either.
  for (const auto& definition :
       {straight_case("命令", "shell.execute", command), straight_case("自定义", operation_id)}) {
    const HarnessAnswer preview = preview_case(h, definition);
    EXPECT_TRUE(preview.ok) << preview.line;
  }
  const HarnessAnswer deleted = h.call("delete_custom_operation", "{\"operationId\":\"" + other + "\"}");
  ASSERT_TRUE(deleted.ok) << deleted.line;
  const HarnessAnswer after = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
  EXPECT_EQ(key(after, "skipped_records").dump(), "[]");
  EXPECT_EQ(h.finish(), 0);
}

// A stored archive root that is not text cannot be read: the workspace loads as before the
// first choice, names the setting, and the root chosen again replaces it.
TEST_F(PublishingTest, AnArchiveRootThatCannotBeReadIsChosenAgain) {
  IpcHarness h = harness();
  const fs::path root = dir_.path() / "archive";
  // The root is set through the command first, so that the settings row exists and the update
  // below has something to change.
  ASSERT_TRUE(h.call("set_archive_root", "{\"rootPath\":" + json::Value(root.string()).dump() + "}").ok);
  {
    auto conn = store::open_store_connection(test_support::open_harness_workspace(data_));
    ASSERT_TRUE(conn);
    // The last byte, ff, cannot occur in UTF-8. The column still holds a value of type text, so
    // the failure comes only when the text is read.
    ASSERT_TRUE(conn->execute("UPDATE archive_settings SET root_path=CAST(x'2f746d702fff' AS TEXT)"));
  }
  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(answer.ok) << answer.line.substr(0, 300);
  EXPECT_EQ(key(answer, "archive_settings").dump(), R"({"configured":false,"root_path":null})");
  // The settings have no id of their own, so the record is named by its column, root_path. The
  // reason is the storage error and there is no decoder detail.
  const json::Value expected =
      json::Value::Object{{"list", "archive_settings"},
                          {"id", "root_path"},
                          {"version", json::Value()},
                          {"reason", "SQLite failed: invalid UTF-8 text at index: 0, name: root_path"},
                          {"detail", json::Value()}};
  EXPECT_EQ(key(answer, "skipped_records").dump(), json::Value(json::Value::Array{expected}).dump());
  // The separate settings command must give the same unconfigured answer, not an error, so that
  // the root can be chosen again.
  EXPECT_EQ(h.call("get_archive_settings", "{}").value.dump(), R"({"configured":false,"root_path":null})");

  const HarnessAnswer chosen = h.call("set_archive_root", "{\"rootPath\":" + json::Value(root.string()).dump() + "}");
  ASSERT_TRUE(chosen.ok) << chosen.line;
  EXPECT_TRUE(chosen.value.find("configured")->as_bool());
  const HarnessAnswer after = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(after.ok) << after.line.substr(0, 300);
  EXPECT_EQ(key(after, "skipped_records").dump(), "[]");
  // The stored root is in canonical form. fs::canonical throws for a path that does not exist, and
  // the test does not create this folder itself, so the command must have made it.
  EXPECT_EQ(key(after, "archive_settings").find("root_path")->as_string(), fs::canonical(root).string());
  EXPECT_EQ(h.finish(), 0);
}

// Two conditions in one start: no adb on the path, and a database left by a schema that cannot be
// used. Neither may stop the bootstrap; it answers with a new workspace and the place of the
// backup.
TEST_F(PublishingTest, BootstrapWithoutAdbAndAfterAnIncompatibleDatabase) {
  fs::create_directories(data_);
  {
    // Creates the database by hand before the harness starts, with just a version table holding 7
    // where the current schema is 18. The block closes the connection before the backend needs to
    // move the file.
    auto conn = store::Connection::open(data_ / store::kDatabaseFileName);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE schema_info (version); INSERT INTO schema_info VALUES (7);"));
  }
  IpcHarness h = harness();
  const HarnessAnswer answer = h.call("bootstrap_workspace", "{}");
  ASSERT_TRUE(answer.ok) << answer.line;
  EXPECT_TRUE(key(answer, "adb").find("selected")->is_null()) << answer.line;
  EXPECT_EQ(key(answer, "adb").find("candidates")->dump(), "[]");
  EXPECT_EQ(key(answer, "devices").dump(), "[]");
  const json::Value& backup = key(answer, "incompatible_backup_path");
  ASSERT_TRUE(backup.is_string()) << answer.line;
  // The path must lead to a directory that exists, so the backup has to be finished by the time
  // the answer arrives.
  EXPECT_TRUE(fs::is_directory(backup.as_string())) << backup.as_string();
  EXPECT_NE(backup.as_string().find(".schema-backup-"), std::string::npos);
  EXPECT_EQ(key(answer, "archive_settings").find("configured")->as_bool(), false);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace vessamond
