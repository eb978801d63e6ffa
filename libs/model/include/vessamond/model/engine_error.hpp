#pragma once

// The one error of the execution engine. Cancelled, Paused and WaitingManual are control
// outcomes that unwind a walk like errors; the others are faults that end a run with "error".

#include <cstdint>
#include <string>

#include "vessamond/model/operation_call_error.hpp"

namespace vessamond::model {

// Kind order is the variant order of the error; do not reorder.
enum class EngineErrorKind {
  Invalid,
  Reference,
  Operation,
  NodeTimeout,
  CaseTimeout,
  Cancelled,
  Paused,
  WaitingManual
};

// Payload by kind:
//   Invalid, Reference: text      Operation: operation
//   NodeTimeout: node_id, limit_ms      CaseTimeout: limit_ms
struct EngineError {
  EngineErrorKind kind = EngineErrorKind::Invalid;
  std::string text;
  OperationCallError operation;
  std::string node_id;
  std::uint64_t limit_ms = 0;

  static EngineError invalid(std::string text);
  static EngineError reference(std::string text);
  static EngineError from_operation(OperationCallError error);
  static EngineError node_timeout(std::string node_id, std::uint64_t limit_ms);
  static EngineError case_timeout(std::uint64_t limit_ms);
  static EngineError cancelled();
  static EngineError paused();
  static EngineError waiting_manual();

  // e.g. "核例无效：…", "步骤 s1 执行超过 200 毫秒", "执行已取消"; Operation gives the wrapped
  // error's own text.
  std::string message() const;

  bool operator==(const EngineError&) const = default;
};

std::string format_engine_error(const EngineError& error);

}  // namespace vessamond::model
