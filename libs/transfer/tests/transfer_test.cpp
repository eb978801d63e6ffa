// Transfer packages: the format, the checks in their order and the re-keying of references.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vessamond/base/sha256.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/test_support/transfer_fixture.hpp"
#include "vessamond/transfer/import.hpp"
#include "vessamond/transfer/package.hpp"
#include "vessamond/transfer/validation.hpp"

namespace vessamond::transfer {
namespace {

using namespace test_support::transfer_fixture;

// Reading fails in stages, and each row stops at one of them: JSON syntax first, then the format
// version, then the members. That is why the row with version 12 and no cases gets the version
// message, while the row with version 14 and no cases gets "missing field".
TEST(TransferFormatTest, ReadingRefusesWhatIsNoPackage) {
  struct Case {
    std::string content;
    // Compared as a whole message, so a change of wording, or of the position counted by the JSON
    // parser, fails the row.
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {R"({"format_version": 14, "cases": [)", "EOF while parsing a list at line 1 column 33"},
      {"[]", "传输包缺少有效的格式版本"},
      {R"("x")", "传输包缺少有效的格式版本"},
      {R"({"format_version":"14"})", "传输包缺少有效的格式版本"},
      {R"({"format_version":14.0})", "传输包缺少有效的格式版本"},
      {R"({"format_version":-14})", "传输包缺少有效的格式版本"},
      {R"({"format_version":null})", "传输包缺少有效的格式版本"},
      {R"({"format_version":99999})", "不支持的 Vessamond 传输包格式 99999；请升级 Vessamond 后再导入"},
      {R"({"format_version":12})", "不支持的 Vessamond 传输包格式 12；请在来源工作区升级后重新导出格式 13（或 14）"},
      {R"({"format_version":14,"exported_at":"x"})", "missing field `cases`"},
      {R"({"format_version":14,"exported_at":"x","cases":5,"scenarios":5})",
       "invalid type: integer `5`, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto read = parse_transfer_package(c.content);
    // ASSERT rather than EXPECT, because the next line calls error(), which must not be called on
    // a result that holds a package.
    ASSERT_FALSE(read) << c.content;
    EXPECT_EQ(read.error(), TransferError::format(c.message)) << c.content;
  }
}

TEST(TransferFormatTest, WritesPrettyAndReadsBackEqual) {
  VessamondTransferPackage empty;
  empty.exported_at = "2026-12-14T16:16:03+00:00";
  const std::string text = serialize_transfer_package(empty);
  // The start of the text pins the two-space indent, the order of the first members and the
  // default format version 14. Empty collections are written out as {} and [] rather than left
  // out.
  EXPECT_TRUE(
      text.starts_with("{\n  \"format_version\": 14,\n  \"exported_at\": \"2026-12-14T16:16:03+00:00\",\n"
                       "  \"script_files\": {},\n  \"cases\": [],\n"))
      << text;
  // The text stops at the closing brace, with no newline after it.
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_EQ(*parse_transfer_package(text), empty);

  // Each script file is stored under the SHA-256 of its own content, so the entries added here
  // agree with their keys.
  auto package = fixture_package();
  package.script_files = {{sha256_hex("b"), "b"}, {sha256_hex("a"), "a"}};
  const std::string full = serialize_transfer_package(package);
  EXPECT_NE(full.find("相机"), std::string::npos);  // not escaped
  EXPECT_EQ(*parse_transfer_package(full), package);
}

TEST(TransferFormatTest, FormatThirteenDropsScriptFilesAndExtraMembersAreSkipped) {
  auto package = fixture_package();
  package.format_version = 13;
  package.script_files = {{sha256_hex("a"), "a"}};
  // Editing goes through the JSON value because the package type has no place for an extra member.
  // Here script_files is still in the value although the version is 13, so it is the reader that
  // has to drop it.
  json::Value value = transfer_package_to_value(package);
  value.as_object()["comment"] = "hand edited";
  auto read = parse_transfer_package(value.dump());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->script_files.empty());
  // The package keeps the version it was read with; 13 is not raised to 14 on reading.
  EXPECT_EQ(read->format_version, 13u);
  value.as_object().erase("script_files");
  value.as_object()["format_version"] = 14;
  // In format 14 a package without script_files still reads, with an empty collection, whereas a
  // package without "cases" is refused.
  EXPECT_TRUE(parse_transfer_package(value.dump())->script_files.empty());
}

TEST(TransferValidationTest, FixturePassesWithItsPreview) {
  auto preview = validate_transfer_package(fixture_package());
  ASSERT_TRUE(preview) << preview.error().message();
  // The fixture holds published versions of a case, a scenario and a custom operation, which other
  // tests here reach at index 0, and yet the count is 2: not every kind of version is counted.
  EXPECT_EQ(preview->published_versions, 2u);
  // The fixture defines a second SF at sf_definitions[1], but only kSfA is listed, so being
  // defined in the package is not enough to appear here.
  EXPECT_EQ(preview->sf_ids, (std::vector<std::string>{std::string(kSfA)}));
  // The cleanup step is high-risk as well and is listed under its own title.
  EXPECT_EQ(preview->high_risk_nodes, (std::vector<std::string>{"登录 / 执行清理", "登录 / 收尾清理"}));
  EXPECT_TRUE(preview->unknown_operations.empty());
}

// A cleanup step's operation is looked up like a graph step's: unknown in a draft, it is
// listed; unknown in a published version, the package is refused naming it.
TEST(TransferValidationTest, CleanupStepsNameTheirOperationsLikeGraphSteps) {
  // A fresh UUID gives an id that no operation in the package can have.
  const std::string missing = model::custom_operation_id_for(Uuid::new_v4());
  auto package = fixture_package();
  package.cases[0].draft->cleanup[0].operation.operation_id = missing;
  auto preview = validate_transfer_package(package);
  ASSERT_TRUE(preview) << preview.error().message();
  // Entries have the form id@version, so the version of the operation is part of what was looked
  // up. The draft's unknown operation does not stop validation.
  EXPECT_EQ(preview->unknown_operations, std::vector<std::string>{missing + "@1"});

  package.cases[0].versions[0].case_definition.cleanup[0].operation.operation_id = missing;
  package.scenarios[0].versions[0].cases.at("login") = package.cases[0].versions[0];
  // The draft still names the unknown operation as well, yet the result changes from a listing to
  // a refusal: the published version decides.
  preview = validate_transfer_package(package);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), TransferError::unknown_operation("已发布 Case 引用了未知能力：" + missing + "@1"));
}

