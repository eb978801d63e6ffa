// SPD sheets: the CSV reader, then the sheet reader with the default market columns and with
// named ones (the first line of the input lists them, comma separated, after "markets:").

#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "vessamond/baselines/spd.hpp"

namespace baselines = vessamond::baselines;
using namespace vessamond::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = as_text(data, size);
  std::vector<std::string> markets;
  if (text.starts_with("markets:")) {
    auto [line, sheet] = split_once(text.substr(8), '\n');
    while (!line.empty()) {
      auto [name, more] = split_once(line, ',');
      markets.emplace_back(name);
      line = more;
    }
    text = sheet;
  }
  baselines::CsvDocument document = baselines::read_csv(text);
  if (document.failure && document.failure->record_index > document.records.size()) {
    fail("failure past the records read");
  }
  (void)baselines::parse_spd_csv(text, {});
  if (!markets.empty()) (void)baselines::parse_spd_csv(text, markets);
  return 0;
}
