// Every baselines command through the headless harness, on a real data folder.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "vessamond/base/sha256.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::desktop {
namespace {

using test_support::HarnessAnswer;
using test_support::IpcHarness;
using Object = json::Value::Object;
using Array = json::Value::Array;

// A small attribute sheet that starts with a UTF-8 byte order mark. OP and IN are its market
// columns. The first row has JSON in its last cell, with quotes doubled as CSV requires; the
// second leaves that cell empty. The generation test relies on this difference: the first becomes
// automated, the second manual.
const std::string kAttributeSheet =
    "\xEF\xBB\xBF特性编码,一级特性,OP,IN,配置属性名\r\n"
    "SF-000001-000001,相机,支持,不支持,\"{\"\"attrCode\"\":\"\"ro.cam\"\",\"\"supportAttrValue\"\":\"\"1\"\","
    "\"\"notSupportAttrValue\"\":\"\"0\"\"}\"\r\n"
    "SF-000001-000002,NFC,不适用,,\r\n";

// Each test gets a fresh folder and harness, so nothing stored by one is seen by another; within a
// test all commands share the same data.
class BaselinesCommandsTest : public ::testing::Test {
 protected:
  HarnessAnswer call(std::string_view cmd, Object args) {
    return harness_.call(std::string(cmd), json::Value(std::move(args)).dump());
  }

  // For calls that must succeed. A failure is recorded with the full answer but does not stop the
  // test, since ASSERT cannot be used in a function with a result; the error value is then
  // returned like any other.
  json::Value ok(std::string_view cmd, Object args) {
    HarnessAnswer answer = call(cmd, std::move(args));
    EXPECT_TRUE(answer.ok) << cmd << ": " << answer.line;
    return answer.value;
  }

  // Code and message are compared in full, so any rewording of a user message has to be repeated
  // in these tests.
  void expect_error(std::string_view cmd, Object args, std::string_view code, std::string_view message) {
    HarnessAnswer answer = call(cmd, std::move(args));
    EXPECT_FALSE(answer.ok) << cmd;
    EXPECT_EQ(answer.error_code(), code) << answer.line;
    EXPECT_EQ(answer.error_text(), message) << answer.line;
  }

  // Returns a reference into `value`, and the key must hold a string. When called on the temporary
  // result of ok(), the text has to be copied or compared within the same statement, as is done
  // below.
  static const std::string& text(const json::Value& value, std::string_view key) {
    return value.find(key)->as_string();
  }

