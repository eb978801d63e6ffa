#pragma once

// One finding of a validator: a dotted field path into the validated record, a sentence for
// the user and, for a finding about one step of a graph, that step's id (step ids may hold
// dots, so the path alone does not say which step it is). Validators never fail and never
// stop early; they return every finding in the order found, unsorted and not de-duplicated.
// An empty list means valid.

#include <string>
#include <string_view>
#include <vector>

namespace vessamond::validation {

struct ValidationIssue {
  std::string path;
  std::string message;
  std::string step;

  bool operator==(const ValidationIssue&) const = default;
};

using ValidationIssues = std::vector<ValidationIssue>;

// "SF-" + six ASCII digits + "-" + six ASCII digits, exactly 16 bytes (SF-000123-000045).
bool is_valid_sf_id(std::string_view text) noexcept;

}  // namespace vessamond::validation
