#include "vessamond/desktop/assets/bootstrap.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "vessamond/adb/client.hpp"
#include "vessamond/base/blocking.hpp"
#include "vessamond/base/perf.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/desktop/archive/archive_commands.hpp"
#include "vessamond/desktop/assets/publishing.hpp"
#include "vessamond/desktop/operations/catalogue.hpp"
#include "vessamond/json/descriptor.hpp"
#include "vessamond/ops/custom.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

namespace {

constexpr std::string_view kBootstrapPerfLabel = "app.bootstrap";
constexpr std::string_view kDeviceListFailurePrefix = "读取设备列表失败：";

// One store read into its list.
template <class T>
CommandResult<void> read(store::StoreResult<T> outcome, T& into) {
  if (!outcome) return std::unexpected(command_error_from_store(outcome.error()));
  into = std::move(*outcome);
  return {};
}

// The rows one list passed over, under the list's key.
struct ListSkips {
  std::string_view list;
  store::SkippedRows rows;
};

void note_skipped(const ListSkips& skips, std::vector<SkippedRecord>& out) {
  for (const store::SkippedRow& row : skips.rows) {
    // A record that does not decode says so, the decoder's own text its detail; one stored under
    // a key that does not name it says which row holds what.
    const auto kind = row.error.kind();
    const bool undecoded = kind == store::StoreError::Kind::Json;
    std::string reason = undecoded                                    ? std::string("内容已损坏，无法解析")
                         : kind == store::StoreError::Kind::InvalidId ? "存储的标识无效：" + row.error.text()
                                                                      : row.error.message();
    out.push_back({std::string(skips.list), row.id, row.version, std::move(reason),
                   undecoded ? std::optional(row.error.text()) : std::nullopt});
  }
}

// The rows passed over by the lists read after the cases, in their order.
struct LaterSkips {
  std::array<ListSkips, 5> lists{ListSkips{"scenarios", {}}, ListSkips{"project_baselines", {}},
                                 ListSkips{"project_features", {}}, ListSkips{"sf_definitions", {}},
                                 ListSkips{"compatibility_rules", {}}};
};

// The lists besides the cases, on one connection: each read is still its own statement or
// transaction, but the schema is loaded once rather than once per list.
CommandResult<void> read_other_assets(store::ReadSource db, WorkspaceBootstrap& out, LaterSkips& skips) {
  auto& lists = skips.lists;
  VESSAMOND_CHECK(read(store::list_scenarios(db, &lists[0].rows), out.scenarios));
  VESSAMOND_CHECK(read(store::list_project_baselines(db, &lists[1].rows), out.project_baselines));
  VESSAMOND_CHECK(read(store::list_project_features(db, &lists[2].rows), out.project_features));
  VESSAMOND_CHECK(read(store::list_sf_definitions(db, &lists[3].rows), out.sf_definitions));
  return read(store::list_compatibility_rules(db, &lists[4].rows), out.compatibility_rules);
}

struct CaseList {
  std::string text;  // CaseListText's
  std::size_t listed = 0;
  store::SkippedRows skipped;
};

// Past this the answer's text grows as it must.
constexpr std::uintmax_t kMaxAnswerRoom = std::uintmax_t{1} << 30;

// Room for the answer before its size is known: the database's files bound what its rows hold,
// and room never written takes no memory.
std::size_t answer_room(const std::filesystem::path& database) {
  std::uintmax_t bytes = 0;
  for (const std::filesystem::path& file : {database, std::filesystem::path(database.string() + "-wal")}) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error) bytes += size;
  }
  return static_cast<std::size_t>(std::min(bytes + bytes / 8 + (std::uintmax_t{1} << 20), kMaxAnswerRoom));
}

store::StoreResult<CaseList> read_cases(const store::WorkspaceStore& store) {
  CaseList out;
  CaseListText text(answer_room(store.path));
  // Most of the file is read: its mapped pages would all count in the process's size at once.
  const auto conn = VESSAMOND_TRY(store::take_unmapped_read_connection(store));
  out.listed = VESSAMOND_TRY(store::list_cases_written(
      store::ReadSource(*conn),
      [&](const model::CaseAsset& asset, std::span<const std::string> versions) { text.add(asset, versions); },
      &out.skipped));
  out.text = std::move(text).finish();
  return out;
}

struct Histories {
  std::vector<model::ExecutionSnapshot> executions;
  std::vector<model::TestSessionSnapshot> sessions;
  ListSkips skipped_executions{"executions", {}};
  ListSkips skipped_sessions{"sessions", {}};
};

store::StoreResult<Histories> read_histories(const store::WorkspaceStore& store) {
  const auto conn = VESSAMOND_TRY(store::take_read_connection(store));
  const store::ReadSource db(*conn);
  Histories out;
  out.executions = VESSAMOND_TRY(store::list_executions(db, kBootstrapHistoryLimit, &out.skipped_executions.rows));
  out.sessions = VESSAMOND_TRY(store::list_test_sessions(db, kBootstrapHistoryLimit, true, &out.skipped_sessions.rows));
  return out;
}

