/*
 * Checks commands that run with a given working folder, where adb itself writes its files, and the
 * reading of their stderr back from a file. On success nothing but the result matters. On failure
 * the error is built from the stderr tail, from a fallback text when there is none, or from the
 * device's state. The fixture gives each test a fresh FakeAdb with one online device S1 and an
 * existing output folder.
 */
#include "vessamond/adb/directory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "fake_adb.hpp"

namespace vessamond::adb {
namespace {

using testing::await;
using testing::FakeAdb;
using testing::TempDir;

// The caller owns the returned descriptor and closes it.
int file_with(const std::filesystem::path& path, const std::string& bytes) {
  testing::write_file(path, bytes);
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(StderrTail, TruncatesToTheLastMebibyte) {
  TempDir dir;
  // The kept window is the last kStderrTailLimit bytes: limit - 1 letters b plus the newline.
  // Trimming the newline leaves exactly the tail, and the marker line says that earlier bytes were
  // dropped.
  const std::string tail(kStderrTailLimit - 1, 'b');
  int big = file_with(dir.path() / "big", std::string(2 * 1048576, 'a') + " " + tail + "\n");
  EXPECT_EQ(read_adb_stderr_tail(big), "[ADB stderr truncated]\n" + tail);
  ::close(big);

  // Two spaces and limit - 2 letters fill the limit exactly, so there is no marker and just the
  // spaces are trimmed.
  int exact = file_with(dir.path() / "exact", "  " + std::string(kStderrTailLimit - 2, 'c'));
  EXPECT_EQ(read_adb_stderr_tail(exact), std::string(kStderrTailLimit - 2, 'c'));
  ::close(exact);

  // Text that is blank after trimming counts as no text, just like a bad descriptor, so callers
  // can use their fallback.
  int blank = file_with(dir.path() / "blank", " \n\t");
  EXPECT_EQ(read_adb_stderr_tail(blank), std::nullopt);
  ::close(blank);
  EXPECT_EQ(read_adb_stderr_tail(-1), std::nullopt);
}

class InDirectory : public ::testing::Test {
 protected:
  InDirectory() {
    fake.devices("S1 device\n");
    std::filesystem::create_directories(folder);
  }
  std::expected<void, AdbError> run(std::vector<std::string> args) {
    return await(adb_run_in_directory(fake.client(), "S1", std::move(args), folder, AdbDuration::seconds(8)));
  }
  // Must stay declared before folder, whose initializer calls fake.scratch().
  FakeAdb fake;
  std::filesystem::path folder = fake.scratch() / "out";
};

TEST_F(InDirectory, WritesIntoTheFolderAndIgnoresStderrOnSuccess) {
  ASSERT_TRUE(run({"bugreport", "report.zip"}));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "report.zip"));
  // The single recorded run shows that a success is not followed by a device listing.
  EXPECT_EQ(fake.run_count(), 1u);
}

TEST_F(InDirectory, FailureTexts) {
  // The first two rules fail without stderr: the message then names the first argument, or says
  // "command" when there are no arguments.
  fake.rules(R"([
    {"argv": ["-s", "S1", "bugreport", "x.zip"], "exit": 1},
    {"argv": ["-s", "S1"], "exit": 1},
    {"argv": ["-s", "S1", "logcat", "big"], "flood_stderr": 3145728, "stderr": "\nlast words\n", "exit": 2},
    {"argv": ["-s", "S1", "logcat", "transport"], "stderr": "adb: transport error\n", "exit": 1}
  ])");
  auto r = run({"bugreport", "x.zip"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ADB command failed (1): ADB bugreport failed");
  r = run({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ADB command failed (1): ADB command failed");
  r = run({"logcat", "big"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 2);
  // The fake writes the text first, then floods: only the flood's last MiB is kept.
  EXPECT_EQ(r.error().text, "[ADB stderr truncated]\n" + std::string(kStderrTailLimit, 'x'));
  // S1 is still listed as a working device here, so the offline state comes from the stderr text
  // alone.
  r = run({"logcat", "transport"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "device S1 is offline");
}

TEST_F(InDirectory, DeviceGoneDuringTheCommand) {
  // The command empties the device list while it runs, and its stderr names no known state. The
  // missing state can therefore come only from looking at the list after the failure.
  fake.rules(R"([{"contains": "bugreport", "write_files": {"devices.txt": "List of devices attached\n"},
                  "stderr": "something else\n", "exit": 1}])");
  auto r = run({"bugreport"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "device S1 is missing");
}

TEST_F(InDirectory, Timeout) {
  fake.rules(R"([{"contains": "bugreport", "sleep": 30, "exit": 0}])");
  // Calls the function directly because the fixture's run() has a fixed limit of 8 s.
  auto r = await(adb_run_in_directory(fake.client(), "S1", {"bugreport"}, folder, AdbDuration::millis(500)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ADB command timed out after 500ms");
}

}  // namespace
}  // namespace vessamond::adb
