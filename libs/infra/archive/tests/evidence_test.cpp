#include <gtest/gtest.h>

#include <string>

#include "archive_fixture.hpp"
#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/files.hpp"
#include "vessamond/base/sha256.hpp"

namespace vessamond::archive {
namespace {

using namespace testing;
using model::EvidenceKind;

constexpr std::string_view kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::size_t index_size(const ExecutionArchive& a) {
  return *a.with_evidence_index([](EvidenceMap& m) { return m.size(); });
}

// An artefact named by its label, with an id that orders the index by `n`.
model::EvidenceArtifact listed(int n, std::string_view label, std::string_view created_at,
                               std::string_view execution = kExec) {
  model::EvidenceArtifact a;
  a.id.bytes[15] = static_cast<std::uint8_t>(n);
  a.execution_id = id(execution);
  a.label = std::string(label);
  a.created_at = std::string(created_at);
  return a;
}

std::vector<std::string> labels(const std::vector<model::EvidenceArtifact>& evidence) {
  std::vector<std::string> out;
  for (const auto& a : evidence) out.push_back(a.label);
  return out;
}

TEST(EvidenceMerge, AppendsTheExecutionsNewArtifactsInIdOrderThenSortsStablyByTime) {
  constexpr std::string_view t1 = "2026-01-01T00:00:01Z", t2 = "2026-01-01T00:00:02Z", t3 = "2026-01-01T00:00:03Z";
  const struct {
    const char* name;
    std::vector<model::EvidenceArtifact> before;
    std::vector<model::EvidenceArtifact> index;
    std::vector<std::string> after;
  } rows[] = {
      {"in order: appended as they come",
       {listed(1, "a", t1)},
       {listed(3, "c", t3), listed(2, "b", t2)},
       {"a", "b", "c"}},
      {"an older one moves up, equal times keep their places",
       {listed(5, "e", t2), listed(6, "f", t3)},
       {listed(1, "a", t2), listed(2, "b", t1), listed(9, "i", t3)},
       {"b", "e", "a", "f", "i"}},
      {"known ids, other executions and a known copy that differs are left",
       {listed(2, "b", t2)},
       {listed(1, "other", t1, kOther), listed(2, "changed", t1), listed(3, "c", t3)},
       {"b", "c"}},
      {"nothing new, the list out of order",
       {listed(2, "b", t3), listed(1, "a", t1), listed(3, "c", t3)},
       {},
       {"a", "b", "c"}},
      {"nothing of this execution", {listed(2, "b", t2), listed(1, "a", t2)}, {listed(3, "x", t1, kOther)}, {"b", "a"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EvidenceMap index;
    for (const auto& a : row.index) index.insert_or_assign(a.id, a);
    model::ExecutionSnapshot execution;
    execution.id = id(kExec);
    execution.evidence = row.before;
    merge_evidence_artifacts(index, execution);
    EXPECT_EQ(labels(execution.evidence), row.after);
    // A second merge finds nothing new.
    const auto merged = execution.evidence;
    merge_evidence_artifacts(index, execution);
    EXPECT_EQ(execution.evidence, merged);
  }
}

// A run carries at every step: looking only at what was entered since gives what the whole
// merge gives, step after step, whatever is entered (ties, older times, other executions,
// entries dropped again) and when the list changes in between.
TEST_F(ArchiveTest, CarryingWhatIsNewGivesWhatTheWholeIndexGives) {
  constexpr std::string_view t1 = "2026-01-01T00:00:01Z", t2 = "2026-01-01T00:00:02Z", t3 = "2026-01-01T00:00:03Z";
  const auto handle = archive();
  model::ExecutionSnapshot whole;
  whole.id = id(kExec);
  whole.evidence = {listed(40, "before", t1)};
  model::ExecutionSnapshot step_by_step = whole;
  EvidenceCarry carry;
  const struct {
    const char* name;
    std::vector<model::EvidenceArtifact> entered;
    bool dropped_first = false;    // the first entered is dropped from the index again
    bool changed_between = false;  // the run's list loses its last item before the carry
  } steps[] = {
      {"nothing yet", {}},
      {"one", {listed(10, "a", t2)}},
      {"two of one time, entered out of id order", {listed(12, "c", t2), listed(11, "b", t2)}},
      {"an older one and one of another execution", {listed(13, "d", t1), listed(14, "x", t3, kOther)}},
      {"one entered again and one dropped", {listed(10, "a", t2), listed(15, "e", t3)}, true},
      {"the list changed in between", {listed(16, "f", t3)}, false, true},
      {"nothing new", {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    for (const auto& a : step.entered) ASSERT_TRUE(record_evidence_artifact(handle, a));
    if (step.dropped_first) {
      ASSERT_TRUE(handle.with_evidence_index([&](EvidenceMap& m) { m.erase(step.entered.front().id); }));
      std::erase_if(whole.evidence, [&](const auto& a) { return a.id == step.entered.front().id; });
      std::erase_if(step_by_step.evidence, [&](const auto& a) { return a.id == step.entered.front().id; });
    }
    if (step.changed_between) {
      whole.evidence.pop_back();
      step_by_step.evidence.pop_back();
    }
    ASSERT_TRUE(carry_evidence_index(handle, whole));
    ASSERT_TRUE(carry_new_evidence(handle, step_by_step, carry));
    EXPECT_EQ(labels(step_by_step.evidence), labels(whole.evidence));
    EXPECT_EQ(step_by_step.evidence, whole.evidence);
  }
}

TEST_F(ArchiveTest, StoredBytesAreWrittenRegisteredAndReadBack) {
  const auto a = archive();
  const std::string png("\x89PNG\r\n\x1a\n\0body", 13);
  auto stored =
      store_evidence_bytes(a, id(kExec), "case-a", "shot", EvidenceKind::Screenshot, "截图", "image/png", "..png", png);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->relative_path, "evidence/" + stored->id.to_string() + ".png");
  EXPECT_EQ(stored->execution_id, id(kExec));
  EXPECT_EQ(stored->case_instance_id, "case-a");
  EXPECT_EQ(stored->node_id, "shot");
  EXPECT_EQ(stored->kind, EvidenceKind::Screenshot);
  EXPECT_EQ(stored->label, "截图");
  EXPECT_EQ(stored->media_type, "image/png");
  EXPECT_EQ(stored->byte_size, 13u);
  EXPECT_EQ(stored->sha256, sha256_hex(png));
  EXPECT_TRUE(stored->created_at.ends_with("+00:00")) << stored->created_at;
  EXPECT_EQ(read(a.execution_dir() / stored->relative_path), png);
  auto entry = a.with_evidence_index([&](EvidenceMap& m) { return m.at(stored->id); });
  EXPECT_EQ(*entry, *stored);
  // Only the file itself: no temporary file beside it.
  EXPECT_EQ(tree(a.execution_dir()), (std::set<std::string>{"evidence", stored->relative_path}));

  auto empty = store_evidence_bytes(a, id(kExec), "c", "n", EvidenceKind::Stdout, "l", "text/plain", "log", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->byte_size, 0u);
  EXPECT_EQ(empty->sha256, kEmptySha);
}

TEST_F(ArchiveTest, ExtensionCannotAddFoldersOrLeaveTheEvidenceFolder) {
  const auto a = archive();
  using namespace std::string_view_literals;
  for (std::string_view extension : {"png/../../../escape"sv, "a/b"sv, "..\\..\\x"sv, "png\0x"sv, "c:x"sv}) {
    SCOPED_TRACE(extension);
    auto refused = store_evidence_bytes(a, id(kExec), "c", "n", EvidenceKind::File, "l", "m", extension, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ExecutionArchiveError::Kind::InvalidEvidencePath);
  }
  // Refused before anything is made: not even the execution's folders.
  EXPECT_EQ(tree(base()), (std::set<std::string>{"root"}));
  EXPECT_EQ(index_size(a), 0u);
}

TEST_F(ArchiveTest, FailedWriteLeavesNothingHalfWritten) {
  const auto a = archive();
  auto first = store_evidence_bytes(a, id(kExec), "c", "n", EvidenceKind::File, "l", "m", "txt", "small");
  ASSERT_TRUE(first);
  const std::string big(64 * 1024, 'x');
  {
    FileSizeLimit limit(1024);
    auto refused = store_evidence_bytes(a, id(kExec), "c", "n", EvidenceKind::File, "l", "m", "bin", big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ExecutionArchiveError::io(std::make_error_code(std::errc::file_too_large)));
    auto report = write_archive_file(a, id(kExec), "report.html", big);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "execution archive I/O failed: File too large");
  }
  EXPECT_EQ(tree(a.execution_dir()), (std::set<std::string>{"evidence", first->relative_path}));
  EXPECT_EQ(index_size(a), 1u);
}

TEST_F(ArchiveTest, ArchiveFilesReplaceWholeAndStayInsideTheFolder) {
  const auto a = archive();
  ASSERT_TRUE(write_archive_file(a, id(kExec), "result.json", "{\"v\":1}"));
  auto replaced = write_archive_file(a, id(kExec), "result.json", "{\"v\":2}");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, a.execution_dir() / "result.json");
  EXPECT_EQ(read(a.execution_dir() / "result.json"), "{\"v\":2}");
  EXPECT_EQ(tree(a.execution_dir()), (std::set<std::string>{"result.json"}));

  for (std::string_view name : {"../result.json", "/tmp/x", "", "evidence/../../x", "C:x", "a//b", "."}) {
    SCOPED_TRACE(name);
    auto refused = write_archive_file(a, id(kExec), name, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ExecutionArchiveError::invalid_evidence_path(std::string(name)));
  }
  EXPECT_EQ(tree(root()), (std::set<std::string>{"项目", "项目/run-1", "项目/run-1/result.json"}));

  // A link at the target's own name is replaced, never followed.
  const fs::path victim = base() / "victim";
  write(victim, "untouched");
  fs::create_symlink(victim, a.execution_dir() / "report.html");
  ASSERT_TRUE(write_archive_file(a, id(kExec), "report.html", "<html>"));
  EXPECT_EQ(read(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(a.execution_dir() / "report.html"));
}

TEST_F(ArchiveTest, NewEvidenceFileNeverReplacesOrFollowsWhatIsAtItsName) {
  const auto a = archive();
  ASSERT_TRUE(write_new_evidence_file(a, id(kExec), "one.txt", "first"));
  EXPECT_EQ(read(a.execution_dir() / "evidence/one.txt"), "first");
  const fs::path victim = base() / "victim";
  write(victim, "untouched");
  fs::create_symlink(victim, a.execution_dir() / "evidence/link.txt");
  for (std::string_view name : {"one.txt", "link.txt"}) {
    SCOPED_TRACE(name);
    auto refused = write_new_evidence_file(a, id(kExec), name, "second");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ExecutionArchiveError::Kind::Io);
  }
  EXPECT_EQ(read(a.execution_dir() / "evidence/one.txt"), "first");
  EXPECT_EQ(read(victim), "untouched");
  EXPECT_EQ(tree(a.execution_dir()), (std::set<std::string>{"evidence", "evidence/link.txt", "evidence/one.txt"}));
}

TEST_F(ArchiveTest, AtomicWriteCreatesItsFolderAndNeedsAParent) {
  const fs::path target = base() / "new/deeper/file.json";
  ASSERT_TRUE(write_file_atomically(target, "one"));
  ASSERT_TRUE(write_file_atomically(target, "two"));
  EXPECT_EQ(read(target), "two");
  EXPECT_EQ(tree(base() / "new/deeper"), (std::set<std::string>{"file.json"}));
  auto refused = write_file_atomically("file.json", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "missing parent");

  ASSERT_TRUE(write_bytes_to_path(base() / "side.txt", "longer text"));
  ASSERT_TRUE(write_bytes_to_path(base() / "side.txt", "short"));
  EXPECT_EQ(read(base() / "side.txt"), "short");
  EXPECT_EQ(write_bytes_to_path(base() / "missing/side.txt", "x").error().code, std::errc::no_such_file_or_directory);
}

TEST_F(ArchiveTest, ImportRegistersAFileInTheEvidenceFolder) {
  const auto a = archive();
  write(a.execution_dir() / "evidence/pulled/logs/main.log", "line 1\nline 2\n");
  auto imported = import_evidence_file(a, id(kExec), "case-a", "pull", EvidenceKind::Logcat, "日志", "text/plain",
                                       "evidence\\pulled\\logs\\main.log");
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->relative_path, "evidence/pulled/logs/main.log");
  EXPECT_EQ(imported->byte_size, 14u);
  EXPECT_EQ(imported->sha256, sha256_hex("line 1\nline 2\n"));
  EXPECT_EQ(imported->kind, EvidenceKind::Logcat);
  auto again = import_evidence_file(a, id(kExec), "case-a", "pull", EvidenceKind::Logcat, "日志", "text/plain",
                                    "evidence/pulled/logs/main.log");
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, imported->id);
  EXPECT_EQ(index_size(a), 2u);

