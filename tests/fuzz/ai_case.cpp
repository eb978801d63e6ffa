// Compact AI cases and chat-completion bodies. Input: a mode line ("case", "block", "tool",
// "json") and the text; without a known mode every reader gets the whole input.

#include <optional>

#include <boost/asio/io_context.hpp>

#include "fuzz_input.hpp"
#include "vessamond/ai/capabilities.hpp"
#include "vessamond/ai/completion.hpp"
#include "vessamond/ai/conversion.hpp"
#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/registry.hpp"

namespace ai = vessamond::ai;
namespace ops = vessamond::ops;
using namespace vessamond::fuzz;

namespace {

// Builds the operation catalogue on the first call and keeps only the resulting list, so later
// inputs pay for parsing alone. The io_context is never run; it just supplies the executor the
// catalogue asks for, and it is declared before the registry so that it is destroyed after it.
const ai::CapabilityList& capabilities() {
  static const ai::CapabilityList list = [] {
    boost::asio::io_context io;
    auto registry = ops::builtin_operation_catalog(std::nullopt, std::nullopt, std::nullopt, io.get_executor());
    return ai::capability_list_from_descriptors(ops::list_operation_descriptors(registry));
  }();
  return list;
}

void compact_case(std::string_view text) { (void)ai::convert_compact_case_text(text, capabilities()); }
void code_block(std::string_view text) {
  (void)ai::json_code_block_candidate(text);
  (void)ai::extract_json_code_block(text, capabilities());
}
void completion(std::string_view body, bool tool_call_mode) {
  // Both calls take the status as an argument, so each body is read once as a success and once as
  // a client error.
  for (std::uint16_t status : {std::uint16_t{200}, std::uint16_t{400}}) {
    (void)ai::parse_completion_response(tool_call_mode, status, body);
    (void)ai::is_strict_output_unsupported(status, body);
  }
  (void)ai::extract_ai_error_message(body);
  (void)ai::read_completion_response(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = as_text(data, size);
  // Without a newline the whole input is the mode: the four bytes "case" run compact_case on an
  // empty text.
  auto [mode, rest] = split_once(text, '\n');
  if (mode == "case") {
    compact_case(rest);
  } else if (mode == "block") {
    code_block(rest);
  } else if (mode == "tool") {
    completion(rest, true);
  } else if (mode == "json") {
    completion(rest, false);
  } else {
    // The first line is part of the text here, so an unknown mode word reaches the readers too.
    compact_case(text);
    code_block(text);
    completion(text, true);
    completion(text, false);
  }
  return 0;
}
