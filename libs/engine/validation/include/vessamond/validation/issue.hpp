#pragma once

// One finding of a validator: a dotted field path into the validated record and a sentence
// for the user. Validators never fail and never stop early; they return every finding in the
// order found, unsorted and not de-duplicated. An empty list means valid.

#include <string>
#include <string_view>
#include <vector>

namespace vessamond::validation {

struct ValidationIssue {
  std::string path;
  std::string message;

  bool operator==(const ValidationIssue&) const = default;
};

using ValidationIssues = std::vector<ValidationIssue>;

// "SF-" + six ASCII digits + "-" + six ASCII digits, exactly 16 bytes (SF-000123-000045).
bool is_valid_sf_id(std::string_view text) noexcept;

}  // namespace vessamond::validation