// Every row breaks the fixture, which passes unchanged, and names the finding that must be
// reported. Where a mutation causes several faults, the expected message is that of the earliest
// check, so moving a check in the validator can fail rows whose own rule still works.
TEST(TransferValidationTest, BrokenPackagesAreRefusedInCheckOrder) {
  using Mutation = void (*)(VessamondTransferPackage&);
  struct Case {
    // Only lambdas that capture nothing convert to this function pointer, so each row reaches
    // everything it needs through the package passed in.
    Mutation mutate;
    TransferErrorKind kind;
    // A prefix of the message. Several rows end just before an id, which the table does not know.
    std::string message;
  };
  const Case cases[] = {
      {[](auto& p) { p.custom_operations[0].operation_id = "custom." + p.custom_operations[0].id.to_string(); },
       TransferErrorKind::Dependency, "自定义检查能力资产标识不一致"},
      {[](auto& p) { p.custom_operations[0].versions[0].definition.name = " "; }, TransferErrorKind::Operation,
       "检查能力执行失败："},
      {[](auto& p) { p.custom_operations.push_back(p.custom_operations[0]); }, TransferErrorKind::Dependency,
       "传输包包含重复自定义检查能力 ID："},
      {[](auto& p) { p.custom_operations[0].versions.push_back(p.custom_operations[0].versions[0]); },
       TransferErrorKind::Operation, "检查能力执行失败：duplicate operation id custom."},
      // SF duplicates come before asset duplicates.
      {[](auto& p) {
         p.sf_definitions.push_back(p.sf_definitions[0]);
         p.cases.push_back(p.cases[0]);
       },
       TransferErrorKind::Dependency, "传输包包含重复 SF 定义"},
      {[](auto& p) { p.sf_definitions[1].sf_id = "SF-1"; }, TransferErrorKind::Validation,
       "SF 必须使用有效 ID，且名称不能为空"},
      {[](auto& p) { p.project_features.push_back(p.project_features[0]); }, TransferErrorKind::Dependency,
       "传输包包含重复项目特性"},
      {[](auto& p) { p.project_features[0].name = " "; }, TransferErrorKind::Validation, "项目特性名称不能为空"},
      {[](auto& p) {
         // With two copies added there are three equal rules. Each repeat after the first is
         // reported, so the same rule key appears twice in the message, joined by "、".
         p.compatibility_rules.push_back(p.compatibility_rules[0]);
         p.compatibility_rules.push_back(p.compatibility_rules[0]);
       },
       TransferErrorKind::Dependency,
       "传输包包含重复公共兼容性规则：sf_sf:SF-000001-000001:SF-000001-000002、sf_sf:SF-000001-000001:SF-000001-"
       "000002"},
      {[](auto& p) {
         // A rule between two SFs holds its ends in the order of their ids. Putting kSfB first
         // breaks that order, and the rule is refused rather than turned round.
         p.compatibility_rules[0].relation.value = model::SfSf{std::string(kSfB), std::string(kSfA)};
       },
       TransferErrorKind::Dependency, "公共兼容性规则无效：兼容性规则端点未按稳定标识规范化"},
      {[](auto& p) { p.cases.push_back(p.cases[0]); }, TransferErrorKind::Dependency, "传输包包含重复 Case ID"},
      {[](auto& p) { p.scenarios.push_back(p.scenarios[0]); }, TransferErrorKind::Dependency,
       "传输包包含重复 Scenario ID"},
      {[](auto& p) { p.project_baselines.push_back(p.project_baselines[0]); }, TransferErrorKind::Dependency,
       "传输包包含重复项目基线 ID"},
      // Each published version is one row of its asset.
      {[](auto& p) { p.cases[0].versions.push_back(p.cases[0].versions[0]); }, TransferErrorKind::Dependency,
       "传输包包含重复版本：核例“登录”（"},
      {[](auto& p) { p.scenarios[0].versions.push_back(p.scenarios[0].versions[0]); }, TransferErrorKind::Dependency,
       "传输包包含重复版本：测试场景“回归”（"},
      {[](auto& p) {
         // The published version takes its content from the draft, whose id already matches the
         // asset. Holding it twice is therefore the fault that counts.
         model::PublishedProjectBaselineSnapshot version;
         version.baseline = *p.project_baselines[0].draft;
         p.project_baselines[0].versions = {version, version};
       },
       TransferErrorKind::Dependency, "传输包包含重复版本：项目基线“项目”（"},
      {[](auto& p) { p.cases[0].draft->schema_version = 17; }, TransferErrorKind::Validation,
       "核例必须使用当前数据格式，且名称不能为空"},
      {[](auto& p) { p.cases[0].versions[0].case_definition.id = Uuid::new_v4(); }, TransferErrorKind::Dependency,
       "Case 资产 ID 与内容不一致：" + std::string()},
      // A finding of the validators names the asset: the package may hold many.
      {[](auto& p) { p.cases[0].draft->graph.edges.clear(); }, TransferErrorKind::Validation,
       "核例“登录”：步骤 start 至少需要一条后续连线"},
      {[](auto& p) { p.scenarios[0].draft->name = ""; }, TransferErrorKind::Validation,
       "测试场景必须使用当前数据格式，且名称不能为空"},
      {[](auto& p) { p.scenarios[0].draft->graph.edges.clear(); }, TransferErrorKind::Validation, "测试场景“回归”："},
      {[](auto& p) {
         // std::get throws if the step is of another kind, so this row relies on nodes[1] of the
         // fixture's scenario being the case call. The case itself is in the package, only not in
         // version 9.9.9, and a draft is held to that as well.
         std::get<model::ScenarioNodeKind::CaseCall>(p.scenarios[0].draft->graph.nodes[1].kind.value).case_ref.version =
             "9.9.9";
       },
       TransferErrorKind::Dependency, "Scenario 缺少依赖 Case："},
      {[](auto& p) { p.scenarios[0].versions[0].cases.clear(); }, TransferErrorKind::Validation,
       "测试场景“回归”：步骤“登录”：调用的核例没有对应的已冻结版本"},
      // The finding on the list of step "call" is not about a step whose id reads like its path.
      {[](auto& p) {
         // Repeating an SF check gives a finding at the path "call.sf_checks". Another step is
         // then given exactly that text as its id. The message must still carry the title “登录” of
         // the calling step and not “第二步”; looking up the step by the whole path would pick the
         // wrong one.
         auto& graph = p.scenarios[0].draft->graph;
         auto& checks = std::get<model::ScenarioNodeKind::CaseCall>(graph.nodes[1].kind.value).sf_checks;
         checks.push_back(checks.front());
         graph.nodes[2].id = "call.sf_checks";
         graph.nodes[2].title = "第二步";
         // The edge follows the renamed step; left on the old id it would point to a step that no
         // longer exists and add a finding of its own.
         graph.edges[1].to = "call.sf_checks";
       },
       TransferErrorKind::Validation, "测试场景“回归”：步骤“登录”：SF 验证目标包含无效或重复的 SF ID"},
      // A frozen copy is checked as the case's own published versions are, and named by the
      // scenario version that holds it.
      {[](auto& p) { p.scenarios[0].versions[0].cases.at("login").case_definition.graph.edges.clear(); },
       TransferErrorKind::Validation, "测试场景“回归”版本 0.1.0 冻结的核例“登录”（"},
      {[](auto& p) { p.project_baselines[0].draft->id = Uuid::new_v4(); }, TransferErrorKind::Dependency,
       "项目基线资产 ID 与内容不一致："},
      {[](auto& p) { p.project_baselines[0].draft->version = ""; }, TransferErrorKind::Validation,
       "项目基线必须使用当前数据格式，且名称和版本不能为空"},
      {[](auto& p) { p.project_baselines[0].draft->features_by_variant["op"].insert("feature_gone"); },
       TransferErrorKind::Dependency, "项目基线引用了缺失的项目特性：feature_gone"},
      {[](auto& p) {
         // The blank market property goes into a copy of the draft, and the draft keeps its own
         // value, so the finding can only come from the published version.
         model::PublishedProjectBaselineSnapshot version;
         version.baseline = *p.project_baselines[0].draft;
         version.baseline.version = "1.0.0";
         version.baseline.market_property = " ";
         p.project_baselines[0].versions.push_back(std::move(version));
       },
       TransferErrorKind::Validation, "项目基线“项目”：市场识别属性不能为空"},
      {[](auto& p) {
         // The operation keeps its id and only its version changes. Lookup uses both together, so
         // a known operation in a version nobody has counts as unknown.
         std::get<model::CaseNodeKind::Operation>(p.cases[0].versions[0].case_definition.graph.nodes[1].kind.value)
             .operation.version = 7;
         // The frozen copy is brought into line with the changed case version. Without this the
         // two would differ, which is a Dependency finding of its own and not the one this row is
         // about.
         p.scenarios[0].versions[0].cases.at("login") = p.cases[0].versions[0];
       },
       TransferErrorKind::UnknownOperation, ""},
      {[](auto& p) {
         // The same fault in a cleanup step, where the id belongs to a custom operation and the
         // message can name it.
         p.cases[0].versions[0].case_definition.cleanup[0].operation.version = 7;
         p.scenarios[0].versions[0].cases.at("login") = p.cases[0].versions[0];
       },
       TransferErrorKind::UnknownOperation, "已发布 Case 引用了未知能力：custom."},
      {[](auto& p) {
         // An SF without a definition is refused even when only a draft refers to it, unlike an
         // unknown operation, which a draft may name.
         p.cases[0].draft->sf_coverage.push_back({"SF-000009-000009", model::SfCheckTarget::Supported});
       },
       TransferErrorKind::Dependency, "传输包缺少公共 SF 定义：SF-000009-000009"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A new package for each row, so that no mutation carries over into the next one.
    auto package = fixture_package();
    cases[i].mutate(package);
    auto outcome = validate_transfer_package(package);
    // Rows have no names, so the index is what leads from a failure back to its row. A row that
    // passes validation ends the whole test here, and later rows are not run.
    ASSERT_FALSE(outcome) << "case " << i;
    EXPECT_EQ(outcome.error().kind, cases[i].kind) << "case " << i << ": " << outcome.error().message();
    EXPECT_TRUE(outcome.error().message().starts_with(cases[i].message))
        << "case " << i << ": " << outcome.error().message();
  }
}

// A published scenario version runs its frozen copies of case versions and of their custom
// operations: a copy that is not the version the package carries is refused, naming the
// scenario version, the case and the custom operation; so is any other finding about a copy.
TEST(TransferValidationTest, FrozenCopiesAreTheVersionsTheyName) {
  // Built once and copied for each row, because the ids read from it go into the expected
  // messages. They must be the ids of the very package that is checked.
  const auto fixture = fixture_package();
  const std::string case_id = fixture.cases[0].id.to_string();
  const std::string operation_id = fixture.custom_operations[0].operation_id;
  // The label of the frozen copy: scenario name and version, then case name, id and version. Rows
  // append what was found to it.
  const std::string copy = "测试场景“回归”版本 0.1.0 冻结的核例“登录”（" + case_id + "@0.1.0）";
  // The bracket stays open so that each row can add the version. For version 1 the message reads
  // copy, then this text, then "@1）", then the reason.
  const std::string custom = "中的自定义检查能力“清理”（" + operation_id;
  const std::string differs = "与传输包中的该版本不一致";
  const std::string missing = "在传输包中没有对应的已发布版本";
  using Mutation = void (*)(VessamondTransferPackage&);
  struct Case {
    Mutation mutate;
    TransferErrorKind kind;
    std::string starts;
    // When set, the message must start with one text and end with the other. This suits messages
    // with an id in the middle that the row cannot know, or with several findings in a row.
    std::string ends;
  };
  const Case cases[] = {
      // The copy's custom operation runs another script than the packaged version shows.
      {[](auto& p) { frozen_login(p).custom_operations.begin()->second.definition.script = "echo SWAPPED-SCRIPT"; },
       TransferErrorKind::Dependency, copy + custom + "@1）" + differs, ""},
      {[](auto& p) { frozen_login(p).custom_operations.begin()->second.definition.version = 2; },
       TransferErrorKind::Dependency, copy + custom + "@2）" + missing, ""},
      // A step that only the copy has.
      {[](auto& p) { insert_host_command(frozen_login(p).case_definition, "echo FROZEN-ONLY-STEP"); },
       TransferErrorKind::Dependency, copy + differs, ""},
      {[](auto& p) {
         // Same case id but version 0.2.0, which the package does not carry. The copy therefore
         // has no counterpart and gets the "missing" reason; "differs" is for a version that
         // exists with other content.
         auto extra = frozen_login(p);
         extra.case_definition.version = "0.2.0";
         p.scenarios[0].versions[0].cases.emplace("extra", std::move(extra));
       },
       TransferErrorKind::Dependency, "测试场景“回归”版本 0.1.0 冻结的核例“登录”（", "@0.2.0）" + missing},
      {[](auto& p) {
         // A fresh id makes this a copy of a case that the package does not have. The label takes
         // the name from the copy itself, since there is no packaged case to ask.
         auto elsewhere = frozen_login(p);
         elsewhere.case_definition.id = Uuid::new_v4();
         elsewhere.case_definition.name = "别处";
         p.scenarios[0].versions[0].cases.emplace("elsewhere", std::move(elsewhere));
       },
       TransferErrorKind::Dependency, "测试场景“回归”版本 0.1.0 冻结的核例“别处”（", "@0.1.0）" + missing},
      // What the copy's own checks find names where the copy is.
      {[](auto& p) { frozen_login(p).case_definition.schema_version = 17; }, TransferErrorKind::Validation,
       copy + "：核例必须使用当前数据格式，且名称不能为空", ""},
      {[](auto& p) { frozen_login(p).case_definition.name = " "; }, TransferErrorKind::Validation,
       copy + "：核例必须使用当前数据格式，且名称不能为空", ""},
      {[](auto& p) { frozen_login(p).case_definition.graph.edges.clear(); }, TransferErrorKind::Validation,
       copy + "：步骤 start 至少需要一条后续连线；", "此步骤无法从开始步骤到达"},
      // A case version's own copy of a custom operation is held to the packaged version too.
      {[](auto& p) {
         // The script is swapped in the case version and in the frozen copy alike, so those two
         // agree and both disagree with the packaged operation. The message begins with the case
         // and not with the scenario, which shows that a case's own versions are checked before
         // the frozen copies.
         p.cases[0].versions[0].custom_operations.begin()->second.definition.script = "echo SWAPPED-SCRIPT";
         frozen_login(p) = p.cases[0].versions[0];
       },
       TransferErrorKind::Dependency, "核例“登录”（" + case_id + "@0.1.0）" + custom + "@1）" + differs, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto package = fixture;
    cases[i].mutate(package);
    auto outcome = validate_transfer_package(package);
    // A row that passes is recorded and skipped, so the remaining rows still run.
    if (outcome) {
      ADD_FAILURE() << "case " << i << " passes";
      continue;
    }
    EXPECT_EQ(outcome.error().kind, cases[i].kind) << "case " << i << ": " << outcome.error().message();
    const std::string message = outcome.error().message();
    // Without an ending the row knows the complete message, and the comparison is exact.
    if (cases[i].ends.empty()) {
      EXPECT_EQ(message, cases[i].starts) << "case " << i;
    } else {
      EXPECT_TRUE(message.starts_with(cases[i].starts) && message.ends_with(cases[i].ends))
          << "case " << i << ": " << message;
    }
  }
}

TEST(TransferRekeyTest, RemapFeatureReferences) {
  // References at several depths, with near misses among them: another source, a source in
  // different letter case and a key that is a number.
  auto value =
      json::parse(R"({"a":[{"source":"project_sf_state","sf_id":"SF-1"}],)"
                  R"("b":{"source":"project_feature","key":"k1","inner":{"source":"project_feature","key":"k2"}},)"
                  R"("c":{"source":"project_feature","key":42},"d":{"source":"case_input","key":"k3"},)"
                  R"("e":{"source":"Project_Feature","key":"k4"}})");
  ASSERT_TRUE(value);
  json::Value remapped =
      *json::parse(R"([{"x":[{"source":"project_feature","key":"k1"}]},{"source":"Project_Feature","key":"k9"}])");
  // Remapping edits the value in place and reaches references inside nested arrays and objects.
  // The source is compared exactly, so "Project_Feature" keeps its key k9, and k9 needs no entry
  // in the map.
  ASSERT_TRUE(remap_feature_references(remapped, {{"k1", "n1"}}));
  EXPECT_EQ(remapped.dump(),
            R"([{"x":[{"key":"n1","source":"project_feature"}]},{"key":"k9","source":"Project_Feature"}])");
  // Both k1 and k2 have a mapping here, so the failure can only come from member "c", whose key is
  // 42: a reference without a string key is an error and is not skipped.
  json::Value number_key = *value;
  EXPECT_EQ(remap_feature_references(number_key, {{"k1", "n1"}, {"k2", "n2"}}),
            std::unexpected(TransferError::dependency("项目特性引用缺少标识")));
  json::Value unmapped =
      *json::parse(R"([{"source":"project_feature","key":"k1"},{"source":"project_feature","key":"k2"}])");
  // One mapped key does not excuse the other: the call fails and names k2, the one without an
  // entry.
  EXPECT_EQ(remap_feature_references(unmapped, {{"k1", "n1"}}).error().message(), "找不到项目特性映射：k2");
}

// A finding as an earlier import leaves it: its rule's relation holds the two features the
// other way round from its own sides. Each side keeps its feature.
TEST(TransferRekeyTest, AFindingsSidesKeepTheirFeaturesWhateverOrderItsRuleHolds) {
  auto package = fixture_package();
  package.project_features.push_back(
      {.key = "feature_b", .name = "B", .description = "", .created_at = "", .updated_at = ""});
  package.project_features[0].name = "A";
  // "feature_b" sorts before "feature_old", so the relation holds them in that order, while the
  // finding below has feature_old on its left. Code that took the left side from the relation's
  // first end would swap the two.
  const model::CompatibilityRule hit = rule({model::ProjectFeatureProjectFeature{"feature_b", "feature_old"}}, "互斥");
  model::PublishedProjectBaselineSnapshot version{.baseline = package.project_baselines[0].draft.value()};
  version.compatibility_review.findings.push_back(
      {.rule = hit, .left_id = "feature_old", .left_name = "A", .right_id = "feature_b", .right_name = "B"});
  // A finding of mixed kinds: its left side is an SF and its right side a feature.
  version.compatibility_review.findings.push_back(
      {.rule = rule({model::SfProjectFeature{std::string(kSfA), "feature_b"}}, "需要"),
       .left_id = std::string(kSfA),
       .left_name = "相机",
       .right_id = "feature_b",
       .right_name = "B"});
  package.project_baselines[0].versions.push_back(version);
  auto imported = import_transfer_contents(package, true);
  ASSERT_TRUE(imported) << imported.error().message();
  // Names serve as the fixed point, because import may give features new keys. The SF is entered
  // under its old id, so this also expects import to leave SF ids alone.
  std::map<std::string, std::string, std::less<>> names{{std::string(kSfA), "相机"}};
  for (const auto& feature : imported->project_features) names[feature.key] = feature.name;
  for (const auto& finding : imported->project_baselines[0].versions[0].compatibility_review.findings) {
    // If the sides were swapped, the id on the left would lead to "B" while left_name still says
    // "A". An id that import failed to update finds no entry, and operator[] then returns an empty
    // name, which does not match either.
    EXPECT_EQ(names[finding.left_id], finding.left_name);
    EXPECT_EQ(names[finding.right_id], finding.right_name);
  }
}

}  // namespace
}  // namespace vessamond::transfer