// A store read on the blocking executor, awaited without holding the task's thread.
template <class Read>
boost::asio::awaitable<std::invoke_result_t<Read&>> read_on(boost::asio::any_io_executor blocking, Read read) {
  using Result = std::invoke_result_t<Read&>;
  co_return co_await run_blocking(
      blocking, std::move(read), [] { return Result(std::unexpected(store::StoreError::access("后台读取未能完成"))); });
}

// The reads besides the case list and the histories, on one connection, with the failure of
// the first two (custom operations, registry) kept apart from that of the lists after the cases.
struct OtherReads {
  CommandResult<void> before_cases;
  CommandResult<void> after_cases;
  ListSkips custom_operations{"custom_operations", {}};
  RejectedOperations rejected;
  LaterSkips after_case_skips;
};

boost::asio::awaitable<OtherReads> read_others(const AppState& state, WorkspaceBootstrap& out) {
  OtherReads result;
  auto conn = store::take_read_connection(state.store);
  if (!conn) {
    result.before_cases = std::unexpected(command_error_from_store(conn.error()));
    co_return result;
  }
  const store::ReadSource db(**conn);
  result.before_cases = read(store::list_custom_operations(db, &result.custom_operations.rows), out.custom_operations);
  if (!result.before_cases) co_return result;
  // Descriptors only: no device client, no archive.
  auto registry =
      build_workspace_operation_registry(out.custom_operations, state.scripts, state.runtime.blocking, result.rejected);
  if (!registry) {
    result.before_cases = std::unexpected(std::move(registry.error()));
    co_return result;
  }
  out.operations = model::latest_descriptors_by_id(ops::list_operation_descriptors(*registry));
  result.after_cases = read_other_assets(db, out, result.after_case_skips);
  co_return result;
}

// adb as discovered and its devices; `client` holds the failure to build a client for the
// adb that discovery selected.
struct DeviceReads {
  CommandResult<void> client;
  adb::AdbDiscovery adb;
  std::vector<adb::DeviceDescriptor> devices;
};

boost::asio::awaitable<DeviceReads> read_devices(boost::asio::any_io_executor blocking) {
  DeviceReads result;
  result.adb = co_await adb::discover_adb();
  if (!result.adb.selected) co_return result;
  auto client = adb::new_adb_client(result.adb.selected->path, std::move(blocking));
  if (!client) {
    result.client = std::unexpected(command_error_with_message("adb", client.error().message(), true));
    co_return result;
  }
  auto devices = co_await adb::adb_list_devices(std::move(*client));
  if (devices) {
    result.devices = std::move(*devices);
  } else {
    result.adb.errors.push_back(fmt::format("{}{}", kDeviceListFailurePrefix, devices.error().message()));
  }
  co_return result;
}

// In the order of the answer's lists; a custom operation's unreadable rows before its
// versions that no longer build.
std::vector<SkippedRecord> skipped_records(const ListSkips& cases, const OtherReads& others) {
  std::vector<SkippedRecord> out;
  note_skipped(cases, out);
  for (const ListSkips& skips : others.after_case_skips.lists) note_skipped(skips, out);
  note_skipped(others.custom_operations, out);
  for (const ops::RejectedCustomOperation& entry : others.rejected) {
    out.push_back({"custom_operations", entry.id.to_string(), std::to_string(entry.version),
                   command_error_from_operation(entry.error).message, std::nullopt});
  }
  return out;
}

std::uint64_t listed_records(const WorkspaceBootstrap& b) {
  return b.cases.size() + b.scenarios.size() + b.project_baselines.size() + b.project_features.size() +
         b.sf_definitions.size() + b.compatibility_rules.size() + b.custom_operations.size() + b.executions.size() +
         b.sessions.size();
}

}  // namespace

auto json_descriptor(json::tag<SkippedRecord>) {
  using R = SkippedRecord;
  return json::record<R>("SkippedRecord", json::required("list", &R::list), json::required("id", &R::id),
                         json::optional("version", &R::version), json::required("reason", &R::reason),
                         json::optional("detail", &R::detail));
}
VESSAMOND_JSON_DEFINE(SkippedRecord);

auto json_descriptor(json::tag<WorkspaceBootstrap>) {
  using B = WorkspaceBootstrap;
  return json::record<B>(
      "WorkspaceBootstrap", json::required("schema_version", &B::schema_version), json::required("cases", &B::cases),
      json::required("scenarios", &B::scenarios), json::required("project_baselines", &B::project_baselines),
      json::required("project_features", &B::project_features), json::required("sf_definitions", &B::sf_definitions),
      json::required("compatibility_rules", &B::compatibility_rules),
      json::required("custom_operations", &B::custom_operations), json::required("operations", &B::operations),
      json::required("executions", &B::executions), json::required("sessions", &B::sessions),
      json::required("adb", &B::adb), json::required("devices", &B::devices),
      json::optional("incompatible_backup_path", &B::incompatible_backup_path),
      json::required("archive_settings", &B::archive_settings), json::defaulted("skipped_records", &B::skipped_records),
      json::kept_out(&B::case_list_text));
}
VESSAMOND_JSON_DEFINE(WorkspaceBootstrap);

