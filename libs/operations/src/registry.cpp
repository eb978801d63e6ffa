/*
 * Keeps operation executors keyed by id and version, and looks them up, lists them and runs them.
 * Registration fills the shared entries map, which the lookups then read; finding the latest
 * version relies on that map being sorted by id and then version. Execution needs an exact version
 * match and uses the latest one just to explain a refusal.
 */
#include "vessamond/ops/registry.hpp"

#include <fmt/format.h>

namespace vessamond::ops {

namespace {

// The last entry of the id, scanning from the end: its highest version.
OperationRegistry::Entries::const_iterator last_of_id(const OperationRegistry::Entries& entries, std::string_view id) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // base() points one past the element in forward order, so step back. With a@1, a@2, b@1 and id
    // a, the scan stops at a@2, where base() is b@1.
    if (it->first.first == id) return std::prev(it.base());
  }
  return entries.end();
}

}  // namespace

// The pointer is borrowed from the registry's entry; null means this exact version is absent, even
// if others exist.
const OperationExecutor* OperationRegistry::find(std::string_view id, std::uint32_t version) const {
  auto it = entries_.find(OperationKey(std::string(id), version));
  return it == entries_.end() ? nullptr : it->second.get();
}

const OperationExecutor* OperationRegistry::find_latest(std::string_view id) const {
  auto it = last_of_id(entries_, id);
  return it == entries_.end() ? nullptr : it->second.get();
}

// Takes ownership of a non-null executor. On a duplicate the existing entry stays and the new
// executor is destroyed.
std::expected<void, OperationCallError> register_operation(OperationRegistry& registry,
                                                           std::unique_ptr<OperationExecutor> executor) {
  const auto& descriptor = executor->descriptor();
  OperationKey key(descriptor.id, descriptor.version);
  if (registry.entries_.contains(key)) {
    return std::unexpected(
        OperationCallError::failed(fmt::format("duplicate operation id {}@{}", key.first, key.second)));
  }
  registry.entries_.emplace(std::move(key), std::shared_ptr<const OperationExecutor>(std::move(executor)));
  return {};
}

// Returns a descriptor of its own, so the result doesn't depend on the registry's lifetime.
std::optional<model::OperationDescriptor> find_operation(const OperationRegistry& registry, std::string_view id,
                                                         std::uint32_t version) {
  const OperationExecutor* executor = registry.find(id, version);
  if (!executor) return std::nullopt;
  return executor->descriptor();
}

std::optional<model::OperationDescriptor> find_latest_operation(const OperationRegistry& registry,
                                                                std::string_view id) {
  const OperationExecutor* executor = registry.find_latest(id);
  if (!executor) return std::nullopt;
  return executor->descriptor();
}

// One descriptor per registered version, in the map's key order.
std::vector<model::OperationDescriptor> list_operation_descriptors(const OperationRegistry& registry) {
  std::vector<model::OperationDescriptor> descriptors;
  descriptors.reserve(registry.size());
  for (const auto& [key, executor] : registry.entries()) descriptors.push_back(executor->descriptor());
  return descriptors;
}

namespace {

// A coroutine, so a refusal reaches the caller through the task like an executor's own error.
OperationTask refused(OperationCallError error) { co_return std::unexpected(std::move(error)); }

}  // namespace

// The executor's own task when it is found: no frame of ours between the caller and it.
OperationTask execute_operation(const OperationRegistry& registry, std::string id, std::uint32_t version,
                                OperationInvocation invocation) {
  if (const OperationExecutor* executor = registry.find(id, version)) return executor->execute(std::move(invocation));
  // With a@1 and a@3 registered, asking for a@2 reports 2 as requested and 3 as registered; a@3
  // isn't run in its place.
  if (const OperationExecutor* latest = registry.find_latest(id)) {
    const std::uint32_t registered = latest->descriptor().version;
    return refused(OperationCallError::version_unavailable(std::move(id), version, registered));
  }
  return refused(OperationCallError::not_registered(std::move(id)));
}

}  // namespace vessamond::ops
