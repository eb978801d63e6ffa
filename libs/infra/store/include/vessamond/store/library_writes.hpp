#pragma once

// The writers of the asset and library tables: the tables whose every row change raises the
// workspace facts revision (cases, scenarios, baselines, custom operations, SFs, features,
// compatibility rules).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vessamond::store {

// The revision a library write's caller read the facts at, when it has one: nothing is written
// and PreflightStale is returned when the workspace facts changed since.
using ExpectedFactsRevision = std::optional<std::string>;

// How the command running on a thread may write those tables.
enum class LibraryWriteMark {
  Bound,           // every write carries the revision its reads were made at
  OneTransaction,  // it decides on nothing read outside its write's transaction
  Undeclared,      // no library writer: its writes are refused
  NoCommand,       // no synchronous command runs here (a runtime's thread): writes are refused
};

// Marks the library writes of the current thread while it lives (a command's body, a runtime
// thread's loop); the innermost mark counts. A thread without one (start-up, tests) writes
// unchecked.
class LibraryWriteScope {
 public:
  LibraryWriteScope(LibraryWriteMark mark, std::string_view command);
  LibraryWriteScope(const LibraryWriteScope&) = delete;
  LibraryWriteScope& operator=(const LibraryWriteScope&) = delete;
  ~LibraryWriteScope();

 private:
  const LibraryWriteScope* outer_;

 public:
  const LibraryWriteMark mark;
  const std::string_view command;
};

// The library writers of one process and workspace, shared by every copy of its store. Each
// library write holds the lock for its transaction; a write that was overtaken holds it across
// its reads, its decision and its write, so that no other writer of the process lands between.
class LibraryWrites {
 public:
  std::unique_lock<std::recursive_mutex> hold() { return std::unique_lock(mutex_); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace vessamond::store
