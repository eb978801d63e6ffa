/*
 * Checks the functions that turn an operation's loosely typed inputs into strings, numbers, flags,
 * lists, targets and interpreters, and the ones that validate and build text for the device. The
 * readers return a value or an error message naming the offending key; the tests pin those
 * messages word for word. The tests share no state and need no device, and most feed a table of
 * values through one function.
 */
#include "vessamond/ops/inputs.hpp"

#include <gtest/gtest.h>

#include "ops_fixtures.hpp"

namespace vessamond::ops {
namespace {

using namespace testing;
using model::RuntimeValue;
using model::ScriptInterpreter;

// Folds a result into one string, "ok" or its error, so tables can list both. Being a template
// over the argument, it takes results of differing value types.
std::string error_of(const auto& result) { return result ? std::string("ok") : result.error(); }

TEST(InputReaders, MessagesNameTheKey) {
  // Holds one key per kind of value. "S" is absent on purpose: lookup is case-sensitive, and a
  // missing required key gives the same message as one of the wrong type.
  const model::RuntimeValueMap inputs{{"s", str("")},
                                      {"n", num(2)},
                                      {"b", boolean(false)},
                                      {"nul", RuntimeValue::null()},
                                      {"undef", RuntimeValue::undefined()},
                                      {"list", RuntimeValue::list({str("a"), num(1)})},
                                      {"empty", RuntimeValue::list({})},
                                      {"False", str("false")}};
  EXPECT_EQ(*required_string_input(inputs, "s"), "");
  EXPECT_EQ(error_of(required_string_input(inputs, "n")), "n must be a string");
  EXPECT_EQ(error_of(required_string_input(inputs, "S")), "S must be a string");
  EXPECT_EQ(error_of(required_number_input(inputs, "s")), "s must be a number");
  // For optional strings, null and undefined both mean not given.
  EXPECT_EQ(*optional_string_input(inputs, "nul"), std::nullopt);
  EXPECT_EQ(*optional_string_input(inputs, "undef"), std::nullopt);
  EXPECT_EQ(error_of(optional_string_input(inputs, "b")), "b must be a string when provided");
  // The default applies to null, while an explicit false wins over a default of true. The text
  // "false" is not converted to a flag.
  EXPECT_TRUE(*optional_bool_input(inputs, "nul", true));
  EXPECT_FALSE(*optional_bool_input(inputs, "b", true));
  EXPECT_EQ(error_of(optional_bool_input(inputs, "False", true)), "False must be a boolean");
  // One element that is not a string is enough to refuse the whole list, while an empty list is
  // accepted.
  EXPECT_EQ(error_of(required_string_list_input(inputs, "list")), "list must contain strings");
  EXPECT_EQ(error_of(required_string_list_input(inputs, "s")), "s must be a list");
  EXPECT_TRUE(required_string_list_input(inputs, "empty")->empty());
}

TEST(InputReaders, TargetAndInterpreter) {
  // Targets must match exactly, with no trimming or case folding. The message repeats the value as
  // received, which is why " host" shows two spaces.
  const std::pair<RuntimeValue, std::string> targets[] = {
      {str("host"), "ok"},
      {str("device"), "ok"},
      {str("Host"), "target must be host or device, received Host"},
      {str(" host"), "target must be host or device, received  host"},
      {str("device "), "target must be host or device, received device "},
      {num(1), "target must be a string"},
  };
  for (const auto& [value, expected] : targets) {
    EXPECT_EQ(error_of(read_target_input({{"target", value}})), expected);
  }
  EXPECT_EQ(error_of(read_target_input({})), "target must be a string");

  // std::nullopt leaves the key out altogether. Missing, null and blank all select the shell, but
  // " bash" is refused, not trimmed. Undefined is refused too, unlike in optional_string_input.
  const std::pair<std::optional<RuntimeValue>, std::variant<ScriptInterpreter, std::string>> interpreters[] = {
      {std::nullopt, ScriptInterpreter::Shell},
      {RuntimeValue::null(), ScriptInterpreter::Shell},
      {str(""), ScriptInterpreter::Shell},
      {str("  "), ScriptInterpreter::Shell},
      {str("node"), ScriptInterpreter::Node},
      {str("python3"), ScriptInterpreter::Python3},
      {str(" bash"), "interpreter must be shell, bash, python3, or node"},
      {str("ruby"), "interpreter must be shell, bash, python3, or node"},
      {num(1), "interpreter must be a string or null"},
      {RuntimeValue::undefined(), "interpreter must be a string or null"},
  };
  for (const auto& [value, expected] : interpreters) {
    model::RuntimeValueMap inputs;
    if (value) inputs.emplace("interpreter", *value);
    auto read = read_interpreter_input(inputs);
    if (auto* interpreter = std::get_if<ScriptInterpreter>(&expected)) {
      EXPECT_EQ(read, *interpreter);
    } else {
      EXPECT_EQ(error_of(read), std::get<std::string>(expected));
    }
  }
}

TEST(InputValidators, DevicePathsAndPropertyKeys) {
  // Spaces, tabs, "..", dollar signs and non-ASCII letters are accepted. Quotes, line breaks and
  // zero bytes are refused, as are relative paths.
  for (std::string_view ok : {"/a b/../c", "/x\ty", "/$HOME/é"}) EXPECT_TRUE(validate_device_path(ok)) << ok;
  // The last entry states its length of 4. Built from the plain literal, the view would stop at
  // the zero byte and hold just "/a", which is valid.
  for (std::string_view bad :
       {std::string_view(""), std::string_view("a/b"), std::string_view("/it's"), std::string_view("/a\nb"),
        std::string_view("/a\rb"), std::string_view("/a\"b"), std::string_view("/a\0b", 4)}) {
    EXPECT_EQ(error_of(validate_device_path(bad)), "device path must be an absolute safe path");
  }
  EXPECT_TRUE(validate_property_key("ro.build_2.x"));
  // The non-ASCII letter shows that letters outside ASCII are refused as well.
  for (std::string_view bad : {"", "ro-x", "a b", "é"}) {
    EXPECT_EQ(error_of(validate_property_key(bad)), "property key contains unsupported characters");
  }
}

TEST(InputHelpers, DeviceScriptCommandLines) {
  // A single quote cannot be escaped inside single quotes, so each one becomes '\'': close the
  // quoted text, add an escaped quote, open it again. Node takes its code after -e, the others
  // after -c.
  EXPECT_EQ(device_script_command(ScriptInterpreter::Bash, "echo 'hi'"), R"(bash -c 'echo '\''hi'\''')");
  EXPECT_EQ(device_script_command(ScriptInterpreter::Node, "console.log(1)"), "node -e 'console.log(1)'");
  EXPECT_EQ(device_script_command(ScriptInterpreter::Shell, ""), "sh -c ''");
  EXPECT_EQ(device_script_command(ScriptInterpreter::Python3, "print(1)"), "python3 -c 'print(1)'");
}

TEST(InputHelpers, PropertyLinesAndCombinedContent) {
  using Pair = std::pair<std::string, std::string>;
  // The split is at the first "=", so "c = d" stays whole as the value, and both sides are
  // trimmed. An empty value is allowed; an empty key is not.
  const std::pair<std::string_view, std::optional<Pair>> lines[] = {
      {"  a.b = c = d  ", Pair{"a.b", "c = d"}},
      {"a=", Pair{"a", ""}},
      {"# a=b", std::nullopt},
      {"! a=b", std::nullopt},
      {"=b", std::nullopt},
      {"no equals", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [line, expected] : lines) EXPECT_EQ(parse_property_line(line), expected) << line;

  // Headers appear once there is more than one file. A single file is returned exactly as it is.
  EXPECT_EQ(combined_file_content({}), "");
  EXPECT_EQ(combined_file_content({{"/a", "x\n"}}), "x\n");
  EXPECT_EQ(combined_file_content({{"/a", "x"}, {"/b", "y\n"}}), "--- /a ---\nx\n--- /b ---\ny\n");
}

}  // namespace
}  // namespace vessamond::ops
