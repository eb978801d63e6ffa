/*
 * Builds custom-operation definitions and runs them, so that a test states just the part it is
 * about. A test starts from valid_definition, adds inputs and outputs with the small builders,
 * turns the result into an executor with executor_of, and runs it to the end with run_custom. The
 * functions are inline because several test files include this header.
 */
#pragma once

// Custom-operation definitions for tests: valid ones to start from, and their outputs.

#include <string>
#include <utility>

#include "ops_fixtures.hpp"
#include "vessamond/ops/custom.hpp"

namespace vessamond::ops::testing {

using model::CustomOperationDefinition;
using model::CustomOperationOutputSource;
using model::CustomOperationOutputSpec;
using model::ScriptInterpreter;
using model::ValueType;

// The title is always "t", and it shows up in the descriptor JSON that tests compare.
inline model::ValueSchema value_schema(ValueType type, bool required = false) {
  model::ValueSchema schema;
  schema.value_type = type;
  schema.title = "t";
  schema.required = required;
  return schema;
}

inline CustomOperationOutputSpec output_of(CustomOperationOutputSource source, ValueType type = ValueType::String) {
  return CustomOperationOutputSpec{value_schema(type), std::move(source)};
}

inline CustomOperationOutputSource json_source(
    std::string path, model::CustomOperationStream stream = model::CustomOperationStream::Stdout) {
  return CustomOperationOutputSource::Json{stream, std::move(path)};
}

inline CustomOperationOutputSource regex_source(
    std::string pattern, std::uint32_t group,
    model::CustomOperationStream stream = model::CustomOperationStream::Stdout) {
  return CustomOperationOutputSource::Regex{stream, std::move(pattern), group};
}

// A definition that passes publish validation: host, the given interpreter and script.
inline CustomOperationDefinition valid_definition(std::string script = "echo ok",
                                                  ScriptInterpreter interpreter = ScriptInterpreter::Shell) {
  // The factory fills in the remaining fields. Passing an empty script gives a definition that is
  // refused, which one test relies on.
  CustomOperationDefinition definition = model::new_custom_operation_definition("读取版本");
  definition.interpreter = interpreter;
  definition.script = std::move(script);
  return definition;
}

inline std::unique_ptr<CustomOperation> executor_of(CustomOperationDefinition definition,
                                                    std::shared_ptr<const adb::AdbClient> adb = nullptr,
                                                    std::optional<archive::ExecutionArchive> archive = std::nullopt,
                                                    std::shared_ptr<const store::ScriptStore> scripts = nullptr) {
  auto executor = new_custom_operation(std::move(definition), std::move(adb), std::move(archive), std::move(scripts));
  // EXPECT is used because ASSERT returns without a value and cannot be used in a function that
  // returns one. The definition must be publishable; tests of a refusal call new_custom_operation
  // themselves.
  EXPECT_TRUE(executor) << (executor ? "" : executor.error().message());
  return std::move(*executor);
}

// Blocks until the run ends, so an executor created inside the call expression lives long enough.
inline OperationOutcome run_custom(const CustomOperation& operation, OperationInvocation invocation) {
  return await(operation.execute(std::move(invocation)));
}

inline std::string call_error_text(const OperationOutcome& outcome) {
  // A success gets a prefix of its own, so comparing it with an expected error fails with a
  // readable text.
  return outcome ? std::string("succeeded: ") + outcome->display_summary : outcome.error().message();
}

}  // namespace vessamond::ops::testing
