// A 10,000-row SPD sheet: the CSV reader against a plain split at commas and line breaks (the
// baseline), the whole reading, the SF-library preview against a library of 5,000 entries,
// and the two confirmations writing to a real SQLite file. Aim: preview and import of the
// sheet each well under one second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/sha256.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/desktop/baselines/project_baselines.hpp"
#include "vessamond/desktop/baselines/sf_library.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace {

using namespace vessamond;
using namespace vessamond::baselines;
using namespace vessamond::desktop;

// The split, the CSV reader and the whole parse all read one text, which sheet() builds once, so
// their times can be set side by side. The other benchmarks also need a Workspace, a store in its
// own temporary directory that already holds every second id of that text. The preview keeps one
// Workspace for all its iterations. Each confirmation gets a new one from
// timed_on_fresh_workspace, because it writes to the store and a second run would meet the rows of
// the first.
constexpr int kRows = 10000;

// Thousands go in the first group and the rest in the second, so 4321 gives SF-000004-000321 and
// no two rows share an id. The text takes 16 characters and the terminator, within the 20 of the
// buffer.
std::string sf_id(int i) {
  char text[20];
  std::snprintf(text, sizeof text, "SF-%06d-%06d", i / 1000, i % 1000);
  return text;
}

const std::string& sheet() {
  static const std::string text = [] {
    std::string out = "\xEF\xBB\xBF特性编码,一级特性,二级特性,三级特性,OP,IN,OPPJ,TR,配置属性名,关联应用包名,备注\r\n";
    for (int i = 0; i < kRows; ++i) {
      out += sf_id(i) + ",影像,相机,\"夜景 " + std::to_string(i) + "\",支持,不支持,N/A,,";
      // A doubled quote inside a quoted field stands for one quote, so row 7 holds
      // {"attrCode":"ro.x.7","supportAttrValue":"1"}, with a comma that does not end the field.
      out += "\"{\"\"attrCode\"\":\"\"ro.x." + std::to_string(i) + "\"\",\"\"supportAttrValue\"\":\"\"1\"\"}\",";
      out += "com.example.app" + std::to_string(i % 50) + ",\"说明,含逗号\"\r\n";
    }
    return out;
  }();
  return text;
}

// Quotes are ignored here, so a data row of 11 fields counts as 14 pieces: two commas lie inside
// quotes, and the line feed after each carriage return ends an empty piece.
void BM_PlainSplit(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t fields = 0;
    std::string_view rest = sheet();
    while (!rest.empty()) {
      const std::size_t end = rest.find_first_of(",\r\n");
      ++fields;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_PlainSplit)->Unit(benchmark::kMillisecond);

void BM_ReadCsv(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_csv(sheet()));
}
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond);

void BM_ParseSpd(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_spd_csv(sheet(), {}));
}
BENCHMARK(BM_ParseSpd)->Unit(benchmark::kMillisecond);

// The directory is declared before the store, so it is created first and destroyed last, after the
// store whose database lies in it.
struct Workspace {
  test_support::TempDir dir{"vessamond-spd-bench"};
  store::WorkspaceStore store;
  Workspace() {
    store = *store::open_workspace_database(dir.path() / "vessamond.sqlite3");
    std::vector<model::StoredSfDefinition> library;
    // The step of two gives ids 0, 2 up to 9998 with the same names as in the sheet, so half of
    // its rows meet an existing entry and half are new.
    for (int i = 0; i < kRows; i += 2)
      library.push_back(
          {2, sf_id(i), "夜景 " + std::to_string(i), {"影像", "相机", "夜景 " + std::to_string(i)}, {}, "t", "t"});
    (void)store::upsert_sf_definitions(store, library);
  }
};

void BM_CatalogPreview(benchmark::State& state) {
  Workspace workspace;
  for (auto _ : state) benchmark::DoNotOptimize(preview_sf_catalog_spd_import(workspace.store, sheet()));
}
BENCHMARK(BM_CatalogPreview)->Unit(benchmark::kMillisecond);

// Times `body` alone; a fresh workspace for every iteration.
template <class Body>
void timed_on_fresh_workspace(benchmark::State& state, Body body) {
  for (auto _ : state) {
    Workspace workspace;
    // The clock starts once the workspace is filled and stops before the error is looked at, so
    // neither the set-up nor the teardown counts.
    const auto start = std::chrono::steady_clock::now();
    const std::string error = body(workspace);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

void BM_CatalogConfirm(benchmark::State& state) {
  timed_on_fresh_workspace(state, [](Workspace& workspace) {
    model::ConfirmSfCatalogSpdImportRequest request{sheet(), true, sha256_hex(sheet()), {}};
    auto written = confirm_sf_catalog_spd_import(workspace.store, request);
    // An empty string tells timed_on_fresh_workspace that the call succeeded.
    return written ? std::string() : written.error().message;
  });
}
// The manual time leaves out the set-up, so a count chosen from it could repeat the costly filling
// of the store many times; five iterations bound that.
BENCHMARK(BM_CatalogConfirm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_BaselineConfirm(benchmark::State& state) {
  timed_on_fresh_workspace(state, [](Workspace& workspace) {
    // The store is new in each iteration, so the baseline must be created first, and its creation
    // is part of the measured time.
    const auto baseline = create_project_baseline(workspace.store, "P", "");
    if (!baseline) return baseline.error().message;
    model::ConfirmSpdImportRequest request;
    request.baseline_id = baseline->id;
    request.file_name = "spd.csv";
    request.content = sheet();
    request.skip_invalid = true;
    request.expected_sha256 = sha256_hex(sheet());
    auto saved = confirm_spd_import(workspace.store, request);
    return saved ? std::string() : saved.error().message;
  });
}
BENCHMARK(BM_BaselineConfirm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

// The macro defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
