// The bootstrap's answer, its case list written as the cases are read with their versions as
// written texts, against the record's own writer given the same cases with their versions decoded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vessamond/desktop/assets/bootstrap.hpp"
#include "vessamond/desktop/assets/publishing.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::desktop {
namespace {

model::PublishedCaseSnapshot snapshot_of(const model::CaseDefinition& definition, std::string version) {
  model::PublishedCaseSnapshot snapshot;
  snapshot.schema_version = model::kCaseSchemaVersion;
  snapshot.case_definition = definition;
  snapshot.case_definition.version = std::move(version);
  snapshot.operation_versions = {{"device.shell", 1}};
  snapshot.published_at = "2026-01-02T00:00:00Z";
  return snapshot;
}

TEST(BootstrapAnswer, IsTheRecordAsItsWriterWritesIt) {
  WorkspaceBootstrap whole;
  whole.schema_version = 18;
  // Texts that grow when quoted, a case with a draft beside its versions, one with neither.
  const std::vector<std::string> names = {"引号 \" 与 \\ 反斜杠", "控制\n\t\x01字符", std::string(3000, 'x')};
  for (std::size_t i = 0; i < names.size(); ++i) {
    model::CaseAsset asset;
    const model::CaseDefinition definition = model::new_case_definition(names[i]);
    asset.id = definition.id;
    asset.name = names[i];
    asset.description = names[(i + 1) % names.size()];
    asset.created_at = "2026-01-01T00:00:00Z";
    asset.updated_at = "2026-01-03T00:00:00Z";
    if (i != 2) {
      asset.status = model::AssetStatus::Published;
      asset.latest_version = "0.2.0";
      asset.versions = {snapshot_of(definition, "0.2.0"), snapshot_of(definition, "0.1.0")};
    }
    if (i == 1) asset.draft = definition;
    whole.cases.push_back(std::move(asset));
  }
  whole.skipped_records.push_back({"cases", "some-id", "0.1.0", "内容已损坏，无法解析", "unexpected end"});
  whole.archive_settings.root_path = "/tmp/证据";
  const std::string expected = json::to_json(whole);

  for (const bool written_as_read : {false, true}) {
    WorkspaceBootstrap split = whole;
    if (written_as_read) {
      // Room for less than the whole: the text grows as it must.
      CaseListText text(16);
      for (const model::CaseAsset& asset : split.cases) {
        std::vector<std::string> texts;
        for (const auto& version : asset.versions) texts.push_back(json::to_json(version));
        model::CaseAsset without = asset;
        without.versions.clear();
        text.add(without, texts);
      }
      split.cases.clear();
      split.case_list_text = std::move(text).finish();
    }
    std::string out;
    write_answer(out, std::move(split));
    EXPECT_EQ(out, expected) << (written_as_read ? "cases written as read" : "cases in the record");
  }
}

// A case list written for another schema version than the record's: the record's head is kept.
TEST(BootstrapAnswer, TheRecordsOwnHeadStandsBeforeTheCaseList) {
  WorkspaceBootstrap whole;
  whole.schema_version = kRecordSchemaVersion + 1;
  model::CaseAsset asset;
  asset.name = "一";
  whole.cases.push_back(asset);
  const std::string expected = json::to_json(whole);
  CaseListText text(0);
  text.add(asset, {});
  whole.cases.clear();
  whole.case_list_text = std::move(text).finish();
  std::string out;
  write_answer(out, std::move(whole));
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace vessamond::desktop
