/*
 * Builds the two error types that archive calls hand back and turns them into text. An IoError
 * pairs a std::error_code with readable text; wrapping it in an ExecutionArchiveError keeps both,
 * while the other kinds carry a text or nothing. message() picks a fixed sentence by kind and
 * appends the stored text where the kind has one.
 */
#include "vessamond/archive/error.hpp"

#include <utility>

namespace vessamond::archive {

IoError IoError::from_code(std::error_code code) { return IoError{code, code.message()}; }

IoError IoError::not_found(std::string text) {
  return IoError{std::make_error_code(std::errc::no_such_file_or_directory), std::move(text)};
}

IoError IoError::other(std::string text) { return IoError{std::make_error_code(std::errc::io_error), std::move(text)}; }

ExecutionArchiveError ExecutionArchiveError::io(IoError error) {
  ExecutionArchiveError e(Kind::Io, std::move(error.text));
  // Of these factories only this one sets the code, so a caller can still test it after the text
  // has been moved.
  e.io_code_ = error.code;
  return e;
}

ExecutionArchiveError ExecutionArchiveError::json(std::string text) { return {Kind::Json, std::move(text)}; }
ExecutionArchiveError ExecutionArchiveError::index_unavailable() { return {Kind::IndexUnavailable, {}}; }
ExecutionArchiveError ExecutionArchiveError::invalid_evidence_path(std::string path) {
  return {Kind::InvalidEvidencePath, std::move(path)};
}
ExecutionArchiveError ExecutionArchiveError::record_deleted() { return {Kind::RecordDeleted, {}}; }

std::string ExecutionArchiveError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "execution archive I/O failed: " + text_;
    case Kind::Json:
      return "execution archive JSON failed: " + text_;
    case Kind::IndexUnavailable:
      return "execution archive index is unavailable";
    case Kind::InvalidEvidencePath:
      return "invalid execution evidence path: " + text_;
    case Kind::RecordDeleted:
      return "execution record was deleted";
  }
  return {};
}

}  // namespace vessamond::archive
