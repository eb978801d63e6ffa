/*
 * Exercises the steps that turn a published case into a run about to start. Small builders freeze
 * a case, build_direct_case_scenario wraps it in a scenario, and that snapshot then feeds context
 * narrowing, input checking, plan building and the choice of an archive folder. The fixture-based
 * tests share a workspace database, a preflight cache and a set of in-flight request ids, with a
 * clock that is moved by hand. There the order is preview, cache, take: a plan can be taken only
 * after it was cached, and workspace changes in between make it stale. The last test watches the
 * real file system to see when a round's folder gets its name.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "vessamond/base/unique_fd.hpp"
#include "vessamond/desktop/run/archive_plan.hpp"
#include "vessamond/desktop/run/narrowing.hpp"
#include "vessamond/desktop/run/preview.hpp"
#include "vessamond/desktop/run/runtime_inputs.hpp"
#include "vessamond/desktop/state/preflight_cache.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/test_support/await.hpp"
#include "vessamond/test_support/command_results.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

using model::CaseNode;
using model::CaseNodeKind;
using model::RuntimeValue;
using model::RuntimeValueRef;
using model::SfCheckTarget;

using test_support::failed;
using test_support::ok;

// Every node gets the same title and version 1, so two nodes differ only in id, operation and
// inputs.
CaseNode operation_node(std::string id, std::string operation_id, model::RuntimeValueRefMap inputs = {}) {
  model::OperationSpec spec;
  spec.operation_id = std::move(operation_id);
  spec.version = 1;
  spec.inputs = std::move(inputs);
  return CaseNode{std::move(id), "步骤", CaseNodeKind::Operation{std::move(spec)}};
}

// Puts a start node ahead of the given nodes and adds no edges. The definition id is fresh on each
// call, so two calls with equal arguments still give unequal snapshots; a test that compares
// hashes has to build one scenario and copy it.
model::PublishedCaseSnapshot frozen_case(std::vector<CaseNode> nodes,
                                         std::string published_at = "2026-01-01T00:00:00Z") {
  model::PublishedCaseSnapshot snapshot;
  snapshot.schema_version = model::kCaseSchemaVersion;
  auto& definition = snapshot.case_definition;
  definition.schema_version = model::kCaseSchemaVersion;
  definition.id = Uuid::new_v4();
  definition.name = "登录";
  definition.version = "1.0.0";
  definition.graph.nodes.push_back(CaseNode{"start", "开始", CaseNodeKind::Start{}});
  for (auto& node : nodes) definition.graph.nodes.push_back(std::move(node));
  snapshot.published_at = std::move(published_at);
  return snapshot;
}

// Leaving out default_value means the input has no default at all, which differs from a default
// that holds a null value.
model::ValueSchema schema(model::ValueType type, std::string title, bool required = false,
                          std::optional<RuntimeValue> default_value = std::nullopt) {
  model::ValueSchema s;
  s.value_type = type;
  s.title = std::move(title);
  s.required = required;
  s.default_value = std::move(default_value);
  return s;
}

// Relies on the node order of build_direct_case_scenario, where index 1 is the case call. The
// get_if result is dereferenced unchecked, so use this on such scenarios only. The reference
// points into the snapshot, and writes through it change that snapshot.
model::ScenarioNodeKind::CaseCall& call_of(model::PublishedScenarioSnapshot& snapshot) {
  return *snapshot.scenario.graph.nodes[1].kind.get_if<model::ScenarioNodeKind::CaseCall>();
}

// ---------------------------------------------------------------- narrowing

TEST(RunNarrowing, ReferencesAndNarrowedContexts) {
  // Both operands are project references, so one condition node supplies a feature key and an SF
  // id. This shows that collection looks inside conditions and not only at operation inputs.
  model::RuntimeCondition deep(model::RuntimeCondition::Equals{RuntimeValueRef::ProjectFeature{"deep"},
                                                               RuntimeValueRef::ProjectSfState{"SF-READ"}});
  auto frozen = frozen_case({operation_node("op1", "shell.execute", {{"flag", RuntimeValueRef::ProjectFeature{"top"}}}),
                             CaseNode{"cond", "条件", CaseNodeKind::Condition{deep}}});
  // The scenario is built with false as its last argument, so this coverage is not copied into the
  // call's checks. The id therefore sits in the case alone, and must neither be collected nor
  // survive narrowing.
  frozen.case_definition.sf_coverage = {{"SF-COVERAGE-ONLY", SfCheckTarget::Supported}};
  auto scenario = build_direct_case_scenario(frozen, {}, false);
  call_of(scenario).sf_checks = {{"SF-CHECK", SfCheckTarget::Unsupported},
                                 {"SF-RUNTIME", SfCheckTarget::RuntimeExpected}};

  // SF-CHECK comes from the call's checks and SF-READ from the condition. SF-RUNTIME is left out
  // because its target is RuntimeExpected, although the baseline narrowing below still keeps it.
  const auto refs = collect_scenario_references(scenario);
  EXPECT_EQ(refs.sf_ids, (model::TextSet{"SF-CHECK", "SF-READ"}));
  EXPECT_EQ(refs.feature_keys, (model::TextSet{"deep", "top"}));

  model::ResolvedFeatureContext features;
  features.values = {{"deep", true}, {"other", false}, {"top", false}};
  // The one definition belongs to an unreferenced key, so the narrowed definitions must end up
  // empty while the variant id passes through untouched.
  features.definitions["other"].key = "other";
  features.variant_id = "IN";
  const auto narrowed_features = narrow_feature_context(features, scenario);
  EXPECT_EQ(narrowed_features.values, (model::FeatureValueMap{{"deep", true}, {"top", false}}));
  EXPECT_TRUE(narrowed_features.definitions.empty());
  EXPECT_EQ(narrowed_features.variant_id, "IN");

  model::ResolvedProjectBaselineContext context;
  context.variant_id = "IN";
  auto& baseline = context.snapshot.baseline;
  // Two variants with different feature lists make both filters visible: one by the chosen
  // variant, IN, and one by the keys the scenario refers to.
  baseline.variants = {{"OP", "欧洲", {}}, {"IN", "印度", {}}};
  baseline.features_by_variant = {{"IN", {"deep", "other"}}, {"OP", {"top"}}};
  for (std::string id : {"SF-CHECK", "SF-RUNTIME", "SF-COVERAGE-ONLY"}) {
    baseline.sf_assignments[id] =
        model::ProjectSfAssignment{id, {}, {{"IN", model::SfState::Supported}, {"OP", model::SfState::Unsupported}}};
    context.snapshot.sf_definitions[id].sf_id = id;
    context.effective_sf_states[id] = model::SfState::Supported;
  }
  context.effective_features = {{"deep", true}, {"other", true}, {"top", false}};
  // Starts from a finished review with a reason, so that the checks below can tell a reset from
  // fields that were merely never set.
  context.snapshot.compatibility_review.status = model::CompatibilityEvaluationStatus::Complete;
  context.snapshot.compatibility_review.unevaluated_reason = "x";

  const auto narrowed = narrow_baseline_context(context, scenario);
  ASSERT_EQ(narrowed.snapshot.baseline.variants.size(), 1u);
  EXPECT_EQ(narrowed.snapshot.baseline.variants[0].id, "IN");
  // The OP row goes because IN is the chosen variant, and "other" goes from IN's list because
  // nothing refers to it. {"deep", "other"} becomes {"deep"}.
  EXPECT_EQ(narrowed.snapshot.baseline.features_by_variant,
            (std::map<std::string, model::TextSet, std::less<>>{{"IN", {"deep"}}}));
  // A runtime-expected check keeps its SF; an SF only in the case's own coverage is dropped.
  std::vector<std::string> kept;
  for (const auto& [id, assignment] : narrowed.snapshot.baseline.sf_assignments) {
    kept.push_back(id);
    EXPECT_EQ(assignment.states, (model::SfStateMap{{"IN", model::SfState::Supported}}));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"SF-CHECK", "SF-RUNTIME"}));
  EXPECT_EQ(narrowed.snapshot.sf_definitions.size(), 2u);
  EXPECT_EQ(narrowed.effective_sf_states.size(), 2u);
  // Here the filter is the reference alone: "top" stays with its value false, although it is
  // absent from IN's own feature list.
  EXPECT_EQ(narrowed.effective_features, (model::FeatureValueMap{{"deep", true}, {"top", false}}));
  EXPECT_EQ(narrowed.snapshot.compatibility_review.status, model::CompatibilityEvaluationStatus::NotApplicable);
  EXPECT_FALSE(narrowed.snapshot.compatibility_review.unevaluated_reason);

  // An unknown variant leaves empty lists, no error.
  context.variant_id = "XX";
  // Assignments may remain for the referenced SFs, but with no matching variant each one that does
  // has an empty state map.
  const auto none = narrow_baseline_context(context, scenario);
  EXPECT_TRUE(none.snapshot.baseline.variants.empty());
  EXPECT_TRUE(none.snapshot.baseline.features_by_variant.empty());
  for (const auto& [id, assignment] : none.snapshot.baseline.sf_assignments) EXPECT_TRUE(assignment.states.empty());
}

// Counting goes through the cases stored in the snapshot, not through the graph: "second" is added
// without a call node and still counts, giving 3 + 1 = 4. Ids must match in full, so the shortened
// "system.property.rea" gives 0. Cleanup operations are left out, which is why shell.execute also
// gives 0.
TEST(RunNarrowing, OperationCounts) {
  auto scenario = build_direct_case_scenario(
      frozen_case({operation_node("a", "system.property.read"), operation_node("b", "system.property.read"),
                   operation_node("c", "system.property.read"), operation_node("m", "manual.task")}),
      {}, false);
  auto other = frozen_case({operation_node("d", "system.property.read")});
  model::CleanupStep cleanup;
  cleanup.operation.operation_id = "shell.execute";
  other.case_definition.cleanup.push_back(cleanup);
  scenario.cases.emplace("second", other);
  EXPECT_EQ(count_operation_uses(scenario, "system.property.read"), 4u);
  EXPECT_EQ(count_operation_uses(scenario, "system.property.rea"), 0u);
  EXPECT_EQ(count_operation_uses(scenario, "shell.execute"), 0u);
  EXPECT_TRUE(has_automatic_operation_steps(scenario));

  // A manual task is not an automatic step, and a cleanup that runs shell.execute does not turn
  // the case into one that has such steps. With no cases left, both functions give the plain
  // negative answer.
  auto manual_only = build_direct_case_scenario(frozen_case({operation_node("m", "manual.task")}), {}, false);
  model::CleanupStep device_cleanup;
  device_cleanup.operation.operation_id = "shell.execute";
  manual_only.cases.begin()->second.case_definition.cleanup.push_back(device_cleanup);
  EXPECT_FALSE(has_automatic_operation_steps(manual_only));
  manual_only.cases.clear();
  EXPECT_FALSE(has_automatic_operation_steps(manual_only));
  EXPECT_EQ(count_operation_uses(manual_only, "manual.task"), 0u);
}

// ---------------------------------------------------------------- runtime inputs

TEST(RunRuntimeInputs, TableOfCases) {
  using VT = model::ValueType;
  const auto number = [](double d) { return *RuntimeValue::number(d); };
  // An empty error means that the check must succeed; otherwise the whole CommandError is
  // compared, message and flag included.
  struct Row {
    const char* name;
    model::ValueSchemaMap declarations;
    model::RuntimeValueMap values;
    std::optional<CommandError> error;
  };
  // The rows also fix which error wins. Undeclared names are reported before bad values, so "zzz"
  // is named even though "req" is missing, and of two undeclared names the smaller key is
  // reported. Null passes for an optional input but fails for a required one, even of type Any.
  // Defaults are checked against the declared type as well, so the string "yes" is refused for a
  // boolean.
  const std::vector<Row> rows = {
      {"nothing", {}, {}, std::nullopt},
      {"undeclared smallest first",
       {},
       {{"b", number(1)}, {"a", number(1)}},
       CommandError{"runtime_input_unknown", "未定义的运行参数：a", false}},
      {"null keeps", {{"retries", schema(VT::Number, "重试")}}, {{"retries", RuntimeValue::null()}}, std::nullopt},
      {"required missing",
       {{"name", schema(VT::String, "名称", true)}},
       {},
       CommandError{"runtime_input_invalid", "运行参数“名称”的值无效", false}},
      {"empty title",
       {{"name", schema(VT::String, "", true)}},
       {},
       CommandError{"runtime_input_invalid", "运行参数“”的值无效", false}},
      {"wrong kind",
       {{"name", schema(VT::String, "名称")}},
       {{"name", number(3)}},
       CommandError{"runtime_input_invalid", "运行参数“名称”的值无效", false}},
      {"any list", {{"x", schema(VT::Any, "X")}}, {{"x", RuntimeValue::list({})}}, std::nullopt},
      {"any null required",
       {{"x", schema(VT::Any, "X", true)}},
       {{"x", RuntimeValue::null()}},
       CommandError{"runtime_input_invalid", "运行参数“X”的值无效", false}},
      {"null type null", {{"x", schema(VT::Null, "X")}}, {{"x", RuntimeValue::null()}}, std::nullopt},
      {"null type bool",
       {{"x", schema(VT::Null, "X")}},
       {{"x", RuntimeValue::boolean(true)}},
       CommandError{"runtime_input_invalid", "运行参数“X”的值无效", false}},
      {"default of wrong kind",
       {{"x", schema(VT::Boolean, "X", false, RuntimeValue::string("yes"))}},
       {},
       CommandError{"runtime_input_invalid", "运行参数“X”的值无效", false}},
      {"unknown before invalid",
       {{"req", schema(VT::String, "R", true)}},
       {{"zzz", number(1)}},
       CommandError{"runtime_input_unknown", "未定义的运行参数：zzz", false}},
  };
  // Each row is copied because check_runtime_inputs can write defaults into the values it is
  // given, and the table is const.
  for (auto row : rows) {
    const auto result = check_runtime_inputs(row.declarations, row.values);
    if (row.error) {
      EXPECT_EQ(failed(result), *row.error) << row.name;
    } else {
      EXPECT_TRUE(result) << row.name;
    }
  }

  // A default is filled in only when the key is absent: an empty map comes back with retries = 3.
  // An explicit null counts as an answer and stays null.
  model::ValueSchemaMap declarations = {{"retries", schema(VT::Number, "重试", false, number(3))}};
  model::RuntimeValueMap values;
  ok(check_runtime_inputs(declarations, values));
  EXPECT_EQ(values, (model::RuntimeValueMap{{"retries", number(3)}}));
  values = {{"retries", RuntimeValue::null()}};
  ok(check_runtime_inputs(declarations, values));
  EXPECT_TRUE(values.at("retries").is_null());
}

// ---------------------------------------------------------------- direct case scenario

TEST(RunDirectCase, InputsBindingsAndSfChecks) {
  auto frozen = frozen_case({operation_node("op", "shell.execute")});
  // One input is bound by the caller and one is not. The bound one keeps its constant in the call
  // and is hidden from the scenario; the free one becomes a scenario input of the same name, and
  // the call refers to it. "stray" matches no declared input and is dropped, so the call ends up
  // with two inputs.
  frozen.case_definition.inputs = {{"bound", schema(model::ValueType::String, "B")},
                                   {"free", schema(model::ValueType::Number, "F")}};
  frozen.case_definition.sf_coverage = {{"SF-1", SfCheckTarget::Supported}};
  const model::RuntimeValueRefMap bindings = {{"bound", RuntimeValueRef::Constant{RuntimeValue::string("v")}},
                                              {"stray", RuntimeValueRef::Constant{RuntimeValue::string("ignored")}}};

  auto scenario = build_direct_case_scenario(frozen, bindings, false);
  // The scenario takes over the case's id and publication time, so a direct run can be traced back
  // to the case it came from.
  EXPECT_EQ(scenario.scenario.id, frozen.case_definition.id);
  EXPECT_EQ(scenario.scenario.name, "登录 · 单 Case 验证");
  EXPECT_EQ(scenario.scenario.tags, (std::vector<std::string>{"direct_case_validation"}));
  EXPECT_EQ(scenario.published_at, frozen.published_at);
  ASSERT_EQ(scenario.scenario.inputs.size(), 1u);
  EXPECT_TRUE(scenario.scenario.inputs.contains("free"));
  const auto& call = call_of(scenario);
  EXPECT_EQ(call.inputs.size(), 2u);
  EXPECT_EQ(call.inputs.at("bound"), bindings.at("bound"));
  EXPECT_EQ(call.inputs.at("free"), RuntimeValueRef(RuntimeValueRef::ScenarioInput{"free"}));
  // The coverage set above reaches the call only when the last argument is true, as the second
  // build at the end shows.
  EXPECT_TRUE(call.sf_checks.empty());
  EXPECT_EQ(scenario.cases.at("direct_case"), frozen);
  // The two edges lead from the start through the case call to "complete".
  ASSERT_EQ(scenario.scenario.graph.edges.size(), 2u);
  EXPECT_EQ(scenario.scenario.graph.edges[1].to, "complete");

  auto with_checks = build_direct_case_scenario(frozen, bindings, true);
  EXPECT_EQ(call_of(with_checks).sf_checks, frozen.case_definition.sf_coverage);
}

// ---------------------------------------------------------------- plan, hash, cache

class RunPlanTest : public ::testing::Test {
 protected:
  // stores_ is filled last, once store_ holds the opened database. Its clock reads now_ through
  // this, so a change to now_ takes effect on the next cache operation. A failed open is fatal
  // here, and the test body is then not run.
  void SetUp() override {
    auto opened = store::open_workspace_database(dir_.path() / "vessamond.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    stores_.emplace(PreflightStores{store_, cache_, in_flight_, [this] { return now_; }});
  }

  // Besides adding the feature, this changes the workspace facts revision, and with it later plan
  // hashes and whether a cached plan can still be taken. Tests use it for either effect.
  void add_feature(std::string key) {
    model::ProjectFeatureSpec feature{key, key, "", "t0", "t0"};
    ASSERT_TRUE(store::upsert_project_feature(store_, feature));
  }

  // Waits for the asynchronous preview to finish and returns its result, errors included, so each
  // test decides whether to unwrap it with ok or failed. The scenario is passed by const reference
  // and can be previewed repeatedly.
  CommandResult<RunPlan> preview(const model::PublishedScenarioSnapshot& scenario,
                                 std::optional<model::PublishedProjectBaselineSnapshot> baseline = std::nullopt,
                                 const model::FeatureValueMap& manual = {},
                                 std::optional<std::string> market_override = std::nullopt) {
    RunPreviewInputs inputs{
        std::move(baseline),           scenario, manual, store_, std::nullopt, std::move(market_override),
        boost::asio::system_executor()};
    return test_support::await(build_run_preview(std::move(inputs)));
  }

  std::string revision() { return *store::get_workspace_facts_revision(store_); }

  // Reads the revision at the moment of caching, so it fits a plan with no workspace change since
  // its preview. The test of a change during a preview calls cache_run_preflight itself, with an
  // older revision.
  RunContextPreview cache(const model::PublishedScenarioSnapshot& scenario, RunPlan plan) {
    return ok(cache_run_preflight(*stores_, scenario, std::move(plan), std::nullopt, revision()));
  }

  // Members are destroyed in reverse order, so the directory outlives the database opened inside
  // it, and stores_ goes before the objects it was built from.
  test_support::TempDir dir_;
  store::WorkspaceStore store_;
  RunPreflightCache cache_;
  InFlightRunRequests in_flight_;
  // Starts at the clock's epoch and moves only when a test adds to it, so expiry can be tested to
  // the second without waiting.
  std::chrono::steady_clock::time_point now_{};
  std::optional<PreflightStores> stores_;
};

// One scenario is previewed twice. The hashes agree while the request ids differ, so the id cannot
// be part of the hash.
TEST_F(RunPlanTest, HashIsFixedByTheInputsAndRequestIdsDiffer) {
  add_feature("wifi");
  auto scenario = build_direct_case_scenario(
      frozen_case({operation_node("op", "shell.execute", {{"flag", RuntimeValueRef::ProjectFeature{"wifi"}}})}), {},
      false);
  const auto first = ok(preview(scenario));
  const auto second = ok(preview(scenario));
  EXPECT_EQ(first.plan_hash.size(), 64u);
  EXPECT_EQ(first.plan_hash, second.plan_hash);
  EXPECT_NE(first.request_id, second.request_id);
  // The feature exists in the workspace but has no answer yet. That is not a refusal: the plan is
  // built, lists the key as missing, leaves confirmed_at empty and marks the audit Partial.
  EXPECT_EQ(first.required_feature_keys, (std::vector<std::string>{"wifi"}));
  EXPECT_EQ(first.missing_feature_keys, (std::vector<std::string>{"wifi"}));
  ASSERT_TRUE(first.feature_context);
  EXPECT_EQ(first.feature_context->source, model::FeatureContextSource::ManualConfirmation);
  EXPECT_FALSE(first.feature_context->confirmed_at);
  EXPECT_EQ(first.compatibility_audit.status, model::CompatibilityEvaluationStatus::Partial);
  EXPECT_EQ(first.compatibility_audit.unevaluated_reason, "请先确认本次运行引用的全部项目特性");

  // Publication times are not hashed; an unreferenced manual answer is ignored.
  auto republished = scenario;
  // Both times are changed, the scenario's and that of the case inside it, because either one
  // could leak into the hash.
  republished.published_at = "2030-01-01T00:00:00Z";
  republished.cases.begin()->second.published_at = "2030-01-01T00:00:00Z";
  EXPECT_EQ(ok(preview(republished, std::nullopt, {{"unrelated", true}})).plan_hash, first.plan_hash);

  const auto answered = ok(preview(scenario, std::nullopt, {{"wifi", true}}));
  EXPECT_NE(answered.plan_hash, first.plan_hash);
  EXPECT_TRUE(answered.missing_feature_keys.empty());
  EXPECT_TRUE(answered.feature_context->confirmed_at);

  // Any workspace fact changes the hash, referenced or not.
  add_feature("unrelated");
  EXPECT_NE(ok(preview(scenario)).plan_hash, first.plan_hash);

  // The comparable form follows the same rule as the hash for publication times, but a changed
  // node title still makes two scenarios differ.
  auto renamed = scenario;
  renamed.scenario.graph.nodes[0].title = "起点";
  EXPECT_NE(comparable_scenario_snapshot(renamed), comparable_scenario_snapshot(scenario));
  EXPECT_EQ(comparable_scenario_snapshot(republished), comparable_scenario_snapshot(scenario));
}

TEST_F(RunPlanTest, PlanRefusals) {
  // Neither feature exists in the workspace, which does refuse the plan. The inputs name "b"
  // first, yet the error names "a", so the report follows key order and not input order.
  auto missing_features = build_direct_case_scenario(
      frozen_case(
          {operation_node("op", "shell.execute",
                          {{"x", RuntimeValueRef::ProjectFeature{"b"}}, {"y", RuntimeValueRef::ProjectFeature{"a"}}})}),
      {}, false);
  EXPECT_EQ(failed(preview(missing_features)), (CommandError{"feature_missing", "核例引用的项目特性不存在：a", false}));

  auto frozen = frozen_case({operation_node("op", "shell.execute")});
  frozen.case_definition.sf_coverage = {{"SF-1", SfCheckTarget::Supported}};
  // Passing true copies the coverage into the call's checks, which makes the scenario depend on SF
  // states and therefore on a baseline.
  const auto with_sf = build_direct_case_scenario(frozen, {}, true);
  EXPECT_EQ(failed(preview(with_sf)).code, "baseline_required");

  model::PublishedProjectBaselineSnapshot baseline;
  baseline.baseline.id = Uuid::new_v4();
  baseline.baseline.version = "1.0.0";
  baseline.baseline.market_property = "ro.market";
  baseline.baseline.variants = {{"OP", "欧洲", {"eu"}}};
  baseline.baseline.sf_assignments["SF-1"] = {"SF-1", {}, {{"OP", model::SfState::Supported}}};
  // An override matches a variant id without regard to case, so "op" selects "OP", and the plan
  // stores the baseline's own spelling. Spaces are not trimmed: " OP" is refused, and the message
  // repeats it as given, hence the double space.
  const auto chosen = ok(preview(with_sf, baseline, {}, "op"));
  ASSERT_TRUE(chosen.project_baseline);
  EXPECT_EQ(chosen.project_baseline->variant_id, "OP");
  EXPECT_EQ(chosen.project_baseline->selection_source, model::VariantSelectionSource::ManualOverride);
  EXPECT_EQ(failed(preview(with_sf, baseline, {}, " OP")),
            (CommandError{"market_override", "项目基线不存在市场  OP", false}));
  // Without an override the market has to be read through the baseline's market_property. No value
  // can be read here, so the user is asked to choose.
  EXPECT_EQ(failed(preview(with_sf, baseline)),
            (CommandError{"market_detection", "无法读取 ro.market，请选择市场后重试", false}));
  // Without SF references a market failure is dropped.
  const auto plain = build_direct_case_scenario(frozen, {}, false);
  EXPECT_FALSE(ok(preview(plain, baseline)).project_baseline);

  // The market is valid now, so the failure comes from the later check that each needed SF has a
  // state in that market.
  baseline.baseline.sf_assignments.clear();
  EXPECT_EQ(failed(preview(with_sf, baseline, {}, "OP")),
            (CommandError{"baseline_missing_sf", "所选项目缺少 SF，或当前市场尚未配置 SF 状态：SF-1", false}));
}

TEST_F(RunPlanTest, CacheExpiresAfterSixHundredSeconds) {
  const auto scenario = build_direct_case_scenario(frozen_case({operation_node("op", "shell.execute")}), {}, false);
  const auto plan = ok(preview(scenario));
  const auto answer = cache(scenario, plan);
  EXPECT_EQ(answer.request_id, plan.request_id);
  EXPECT_EQ(answer.plan_hash, plan.plan_hash);

  // Two previews with equal inputs are two entries.
  const auto again = cache(scenario, ok(preview(scenario)));
  // Entries are told apart by request id and not by plan hash, so equal plans do not replace each
  // other.
  EXPECT_NE(again.request_id, answer.request_id);
  EXPECT_EQ((*cache_.lock())->size(), 2u);

  now_ += std::chrono::seconds(599);
  {
    // The inner scope matters: taken holds the in-flight mark, and if it lived on, the next take
    // would fail as already in progress instead of as expired.
    auto taken = ok(take_preflight_entry(*stores_, answer.request_id, plan.plan_hash, std::nullopt));
    EXPECT_EQ(taken.entry->plan.plan_hash, plan.plan_hash);
  }
  now_ += std::chrono::seconds(1);  // exactly 600 s: expired
  EXPECT_EQ(failed(take_preflight_entry(*stores_, answer.request_id, plan.plan_hash, std::nullopt)),
            (CommandError{"preflight_stale", "运行预检已失效，请重新预检", false}));
  // Both entries were cached at the same moment, and taking one of them cleared both, so a take
  // drops expired entries beyond the one it asked for.
  EXPECT_TRUE((*cache_.lock())->empty());
}

TEST_F(RunPlanTest, StartChecksAndInFlightMark) {
  const auto scenario = build_direct_case_scenario(frozen_case({operation_node("op", "shell.execute")}), {}, false);
  const auto plan = ok(preview(scenario));
  const auto answer = cache(scenario, plan);
  const CommandError changed{"preflight_stale", "项目、市场、检查资产或公共兼容性规则已变化，请重新预检", false};
  // A missing hash and a different device serial give the same answer as changed data. These
  // failures neither remove the entry nor leave a mark, or the take that follows could not
  // succeed.
  EXPECT_EQ(failed(take_preflight_entry(*stores_, answer.request_id, std::nullopt, std::nullopt)), changed);
  EXPECT_EQ(failed(take_preflight_entry(*stores_, answer.request_id, plan.plan_hash, "serial-1")), changed);
  {
    auto first = ok(take_preflight_entry(*stores_, answer.request_id, plan.plan_hash, std::nullopt));
    EXPECT_EQ(failed(take_preflight_entry(*stores_, answer.request_id, plan.plan_hash, std::nullopt)),
              (CommandError{"preflight_in_progress", "该运行预检正在执行，请勿重复提交", false}));
    // Moving the result hands the mark over without releasing it. It is released when the scope
    // ends, and as the entry was not consumed, the same request can be taken again below.
    auto moved = std::move(first);
    EXPECT_TRUE((*in_flight_.lock())->contains(answer.request_id));
  }
  EXPECT_TRUE((*in_flight_.lock())->empty());
  {
    auto taken = ok(take_preflight_entry(*stores_, answer.request_id, plan.plan_hash, std::nullopt));
    // Consuming removes the cached entry, so a started run cannot be started again from the same
    // preview; the next take finds nothing and reports it as expired.
    taken.guard.consume_preflight_entry();
  }
  EXPECT_EQ(failed(take_preflight_entry(*stores_, answer.request_id, plan.plan_hash, std::nullopt)).message,
            "运行预检已失效，请重新预检");

  // A workspace change between preview and start.
  const auto other = cache(scenario, ok(preview(scenario)));
  add_feature("new");
  EXPECT_EQ(failed(take_preflight_entry(*stores_, other.request_id, other.plan_hash, std::nullopt)), changed);
  // And during a preview: nothing is cached.
  const auto stale_revision = revision();
  add_feature("newer");
  EXPECT_EQ(failed(cache_run_preflight(*stores_, scenario, ok(preview(scenario)), std::nullopt, stale_revision)),
            (CommandError{"preflight_stale", "预检期间工作区事实发生变化，请重新预检", false}));
  // The remaining entry is the one from "other": a take refused because of a workspace change
  // leaves it in the cache.
  EXPECT_EQ((*cache_.lock())->size(), 1u);
}

// ---------------------------------------------------------------- archive folder

TEST(RunArchiveNaming, FolderNames) {
  // Covers replaced characters, reserved names, trimming and length. Windows device names get a
  // leading underscore, in any case and with an extension, but COM0 and "console" are not among
  // them. A name with nothing left after trimming becomes 未命名. The limit is 80 characters, not
  // bytes: 79 letters and 测 fit, at 82 bytes in UTF-8. Trimming also follows the cut: 78 x's and "
  // .yy" are cut to end in " .", which leaves 78.
  const std::string hundred(100, 'a');
  const struct {
    std::string run_name;
    std::string folder;
  } rows[] = {
      {"登录: a/b?c", "登录_ a_b_c"},
      {"con.scenario", "_con.scenario"},
      {"Com7", "_Com7"},
      {"COM0", "COM0"},
      {"console", "console"},
      {". . ..", "未命名"},
      {"", "未命名"},
      {"tab\there\x7f", "tab_here_"},
      {std::string(78, 'x') + " .yy", std::string(78, 'x')},
      {hundred, std::string(80, 'a')},
      {std::string(79, 'a') + "测试", std::string(79, 'a') + "测"},
  };
  for (const auto& row : rows) EXPECT_EQ(archive_folder_name(row.run_name), row.folder) << row.run_name;
}

TEST_F(RunPlanTest, ExecutionArchiveLocation) {
  auto frozen = frozen_case({operation_node("op", "shell.execute")});
  frozen.case_definition.name = "读取: 型号";
  const auto scenario = build_direct_case_scenario(frozen, {}, false);
  // A scenario tagged as a direct case run is filed under the case's own name. With the tag
  // removed, the scenario's name is used, suffix included.
  EXPECT_EQ(archive_run_name(scenario), "读取: 型号");
  auto named = scenario;
  named.scenario.tags.clear();
  EXPECT_EQ(archive_run_name(named), "读取: 型号 · 单 Case 验证");

  const Uuid id = *parse_uuid("0123abcd-1111-4111-8111-111111111111");
  EXPECT_EQ(failed(plan_execution_archive(store_, id, scenario, "2026-03-04T05:06:07+00:00")),
            (CommandError{"archive_settings_required", "请先选择证据目录，再开始运行", false}));
  const auto root = dir_.path() / "archive";
  // The root can be saved before the directory exists; its presence is checked when an archive is
  // planned, since a disk may be disconnected later.
  ASSERT_TRUE(store::save_archive_root(store_, root, "2026-01-01T00:00:00+00:00"));
  EXPECT_EQ(failed(plan_execution_archive(store_, id, scenario, "2026-03-04T05:06:07+00:00")),
            (CommandError{"archive_root_unavailable", "证据目录不可用：" + root.string() + "。请连接磁盘或重新选择目录",
                          true}));
  std::filesystem::create_directories(root);

  ::setenv("TZ", "CST-8", 1);  // POSIX form: no zone database needed
  ::tzset();
  // In POSIX notation CST-8 lies eight hours ahead of UTC, so 23:06:07.5 on 4 March becomes
  // 07:06:07 on 5 March and the stamp reads 20260305-070607. The fraction is dropped, and the
  // first eight characters of the id follow. created_at keeps the text it was given.
  const auto location = ok(plan_execution_archive(store_, id, scenario, "2026-03-04T23:06:07.5+00:00"));
  ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(location.execution_id, id);
  EXPECT_EQ(location.root_path, root);
  EXPECT_EQ(location.relative_path, std::filesystem::path("读取_ 型号") / "20260305-070607_0123abcd");
  EXPECT_EQ(location.created_at, "2026-03-04T23:06:07.5+00:00");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 0);  // nothing left behind
  // Text that cannot be parsed still yields a stamp of the usual shape: 8 date digits, a dash and
  // 6 time digits make 15 characters.
  EXPECT_EQ(archive_time_stamp("not a time").size(), 15u);
}

// The names created in, or renamed into, the watched folder since the last look.
std::vector<std::string> names_arrived(int watch) {
  // Reads until the queue is empty, so each call reports only what came after the previous one.
  // The descriptor must be non-blocking: read then returns -1 once nothing is left, which ends the
  // loop, where a blocking one would hang.
  std::vector<std::string> names;
  // Events are read in place through a cast pointer, so the buffer needs the alignment of
  // inotify_event.
  alignas(inotify_event) char buffer[4096];
  while (true) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) return names;
    for (ssize_t at = 0; at < n;) {
      // Records vary in length: a fixed header, then len bytes of name padded with null bytes. The
      // step must add both parts to land on the next header, and len is 0 when an event carries no
      // name.
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// A kill at any moment of a round's start must leave no folder under the round's own name that
// no row names: the name appears only when the rows are stored, or never when the start is refused.
TEST(RunArchiveFolder, ARoundsFolderTakesItsNameOnlyOnceItsRowsAreStored) {
  test_support::TempDir dir("vessamond-starting");
  const auto root = dir.path() / "archive";
  // The parent folder has to exist before a watch can be placed on it.
  std::filesystem::create_directories(root / "case");
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored" : "refused");
    // A new id in each pass gives the two rounds different folder names, although the time part is
    // the same.
    const Uuid id = Uuid::new_v4();
    const std::string own = "20260305-070607_" + id.to_string().substr(0, 8);
    const store::ExecutionArchiveLocation location{id, root, std::filesystem::path("case") / own, "2026-03-05"};
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    // Both kinds of event are needed: a folder made directly under its name shows up as a create,
    // one renamed into place as a move.
    ASSERT_GE(::inotify_add_watch(watch.get(), (root / "case").c_str(), IN_CREATE | IN_MOVED_TO), 0);

    auto folder = ok(StartingFolder::make(location, id));
    // A temporary name is allowed at this point. The call also empties the queue, so the checks
    // below see only what stored() or refused() causes.
    for (const std::string& name : names_arrived(watch.get())) EXPECT_NE(name, own) << "made under its own name";
    if (stored) {
      ASSERT_TRUE(folder.stored());
      // Exactly one event is expected, and the evidence folder is already inside, so the round's
      // name never stands for a half-built folder.
      EXPECT_EQ(names_arrived(watch.get()), std::vector<std::string>{own});
      EXPECT_TRUE(std::filesystem::is_directory(root / "case" / own / "evidence"));
    } else {
      folder.refused();
      EXPECT_TRUE(names_arrived(watch.get()).empty());
      EXPECT_FALSE(std::filesystem::exists(root / "case" / own));
    }
  }
  // Nothing but the stored round's folder is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "case"), {}), 1);
}

}  // namespace
}  // namespace vessamond::desktop