  // Declared ahead of the harness, which is given this path when it is constructed and is
  // destroyed before the folder.
  test_support::TempDir dir_{"vessamond-baselines-ipc"};
  IpcHarness harness_{{.data_dir = dir_.path()}};
};

TEST_F(BaselinesCommandsTest, BaselineLifecycleWithSpdImportAndPublication) {
  // The blanks around the name are removed when the baseline is created.
  const json::Value created = ok("create_project_baseline", {{"name", " 项目 "}, {"description", ""}});
  const std::string id = text(created, "id");
  EXPECT_EQ(text(created, "name"), "项目");
  expect_error("get_project_baseline", {{"baselineId", "00000000-0000-4000-8000-000000000001"}}, "not_found",
               "项目基线不存在");

  // An empty list of market columns leaves the choice to the import, which finds OP and IN in the
  // header.
  const json::Value preview =
      ok("preview_spd_import",
         {{"baselineId", id}, {"content", kAttributeSheet}, {"marketColumns", Array{}}, {"replace", false}});
  // The hash covers the content exactly as sent, byte order mark included. Confirming must send it
  // back, which ties the confirmation to the sheet that was previewed.
  EXPECT_EQ(text(preview, "sha256"), sha256_hex(kAttributeSheet));
  EXPECT_EQ(preview.find("added")->dump(), "2");
  EXPECT_EQ(preview.find("market_columns")->dump(), R"(["OP","IN"])");

  // Starts out with one line break more than the previewed content, which is enough to change the
  // hash and get the import refused. "note" is no known field and must be ignored.
  Object request = {{"baseline_id", id},
                    {"file_name", "spd.csv"},
                    {"content", kAttributeSheet + "\r\n"},
                    {"market_columns", Array{}},
                    {"replace", false},
                    {"skip_invalid", false},
                    {"expected_sha256", text(preview, "sha256")},
                    {"sf_conflict_resolutions", Object{}},
                    {"note", "ignored"}};
  expect_error("confirm_spd_import", {{"request", request}}, "spd_csv", "CSV 内容在预检后发生变化");
  request["content"] = kAttributeSheet;
  const json::Value saved = ok("confirm_spd_import", {{"request", request}});
  EXPECT_EQ(saved.find("import_history")->as_array().size(), 1u);
  // The hash is required: leaving it out fails on the arguments and does not skip the comparison.
  request.erase("expected_sha256");
  const HarnessAnswer missing = call("confirm_spd_import", {{"request", request}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error_text().find("missing field `expected_sha256`"), std::string::npos) << missing.line;

  const json::Value asset = ok("get_project_baseline", {{"baselineId", id}});
  EXPECT_EQ(text(asset, "status"), "draft");

  // A copy of the stored draft, sent back unchanged below; saving must return an equal value.
  json::Value draft = *asset.find("draft");
  EXPECT_EQ(ok("save_project_baseline", {{"definition", draft}}), draft);
  EXPECT_EQ(ok("preview_project_compatibility", {{"definition", draft}}).dump(), "[]");

  // The compatibility preview was empty, so there is nothing to acknowledge: publishing works with
  // the flag off and the time of acknowledgement stays null.
  const json::Value snapshot =
      ok("publish_project_baseline", {{"definition", draft}, {"acknowledgeCompatibility", false}});
  EXPECT_EQ(snapshot.find("sf_definitions")->as_object().size(), 2u);
  EXPECT_TRUE(snapshot.find("compatibility_review")->find("acknowledged_at")->is_null());
  // The same draft still carries version 0.1.0, which now exists. A published version cannot be
  // overwritten, and trying again would not help, hence not retryable.
  const HarnessAnswer again =
      call("publish_project_baseline", {{"definition", draft}, {"acknowledgeCompatibility", false}});
  EXPECT_EQ(again.error_code(), "storage");
  EXPECT_EQ(again.error_text(), "published version " + id + "@0.1.0 is immutable");
  EXPECT_EQ(again.value.find("retryable")->dump(), "false");

  // Being immutable does not protect a baseline from deletion: it can be removed after publication
  // and is then not found.
  ok("delete_project_baseline", {{"baselineId", id}});
  expect_error("get_project_baseline", {{"baselineId", id}}, "not_found", "项目基线不存在");
}

// A delete of what another window removed answers null and changes nothing; a rule id is a
// UUID in any letter case, and text that is none is refused before the body runs.
TEST_F(BaselinesCommandsTest, DeletesOfLibraryEntries) {
  // Starts from two SFs, one feature and one rule. The hash is computed here directly, so
  // confirming does not depend on a preview call beforehand.
  ok("confirm_sf_catalog_spd_import", {{"request", Object{{"content", kAttributeSheet},
                                                          {"skip_invalid", false},
                                                          {"expected_sha256", sha256_hex(kAttributeSheet)},
                                                          {"sf_conflict_resolutions", Object{}}}}});
  const std::string key = text(ok("create_project_feature", {{"name", "双卡"}}), "key");
  // The rule joins the two SFs and leaves the feature free. An SF cannot be deleted while a rule
  // refers to it, so the rule has to go before the SF in the cases below.
  const Object relation = {{"type", "sf_sf"}, {"left_sf_id", "SF-000001-000001"}, {"right_sf_id", "SF-000001-000002"}};
  const std::string rule_id = text(ok("create_compatibility_rule", {{"relation", relation}, {"reason", "互斥"}}), "id");
  // The same id in capitals, to show that it is compared as a UUID and not as text.
  std::string upper = rule_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // One delete and the state after it: command, argument name and value, then the number of
  // entries left in each library.
  struct Case {
    std::string cmd, key, id;
    std::string refused;  // empty: answers null
    std::size_t sfs, features, rules;
  };
  // The cases share one workspace, so their order matters and the counts build up. The first four
  // remove nothing and stay at 2, 1, 1. The id in capitals removes the rule, so its original
  // spelling then finds nothing and still answers null. Feature and SF follow, each deleted twice
  // in the same way.
  const Case cases[] = {
      {"delete_sf_definition", "sfId", "SF-000009-000009", "", 2, 1, 1},
      {"delete_project_feature", "key", "feature_missing", "", 2, 1, 1},
      {"delete_compatibility_rule", "ruleId", Uuid::new_v4().to_string(), "", 2, 1, 1},
      {"delete_compatibility_rule", "ruleId", "not-a-uuid",
       "invalid args `ruleId` for command `delete_compatibility_rule`: UUID parsing failed: ", 2, 1, 1},
      {"delete_compatibility_rule", "ruleId", upper, "", 2, 1, 0},
      {"delete_compatibility_rule", "ruleId", rule_id, "", 2, 1, 0},
      {"delete_project_feature", "key", key, "", 2, 0, 0},
      {"delete_project_feature", "key", key, "", 2, 0, 0},
      {"delete_sf_definition", "sfId", "SF-000001-000002", "", 1, 0, 0},
      {"delete_sf_definition", "sfId", "SF-000001-000002", "", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.id);
    const HarnessAnswer answer = call(c.cmd, {{c.key, c.id}});
    if (c.refused.empty()) {
      EXPECT_TRUE(answer.ok && answer.value.is_null()) << answer.line;
    } else {
      // An argument that cannot be read is answered with a plain string, not with an object
      // holding code and message. Only its start is compared; the parser's own detail follows it.
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.value.is_string() && answer.value.as_string().starts_with(c.refused)) << answer.line;
    }
    // Read again after each case, so a delete that removes too much shows up at the case that
    // caused it.
    const json::Value boot = ok("bootstrap_workspace", {});
    EXPECT_EQ(boot.find("sf_definitions")->as_array().size(), c.sfs);
    EXPECT_EQ(boot.find("project_features")->as_array().size(), c.features);
    EXPECT_EQ(boot.find("compatibility_rules")->as_array().size(), c.rules);
  }
}

TEST_F(BaselinesCommandsTest, FeaturesRulesAndTheSfLibrary) {
  const json::Value preview = ok("preview_sf_catalog_spd_import", {{"content", kAttributeSheet}});
  EXPECT_EQ(preview.find("added")->dump(), "2");
  const json::Value written =
      ok("confirm_sf_catalog_spd_import", {{"request", Object{{"content", kAttributeSheet},
                                                              {"skip_invalid", false},
                                                              {"expected_sha256", text(preview, "sha256")},
                                                              {"sf_conflict_resolutions", Object{}}}}});
  // Has to stop the test here, because the first entry is used again near the end.
  ASSERT_EQ(written.as_array().size(), 2u);

  const json::Value feature = ok("create_project_feature", {{"name", "双卡"}});
  const std::string key = text(feature, "key");
  // Saving takes the whole definition, so the edit is made on a copy of the one returned.
  json::Value edited = feature;
  edited.as_object()["description"] = "说明";
  EXPECT_EQ(text(ok("save_project_feature", {{"definition", edited}}), "description"), "说明");

  const Object sf_feature = {{"type", "sf_project_feature"}, {"sf_id", "SF-000001-000001"}, {"feature_key", key}};
  // Names the second SF on the left. The stored rule has the smaller id there, as checked below,
  // so a pair has one form whichever way round it is entered.
  const Object swapped = {{"type", "sf_sf"}, {"left_sf_id", "SF-000001-000002"}, {"right_sf_id", "SF-000001-000001"}};
  // A reason made of blanks counts as empty.
  expect_error("create_compatibility_rule", {{"relation", sf_feature}, {"reason", " "}}, "compatibility_rule",
               "兼容性规则必须填写冲突原因");
  const json::Value rule = ok("create_compatibility_rule", {{"relation", swapped}, {"reason", " 互斥 "}});
  EXPECT_EQ(text(*rule.find("relation"), "left_sf_id"), "SF-000001-000001");
  EXPECT_EQ(text(rule, "reason"), "互斥");
  // A duplicate is judged by the two ends alone; a different reason does not make it a new rule.
  expect_error("create_compatibility_rule", {{"relation", swapped}, {"reason", "再次"}}, "compatibility_rule_duplicate",
               "这两个对象之间已经存在公共兼容性规则");
  ok("create_compatibility_rule", {{"relation", sf_feature}, {"reason", "特性冲突"}});
  // The copy carries the ends as they were stored, so only the reason differs and the save is
  // accepted.
  json::Value renamed = rule;
  renamed.as_object()["reason"] = "新原因";
  EXPECT_EQ(text(ok("save_compatibility_rule", {{"rule", renamed}}), "reason"), "新原因");
  // The same two SFs in the order first entered. Even this counts as a changed relation when an
  // existing rule is saved.
  renamed.as_object()["relation"] = swapped;
  expect_error("save_compatibility_rule", {{"rule", renamed}}, "compatibility_rule_relation_immutable",
               "兼容性规则两端不可修改，请删除后重新创建");

  // The refusal lists the rules in the way by their reasons. For the SF below there are two, and
  // the first already appears with its edited reason.
  expect_error("delete_project_feature", {{"key", key}}, "feature_in_use",
               "该项目特性仍被引用，不能删除：兼容性规则“特性冲突”");
  expect_error("delete_sf_definition", {{"sfId", "SF-000001-000001"}}, "sf_in_use",
               "该 SF 仍被引用，不能删除：兼容性规则“新原因”；兼容性规则“特性冲突”");
  // Deleting the rule between the SFs frees the second one. The first is still held by the rule
  // with the feature.
  ok("delete_compatibility_rule", {{"ruleId", text(rule, "id")}});
  ok("delete_sf_definition", {{"sfId", "SF-000001-000002"}});

  json::Value sf = written.as_array()[0];
  sf.as_object()["name"] = " 相机 ";
  const json::Value saved_sf = ok("save_sf_definition", {{"definition", sf}});
  // Saving an SF keeps the blanks around its name, unlike creating a baseline.
  EXPECT_EQ(text(saved_sf, "name"), " 相机 ");
  EXPECT_EQ(saved_sf.find("schema_version")->dump(), "2");
  // Saving only updates: the second SF was deleted above, and a definition with its id does not
  // bring it back.
  sf.as_object()["sf_id"] = "SF-000001-000002";
  expect_error("save_sf_definition", {{"definition", sf}}, "not_found", "SF 不存在");
}

TEST_F(BaselinesCommandsTest, SfGenerationPreview) {
  const json::Value preview = ok("preview_sf_catalog_spd_import", {{"content", kAttributeSheet}});
  ok("confirm_sf_catalog_spd_import", {{"request", Object{{"content", kAttributeSheet},
                                                          {"skip_invalid", false},
                                                          {"expected_sha256", text(preview, "sha256")},
                                                          {"sf_conflict_resolutions", Object{}}}}});
  const std::string request_id = "00000000-0000-4000-8000-000000000001";
  // A blank entry is not counted as a selection, so this reads as nothing chosen.
  expect_error("preview_sf_generation", {{"requestId", request_id}, {"selectedSfIds", Array{" "}}}, "sf_generation",
               "请至少选择一个 SF");
  // The id is sent in lower case and named in capitals in the message, so it is normalised before
  // the library is searched.
  expect_error("preview_sf_generation", {{"requestId", request_id}, {"selectedSfIds", Array{"sf-000009-000009"}}},
               "sf_generation", "SF 库不存在 SF-000009-000009");
  // Mixed case and reversed order on purpose: the plan lists the ids in capitals and sorted, and
  // its items follow that order.
  const json::Value plan =
      ok("preview_sf_generation",
         {{"requestId", request_id}, {"selectedSfIds", Array{"sf-000001-000002", "SF-000001-000001"}}});
  EXPECT_EQ(text(plan, "request_id"), request_id);
  EXPECT_EQ(plan.find("selected_sf_ids")->dump(), R"(["SF-000001-000001","SF-000001-000002"])");
  const Array& items = plan.find("items")->as_array();
  ASSERT_EQ(items.size(), 2u);
  // The first SF has a configuration cell in the sheet and can be automated; the second has none
  // and becomes manual, with the reason given.
  EXPECT_EQ(text(items[0], "coverage"), "automated");
  EXPECT_EQ(text(items[1], "coverage"), "manual");
  EXPECT_EQ(text(items[1], "reason"), "SPD 未提供配置方法");
  // The same two SFs, written differently, must give the same hash: it depends on the normalised
  // selection and not on how it was entered. The request id is the same in both calls.
  EXPECT_EQ(text(ok("preview_sf_generation",
                    {{"requestId", request_id}, {"selectedSfIds", Array{"SF-000001-000001", "SF-000001-000002"}}}),
                 "plan_hash"),
            text(plan, "plan_hash"));
}

}  // namespace
}  // namespace vessamond::desktop
