#pragma once

// Why the operation registry or an operation refused a call before or while it ran. Shared by
// the operations and the engine, which passes it on inside its own error.

#include <cstdint>
#include <string>

namespace vessamond::model {

enum class OperationCallErrorKind { NotRegistered, VersionUnavailable, InvalidInput, Failed };

// Payload by kind:
//   NotRegistered: operation_id              InvalidInput: field, text = message
//   VersionUnavailable: operation_id, requested_version, registered_version
//   Failed: text = message
struct OperationCallError {
  OperationCallErrorKind kind = OperationCallErrorKind::NotRegistered;
  std::string operation_id;
  std::uint32_t requested_version = 0;
  std::uint32_t registered_version = 0;
  std::string field;
  std::string text;

  static OperationCallError not_registered(std::string operation_id);
  static OperationCallError version_unavailable(std::string operation_id, std::uint32_t requested,
                                                std::uint32_t registered);
  static OperationCallError invalid_input(std::string field, std::string message);
  static OperationCallError failed(std::string message);

  // e.g. "检查能力 x 尚未注册", "输入字段 path 无效：为空".
  std::string message() const;

  bool operator==(const OperationCallError&) const = default;
};

}  // namespace vessamond::model
