#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.hpp"
#include "vessamond/archive/error.hpp"
#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/archive/files.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/folder_fence.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"

namespace vessamond::archive {
namespace {

using namespace testing;

TEST(ExecutionArchiveError, DisplayTexts) {
  const struct {
    ExecutionArchiveError error;
    const char* text;
  } rows[] = {
      {ExecutionArchiveError::io(IoError::not_found(kEvidenceRootUnavailable)),
       "execution archive I/O failed: configured evidence root is unavailable"},
      {ExecutionArchiveError::io(std::make_error_code(std::errc::read_only_file_system)),
       "execution archive I/O failed: Read-only file system"},
      {ExecutionArchiveError::json("expected value at line 1 column 1"),
       "execution archive JSON failed: expected value at line 1 column 1"},
      {ExecutionArchiveError::index_unavailable(), "execution archive index is unavailable"},
      {ExecutionArchiveError::invalid_evidence_path("evidence/../x"), "invalid execution evidence path: evidence/../x"},
      {ExecutionArchiveError::record_deleted(), "execution record was deleted"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.error.message(), row.text);
}

TEST_F(ArchiveTest, NewArchiveLaysOutItsFolderOnDemand) {
  const auto a = archive();
  EXPECT_EQ(a.execution_dir(), root() / "项目/run-1");
  EXPECT_EQ(execution_archive_dir(a, id(kExec)), root() / "项目/run-1");
  EXPECT_EQ(execution_report_path(a, id(kExec)), root() / "项目/run-1/report.html");
  EXPECT_EQ(session_report_path(a, id(kExec)), root() / "项目/run-1/session-report.html");
  // Another execution's folder is the legacy one named after its id, never this handle's.
  EXPECT_EQ(execution_archive_dir(a, id(kOther)), root() / std::string(kOther));
  EXPECT_TRUE(tree(root()).empty());

  ASSERT_TRUE(evidence_dir(a, id(kExec)));
  ASSERT_TRUE(evidence_dir(a, id(kExec)));  // an existing folder is fine
  ASSERT_TRUE(evidence_dir(a, id(kOther)));
  EXPECT_EQ(tree(root()), (std::set<std::string>{"项目", "项目/run-1", "项目/run-1/evidence", std::string(kOther),
                                                 std::string(kOther) + "/evidence"}));
}

TEST_F(ArchiveTest, MissingRootIsNeverRecreated) {
  const ExecutionArchiveError unavailable = ExecutionArchiveError::io(IoError::not_found(kEvidenceRootUnavailable));
  fs::remove(root());
  auto gone = evidence_dir(archive(), id(kExec));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), unavailable);
  EXPECT_EQ(gone.error().io_code(), std::errc::no_such_file_or_directory);
  auto stored = store_evidence_bytes(archive(), id(kExec), "case-a", "op", model::EvidenceKind::File, "日志",
                                     "text/plain", "txt", "x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), unavailable);
  EXPECT_FALSE(fs::exists(root()));

  write(root(), "a file where the root should be");
  EXPECT_EQ(evidence_dir(archive(), id(kExec)).error(), unavailable);
}

TEST_F(ArchiveTest, FileWhereAFolderIsExpectedIsAClearErrorAndWritesNothing) {
  // Holds for root too, unlike a folder without write permission.
  write(root() / "项目/run-1/evidence", "not a folder");
  auto stored = store_evidence_bytes(archive(), id(kExec), "case-a", "op", model::EvidenceKind::File, "日志",
                                     "text/plain", "txt", "bytes");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), ExecutionArchiveError::Kind::Io);
  EXPECT_EQ(stored.error().message(), "execution archive I/O failed: Not a directory");
  EXPECT_EQ(tree(root()), (std::set<std::string>{"项目", "项目/run-1", "项目/run-1/evidence"}));
  EXPECT_EQ(read(root() / "项目/run-1/evidence"), "not a folder");
}

