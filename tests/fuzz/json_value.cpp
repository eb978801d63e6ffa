// The IPC/Value path: json::parse, then the owned and the borrowed value readers of a record
// type. Input as for json_records: a type name, a newline, the document (or the whole input
// read as a Value). A parsed value must write back to text that parses to the same value.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = as_text(data, size);
  auto [name, document] = split_once(text, '\n');
  std::string_view type = name;
  if (!registry().contains(type)) {
    type = "Value";
    document = text;
  }
  if (auto value = json::parse(document)) {
    std::string written = json::to_json(*value);
    auto back = json::parse(written);
    if (!back) fail("written value does not parse", written);
    if (!(*back == *value)) fail("written value parses to another value", written);
  }
  registry().run(type, json::Path::Owned, json::ProbeForm::Value, document);
  registry().run(type, json::Path::Borrowed, json::ProbeForm::Compact, document);
  return 0;
}
