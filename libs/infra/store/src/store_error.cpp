/*
 * Builds and prints the store's error value, which is a kind, one text whose meaning depends on
 * that kind, and for some kinds a code or a version. The factories fill the fields their kind
 * uses, and the two printing methods switch on the kind to read the same fields back. message()
 * gives a sentence, while debug_string() shows the kind and its raw fields.
 */
#include "vessamond/store/store_error.hpp"

#include <fmt/format.h>

namespace vessamond::store {

// Uses the system's own wording for the code when the caller has no text to add.
StoreError StoreError::io(std::error_code code) { return io(code, code.message()); }

StoreError StoreError::io(std::error_code code, std::string text) {
  StoreError e(Kind::Io, std::move(text));
  e.io_code_ = code;
  return e;
}

// The low byte of an extended code is the primary one: 517 & 0xff is 5, SQLITE_BUSY. Callers that
// test for a class of failure have to mask it.
StoreError StoreError::sqlite(int extended_code, std::string text) {
  StoreError e(Kind::Sqlite, std::move(text));
  e.sqlite_code_ = extended_code;
  return e;
}

StoreError StoreError::json(std::string text) { return {Kind::Json, std::move(text)}; }
StoreError StoreError::invalid_id(std::string text) { return {Kind::InvalidId, std::move(text)}; }
StoreError StoreError::invalid_archive_path(std::string text) { return {Kind::InvalidArchivePath, std::move(text)}; }

StoreError StoreError::immutable_version(std::string asset_id, std::string version) {
  // The asset id goes into the common text field and the version into its own; message() joins
  // them as id@version.
  StoreError e(Kind::ImmutableVersion, std::move(asset_id));
  e.version_ = std::move(version);
  return e;
}

// This kind and the next carry no text, and both printing methods leave the empty field out.
StoreError StoreError::unsupported_schema() { return {Kind::UnsupportedSchema, {}}; }
StoreError StoreError::preflight_stale() { return {Kind::PreflightStale, {}}; }
StoreError StoreError::execution_deleted(std::string execution_id) {
  return {Kind::ExecutionDeleted, std::move(execution_id)};
}

const char* store_error_kind_name(StoreError::Kind kind) {
  // Without a default branch, compilers can warn when a new kind is missing here. The return after
  // the switch covers values outside the enumeration.
  switch (kind) {
    case StoreError::Kind::Io:
      return "Io";
    case StoreError::Kind::Sqlite:
      return "Sqlite";
    case StoreError::Kind::Json:
      return "Json";
    case StoreError::Kind::InvalidId:
      return "InvalidId";
    case StoreError::Kind::InvalidArchivePath:
      return "InvalidArchivePath";
    case StoreError::Kind::ImmutableVersion:
      return "ImmutableVersion";
    case StoreError::Kind::UnsupportedSchema:
      return "UnsupportedSchema";
    case StoreError::Kind::PreflightStale:
      return "PreflightStale";
    case StoreError::Kind::ExecutionDeleted:
      return "ExecutionDeleted";
  }
  return "Unknown";
}

std::string StoreError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "storage I/O failed: " + text_;
    case Kind::Sqlite:
      return "SQLite failed: " + text_;
    case Kind::Json:
      return "JSON failed: " + text_;
    case Kind::InvalidId:
      return "stored identifier is invalid: " + text_;
    case Kind::InvalidArchivePath:
      return "invalid execution archive path: " + text_;
    case Kind::ImmutableVersion:
      return "published version " + text_ + "@" + version_ + " is immutable";
    case Kind::UnsupportedSchema:
      return "workspace database uses an unsupported schema";
    case Kind::PreflightStale:
      return "workspace facts changed after run preflight";
    case Kind::ExecutionDeleted:
      return "找不到执行记录 " + text_;
  }
  return {};
}

std::string StoreError::debug_string() const {
  switch (kind_) {
    case Kind::Io:
      // Doubled braces print as one, and {:?} quotes and escapes the text, so line breaks in a
      // message stay visible.
      return fmt::format("Io({{ code: {}, message: {:?} }})", io_code_.value(), text_);
    case Kind::Sqlite:
      return fmt::format("Sqlite({{ code: {}, message: {:?} }})", sqlite_code_, text_);
    case Kind::ImmutableVersion:
      return fmt::format("ImmutableVersion {{ asset_id: {}, version: {:?} }}", text_, version_);
    case Kind::UnsupportedSchema:
    case Kind::PreflightStale:
      return store_error_kind_name(kind_);
    default:
      // The remaining kinds hold a single text: Json with the text bad prints as Json("bad").
      return fmt::format("{}({:?})", store_error_kind_name(kind_), text_);
  }
}

}  // namespace vessamond::store
