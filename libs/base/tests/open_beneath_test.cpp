/*
 * Checks that open_beneath and remove_beneath stay inside the folder whose descriptor they are
 * given. The fixture builds a root with links to a sibling folder outside it, and its tests run
 * once for each way of resolving a path, which must agree on results and errors. The removal test
 * builds its own tree, and both parts look at the outside folder afterwards, because a correct
 * return value alone would not show that nothing there was touched.
 */
#include "vessamond/base/open_beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond {
namespace {

namespace fs = std::filesystem;

// Reads from the descriptor's current offset in pieces of up to 256 bytes. End of file and a read
// error both end the loop, so a failed read shows up as missing text in the comparison.
std::string read_fd(int fd) {
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// root/a/b/file.txt, a link root/link-dir -> outside, root/a/link-file -> outside/secret.txt.
class OpenBeneath : public ::testing::TestWithParam<BeneathResolution> {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "a" / "b");
    fs::create_directories(outside_);
    // Each temporary stream closes at the end of its statement, so the content is on file before a
    // test opens it.
    std::ofstream(root_ / "a" / "b" / "file.txt") << "inside";
    std::ofstream(outside_ / "secret.txt") << "outside";
    fs::create_directory_symlink(outside_, root_ / "link-dir");
    fs::create_symlink(outside_ / "secret.txt", root_ / "a" / "link-file");
    dir_ = UniqueFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_);
  }
  test_support::TempDir tmp_{"vessamond-beneath"};
  // Root and outside are siblings, so "../outside" from the root names a real file and a climb
  // would succeed if it were let through. Both paths, and dir_ opened from them, depend on tmp_
  // being initialised first.
  fs::path root_ = tmp_.path() / "root";
  fs::path outside_ = tmp_.path() / "outside";
  UniqueFd dir_;
};

TEST_P(OpenBeneath, OpensPlainPathsAndCreatesFiles) {
  auto file = open_beneath(dir_.get(), "a/b/file.txt", O_RDONLY, 0, GetParam());
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(read_fd(file->get()), "inside");
  // O_EXCL makes the open fail if the name exists, so success proves that this call created the
  // file.
  auto created = open_beneath(dir_.get(), "a/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600, GetParam());
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(fs::is_regular_file(root_ / "a" / "new.txt"));
  auto folder = open_beneath(dir_.get(), "a/b", O_RDONLY | O_DIRECTORY, 0, GetParam());
  EXPECT_TRUE(folder);
}

TEST_P(OpenBeneath, FollowsNoLinkAndNeverClimbs) {
  struct Case {
    const char* path;
    int flags;
    std::errc expected;
  };
  // Three groups: paths that meet a link, paths refused for their form, and one that is well
  // formed but missing. "a//b/file.txt" and "./a" would lead to entries inside the root, yet they
  // are refused too: an empty or dot component is an error, not something to normalise.
  const Case cases[] = {
      {"link-dir/secret.txt", O_RDONLY, std::errc::too_many_symbolic_link_levels},
      {"link-dir", O_RDONLY | O_DIRECTORY, std::errc::too_many_symbolic_link_levels},
      {"a/link-file", O_RDONLY, std::errc::too_many_symbolic_link_levels},
      {"link-dir/made.txt", O_WRONLY | O_CREAT, std::errc::too_many_symbolic_link_levels},
      {"../outside/secret.txt", O_RDONLY, std::errc::invalid_argument},
      {"a/../../outside/secret.txt", O_RDONLY, std::errc::invalid_argument},
      {"/etc/passwd", O_RDONLY, std::errc::invalid_argument},
      {"", O_RDONLY, std::errc::invalid_argument},
      {"a//b/file.txt", O_RDONLY, std::errc::invalid_argument},
      {"./a", O_RDONLY, std::errc::invalid_argument},
      {"a/missing/file.txt", O_RDONLY, std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    auto opened = open_beneath(dir_.get(), c.path, c.flags, 0600, GetParam());
    // Fatal, because the lines below read error(), which an opened result does not have.
    ASSERT_FALSE(opened) << c.path;
    // A link where a folder is due may also be reported as not a folder.
    const bool link_as_not_folder = c.expected == std::errc::too_many_symbolic_link_levels &&
                                    opened.error() == std::make_error_code(std::errc::not_a_directory);
    EXPECT_TRUE(opened.error() == std::make_error_code(c.expected) || link_as_not_folder)
        << c.path << ": " << opened.error().message();
  }
  // An error alone would not rule out that the O_CREAT case made the file through the link before
  // failing.
  EXPECT_FALSE(fs::exists(outside_ / "made.txt"));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, OpenBeneath,
                         ::testing::Values(BeneathResolution::Kernel, BeneathResolution::ComponentWise),
                         [](const auto& info) {
                           // The suffix becomes part of the test name, where gtest takes only
                           // letters, digits and underscores, and it must differ for each value.
                           return info.param == BeneathResolution::Kernel ? std::string("Kernel")
                                                                          : std::string("ComponentWise");
                         });

// A tree with links to the outside at every depth: the tree goes, the links go as links, and
// nothing they point at is touched.
TEST(RemoveBeneath, RemovesTheTreeAndOnlyTheLinksInIt) {
  test_support::TempDir tmp{"vessamond-remove"};
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(root / "tree" / "a" / "b" / "c");
  fs::create_directories(outside / "kept");
  std::ofstream(outside / "kept" / "file.txt") << "outside";
  std::ofstream(root / "tree" / "top.txt") << "1";
  std::ofstream(root / "tree" / "a" / "b" / "c" / "deep.txt") << "2";
  fs::create_directory_symlink(outside, root / "tree" / "link-dir");
  fs::create_directory_symlink(outside / "kept", root / "tree" / "a" / "b" / "link-kept");
  fs::create_symlink(outside / "kept" / "file.txt", root / "tree" / "a" / "link-file");
  // An entry that is neither file, folder nor link; a removal that opened it for reading in
  // blocking mode would hang, as it has no writer.
  ASSERT_EQ(::mkfifo((root / "tree" / "a" / "fifo").c_str(), 0600), 0);
  fs::create_directory_symlink(outside, root / "link-top");
  const UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);

  // The result is an error code, so false means success.
  EXPECT_FALSE(remove_beneath(dir.get(), "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tree")));
  // A link as the entry itself goes; its target stays.
  EXPECT_FALSE(remove_beneath(dir.get(), "link-top"));
  // symlink_status looks at the link itself; following it would test the target, which is meant to
  // survive.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link-top")));
  // 7 is the length of "outside", so a truncated file would be noticed as well as a deleted one.
  EXPECT_EQ(fs::file_size(outside / "kept" / "file.txt"), 7u);
  EXPECT_TRUE(fs::is_directory(outside / "kept"));

  EXPECT_FALSE(remove_beneath(dir.get(), "missing")) << "nothing there is no error";
  // The name must be a single real entry of the folder: empty, the folder itself, its parent and a
  // path of two components are all refused.
  for (const char* name : {"", ".", "..", "a/b"}) {
    EXPECT_EQ(remove_beneath(dir.get(), name), std::make_error_code(std::errc::invalid_argument)) << name;
  }
  EXPECT_TRUE(fs::is_directory(root));
}

}  // namespace
}  // namespace vessamond
