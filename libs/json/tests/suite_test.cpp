// The public JSONTestSuite corpus: y_ documents must parse, n_ documents must be refused with
// an error (never a crash or a hang). i_ documents may go either way but must not crash.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "vessamond/json/value.hpp"

namespace fs = std::filesystem;

namespace {
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

TEST(JsonTestSuite, AcceptsYAndRefusesN) {
  const fs::path dir = "/work/shared/testdata/JSONTestSuite/test_parsing";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus not present";
  int y = 0, n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_file(entry.path());
    auto v = vessamond::json::parse(text);
    if (name.starts_with("y_")) {
      ++y;
      EXPECT_TRUE(v) << name << ": " << v.error().message();
      if (v) {
        auto again = vessamond::json::parse(v->dump());
        ASSERT_TRUE(again) << name;
        EXPECT_EQ(*again, *v) << name;
      }
    } else if (name.starts_with("n_")) {
      ++n;
      EXPECT_FALSE(v) << name << " was accepted";
      if (!v) {
        EXPECT_FALSE(v.error().message().empty());
      }
    }
  }
  EXPECT_GT(y, 90);
  EXPECT_GT(n, 180);
}
