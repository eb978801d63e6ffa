#pragma once

// The operation registry: executors keyed by (operation id, version), ordered by the id's
// bytes and then by version, and the call error of the operations layer.
//
//   OperationRegistry registry;
//   register_operation(registry, std::make_unique<MyExecutor>(...));   // duplicate key: Failed
//   auto result = co_await execute_operation(registry, "shell.execute", 1, std::move(invocation));
//
// A registry is built once and then only read, so several tasks may share it. Tasks borrow
// their executor: keep the registry alive until every task it handed out has finished or been
// dropped. Creating a task does no work; dropping it while it waits abandons the operation.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/model/operation_call_error.hpp"
#include "vessamond/model/operation_descriptor.hpp"
#include "vessamond/model/operation_result.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace vessamond::ops {

// Everything an executor learns about one attempt.
struct OperationInvocation {
  std::string execution_id;
  std::string case_instance_id;
  std::string node_id;
  std::optional<std::string> device_serial;
  model::RuntimeValueMap inputs;
  std::uint64_t timeout_ms = 0;
};

// No result could be produced: Failed is an attempt that failed (a retry may cure it); the
// other three kinds are faults of the case or of the run's preparation.
using model::OperationCallError;
using model::OperationCallErrorKind;

using OperationOutcome = std::expected<model::OperationResult, OperationCallError>;
using OperationTask = boost::asio::awaitable<OperationOutcome>;

class OperationExecutor {
 public:
  virtual ~OperationExecutor() = default;
  // Its id and version are the executor's registry key.
  virtual const model::OperationDescriptor& descriptor() const noexcept = 0;
  // A lazy task that borrows this executor and owns the invocation.
  virtual OperationTask execute(OperationInvocation invocation) const = 0;
};

// (id, version); std::string orders by unsigned bytes, a proper prefix first.
using OperationKey = std::pair<std::string, std::uint32_t>;

class OperationRegistry {
 public:
  using Entries = std::map<OperationKey, std::shared_ptr<const OperationExecutor>>;

  const Entries& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }

  // The executor under exactly (id, version), or null.
  const OperationExecutor* find(std::string_view id, std::uint32_t version) const;
  // The executor of the highest version of the id, or null.
  const OperationExecutor* find_latest(std::string_view id) const;

 private:
  friend std::expected<void, OperationCallError> register_operation(OperationRegistry&,
                                                                    std::unique_ptr<OperationExecutor>);
  Entries entries_;
};

// Failed "duplicate operation id {}@{}" when the key is taken; the registry is then unchanged.
std::expected<void, OperationCallError> register_operation(OperationRegistry& registry,
                                                           std::unique_ptr<OperationExecutor> executor);

std::optional<model::OperationDescriptor> find_operation(const OperationRegistry& registry, std::string_view id,
                                                         std::uint32_t version);
std::optional<model::OperationDescriptor> find_latest_operation(const OperationRegistry& registry, std::string_view id);
// Every descriptor in key order.
std::vector<model::OperationDescriptor> list_operation_descriptors(const OperationRegistry& registry);

// Runs the executor under (id, version); an unknown version of a known id completes with
// VersionUnavailable naming the highest registered version, an unknown id with NotRegistered.
OperationTask execute_operation(const OperationRegistry& registry, std::string id, std::uint32_t version,
                                OperationInvocation invocation);

}  // namespace vessamond::ops
