#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace vessamond::store {

// The one error of every workspace-store operation. `message()` is the display text
// that commands pass on to the user.
class StoreError {
 public:
  enum class Kind {
    Io,
    Sqlite,
    Json,
    InvalidId,
    InvalidArchivePath,
    ImmutableVersion,
    UnsupportedSchema,
    PreflightStale,
    ExecutionDeleted,
  };

  // Access-layer failures (wrong column type, no row, unusable path) carry this code.
  static constexpr int kAccessLayerCode = 0;

  static StoreError io(std::error_code code);
  static StoreError io(std::error_code code, std::string text);
  static StoreError sqlite(int extended_code, std::string text);
  static StoreError access(std::string text) { return sqlite(kAccessLayerCode, std::move(text)); }
  static StoreError json(std::string text);
  static StoreError invalid_id(std::string text);
  static StoreError invalid_archive_path(std::string text);
  static StoreError immutable_version(std::string asset_id, std::string version);
  static StoreError unsupported_schema();
  static StoreError preflight_stale();
  // A write to an execution whose row is gone: a delete took it.
  static StoreError execution_deleted(std::string execution_id);

  Kind kind() const { return kind_; }
  // The wrapped text: the OS, SQLite or JSON message, or the payload text.
  const std::string& text() const { return text_; }
  std::error_code io_code() const { return io_code_; }
  // SQLite's extended result code, or kAccessLayerCode.
  int sqlite_code() const { return sqlite_code_; }
  // For ImmutableVersion: the asset id is text(), the version is version().
  const std::string& asset_id() const { return text_; }
  const std::string& version() const { return version_; }

  std::string message() const;
  // Variant name with its payload, for logs and test failures.
  std::string debug_string() const;

  bool operator==(const StoreError&) const = default;

 private:
  StoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::string version_;
  std::error_code io_code_;
  int sqlite_code_ = kAccessLayerCode;
};

const char* store_error_kind_name(StoreError::Kind kind);

template <class T>
using StoreResult = std::expected<T, StoreError>;

// Text of the write-connection error once its lock is poisoned.
inline constexpr const char* kWriteConnectionUnusable = "SQLite 写连接不可用";

}  // namespace vessamond::store
