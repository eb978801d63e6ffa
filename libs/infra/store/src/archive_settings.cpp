/*
 * Stores and reads back where archived executions lie: one current root under a fixed id, and for
 * an execution a row holding its own root plus a path relative to it. Because that row carries its
 * own root, saving another current root leaves the recorded locations as they are. Relative paths
 * read as a location go through one check that refuses whatever could lead out of the root. Raw
 * readers skip that check and hand out the stored bytes. Failures come back as StoreResult errors,
 * while an absent row is an empty optional.
 */
#include "vessamond/store/archive_settings.hpp"

#include <utility>

#include "query_rows.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::store {
namespace {

namespace fs = std::filesystem;

// Both separators count on every platform, so "a\..\b" is split and refused just like "a/../b".
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The colon is enough without a separator after it: "C:x" is refused too, while "1:x" passes
// because the first character must be an ASCII letter.
bool has_drive_prefix(std::string_view text) {
  if (text.size() < 2 || text[1] != ':') return false;
  const char letter = text[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

}  // namespace

// Rebuilds the path from its components rather than editing the text: "a//b/./c/" becomes "a/b/c",
// while "a/../b" is refused even though it would stay inside the root.
StoreResult<fs::path> checked_archive_relative_path(std::string_view text) {
  auto refused = [] { return std::unexpected(StoreError::invalid_archive_path(kArchiveRelativePathNotPlain)); };
  // A leading separator is a root, and also starts every share, device and verbatim prefix.
  if (text.empty() || is_separator(text.front()) || has_drive_prefix(text)) return refused();

  fs::path normalized;
  bool first = true;
  std::size_t pos = 0;
  // The bound includes size() so that "a/" ends with one empty component at pos 2, which substr
  // still accepts; the next pos is past the end and stops the loop.
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view component = text.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty()) continue;  // repeated or trailing separator
    if (component == "..") return refused();
    if (component == ".") {
      // A "." is dropped only after a real component: "a/./b" gives "a/b", but "./a" and "." are
      // refused.
      if (first) return refused();
      continue;
    }
    first = false;
    normalized /= fs::path(std::string(component));
  }
  if (normalized.empty()) return refused();
  return normalized;
}

StoreResult<std::optional<std::string>> get_archive_root(const WorkspaceStore& store) {
  // Declared before the statement so that it is destroyed after it: a connection goes back to the
  // idle pool only once no statement is left on it.
  const auto conn = VESSAMOND_TRY(take_read_connection(store));
  auto stmt = VESSAMOND_TRY((*conn).prepare("SELECT root_path FROM archive_settings WHERE id=1"));
  if (!VESSAMOND_TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>(VESSAMOND_TRY(stmt.column_text(0)));
}

StoreResult<void> save_archive_root(const WorkspaceStore& store, const fs::path& root, std::string_view now) {
  if (!root.is_absolute()) return std::unexpected(StoreError::invalid_archive_path(kArchiveRootNotAbsolute));
  if (!is_valid_utf8(root.native())) return std::unexpected(StoreError::invalid_archive_path(kArchiveRootNotUnicode));
  // The id is always 1, so a second save runs into the conflict and overwrites the root and its
  // time instead of adding a row.
  return detail::execute_per_call(
      store,
      "INSERT INTO archive_settings(id,root_path,updated_at) VALUES(1,?1,?2) "
      "ON CONFLICT(id) DO UPDATE SET root_path=excluded.root_path,updated_at=excluded.updated_at",
      root.native(), now);
}

StoreResult<std::optional<ExecutionArchiveLocation>> get_execution_archive(const WorkspaceStore& store,
                                                                           const Uuid& execution_id) {
  std::string root;
  std::string relative;
  std::string created_at;
  {
    // The values are copied into strings outside this block, so the statement and connection are
    // gone before the path is checked.
    auto conn = VESSAMOND_TRY(open_store_connection(store));
    auto stmt = VESSAMOND_TRY(
        conn.prepare("SELECT root_path,relative_path,created_at FROM execution_archives WHERE execution_id=?1"));
    VESSAMOND_CHECK(stmt.bind(1, execution_id.to_string()));
    if (!VESSAMOND_TRY(stmt.step())) return std::optional<ExecutionArchiveLocation>{};
    root = VESSAMOND_TRY(stmt.column_text(0));
    relative = VESSAMOND_TRY(stmt.column_text(1));
    created_at = VESSAMOND_TRY(stmt.column_text(2));
  }
  // The stored path is checked again on reading: a row holding "../x" fails the call instead of
  // yielding a location.
  fs::path relative_path = VESSAMOND_TRY(checked_archive_relative_path(relative));
  return std::optional<ExecutionArchiveLocation>(ExecutionArchiveLocation{
      .execution_id = execution_id,
      .root_path = fs::path(std::move(root)),
      .relative_path = std::move(relative_path),
      .created_at = std::move(created_at),
  });
}

// Joining with / would drop root_path if the right side were absolute, so this relies on
// relative_path having passed checked_archive_relative_path.
fs::path archive_location_dir(const ExecutionArchiveLocation& location) {
  return location.root_path / location.relative_path;
}

// Unlike get_execution_archive, this applies no path check, so a row refused there can still be
// read here as it is stored.
StoreResult<std::optional<StoredArchiveRow>> read_execution_archive_row(const WorkspaceStore& store,
                                                                        const Uuid& execution_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt =
      VESSAMOND_TRY(conn.prepare("SELECT root_path,relative_path FROM execution_archives WHERE execution_id=?1"));
  VESSAMOND_CHECK(stmt.bind(1, execution_id.to_string()));
  if (!VESSAMOND_TRY(stmt.step())) return std::optional<StoredArchiveRow>{};
  return std::optional<StoredArchiveRow>(StoredArchiveRow{stmt.column_bytes(0), stmt.column_bytes(1)});
}

// UNION also removes duplicates between the two tables, so a root that is both current and
// recorded comes once. Roots are compared as stored text: "/a" and "/a/" are two.
StoreResult<std::vector<std::string>> archive_roots_in_use(const WorkspaceStore& store) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt = VESSAMOND_TRY(
      conn.prepare("SELECT root_path FROM archive_settings UNION SELECT DISTINCT root_path FROM execution_archives"));
  std::vector<std::string> roots;
  while (VESSAMOND_TRY(stmt.step())) roots.push_back(stmt.column_bytes(0));
  return roots;
}

StoreResult<void> migrate_legacy_archive_root(const WorkspaceStore& store, const fs::path& legacy_root,
                                              std::string_view now) {
  if (!is_valid_utf8(legacy_root.native())) {
    return std::unexpected(StoreError::invalid_archive_path(kLegacyArchiveRootNotUnicode));
  }
  // Each execution's id serves as its relative path, so root "/old" and id "x" give "/old/x". OR
  // IGNORE leaves an already recorded location in place where the new row would break a uniqueness
  // rule.
  return detail::execute_per_call(store,
                                  "INSERT OR IGNORE INTO execution_archives(execution_id,root_path,relative_path,"
                                  "created_at) SELECT id,?1,id,?2 FROM executions",
                                  legacy_root.native(), now);
}

}  // namespace vessamond::store
