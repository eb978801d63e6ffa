#include "vessamond/ops/registry.hpp"

#include <fmt/format.h>

namespace vessamond::ops {

OperationCallError OperationCallError::not_registered(std::string id) {
  return OperationCallError(Kind::NotRegistered, std::move(id), {});
}

OperationCallError OperationCallError::version_unavailable(std::string id, std::uint32_t requested,
                                                           std::uint32_t registered) {
  OperationCallError error(Kind::VersionUnavailable, std::move(id), {});
  error.requested_ = requested;
  error.registered_ = registered;
  return error;
}

OperationCallError OperationCallError::invalid_input(std::string field, std::string message) {
  return OperationCallError(Kind::InvalidInput, std::move(field), std::move(message));
}

OperationCallError OperationCallError::failed(std::string message) {
  return OperationCallError(Kind::Failed, {}, std::move(message));
}

std::string OperationCallError::message() const {
  switch (kind_) {
    case Kind::NotRegistered:
      return fmt::format("检查能力 {} 尚未注册", subject_);
    case Kind::VersionUnavailable:
      return fmt::format("检查能力 {} 的版本 {} 不可用；当前注册版本为 {}", subject_, requested_, registered_);
    case Kind::InvalidInput:
      return fmt::format("输入字段 {} 无效：{}", subject_, detail_);
    case Kind::Failed:
      return fmt::format("检查能力执行失败：{}", detail_);
  }
  return {};
}

std::string format_operation_call_error(const OperationCallError& error) { return error.message(); }

namespace {

// The last entry of the id, scanning from the end: its highest version.
OperationRegistry::Entries::const_iterator last_of_id(const OperationRegistry::Entries& entries,
                                                      std::string_view id) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->first.first == id) return std::prev(it.base());
  }
  return entries.end();
}

}  // namespace

const OperationExecutor* OperationRegistry::find(std::string_view id, std::uint32_t version) const {
  auto it = entries_.find(OperationKey(std::string(id), version));
  return it == entries_.end() ? nullptr : it->second.get();
}

const OperationExecutor* OperationRegistry::find_latest(std::string_view id) const {
  auto it = last_of_id(entries_, id);
  return it == entries_.end() ? nullptr : it->second.get();
}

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

std::vector<model::OperationDescriptor> list_operation_descriptors(const OperationRegistry& registry) {
  std::vector<model::OperationDescriptor> descriptors;
  descriptors.reserve(registry.size());
  for (const auto& [key, executor] : registry.entries()) descriptors.push_back(executor->descriptor());
  return descriptors;
}

OperationTask execute_operation(const OperationRegistry& registry, std::string id, std::uint32_t version,
                                OperationInvocation invocation) {
  if (const OperationExecutor* executor = registry.find(id, version)) {
    auto task = executor->execute(std::move(invocation));
    co_return co_await std::move(task);
  }
  if (const OperationExecutor* latest = registry.find_latest(id)) {
    const std::uint32_t registered = latest->descriptor().version;
    co_return std::unexpected(OperationCallError::version_unavailable(std::move(id), version, registered));
  }
  co_return std::unexpected(OperationCallError::not_registered(std::move(id)));
}

}  // namespace vessamond::ops
