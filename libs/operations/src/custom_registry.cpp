#include "vessamond/ops/builtin.hpp"
#include "vessamond/ops/custom.hpp"

namespace vessamond::ops {

std::expected<OperationRegistry, OperationCallError> build_operation_registry(
    std::optional<adb::AdbClient> adb, std::optional<archive::ExecutionArchive> archive,
    std::optional<store::ScriptStore> scripts, std::span<const model::PublishedCustomOperationSnapshot> custom,
    boost::asio::any_io_executor blocking, std::vector<RejectedCustomOperation>* rejected) {
  // Copies of a client share its caches, so built-ins and custom executors see the same ones.
  std::shared_ptr<const adb::AdbClient> shared_adb;
  if (adb) shared_adb = std::make_shared<const adb::AdbClient>(*adb);
  std::shared_ptr<const store::ScriptStore> shared_scripts;
  if (scripts) shared_scripts = std::make_shared<const store::ScriptStore>(*scripts);
  OperationRegistry registry =
      builtin_operation_catalog(std::move(adb), archive, std::move(scripts), std::move(blocking));
  for (const auto& snapshot : custom) {
    // With `rejected`, a version that cannot be built or whose key stands already is left out
    // and named there; without it, the build fails.
    const auto reject = [&](OperationCallError error) {
      const auto& definition = snapshot.definition;
      rejected->push_back({definition.id, definition.operation_id, definition.version, std::move(error)});
    };
    auto executor = new_custom_operation(snapshot.definition, shared_adb, archive, shared_scripts);
    if (!executor && rejected != nullptr) {
      reject(std::move(executor.error()));
      continue;
    }
    if (!executor) return std::unexpected(std::move(executor.error()));
    if (auto ok = register_operation(registry, std::move(*executor)); !ok) {
      if (rejected == nullptr) return std::unexpected(std::move(ok.error()));
      reject(std::move(ok.error()));
    }
  }
  return registry;
}

}  // namespace vessamond::ops
