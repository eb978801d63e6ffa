#pragma once

// The rows that a tolerant listing passed over.

#include <optional>
#include <string>
#include <vector>

#include "vessamond/store/store_error.hpp"

namespace vessamond::store {

// A row that a listing could not read: the row's key as stored (for a version row, its
// owner's id), the version of a version row, and the reading error.
struct SkippedRow {
  std::string id;
  std::optional<std::string> version;
  StoreError error;
};
using SkippedRows = std::vector<SkippedRow>;

// Whether a failed read says that the row itself cannot be read (its JSON, an id, a column of
// the wrong type) rather than that the database failed.
inline bool row_is_unreadable(const StoreError& error) {
  using K = StoreError::Kind;
  switch (error.kind()) {
    case K::Json:
    case K::InvalidId:
      return true;
    case K::Sqlite:
      return error.sqlite_code() == StoreError::kAccessLayerCode;
    default:
      return false;
  }
}

}  // namespace vessamond::store
