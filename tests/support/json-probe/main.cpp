// json-probe TYPE PATH [compact|pretty|value]
// Reads one document of record type TYPE from standard input through PATH (text, value, ipc,
// content) and writes it back in the chosen form (compact by default) on standard output,
// exit 0; or prints "error: <message>", exit 1. Nothing is added after either text.
// Usage errors go to standard error with exit 2.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "registry.hpp"

int main(int argc, char** argv) {
  namespace json = vessamond::json;
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: json-probe TYPE text|value|ipc|content [compact|pretty|value]\n";
    return 2;
  }
  json::ProbeRegistry registry;
  vessamond::testing::register_json_types(registry);
  if (!registry.contains(argv[1])) {
    std::cerr << "unknown type: " << argv[1] << "\n";
    return 2;
  }
  auto path = json::parse_probe_path(argv[2]);
  auto form = json::parse_probe_form(argc == 4 ? argv[3] : "compact");
  if (!path || !form) {
    std::cerr << "usage: json-probe TYPE text|value|ipc|content [compact|pretty|value]\n";
    return 2;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto result = registry.run(argv[1], *path, *form, input);
  if (!result->ok) {
    std::cout << "error: " << result->output;
    return 1;
  }
  std::cout << result->output;
  return 0;
}
