/*
 * Checks whether the current thread may write the library before handing out the store's library
 * lock. Scopes form a chain for each thread, and the innermost one decides.
 */
#include "vessamond/store/library_writes.hpp"

#include <fmt/format.h>

#include "query_rows.hpp"

namespace vessamond::store {

namespace {

thread_local const LibraryWriteScope* current_scope = nullptr;

}  // namespace

LibraryWriteScope::LibraryWriteScope(LibraryWriteMark mark, std::string_view command)
    : outer_(current_scope), mark(mark), command(command) {
  // Scopes must end in reverse order on the thread that made them, since each restores its
  // predecessor.
  current_scope = this;
}

LibraryWriteScope::~LibraryWriteScope() { current_scope = outer_; }

namespace detail {

StoreResult<std::unique_lock<std::recursive_mutex>> enter_library_write(const WorkspaceStore& store,
                                                                        const ExpectedFactsRevision& expected) {
  // A thread with no scope skips these checks.
  if (const LibraryWriteScope* scope = current_scope) {
    if (scope->mark == LibraryWriteMark::NoCommand) {
      return std::unexpected(StoreError::access(fmt::format("{}不写资产库：只有同步命令写入资产库", scope->command)));
    }
    if (scope->mark == LibraryWriteMark::Undeclared) {
      return std::unexpected(StoreError::access(fmt::format("命令 {} 不是资产库的写入者", scope->command)));
    }
    // Only the presence of a revision is tested here, not its value.
    if (scope->mark == LibraryWriteMark::Bound && !expected) {
      return std::unexpected(StoreError::access(fmt::format("命令 {} 的资产库写入未带事实修订", scope->command)));
    }
  }
  return store.library_writes->hold();
}

}  // namespace detail

}  // namespace vessamond::store