  write(a.execution_dir() / "evidence/empty.bin", "");
  auto empty = import_evidence_file(a, id(kExec), "c", "n", EvidenceKind::File, "l", "m", "evidence/empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->byte_size, 0u);
  EXPECT_EQ(empty->sha256, kEmptySha);

  // A file larger than the read buffer is hashed whole.
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  write(a.execution_dir() / "evidence/big.bin", big);
  auto large = import_evidence_file(a, id(kExec), "c", "n", EvidenceKind::File, "l", "m", "evidence/big.bin");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->byte_size, big.size());
  EXPECT_EQ(large->sha256, sha256_hex(big));

  auto missing = import_evidence_file(a, id(kExec), "c", "n", EvidenceKind::File, "l", "m", "evidence/none.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "execution archive I/O failed: No such file or directory");
}

TEST_F(ArchiveTest, ImportRefusesPathsOutsideTheEvidenceFolder) {
  const auto a = archive();
  write(base() / "secret.txt", "secret");
  write(a.execution_dir() / "result.json", "{}");
  ASSERT_TRUE(evidence_dir(a, id(kExec)));
  fs::create_symlink(base() / "secret.txt", a.execution_dir() / "evidence/link.txt");
  for (std::string_view path :
       {"evidence", "result.json", "other/evidence/x", "evidence/../result.json", "evidence/../../../secret.txt",
        "/etc/passwd", "evidence\\..\\result.json", "C:evidence/x", "evidence/./x", "", "evidence/link.txt"}) {
    SCOPED_TRACE(path);
    auto refused = import_evidence_file(a, id(kExec), "c", "n", EvidenceKind::File, "l", "m", path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ExecutionArchiveError::invalid_evidence_path(std::string(path)));
  }
  EXPECT_EQ(index_size(a), 0u);
}

TEST_F(ArchiveTest, DiscardRemovesTheFileAndTheEntry) {
  const auto a = archive();
  auto stored = store_evidence_bytes(a, id(kExec), "c", "n", EvidenceKind::File, "l", "m", "txt", "stale");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(discard_evidence_file(a, id(kExec), *stored));
  EXPECT_EQ(tree(a.execution_dir()), (std::set<std::string>{"evidence"}));
  EXPECT_EQ(index_size(a), 0u);
  // Never written, or already gone: only the index is touched.
  ASSERT_TRUE(record_evidence_artifact(a, *stored));
  ASSERT_TRUE(discard_evidence_file(a, id(kExec), *stored));
  EXPECT_EQ(index_size(a), 0u);
  fs::remove_all(root());
  EXPECT_TRUE(discard_evidence_file(a, id(kExec), *stored));
}

TEST_F(ArchiveTest, DiscardDeletesNothingOutsideTheExecutionFolder) {
  const auto a = archive();
  write(base() / "outside/victim.txt", "keep");
  fs::create_directories(a.execution_dir());
  fs::create_directory_symlink(base() / "outside", a.execution_dir() / "evidence");
  model::EvidenceArtifact artifact;
  artifact.id = Uuid::new_v4();
  const struct {
    const char* path;
    const char* refused;
  } rows[] = {
      {"evidence/victim.txt", "项目/run-1/evidence"},
      {"evidence/../../../outside/victim.txt", "evidence/../../../outside/victim.txt"},
      {"/tmp/victim.txt", "/tmp/victim.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    artifact.relative_path = row.path;
    auto refused = discard_evidence_file(a, id(kExec), artifact);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ExecutionArchiveError::invalid_evidence_path(row.refused));
  }
  EXPECT_EQ(read(base() / "outside/victim.txt"), "keep");
}

}  // namespace
}  // namespace vessamond::archive
