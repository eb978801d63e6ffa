/*
 * Lets archive tests run against the real file system. Each test gets its own "root" folder, an
 * archive built beneath it with a fixed execution id, and helpers to write, read and list what is
 * on disk. FileSizeLimit can surround a call to make its writes fail.
 */
#pragma once

// A temporary archive root per test and small helpers over real folders.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::archive {

// Sits in this namespace because gtest finds PrintTo by argument-dependent lookup.
inline void PrintTo(const ExecutionArchiveError& error, std::ostream* os) { *os << error.message(); }

}  // namespace vessamond::archive

namespace vessamond::archive::testing {

namespace fs = std::filesystem;

// The text must be a valid UUID, as the result is dereferenced unchecked.
inline Uuid id(std::string_view text) { return *parse_uuid(text); }
inline constexpr std::string_view kExec = "0a000000-0000-4000-8000-00000000000a";
inline constexpr std::string_view kOther = "0b000000-0000-4000-8000-00000000000b";

// Makes writes past `bytes` fail with EFBIG while alive: a full disk that holds for root too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process; ignored, the write returns an error instead.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // Only the soft limit drops, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

class ArchiveTest : public ::testing::Test {
 protected:
  const fs::path& base() const { return dir_.path(); }
  fs::path root() const { return base() / "root"; }
  void SetUp() override { fs::create_directory(root()); }

  ExecutionArchive archive(const fs::path& relative = "项目/run-1") const {
    return new_execution_archive(root(), relative, id(kExec));
  }

  // Every entry below `folder`, as "/"-separated relative texts.
  static std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    // A folder that cannot be opened yields an empty set.
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
      out.insert(it->path().lexically_relative(folder).generic_string());
    return out;
  }

  static std::string read(const fs::path& path) { return read_file(path).value_or("<unreadable>"); }

  static void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_TRUE(write_file_atomic(path, bytes)) << path;
  }

 private:
  test_support::TempDir dir_{"vessamond-archive"};
};

}  // namespace vessamond::archive::testing
