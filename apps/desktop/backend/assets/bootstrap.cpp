#include "vessamond/desktop/assets/bootstrap.hpp"

#include <future>
#include <type_traits>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "vessamond/adb/client.hpp"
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

// The lists besides the cases, on one connection: each read is still its own statement or
// transaction, but the schema is loaded once rather than once per list.
CommandResult<void> read_other_assets(store::ReadSource db, WorkspaceBootstrap& out) {
  VESSAMOND_CHECK(read(store::list_scenarios(db), out.scenarios));
  VESSAMOND_CHECK(read(store::list_project_baselines(db), out.project_baselines));
  VESSAMOND_CHECK(read(store::list_project_features(db), out.project_features));
  VESSAMOND_CHECK(read(store::list_sf_definitions(db), out.sf_definitions));
  return read(store::list_compatibility_rules(db), out.compatibility_rules);
}

struct Histories {
  std::vector<model::ExecutionSnapshot> executions;
  std::vector<model::TestSessionSnapshot> sessions;
};

store::StoreResult<Histories> read_histories(const store::WorkspaceStore& store) {
  auto conn = VESSAMOND_TRY(store::open_store_connection(store));
  const store::ReadSource db(conn);
  Histories out;
  out.executions = VESSAMOND_TRY(store::list_executions(db, kBootstrapHistoryLimit));
  out.sessions = VESSAMOND_TRY(store::list_test_sessions(db, kBootstrapHistoryLimit, true));
  return out;
}

// A store read started on the blocking executor; its result is taken with get().
template <class Read>
std::future<std::invoke_result_t<Read&>> start_read(const boost::asio::any_io_executor& blocking, Read read) {
  std::packaged_task<std::invoke_result_t<Read&>()> task(std::move(read));
  auto result = task.get_future();
  boost::asio::post(blocking, std::move(task));
  return result;
}

std::uint64_t listed_records(const WorkspaceBootstrap& b) {
  return b.cases.size() + b.scenarios.size() + b.project_baselines.size() + b.project_features.size() +
         b.sf_definitions.size() + b.compatibility_rules.size() + b.custom_operations.size() + b.executions.size() +
         b.sessions.size();
}

}  // namespace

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
      json::required("archive_settings", &B::archive_settings));
}
VESSAMOND_JSON_DEFINE(WorkspaceBootstrap);

boost::asio::awaitable<CommandResult<WorkspaceBootstrap>> bootstrap_workspace(AppState& state) {
  const PerfSpan span = perf_span_start(kBootstrapPerfLabel);
  WorkspaceBootstrap out;
  out.adb = co_await adb::discover_adb();
  if (out.adb.selected) {
    auto client = adb::new_adb_client(out.adb.selected->path, state.runtime.blocking);
    if (!client) co_return std::unexpected(command_error_with_message("adb", client.error().message(), true));
    auto devices = co_await adb::adb_list_devices(std::move(*client));
    if (devices) {
      out.devices = std::move(*devices);
    } else {
      out.adb.errors.push_back(fmt::format("{}{}", kDeviceListFailurePrefix, devices.error().message()));
    }
  }

  // The case list and the two histories, the largest reads, run beside the others on the
  // blocking executor, each on a short-lived connection of its own. The reads were never one
  // transaction, so this changes only how long they take; failures are still taken in the
  // order of the lists.
  auto cases = start_read(state.runtime.blocking, [store = state.store] { return store::list_cases(store); });
  auto histories = start_read(state.runtime.blocking, [store = state.store] { return read_histories(store); });

  auto conn = store::open_store_connection(state.store);
  if (!conn) co_return std::unexpected(command_error_from_store(conn.error()));
  const store::ReadSource db(*conn);
  if (auto ok = read(store::list_custom_operations(db), out.custom_operations); !ok) {
    co_return std::unexpected(std::move(ok.error()));
  }
  const auto published = published_custom_operation_versions(out.custom_operations);
  // Descriptors only: no device client, no archive.
  auto registry =
      ops::build_operation_registry(std::nullopt, std::nullopt, state.scripts, published, state.runtime.blocking);
  if (!registry) co_return std::unexpected(command_error_from_operation(registry.error()));

  const auto others = read_other_assets(db, out);
  if (auto ok = read(cases.get(), out.cases); !ok) co_return std::unexpected(std::move(ok.error()));
  if (!others) co_return std::unexpected(others.error());
  out.operations = model::latest_descriptors_by_id(ops::list_operation_descriptors(*registry));
  auto read_back = histories.get();
  if (!read_back) co_return std::unexpected(command_error_from_store(read_back.error()));
  out.executions = std::move(read_back->executions);
  out.sessions = std::move(read_back->sessions);
  if (state.store.schema_backup_path) out.incompatible_backup_path = state.store.schema_backup_path->string();
  auto archive_settings = get_archive_settings(state);
  if (!archive_settings) co_return std::unexpected(std::move(archive_settings.error()));
  out.archive_settings = std::move(*archive_settings);

  out.schema_version = kRecordSchemaVersion;
  perf_span_finish(span, listed_records(out), std::nullopt);
  co_return out;
}

}  // namespace vessamond::desktop
