/*
 * Builds the errors that calling an operation can give and words them for display. Each factory
 * sets the fields its kind needs, and message() reads just those. EngineError wraps this type for
 * failures inside a run and reuses its message unchanged.
 */
#include "vessamond/model/operation_call_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace vessamond::model {

OperationCallError OperationCallError::not_registered(std::string operation_id) {
  // kind is left at its default-constructed value, so message() depends on that default for this
  // factory.
  OperationCallError e;
  e.operation_id = std::move(operation_id);
  return e;
}

// The two versions share a type, so swapping them compiles but reverses the message: requested
// comes first, registered second.
OperationCallError OperationCallError::version_unavailable(std::string operation_id, std::uint32_t requested,
                                                           std::uint32_t registered) {
  OperationCallError e;
  e.kind = OperationCallErrorKind::VersionUnavailable;
  e.operation_id = std::move(operation_id);
  e.requested_version = requested;
  e.registered_version = registered;
  return e;
}

OperationCallError OperationCallError::invalid_input(std::string field, std::string message) {
  OperationCallError e;
  e.kind = OperationCallErrorKind::InvalidInput;
  e.field = std::move(field);
  e.text = std::move(message);
  return e;
}

OperationCallError OperationCallError::failed(std::string message) {
  OperationCallError e;
  e.kind = OperationCallErrorKind::Failed;
  e.text = std::move(message);
  return e;
}

std::string OperationCallError::message() const {
  switch (kind) {
    case OperationCallErrorKind::NotRegistered:
      return fmt::format("检查能力 {} 尚未注册", operation_id);
    case OperationCallErrorKind::VersionUnavailable:
      return fmt::format("检查能力 {} 的版本 {} 不可用；当前注册版本为 {}", operation_id, requested_version,
                         registered_version);
    case OperationCallErrorKind::InvalidInput:
      return fmt::format("输入字段 {} 无效：{}", field, text);
    case OperationCallErrorKind::Failed:
      return fmt::format("检查能力执行失败：{}", text);
  }
  // Reached only for a kind outside the cases above, giving an empty message.
  return {};
}

}  // namespace vessamond::model
