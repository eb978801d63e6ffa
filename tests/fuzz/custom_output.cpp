// Custom-operation output extraction. Input: four control bytes (source, declared type,
// stream, regex group), the JSON path or pattern up to a newline, then the standard output up
// to a NUL byte and the standard error after it.

#include <cstdint>

#include "fuzz_input.hpp"
#include "vessamond/ops/custom.hpp"

namespace model = vessamond::model;
namespace ops = vessamond::ops;
using namespace vessamond::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t source = data[0] % 6;
  const auto type = static_cast<model::ValueType>(data[1] % model::kValueTypeNames.size());
  const auto stream = (data[2] & 1) ? model::CustomOperationStream::Stderr : model::CustomOperationStream::Stdout;
  const std::uint32_t group = data[3] % 8;
  auto [argument, streams] = split_once(as_text(data + 4, size - 4), '\n');
  auto [stdout_text, stderr_text] = split_once(streams, '\0');

  model::CustomOperationOutputSpec spec;
  spec.schema.value_type = type;
  using Source = model::CustomOperationOutputSource;
  switch (source) {
    case 0:
      spec.source = Source::Stdout{};
      break;
    case 1:
      spec.source = Source::Stderr{};
      break;
    case 2:
      spec.source = Source::ExitCode{};
      break;
    case 3:
      spec.source = Source::Success{};
      break;
    case 4:
      spec.source = Source::Json{stream, std::string(argument)};
      break;
    default:
      spec.source = Source::Regex{stream, std::string(argument), group};
      break;
  }
  (void)ops::extract_custom_output(spec, stdout_text, stderr_text, static_cast<std::int32_t>(data[3]) - 128);
  (void)ops::parse_output_text(stdout_text, type);
  return 0;
}
