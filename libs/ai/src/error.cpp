/*
 * Builds the errors of the AI library and renders them in two forms. The named constructors go
 * through one helper that pairs a kind with a text. message gives the sentence shown to users, and
 * debug gives the kind's name with the escaped text. Missing credential and cancellation carry no
 * text, and both renderings leave it out for them.
 */
#include "vessamond/ai/error.hpp"

#include <utility>

#include "vessamond/base/text.hpp"

namespace vessamond::ai {

namespace {
AiError make(AiErrorKind kind, std::string text) {
  AiError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}
}  // namespace

AiError AiError::invalid_settings(std::string text) { return make(AiErrorKind::InvalidSettings, std::move(text)); }
AiError AiError::credential(std::string text) { return make(AiErrorKind::Credential, std::move(text)); }
AiError AiError::missing_credential() { return make(AiErrorKind::MissingCredential, {}); }
AiError AiError::settings_io(std::string text) { return make(AiErrorKind::SettingsIo, std::move(text)); }
AiError AiError::provider(std::string text) { return make(AiErrorKind::Provider, std::move(text)); }
AiError AiError::cancelled() { return make(AiErrorKind::Cancelled, {}); }
AiError AiError::invalid_response(std::string text) { return make(AiErrorKind::InvalidResponse, std::move(text)); }
AiError AiError::invalid_spec(std::string text) { return make(AiErrorKind::InvalidSpec, std::move(text)); }

// The prefix depends on the kind, so callers pass only the detail: invalid_spec("x") reads "AI
// 生成的核例无效：x". The result also serves as input to the repair request in generation.
std::string AiError::message() const {
  switch (kind) {
    case AiErrorKind::InvalidSettings:
      return "AI 设置无效：" + text;
    case AiErrorKind::Credential:
      return "AI 凭据不可用：" + text;
    case AiErrorKind::MissingCredential:
      return "AI API Key 尚未配置";
    case AiErrorKind::SettingsIo:
      return "AI 设置读写失败：" + text;
    case AiErrorKind::Provider:
      return "AI 服务调用失败：" + text;
    case AiErrorKind::Cancelled:
      return "已手动中止 AI 生成";
    case AiErrorKind::InvalidResponse:
      return "AI 返回内容无效：" + text;
    case AiErrorKind::InvalidSpec:
      return "AI 生成的核例无效：" + text;
  }
  // Reached only if kind holds a value outside the listed enumerators. With no default label, a
  // compiler can warn when a new kind lacks a case.
  return {};
}

// Gives a form like InvalidSpec("x"). The two kinds without text return from the switch directly,
// so they appear as a bare name without brackets.
std::string AiError::debug() const {
  const char* name = "";
  switch (kind) {
    case AiErrorKind::InvalidSettings:
      name = "InvalidSettings";
      break;
    case AiErrorKind::Credential:
      name = "Credential";
      break;
    case AiErrorKind::MissingCredential:
      return "MissingCredential";
    case AiErrorKind::SettingsIo:
      name = "SettingsIo";
      break;
    case AiErrorKind::Provider:
      name = "Provider";
      break;
    case AiErrorKind::Cancelled:
      return "Cancelled";
    case AiErrorKind::InvalidResponse:
      name = "InvalidResponse";
      break;
    case AiErrorKind::InvalidSpec:
      name = "InvalidSpec";
      break;
  }
  return std::string(name) + "(\"" + escape_for_message(text) + "\")";
}

}  // namespace vessamond::ai
