// Runs the json-probe executable as a child process, the way table tests of other languages
// and scripts use it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "registry.hpp"
#include "vessamond/test_support/paths.hpp"

namespace {

struct Outcome {
  // Stays -1 when popen fails or the shell does not exit normally; an executable that cannot be
  // found shows as the shell's 127.
  int exit_code;
  std::string out;
};

Outcome run_probe(const std::string& args, const std::string& input) {
  // The process id keeps test processes running at once apart; calls within one process reuse the
  // name, since each removes the directory before returning.
  auto dir = std::filesystem::temp_directory_path() / ("json-probe-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto in = dir / "in.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it.
  std::ofstream(in, std::ios::binary) << input;
  // args stays unquoted so that the shell splits it: "RuntimeValueRef ipc pretty" becomes three
  // arguments.
  std::string cmd =
      vessamond::test_support::json_probe_path().string() + " " + args + " < '" + in.string() + "' 2>/dev/null";
  Outcome o{-1, {}};
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
    int status = ::pclose(p);
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::remove_all(dir);
  return o;
}

}  // namespace

TEST(JsonProbe, WritesTheFormOrTheError) {
  auto ok = run_probe("RuntimeValue text", R"({"value":2,"type":"number"})");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, R"({"type":"number","value":2.0})");

  auto pretty = run_probe("RuntimeValueRef ipc pretty", R"(["case_output","call-1","result"])");
  EXPECT_EQ(pretty.exit_code, 0);
  EXPECT_EQ(pretty.out, "{\n  \"source\": \"case_output\",\n  \"instance_id\": \"call-1\",\n  \"key\": \"result\"\n}");

  // Source 3 comes out as its name, and key precedes source, unlike in the pretty form above.
  auto value = run_probe("RuntimeValueRef content value", R"({"source":3,"key":"a"})");
  EXPECT_EQ(value.out, R"({"key":"a","source":"variable"})");

  auto bad = run_probe("RuntimeValue text", R"({"type":"boolean"})");
  EXPECT_EQ(bad.exit_code, 1);
  // Column 18 is the closing brace, where the object ends without the field.
  EXPECT_EQ(bad.out, "error: missing field `value` at line 1 column 18");

  EXPECT_EQ(run_probe("Value text", "[1,2]").out, "[1,2]");
  // This run and the next return 2 before reading standard input.
  EXPECT_EQ(run_probe("NoSuchType text", "1").exit_code, 2);
  EXPECT_EQ(run_probe("Value sideways", "1").exit_code, 2);
}

TEST(JsonProbe, RegistryKnowsTheRuntimeValueTypes) {
  vessamond::json::ProbeRegistry registry;
  vessamond::testing::register_json_types(registry);
  for (const char* name : {"Value", "RuntimeValue", "OptionalRuntimeValue", "RuntimeValueRef",
                           "OptionalRuntimeValueRef", "RuntimeValueMap", "RuntimeValueRefMap", "RuntimeValueRefList"})
    EXPECT_TRUE(registry.contains(name)) << name;
}
