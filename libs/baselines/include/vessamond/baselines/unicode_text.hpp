#pragma once

// The two Unicode rules of the SF library that need ICU: full case mapping of SF ids and
// package names found with Unicode word boundaries.

#include <string>
#include <string_view>
#include <vector>

namespace vessamond::baselines {

// Full Unicode upper-casing in the root locale ("ß" becomes "SS"); invalid UTF-8 becomes U+FFFD.
std::string unicode_uppercase(std::string_view text);

// Every match, in text order, of (?i)\b[a-z][a-z0-9_]*(?:\.[a-z][a-z0-9_]*){2,}\b with
// Unicode word boundaries: a name next to a letter of any script is not found.
std::vector<std::string> find_package_names(std::string_view text);

}  // namespace vessamond::baselines
