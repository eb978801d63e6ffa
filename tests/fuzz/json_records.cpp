// JSON records on the text and content paths. Input: a record type name, a newline, the
// document; without a known name the whole input is read as a Value. What a reader accepts
// must be written in a form that reads back to the same written form.

#include "fuzz_input.hpp"
#include "registry.hpp"

namespace json = vessamond::json;
using namespace vessamond::fuzz;

namespace {

const json::ProbeRegistry& registry() {
  static const json::ProbeRegistry r = [] {
    json::ProbeRegistry out;
    vessamond::testing::register_json_types(out);
    return out;
  }();
  return r;
}

void check_path(std::string_view type, json::Path path, std::string_view document) {
  auto first = registry().run(type, path, json::ProbeForm::Compact, document);
  if (!first->ok) return;
  auto again = registry().run(type, json::Path::Text, json::ProbeForm::Compact, first->output);
  if (!again->ok) fail("written record does not read back", again->output);
  if (again->output != first->output) fail("written record changes on a second round", first->output);
  registry().run(type, path, json::ProbeForm::Pretty, document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = as_text(data, size);
  auto [name, document] = split_once(text, '\n');
  std::string_view type = name;
  if (!registry().contains(type)) {
    type = "Value";
    document = text;
  }
  check_path(type, json::Path::Text, document);
  check_path(type, json::Path::Content, document);
  return 0;
}
