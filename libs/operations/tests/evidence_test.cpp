/*
 * Checks how operation results are stored as evidence files and recorded in an execution archive's
 * index. An operation run through the registry with an archive returns evidence ids; the tests
 * look each id up in the index and compare the record with the file on disk. Saving needs the
 * archive root to exist and the invocation to carry a valid execution id, and failing either turns
 * the outcome into a call error. Exported files take another way in: they are already on disk and
 * only get registered.
 */
#include "vessamond/ops/evidence.hpp"

#include <gtest/gtest.h>

#include "ops_fixtures.hpp"
#include "vessamond/archive/evidence.hpp"
#include "vessamond/base/sha256.hpp"

namespace vessamond::ops {
namespace {

using namespace testing;
using model::EvidenceKind;
using model::RuntimeValue;

class Evidence : public FakeDevice {
 protected:
  // The members are initialised before this body runs, so the archive object is built while its
  // root directory does not exist yet. The root has to be there only when evidence is saved.
  Evidence() { std::filesystem::create_directories(root()); }

  std::filesystem::path root() const { return archive_dir.path() / "archive"; }
  std::filesystem::path folder() const { return root() / "run-1"; }

  // Taken from the default invocation so that the archive and the operations run by the tests
  // agree on the execution id.
  Uuid execution_id = *parse_uuid(invocation_of({}).execution_id);
  // Must stay declared before `archive`, whose initialiser calls root() and so reads this
  // directory's path.
  TempDir archive_dir;
  archive::ExecutionArchive archive = archive::new_execution_archive(root(), "run-1", execution_id);
  OperationRegistry with_archive =
      builtin_operation_catalog(client, archive, std::nullopt, test_support::test_blocking_executor());

  // Returns a copy of the map, so later saves do not show up in it.
  archive::EvidenceMap index() const {
    return *archive.with_evidence_index([](archive::EvidenceMap& map) { return map; });
  }
  // The reference points into `entries`, which the next call replaces. Finish with one artifact
  // before asking for another.
  const model::EvidenceArtifact& artifact(const Uuid& id) {
    entries = index();
    return entries.at(id);
  }
  // Reads an index of its own: `entries` stays as it was, with the references taken from it.
  std::string file_of(const Uuid& id) { return test_support::read_whole(folder() / index().at(id).relative_path); }

  // Uses the registry with the archive; the inherited `registry` has none and keeps no evidence.
  OperationOutcome run_here(std::string id, model::RuntimeValueMap inputs) {
    return run(with_archive, std::move(id), invocation_of(std::move(inputs)));
  }

  archive::EvidenceMap entries;
};

TEST_F(Evidence, CommandOutputIsKeptAsTwoFilesInOrder) {
  auto outcome = run_here("shell.execute", {{"target", str("host")}, {"command", str("printf 'out é'; printf x >&2")}});
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->evidence_ids.size(), 2u);
  const auto& out = artifact(outcome->evidence_ids[0]);
  EXPECT_EQ(out.kind, EvidenceKind::Stdout);
  EXPECT_EQ(out.label, "标准输出");
  EXPECT_EQ(out.media_type, "text/plain; charset=utf-8");
  EXPECT_EQ(out.relative_path, "evidence/" + out.id.to_string() + ".txt");
  EXPECT_EQ(out.execution_id, execution_id);
  EXPECT_EQ(out.case_instance_id, "case-1");
  EXPECT_EQ(out.node_id, "node-1");
  // Four ASCII bytes for `out ` plus two for `é` in UTF-8: the size counts bytes, not characters.
  EXPECT_EQ(out.byte_size, 6u);
  EXPECT_EQ(out.sha256, sha256_hex("out é"));
  EXPECT_EQ(file_of(out.id), "out é");
  const auto& err = artifact(outcome->evidence_ids[1]);
  EXPECT_EQ(err.kind, EvidenceKind::Stderr);
  EXPECT_EQ(err.label, "标准错误");
  EXPECT_EQ(file_of(err.id), "x");

