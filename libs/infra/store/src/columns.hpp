#pragma once

// Stored JSON and UUID columns read back, their failures as store errors.

#include <string>
#include <string_view>
#include <utility>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/store/json_column.hpp"
#include "vessamond/store/store_error.hpp"

namespace vessamond::store::detail {

// A JSON column's record; a failure is Json.
template <class T>
StoreResult<T> json_column(json::Result<T> read) {
  if (!read) return std::unexpected(json_store_error(read.error()));
  return std::move(*read);
}

// `text` comes from Statement::column_text_view or column_text, which refuse invalid UTF-8.
template <class T>
StoreResult<T> read_json_column(std::string_view text) {
  return json_column(json::from_json_text<T>(text, json::utf8_checked));
}

// A stored identifier; a failure is InvalidId with the stored text.
inline StoreResult<Uuid> uuid_column(std::string_view text) {
  auto parsed = parse_uuid(text);
  if (!parsed) return std::unexpected(StoreError::invalid_id(std::string(text)));
  return *parsed;
}

}  // namespace vessamond::store::detail