TEST_F(ArchiveTest, LinksBelowTheRootCannotRedirectWrites) {
  const fs::path outside = base() / "outside";
  fs::create_directory(outside);
  const struct {
    const char* name;
    fs::path link;        // made a link to `outside`
    std::string refused;  // the path the error names
  } rows[] = {
      {"execution folder", root() / "项目/run-1", "项目/run-1"},
      {"parent folder", root() / "项目", "项目"},
      {"evidence folder", root() / "项目/run-1/evidence", "项目/run-1/evidence"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root());
    fs::create_directories(row.link.parent_path());
    fs::create_directory_symlink(outside, row.link);
    const auto a = archive();
    EXPECT_EQ(evidence_dir(a, id(kExec)).error(), ExecutionArchiveError::invalid_evidence_path(row.refused));
    auto stored = store_evidence_bytes(a, id(kExec), "c", "n", model::EvidenceKind::File, "l", "m", "txt", "x");
    EXPECT_EQ(stored.error(), ExecutionArchiveError::invalid_evidence_path(row.refused));
    EXPECT_TRUE(tree(outside).empty());
  }
}

TEST_F(ArchiveTest, RootReachedThroughALinkKeepsWorking) {
  const fs::path elsewhere = base() / "other-disk";
  fs::create_directory(elsewhere);
  const fs::path linked_root = base() / "linked-root";
  fs::create_directory_symlink(elsewhere, linked_root);
  const auto a = new_execution_archive(linked_root, "run-1", id(kExec));
  auto stored = store_evidence_bytes(a, id(kExec), "c", "n", model::EvidenceKind::File, "l", "m", "txt", "x");
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(read(elsewhere / "run-1" / stored->relative_path), "x");
}

TEST_F(ArchiveTest, RelativeFolderThatIsNotPlainIsRefused) {
  for (const char* relative : {"../escape", "/abs", "a/../b", "."}) {
    SCOPED_TRACE(relative);
    auto refused = evidence_dir(archive(relative), id(kExec));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ExecutionArchiveError::invalid_evidence_path(relative));
  }
  EXPECT_TRUE(tree(base()) == std::set<std::string>{"root"});
}

TEST_F(ArchiveTest, CopiesShareOneIndexAndSeparateHandlesDoNot) {
  const auto a = archive();
  const auto copy = a;
  const auto separate = archive();
  auto stored =
      store_evidence_bytes(a, id(kExec), "c", "n", model::EvidenceKind::Stdout, "l", "text/plain", "txt", "x");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*copy.with_evidence_index([](EvidenceMap& m) { return m.size(); }), 1u);
  EXPECT_EQ(*separate.with_evidence_index([](EvidenceMap& m) { return m.size(); }), 0u);

  // Writers racing through copies all land in the one index.
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      for (int j = 0; j < 5; ++j)
        ASSERT_TRUE(store_evidence_bytes(copy, id(kExec), "c", "n", model::EvidenceKind::File, "l", "m", "bin", "y"));
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(*a.with_evidence_index([](EvidenceMap& m) { return m.size(); }), 21u);
}

TEST_F(ArchiveTest, HolderFailingUnderTheIndexLockMakesTheIndexUnavailable) {
  const auto a = archive();
  EXPECT_THROW((void)a.with_evidence_index([](EvidenceMap&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  const auto unavailable = ExecutionArchiveError::index_unavailable();
  auto stored = store_evidence_bytes(a, id(kExec), "c", "n", model::EvidenceKind::File, "l", "m", "txt", "kept");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), unavailable);
  // The written file stays, unregistered.
  ASSERT_EQ(tree(a.execution_dir() / "evidence").size(), 1u);
  model::EvidenceArtifact artifact;
  artifact.relative_path = "evidence/x.txt";
  EXPECT_EQ(record_evidence_artifact(a, artifact).error(), unavailable);
  EXPECT_EQ(discard_evidence_file(a, id(kExec), artifact).error(), unavailable);
  // A fresh handle has a fresh index.
  EXPECT_TRUE(record_evidence_artifact(archive(), artifact));
}

// A real workspace database: locations stay with their executions when the root moves.
class StoredArchiveTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    auto opened = store::open_workspace_database(base() / store::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
  }
  void add_execution(std::string_view execution_id) {
    auto conn = store::open_store_connection(store_);
    ASSERT_TRUE(conn);
    auto e = model::testing::sample_execution();
    e.id = id(execution_id);
    auto saved = store::save_execution_record(*conn, e);
    ASSERT_TRUE(saved) << saved.error().message();
  }
  store::WorkspaceStore store_;
};

