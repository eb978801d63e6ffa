/*
 * Tests the archive root setting and the archive location of each execution against a test store,
 * and the rule for which relative paths are accepted. Locations are inserted with plain SQL, so a
 * path that breaks the rule can sit in the table and the read side has to refuse it. The two path
 * tests call checked_archive_relative_path directly and need no store, while the others work on
 * the store_ and db() of their fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "store_fixture.hpp"
#include "vessamond/store/archive_settings.hpp"

namespace vessamond::store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

class ArchiveSettingsTest : public StoreTest {
 protected:
  // The execution row refers to plan 'h', which is the same for all calls. OR IGNORE lets a second
  // call in one test pass over the plan row that is already there.
  Uuid add_execution() {
    const Uuid id = Uuid::new_v4();
    exec("INSERT OR IGNORE INTO execution_plans(plan_hash,plan_json,created_at) VALUES('h','{}','t')");
    exec(
        "INSERT INTO executions(id,plan_hash,source_execution_id,scenario_id,scenario_version,status,sequence,"
        "snapshot_json,started_at,updated_at) VALUES('" +
        id.to_string() + "','h',NULL,'s','1.0.0','running',0,'{}','t','t')");
    return id;
  }
  // Goes through SQL rather than a store call, so a path such as ../outside reaches the table
  // unchecked. A failed ASSERT returns from this helper alone, and the calling test runs on.
  void add_location(const Uuid& id, std::string_view root, std::string_view relative) {
    auto stmt = db().prepare(
        "INSERT INTO execution_archives(execution_id,root_path,relative_path,created_at) "
        "VALUES(?1,?2,?3,'c')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(id.to_string(), root, relative));
    ASSERT_TRUE(stmt->run());
  }
};

TEST_F(ArchiveSettingsTest, RootIsNoneUntilSavedAndTheLastSaveWins) {
  EXPECT_EQ(get_archive_root(store_), StoreResult<std::optional<std::string>>(std::nullopt));
  ASSERT_TRUE(save_archive_root(store_, "/data/first", "2026-01-01T00:00:00Z"));
  ASSERT_TRUE(save_archive_root(store_, "/data/second", "2026-01-02T00:00:00Z"));
  EXPECT_EQ(get_archive_root(store_), StoreResult<std::optional<std::string>>("/data/second"));
  // The second save replaced the first: the table still has a single row, now with the later time.
  EXPECT_EQ(count("archive_settings"), 1);
  EXPECT_EQ(testing::query_text(db(), "SELECT updated_at FROM archive_settings"), "2026-01-02T00:00:00Z");
}

TEST_F(ArchiveSettingsTest, RootMustBeAbsoluteUnicode) {
  ASSERT_TRUE(save_archive_root(store_, "/data/kept", "t"));
  const struct {
    const char* root;
    const char* message;
  } refused[] = {
      {"relative/dir", kArchiveRootNotAbsolute},
      {"", kArchiveRootNotAbsolute},
      {"/data/\xff\xfe", kArchiveRootNotUnicode},
  };
  for (const auto& c : refused) {
    auto saved = save_archive_root(store_, c.root, "t2");
    ASSERT_FALSE(saved) << c.root;
    EXPECT_EQ(saved.error(), StoreError::invalid_archive_path(c.message)) << c.root;
    EXPECT_EQ(saved.error().message(), std::string("invalid execution archive path: ") + c.message);
  }
  // After three refusals the root saved at the start is still in place, so a refused save writes
  // nothing.
  EXPECT_EQ(get_archive_root(store_), StoreResult<std::optional<std::string>>("/data/kept"));
}

TEST(ArchiveRelativePath, AcceptsPlainNamesUnderBothSeparators) {
  const struct {
    const char* text;
    const char* normalized;
  } accepted[] = {
      {"run", "run"},  {"a/b", "a/b"}, {"a\\b", "a/b"},        {"a/./b", "a/b"},           {"a//b\\\\c", "a/b/c"},
      {"a/b/", "a/b"}, {"a\\", "a"},   {"a..b/.c", "a..b/.c"}, {"归档/执行", "归档/执行"}, {"a/C:b", "a/C:b"},
  };
  // Either slash separates, and empty parts, inner dots and trailing separators drop out. Dots
  // within a name stay, as in a..b, and C: past the first component is an ordinary name.
  for (const auto& c : accepted) {
    auto checked = checked_archive_relative_path(c.text);
    ASSERT_TRUE(checked) << c.text;
    EXPECT_EQ(checked->generic_string(), c.normalized) << c.text;
  }
}

TEST(ArchiveRelativePath, RefusesRootsPrefixesAndDotComponents) {
  // A leading dot is refused although a/./b passes above, and ".." is refused at the front, in the
  // middle and at the end. A drive prefix needs no slash to be refused, as c:x shows.
  for (const char* text : {"",
                           "/",
                           "\\",
                           "/abs",
                           "\\abs",
                           "//server/share",
                           "\\\\server\\share",
                           "\\\\?\\C:\\x",
                           "C:",
                           "C:\\x",
                           "c:x",
                           "z:/x",
                           ".",
                           "./a",
                           ".\\a",
                           "..",
                           "../a",
                           "a/..",
                           "a/../b",
                           "a\\..\\b",
                           "a/b/.."}) {
    auto checked = checked_archive_relative_path(text);
    ASSERT_FALSE(checked) << '"' << text << '"';
    EXPECT_EQ(checked.error(), StoreError::invalid_archive_path(kArchiveRelativePathNotPlain)) << text;
  }
}

TEST_F(ArchiveSettingsTest, LocationsAreReadWithTheirPathChecked) {
  const Uuid plain = add_execution();
  const Uuid escaping = add_execution();
  add_location(plain, "/archive/", "2026\\run-1");
  add_location(escaping, "/archive", "../outside");

  auto found = get_execution_archive(store_, plain);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->execution_id, plain);
  EXPECT_EQ((*found)->root_path, fs::path("/archive/"));
  EXPECT_EQ((*found)->created_at, "c");
  // The stored backslash was turned into a separator, so root and relative path join to three
  // nested directories.
  EXPECT_EQ(archive_location_dir(**found), fs::path("/archive/2026/run-1"));

  auto refused = get_execution_archive(store_, escaping);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::invalid_archive_path(kArchiveRelativePathNotPlain));
  EXPECT_EQ(refused.error().message(),
            "invalid execution archive path: 证据相对路径不能包含根目录、当前目录或上级目录");

  // An unknown execution is a success that holds no location, which keeps it apart from a failed
  // read.
  auto missing = get_execution_archive(store_, Uuid::new_v4());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(ArchiveSettingsTest, LegacyRootGivesEveryExecutionWithoutLocationItsOwnFolder) {
  const Uuid placed = add_execution();
  const Uuid unplaced = add_execution();
  add_location(placed, "/chosen", "kept");

  ASSERT_TRUE(migrate_legacy_archive_root(store_, "/appdata/executions", "2026-01-01T00:00:00Z"));
  auto kept = get_execution_archive(store_, placed);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(archive_location_dir(**kept), fs::path("/chosen/kept"));
  auto given = get_execution_archive(store_, unplaced);
  ASSERT_TRUE(given && *given);
  EXPECT_EQ(archive_location_dir(**given), fs::path("/appdata/executions") / unplaced.to_string());
  EXPECT_EQ((*given)->created_at, "2026-01-01T00:00:00Z");

  // By now both executions have a location, so a second run adds no row and leaves the time of the
  // first run standing.
  ASSERT_TRUE(migrate_legacy_archive_root(store_, "/appdata/executions", "2026-01-02T00:00:00Z"));
  EXPECT_EQ(count("execution_archives"), 2);
  EXPECT_EQ((*get_execution_archive(store_, unplaced))->created_at, "2026-01-01T00:00:00Z");

  // The byte C3 opens a two-byte UTF-8 sequence whose second byte is absent, so the text is not
  // valid Unicode.
  auto refused = migrate_legacy_archive_root(store_, "/appdata/\xc3", "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::invalid_archive_path(kLegacyArchiveRootNotUnicode));
}

}  // namespace
}  // namespace vessamond::store