  // A command that prints nothing still gets both files, each empty, so a reader can tell silence
  // from output that was not kept.
  auto silent = run_here("shell.execute", {{"target", str("device")}, {"command", str("true")}});
  ASSERT_TRUE(silent);
  ASSERT_EQ(silent->evidence_ids.size(), 2u);
  for (const auto& id : silent->evidence_ids) {
    EXPECT_EQ(artifact(id).byte_size, 0u);
    EXPECT_EQ(artifact(id).sha256, kEmptySha);
  }
  // Two files from each of the two commands; both runs add to the same index.
  EXPECT_EQ(index().size(), 4u);
}

TEST_F(Evidence, FactsAreWrittenAsPrettyJson) {
  fake.props("S1", "[ro.a]: [1]\n[ro.b]: [two]\n");
  fake.device_file("S1", "/sdcard/raw.txt", "a\xff");
  struct Case {
    std::string id;
    model::RuntimeValueMap inputs;
    EvidenceKind kind;
    std::string label;
    std::string extension;
    std::string content;
  };
  // The snapshot asks for ro.b before ro.a, yet the JSON lists ro.a first, so the file does not
  // follow the order of the request. An empty property list gives `{}` and not the whole device,
  // and an absent package is a recorded fact with a null path, not a failure.
  const Case cases[] = {
      {"system.property.read",
       {{"name", str("ro.b")}},
       EvidenceKind::Structured,
       "系统属性",
       "json",
       "{\n  \"value\": \"two\"\n}"},
      {"device.snapshot",
       {{"properties", RuntimeValue::list({str("ro.b"), str("ro.a")})}},
       EvidenceKind::Structured,
       "设备快照",
       "json",
       "{\n  \"ro.a\": {\n    \"type\": \"string\",\n    \"value\": \"1\"\n  },\n  \"ro.b\": {\n    \"type\": "
       "\"string\",\n    \"value\": \"two\"\n  }\n}"},
      {"device.snapshot", {{"properties", RuntimeValue::list({})}}, EvidenceKind::Structured, "设备快照", "json", "{}"},
      {"package.query",
       {{"packageName", str("com.absent.app")}},
       EvidenceKind::Structured,
       "应用安装信息",
       "json",
       "{\n  \"exists\": false,\n  \"path\": null\n}"},
      {"path.exists",
       {{"target", str("device")}, {"path", str("/sdcard/raw.txt")}},
       EvidenceKind::Structured,
       "路径检查结果",
       "json",
       "{\n  \"exists\": true,\n  \"path\": \"/sdcard/raw.txt\"\n}"},
      {"file.read",
       {{"target", str("device")}, {"path", str("/sdcard/raw.txt")}},
       EvidenceKind::File,
       "读取文件内容",
       "txt",
       "a\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto outcome = run_here(c.id, c.inputs);
    ASSERT_TRUE(outcome);
    // Unlike commands, which keep two streams, these operations leave exactly one file each.
    ASSERT_EQ(outcome->evidence_ids.size(), 1u);
    const auto& a = artifact(outcome->evidence_ids[0]);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.label, c.label);
    EXPECT_EQ(a.media_type, c.extension == "json" ? "application/json" : "text/plain; charset=utf-8");
    EXPECT_TRUE(a.relative_path.ends_with("." + c.extension));
    EXPECT_EQ(file_of(a.id), c.content);
  }
}

TEST_F(Evidence, ArchiveFailuresAreFailedCallsAndBodyFailuresLeaveNoEvidence) {
  auto invocation = invocation_of({{"target", str("host")}, {"command", str("true")}});
  // The command would succeed; the unusable id alone makes the call fail, and no run folder is
  // left behind.
  invocation.execution_id = "not-a-uuid";
  auto bad_id = run(with_archive, "shell.execute", invocation);
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error(), OperationCallError::failed("执行 ID 无效，无法保存证据"));
  EXPECT_FALSE(std::filesystem::exists(folder()));

  // A failure in the body is an ordinary failed result. The folder is still missing afterwards, so
  // neither building the archive nor a failed read creates it.
  EXPECT_EQ(failure_text(run_here("file.read", {{"target", str("host")}, {"path", str("/nonexistent/x")}})),
            "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(folder()));

  // Checking `/` works by itself, so with the root gone the error can only come from saving the
  // evidence. It surfaces as a call error, not as a failed result.
  std::filesystem::remove_all(root());
  auto no_root = run_here("path.exists", {{"target", str("host")}, {"path", str("/")}});
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().kind, model::OperationCallErrorKind::Failed);
  EXPECT_EQ(no_root.error().message(),
            "检查能力执行失败：execution archive I/O failed: configured evidence root is unavailable");
}

TEST_F(Evidence, WithoutAnArchiveOperationsKeepNoEvidence) {
  auto outcome = run(registry, "shell.execute", invocation_of({{"target", str("host")}, {"command", str("echo a")}}));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->evidence_ids.empty());
}

TEST_F(Evidence, ExportedFilesKeepTheirPlaceAndGetANewId) {
  // The file has to be in the run folder before it is registered, since registering records its
  // size. Its own path is kept, whereas command output is stored under a name made from the new
  // id.
  write_file(folder() / "evidence" / "logs" / "manifest.json", "{}");
  auto registered = await(register_exported_evidence(test_support::test_blocking_executor(), archive, execution_id,
                                                     "case-1", "node-1", "日志清单", "application/json",
                                                     "evidence/logs/manifest.json", EvidenceKind::Structured));
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(registered->relative_path, "evidence/logs/manifest.json");
  EXPECT_EQ(registered->byte_size, 2u);
  EXPECT_EQ(index().count(registered->id), 1u);

  // A path that climbs out of the evidence folder is refused. The error starts with
  // `execution_archive:`, the prefix that marks archive failures.
  auto refused =
      await(register_exported_evidence(test_support::test_blocking_executor(), archive, execution_id, "case-1",
                                       "node-1", "x", "text/plain", "../outside", EvidenceKind::File));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "execution_archive:invalid execution evidence path: ../outside");
}

}  // namespace
}  // namespace vessamond::ops