TEST_F(StoredArchiveTest, MovingTheRootLeavesExistingExecutionsWhereTheyAre) {
  const fs::path first = root() / "first";
  const fs::path second = root() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  add_execution(kExec);
  ASSERT_TRUE(store::save_archive_root(store_, first, "2026-01-01T00:00:00Z"));
  ASSERT_TRUE(store::migrate_legacy_archive_root(store_, first, "2026-01-01T00:00:00Z"));
  ASSERT_TRUE(store::save_archive_root(store_, second, "2026-01-02T00:00:00Z"));

  auto loaded = load_execution_archive(store_, id(kExec));
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->root(), first);
  EXPECT_EQ((*loaded)->execution_dir(), first / std::string(kExec));
  auto stored = store_evidence_bytes(**loaded, id(kExec), "c", "n", model::EvidenceKind::File, "l", "m", "txt", "x");
  ASSERT_TRUE(stored);
  EXPECT_EQ(read(first / std::string(kExec) / stored->relative_path), "x");
  EXPECT_TRUE(tree(second).empty());
  // A freshly loaded handle starts with an empty index although evidence exists on disk.
  EXPECT_EQ(*(*load_execution_archive(store_, id(kExec)))->with_evidence_index([](EvidenceMap& m) { return m.size(); }),
            0u);

  auto none = load_execution_archive(store_, id(kOther));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Every write through a stored handle passes its workspace's folder fence: it waits while a
// delete of the execution is under way and goes on when the delete is given up; a delete
// waits for a write that is inside; once the rows are gone nothing is written or created.
TEST_F(StoredArchiveTest, WritesPassTheFolderFenceOfTheirWorkspace) {
  using namespace std::chrono_literals;
  add_execution(kExec);
  add_execution(kOther);
  ASSERT_TRUE(store::migrate_legacy_archive_root(store_, root(), "2026-01-01T00:00:00Z"));
  const ExecutionArchive a = **load_execution_archive(store_, id(kExec));
  store::FolderFence& fence = *store_.folder_fence;
  const fs::path folder = root() / std::string(kExec);

  std::optional<store::FolderFence::Closed> given_up(fence.close({id(kExec)}));
  auto waiting = std::async(std::launch::async, [&] { return write_archive_file(a, id(kExec), "result.json", "{}"); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(folder));
  given_up.reset();
  ASSERT_TRUE(waiting.get());
  EXPECT_EQ(read(folder / "result.json"), "{}");

  std::optional<store::FolderFence::Pass> inside = fence.enter(id(kExec));
  ASSERT_TRUE(inside);
  auto closing = std::async(std::launch::async, [&] { return fence.close({id(kExec)}); });
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
  inside.reset();
  store::FolderFence::Closed deleting = closing.get();
  fs::remove_all(folder);
  deleting.deleted();

  using Refusal = std::optional<ExecutionArchiveError>;
  const auto refusal = [](const auto& result) { return result ? Refusal() : Refusal(result.error()); };
  const std::function<Refusal()> writers[] = {
      [&] { return refusal(evidence_dir(a, id(kExec))); },
      [&] { return refusal(write_archive_file(a, id(kExec), "report.html", "<html>")); },
      [&] {
        return refusal(store_evidence_bytes(a, id(kExec), "c", "n", model::EvidenceKind::File, "l", "m", "txt", "x"));
      },
      [&] {
        return refusal(
            import_evidence_file(a, id(kExec), "c", "n", model::EvidenceKind::File, "l", "m", "evidence/x.txt"));
      },
  };
  for (const auto& write : writers) EXPECT_EQ(write(), ExecutionArchiveError::record_deleted());
  EXPECT_TRUE(tree(root()).empty());
  EXPECT_FALSE(fence.enter(id(kExec)));
  // Another execution of the workspace writes on.
  ASSERT_TRUE(evidence_dir(**load_execution_archive(store_, id(kOther)), id(kOther)));
}

}  // namespace
}  // namespace vessamond::archive
