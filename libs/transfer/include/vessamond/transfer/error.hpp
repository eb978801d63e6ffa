#pragma once

// TransferError: why a transfer package was refused while it was read, checked, re-keyed or
// put together for an export. message() is the text the user reads.

#include <cstdint>
#include <expected>
#include <string>

namespace vessamond::transfer {

enum class TransferErrorKind : std::uint8_t {
  Format,                    // the package cannot be read
  Scripts,                   // a script reference or script file of the package is refused
  Dependency,                // an identity or a reference of the package does not hold
  Validation,                // an asset fails its validation
  Operation,                 // a custom operation or a step's operation is refused
  UnknownOperation,          // a published case names an operation nobody registers
  RiskConfirmationRequired,  // high-risk cases need the confirmation
  SfConflict,                // an SF differs from the stored one and has no resolution: sf_id
  RuleResolutionRequired,    // a rule differs from the stored one and has no resolution: identity key
  ExportDependency,          // an export misses something its assets refer to
  ExportScripts,             // a script an export carries cannot be read
  ExportSelection,           // the selection of an export is empty or out of date
};

struct TransferError {
  TransferErrorKind kind = TransferErrorKind::Format;
  std::string text;

  static TransferError format(std::string text);
  static TransferError scripts(std::string text);
  static TransferError dependency(std::string text);
  static TransferError validation(std::string text);
  static TransferError operation(std::string text);
  static TransferError unknown_operation(std::string text);
  static TransferError risk_confirmation_required(std::string text);
  static TransferError sf_conflict(std::string sf_id);
  static TransferError rule_resolution_required(std::string identity_key);
  static TransferError export_dependency(std::string text);
  static TransferError export_scripts(std::string text);
  static TransferError export_selection(std::string text);

  // The carried text, except: SfConflict "必须先处理 <sf_id> 的公共定义冲突",
  // RuleResolutionRequired "公共规则内容不同，需要选择处理方式：<identity key>".
  std::string message() const;

  bool operator==(const TransferError&) const = default;
};

template <class T>
using TransferResult = std::expected<T, TransferError>;

}  // namespace vessamond::transfer
