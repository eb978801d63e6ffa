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

}  // namespace vessamond::store
