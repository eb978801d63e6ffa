#pragma once

#include "vessamond/json/error.hpp"
#include "vessamond/store/store_error.hpp"

namespace vessamond::store {

// A JSON column that failed to read or write: its full text, position included.
inline StoreError json_store_error(const json::Error& error) { return StoreError::json(error.message()); }

}  // namespace vessamond::store
