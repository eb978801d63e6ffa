/*
 * Builds the errors a run can end with and turns each into a message text. Each factory fills just
 * the fields its kind needs, and message() later switches on kind to decide which of those fields
 * to read. An operation failure is carried whole as a nested OperationCallError, so its wording
 * comes from that type.
 */
#include "vessamond/model/engine_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace vessamond::model {

EngineError EngineError::invalid(std::string text) {
  // kind is not assigned here, so it keeps what a default-constructed EngineError holds. Changing
  // that default changes the message this factory leads to.
  EngineError e;
  e.text = std::move(text);
  return e;
}

EngineError EngineError::reference(std::string text) {
  EngineError e;
  e.kind = EngineErrorKind::Reference;
  e.text = std::move(text);
  return e;
}

EngineError EngineError::from_operation(OperationCallError error) {
  EngineError e;
  e.kind = EngineErrorKind::Operation;
  e.operation = std::move(error);
  return e;
}

EngineError EngineError::node_timeout(std::string node_id, std::uint64_t limit_ms) {
  EngineError e;
  e.kind = EngineErrorKind::NodeTimeout;
  e.node_id = std::move(node_id);
  e.limit_ms = limit_ms;
  return e;
}

EngineError EngineError::case_timeout(std::uint64_t limit_ms) {
  EngineError e;
  e.kind = EngineErrorKind::CaseTimeout;
  e.limit_ms = limit_ms;
  return e;
}

EngineError EngineError::cancelled() {
  EngineError e;
  e.kind = EngineErrorKind::Cancelled;
  return e;
}

EngineError EngineError::paused() {
  EngineError e;
  e.kind = EngineErrorKind::Paused;
  return e;
}

EngineError EngineError::waiting_manual() {
  EngineError e;
  e.kind = EngineErrorKind::WaitingManual;
  return e;
}

std::string EngineError::message() const {
  switch (kind) {
    case EngineErrorKind::Invalid:
      return fmt::format("核例无效：{}", text);
    case EngineErrorKind::Reference:
      return fmt::format("无法取得引用值：{}", text);
    case EngineErrorKind::Operation:
      // Delegates entirely; text, node_id and limit_ms play no part for this kind.
      return operation.message();
    case EngineErrorKind::NodeTimeout:
      return fmt::format("步骤 {} 执行超过 {} 毫秒", node_id, limit_ms);
    case EngineErrorKind::CaseTimeout:
      return fmt::format("核例执行超过 {} 毫秒", limit_ms);
    case EngineErrorKind::Cancelled:
      return "执行已取消";
    case EngineErrorKind::Paused:
      return "执行已安全暂停";
    case EngineErrorKind::WaitingManual:
      return "执行正在等待人工任务";
  }
  // Reached only when kind matches none of the cases above; the caller then gets an empty string.
  return {};
}

std::string format_engine_error(const EngineError& error) { return error.message(); }

}  // namespace vessamond::model
