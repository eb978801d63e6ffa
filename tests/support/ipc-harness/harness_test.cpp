// Whole calls through the headless harness: a real data folder, database and script store.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vessamond/test_support/ipc_harness.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond {
namespace {

namespace fs = std::filesystem;
using test_support::HarnessAnswer;
using test_support::IpcHarness;

class HarnessTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"vessamond-harness"};
  fs::path data_ = dir_.path() / "com.zarn.vessamond";
};

TEST_F(HarnessTest, SetsUpTheDataFolderAndEndsWithItsInput) {
  IpcHarness harness({.data_dir = data_});
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_TRUE(fs::is_regular_file(data_ / "vessamond.sqlite3"));
  EXPECT_TRUE(fs::is_directory(data_ / "scripts" / "objects"));
}

TEST_F(HarnessTest, UnknownAndMisCasedNamesAreNoCommands) {
  IpcHarness harness({.data_dir = data_});
  for (const std::string name : {"Create_case", "create_case ", "createCase", "no_such_command", ""}) {
    const HarnessAnswer answer = harness.call(name, "{}");
    EXPECT_FALSE(answer.ok) << answer.line;
    EXPECT_EQ(answer.value.as_string(), "Command " + name + " not found") << answer.line;
  }
  EXPECT_EQ(harness.finish(), 0);
}

TEST_F(HarnessTest, MalformedLinesAreAnsweredAndTheHarnessGoesOn) {
  IpcHarness harness({.data_dir = data_});
  harness.send_line("{\"id\":");
  harness.send_line("[1,2]");
  harness.send_line("{\"cmd\":\"create_case\"}");
  harness.send_line("");  // blank lines are skipped
  const auto id = harness.send("Create_case");

  const HarnessAnswer broken = harness.wait_unmatched();
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.value.as_string().starts_with("malformed input line 1: ")) << broken.line;
  const HarnessAnswer array = harness.wait_unmatched();
  EXPECT_EQ(array.value.as_string(), "malformed input line 2: expected a JSON object {\"id\",\"cmd\",\"args\"}");
  EXPECT_EQ(harness.wait_unmatched().value.as_string(), "malformed input line 3: no \"id\"");

  // A line with an id but no command name is answered under that id.
  harness.send_line(R"({"id":"x7","cmd":5})");
  EXPECT_EQ(harness.wait_unmatched().line,
            R"({"id":"x7","ok":false,"error":"malformed input line 6: \"cmd\" must be a string"})");

  EXPECT_EQ(harness.wait(id).value.as_string(), "Command Create_case not found");
  EXPECT_EQ(harness.finish(), 0);
}

TEST_F(HarnessTest, SetupFailureEndsTheHarnessWithTheFatalCode) {
  std::ofstream(dir_.path() / "file") << "x";
  IpcHarness harness({.data_dir = dir_.path() / "file" / "data"});
  EXPECT_EQ(harness.finish(), 101);
}

}  // namespace
}  // namespace vessamond
