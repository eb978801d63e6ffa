/*
 * Builds the errors that transfer calls return and turns them into message text. Each factory
 * pairs one kind with one string, and the kind decides how message() reads that string. Most
 * factories take a finished sentence, which message() returns as it stands; the SF conflict and
 * rule resolution factories take a bare identifier, which message() sets into a fixed sentence. A
 * caller can therefore read the identifier straight from text for those two kinds.
 */
#include "vessamond/transfer/error.hpp"

#include <utility>

namespace vessamond::transfer {

TransferError TransferError::format(std::string text) { return {TransferErrorKind::Format, std::move(text)}; }
TransferError TransferError::scripts(std::string text) { return {TransferErrorKind::Scripts, std::move(text)}; }
TransferError TransferError::dependency(std::string text) { return {TransferErrorKind::Dependency, std::move(text)}; }
TransferError TransferError::validation(std::string text) { return {TransferErrorKind::Validation, std::move(text)}; }
TransferError TransferError::operation(std::string text) { return {TransferErrorKind::Operation, std::move(text)}; }
TransferError TransferError::unknown_operation(std::string text) {
  return {TransferErrorKind::UnknownOperation, std::move(text)};
}
TransferError TransferError::risk_confirmation_required(std::string text) {
  return {TransferErrorKind::RiskConfirmationRequired, std::move(text)};
}
// Pass the id alone, not a sentence: for an id X, message() gives "必须先处理 X 的公共定义冲突".
TransferError TransferError::sf_conflict(std::string sf_id) {
  return {TransferErrorKind::SfConflict, std::move(sf_id)};
}
TransferError TransferError::rule_resolution_required(std::string identity_key) {
  return {TransferErrorKind::RuleResolutionRequired, std::move(identity_key)};
}
TransferError TransferError::export_dependency(std::string text) {
  return {TransferErrorKind::ExportDependency, std::move(text)};
}
TransferError TransferError::export_scripts(std::string text) {
  return {TransferErrorKind::ExportScripts, std::move(text)};
}
TransferError TransferError::export_selection(std::string text) {
  return {TransferErrorKind::ExportSelection, std::move(text)};
}

std::string TransferError::message() const {
  switch (kind) {
    case TransferErrorKind::SfConflict:
      return "必须先处理 " + text + " 的公共定义冲突";
    case TransferErrorKind::RuleResolutionRequired:
      return "公共规则内容不同，需要选择处理方式：" + text;
    case TransferErrorKind::Format:
    case TransferErrorKind::Scripts:
    case TransferErrorKind::Dependency:
    case TransferErrorKind::Validation:
    case TransferErrorKind::Operation:
    case TransferErrorKind::UnknownOperation:
    case TransferErrorKind::RiskConfirmationRequired:
    case TransferErrorKind::ExportDependency:
    case TransferErrorKind::ExportScripts:
    case TransferErrorKind::ExportSelection:
      return text;
  }
  // Reached only when kind holds a value that no case above names; the text then goes out
  // unwrapped.
  return text;
}

}  // namespace vessamond::transfer
