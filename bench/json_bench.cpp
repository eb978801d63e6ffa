// Reads and writes a ~1 MiB RuntimeValue document through the JSON-text path, and parses and
// dumps the same text with nlohmann-json as the baseline, in the same run. Prints MB/s of each
// and the ratios (aims: typed read >= 1.5x nlohmann's parse, compact write >= 2x its dump).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace {

using vessamond::model::RuntimeValue;
using vessamond::model::RuntimeValueList;
using vessamond::model::RuntimeValueMap;

// Dereferences the result of number() without a check, so pass only values it accepts; the callers
// here use finite ones.
RuntimeValue num(double d) { return *RuntimeValue::number(d); }

// Adds entries of six random items until the estimated text reaches 1 MiB. The seed is fixed, so
// the document is the same in each run and rates can be compared between builds.
RuntimeValue make_document() {
  std::uint64_t seed = 42;
  auto next = [&] {
    // A linear congruential step; unsigned arithmetic wraps modulo 2^64. The low bits of such a
    // generator repeat quickly, so the shift keeps the upper 31.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  RuntimeValueMap root;
  std::size_t size = 0;
  // size is tested before an entry is added, so the last one may carry it past 1,048,576.
  for (int i = 0; size < (1u << 20); ++i) {
    RuntimeValueList items;
    for (int k = 0; k < 6; ++k) {
      switch (next() % 5) {
        case 0:
          // Division by 7 mostly gives long fractions, such as 10 / 7 = 1.4285714285714286, which
          // cost more to print and parse than whole numbers.
          items.push_back(num(static_cast<double>(next() % 100000) / 7.0));
          break;
        case 1:
          // The quotes need escaping in JSON and the accented letters are outside ASCII, so
          // strings are not just plain copies.
          items.push_back(RuntimeValue::string("device-" + std::to_string(next()) + " \u00e9t\u00e9 \"q\""));
          break;
        case 2:
          items.push_back(RuntimeValue::boolean(next() % 2 == 0));
          break;
        case 3: {
          RuntimeValueMap inner;
          inner.emplace("serial", RuntimeValue::string("R58M" + std::to_string(next())));
          inner.emplace("count", num(static_cast<double>(next() % 1000)));
          inner.emplace("tags", RuntimeValue::list({RuntimeValue::string("a"), RuntimeValue::null()}));
          items.push_back(RuntimeValue::object(std::move(inner)));
          break;
        }
        default:
          items.push_back(RuntimeValue::list({num(1), num(2.5), RuntimeValue::undefined()}));
      }
    }
    RuntimeValue entry = RuntimeValue::list(std::move(items));
    // An estimate only: the entry's own text plus a flat 16, without measuring the key. main
    // prints the real length.
    size += vessamond::json::to_json(entry).size() + 16;
    root.emplace("entry-" + std::to_string(i), std::move(entry));
  }
  return RuntimeValue::object(std::move(root));
}

const RuntimeValue& document() {
  static const RuntimeValue doc = make_document();
  return doc;
}
// Written once from document(), so both parsers read the same bytes and the writers are rated by
// the same size.
const std::string& text() {
  static const std::string t = vessamond::json::to_json(document());
  return t;
}

void BM_TypedReadText(benchmark::State& state) {
  for (auto _ : state) {
    auto v = vessamond::json::from_json_text<RuntimeValue>(text());
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
  }
  // The library divides this total by the time to get bytes_per_second, the counter RateReporter
  // looks for.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_CompactWrite(benchmark::State& state) {
  // Lives outside the loop: clear() normally keeps the capacity, so later iterations write into
  // memory already held, while dump() returns a new string each time.
  std::string out;
  for (auto _ : state) {
    out.clear();
    vessamond::json::write_json(out, document());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the text is parsed only in the first call.
  static const nlohmann::json j = nlohmann::json::parse(text());
  for (auto _ : state) {
    std::string out = j.dump();
    benchmark::DoNotOptimize(out.data());
  }
  // Counts text().size() and not the length of dump()'s output, so both writers are credited with
  // the same bytes per document.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// The function names registered here become the keys in RateReporter's map. After a rename, the
// lookups in main must follow or the ratio is left out.
BENCHMARK(BM_TypedReadText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

// Console output plus the MB/s of each benchmark, kept for the ratios.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // The base call prints the usual table; overriding without it would lose that output.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // Converts to decimal megabytes: 250,000,000 bytes/s is kept as 250. A later run of the same
      // function replaces the earlier value.
      if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value / 1e6;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This first call of text() also builds the document, so neither falls into a timed loop.
  std::printf("document: %zu bytes\n", text().size());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& r = reporter.rates;
  for (const auto& [name, mbs] : r) std::printf("%-20s %8.1f MB/s\n", name.c_str(), mbs);
  // A filter can leave one of the pair out. count() is asked first because operator[] would insert
  // a rate of 0.
  if (r.count("BM_TypedReadText") && r.count("BM_NlohmannParse"))
    std::printf("typed read / nlohmann parse: %.2fx (aim 1.5x)\n", r["BM_TypedReadText"] / r["BM_NlohmannParse"]);
  if (r.count("BM_CompactWrite") && r.count("BM_NlohmannDump"))
    std::printf("compact write / nlohmann dump: %.2fx (aim 2x)\n", r["BM_CompactWrite"] / r["BM_NlohmannDump"]);
  benchmark::Shutdown();
  return 0;
}
