#pragma once

// Errors of the execution archive: the plain I/O error of its file helpers and the archive's
// own ExecutionArchiveError.

#include <expected>
#include <string>
#include <system_error>

namespace vessamond::archive {

// An operating-system failure with the text shown for it. `code` tells kinds apart
// (std::errc::no_such_file_or_directory for a missing folder, std::errc::io_error for
// "other"); `text` is the display text, the code's own description unless given.
struct IoError {
  std::error_code code;
  std::string text;

  static IoError from_code(std::error_code code);
  static IoError not_found(std::string text);
  static IoError other(std::string text);

  const std::string& message() const { return text; }
  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// The error of every archive operation. `message()` is its display text, which becomes the
// message of the "archive" command error.
class ExecutionArchiveError {
 public:
  // RecordDeleted: a delete has removed the execution's rows, and with them its folder.
  enum class Kind { Io, Json, IndexUnavailable, InvalidEvidencePath, RecordDeleted };

  static ExecutionArchiveError io(IoError error);
  static ExecutionArchiveError io(std::error_code code) { return io(IoError::from_code(code)); }
  static ExecutionArchiveError json(std::string text);
  static ExecutionArchiveError index_unavailable();
  static ExecutionArchiveError invalid_evidence_path(std::string path);
  static ExecutionArchiveError record_deleted();

  Kind kind() const { return kind_; }
  // The I/O error's text, the JSON error's text or the refused path; empty for IndexUnavailable
  // and RecordDeleted.
  const std::string& text() const { return text_; }
  std::error_code io_code() const { return io_code_; }

  // "execution archive I/O failed: {}", "execution archive JSON failed: {}",
  // "execution archive index is unavailable", "invalid execution evidence path: {}".
  std::string message() const;

  bool operator==(const ExecutionArchiveError&) const = default;

 private:
  ExecutionArchiveError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::error_code io_code_;
};

template <class T>
using ArchiveResult = std::expected<T, ExecutionArchiveError>;

// Text of the I/O error when the archive root has gone (an unplugged drive, a deleted folder).
inline constexpr const char* kEvidenceRootUnavailable = "configured evidence root is unavailable";

}  // namespace vessamond::archive