namespace {

const auto& bootstrap_descriptor() {
  static const auto descriptor = json_descriptor(json::tag<WorkspaceBootstrap>{});
  return descriptor;
}

// The record's text with "[]" for its case list, and where that list stands.
struct Rest {
  std::string text;
  std::size_t cases_at = 0;
};

Rest written_without_cases(const WorkspaceBootstrap& bootstrap) {
  Rest rest;
  json::CompactSink sink(rest.text);
  json::write_described_with(sink, bootstrap, bootstrap_descriptor(), &WorkspaceBootstrap::cases,
                             [&](json::CompactSink& k) {
                               rest.cases_at = rest.text.size();
                               k.raw_value("[]");
                             });
  return rest;
}

// The record's text before its case list (its keys up to "cases"), of the schema version the
// bootstrap answers with.
const std::string& answer_head() {
  static const std::string head = [] {
    WorkspaceBootstrap bootstrap;
    bootstrap.schema_version = kRecordSchemaVersion;
    Rest rest = written_without_cases(bootstrap);
    rest.text.resize(rest.cases_at);
    return rest.text;
  }();
  return head;
}

}  // namespace

CaseListText::CaseListText(std::size_t room) : sink_(text_) {
  // Room the system will not promise is left out: the text then grows as it must.
  try {
    text_.reserve(room);
  } catch (const std::bad_alloc&) {
  }
  text_.append(answer_head());
  sink_.begin_array();
}

void CaseListText::add(const model::CaseAsset& asset, std::span<const std::string> versions) {
  model::write_case_asset_with_versions(sink_, asset, versions);
}

std::string CaseListText::finish() && {
  sink_.end_array();
  return std::move(text_);
}

void write_answer(std::string& out, WorkspaceBootstrap&& bootstrap) {
  if (bootstrap.case_list_text.empty()) {
    json::write_json(out, bootstrap);
    return;
  }
  const Rest rest = written_without_cases(bootstrap);
  std::string& cases = bootstrap.case_list_text;
  const std::string_view head(rest.text.data(), rest.cases_at);
  // The case list's own head is answer_head(): another schema version's is put in its place.
  if (!std::string_view(cases).starts_with(head)) {
    out.append(head);
    out.append(cases, answer_head().size());
  } else if (out.empty()) {
    out = std::move(cases);
  } else {
    out.append(cases);
  }
  out.append(rest.text, rest.cases_at + 2);
}

boost::asio::awaitable<CommandResult<WorkspaceBootstrap>> bootstrap_workspace(AppState& state) {
  const PerfSpan span = perf_span_start(kBootstrapPerfLabel);
  WorkspaceBootstrap out;
  // adb's discovery and device list wait on child processes and the store reads do not need
  // them, so all of them run at once. The case list and the two histories, the largest reads,
  // run on the blocking executor beside the others, each on a short-lived connection of its own.
  // The reads were never one transaction, so this changes only how long they take; failures
  // are still taken in the order they were: adb first, then the lists'.
  using boost::asio::experimental::awaitable_operators::operator&&;
  const store::WorkspaceStore& db = state.store;
  // Named first: g++ 12 destroys temporaries of a co_await operand twice.
  auto device_list = read_devices(state.runtime.blocking);
  auto case_list = read_on(state.runtime.blocking, [db] { return read_cases(db); });
  auto history = read_on(state.runtime.blocking, [db] { return read_histories(db); });
  auto rest = read_others(state, out);
  auto all = std::move(device_list) && std::move(case_list) && std::move(history) && std::move(rest);
  auto [devices, cases, histories, others] = co_await std::move(all);
  if (!devices.client) co_return std::unexpected(std::move(devices.client.error()));
  out.adb = std::move(devices.adb);
  out.devices = std::move(devices.devices);
  if (!others.before_cases) co_return std::unexpected(std::move(others.before_cases.error()));
  if (!cases) co_return std::unexpected(command_error_from_store(cases.error()));
  out.case_list_text = std::move(cases->text);
  if (!others.after_cases) co_return std::unexpected(std::move(others.after_cases.error()));
  out.skipped_records = skipped_records(ListSkips{"cases", std::move(cases->skipped)}, others);
  if (!histories) co_return std::unexpected(command_error_from_store(histories.error()));
  out.executions = std::move(histories->executions);
  out.sessions = std::move(histories->sessions);
  note_skipped(histories->skipped_executions, out.skipped_records);
  note_skipped(histories->skipped_sessions, out.skipped_records);
  if (state.store.schema_backup_path) out.incompatible_backup_path = state.store.schema_backup_path->string();
  ListSkips damaged_settings{"archive_settings", {}};
  auto archive_settings = read_archive_settings(state, &damaged_settings.rows);
  if (!archive_settings) co_return std::unexpected(std::move(archive_settings.error()));
  out.archive_settings = std::move(*archive_settings);
  note_skipped(damaged_settings, out.skipped_records);

  out.schema_version = kRecordSchemaVersion;
  perf_span_finish(span, listed_records(out) + cases->listed, std::nullopt);
  co_return out;
}

}  // namespace vessamond::desktop
