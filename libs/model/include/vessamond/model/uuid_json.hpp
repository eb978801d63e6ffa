#pragma once

// JSON codec of Uuid for every record: written as 36 lower-case hyphenated characters, read
// from any text form parse_uuid accepts ("UUID parsing failed: ..." otherwise) and refused
// with "invalid type: F, expected a formatted UUID string" when the value is no string.

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond {

VESSAMOND_JSON_DECLARE(Uuid);

}  // namespace vessamond
