#pragma once

// AiError: the one error of AI case generation. message() is the text the user reads;
// debug() is the variant name with the carried text quoted, for start-up failures.

#include <cstdint>
#include <expected>
#include <string>

namespace vessamond::ai {

enum class AiErrorKind : std::uint8_t {
  InvalidSettings,
  Credential,
  MissingCredential,
  SettingsIo,
  Provider,
  Cancelled,
  InvalidResponse,
  InvalidSpec,
};

struct AiError {
  AiErrorKind kind = AiErrorKind::Cancelled;
  std::string text;  // empty for MissingCredential and Cancelled

  static AiError invalid_settings(std::string text);
  static AiError credential(std::string text);
  static AiError missing_credential();
  static AiError settings_io(std::string text);
  static AiError provider(std::string text);
  static AiError cancelled();
  static AiError invalid_response(std::string text);
  static AiError invalid_spec(std::string text);

  std::string message() const;
  std::string debug() const;

  bool operator==(const AiError&) const = default;
};

template <class T>
using AiResult = std::expected<T, AiError>;

}  // namespace vessamond::ai
