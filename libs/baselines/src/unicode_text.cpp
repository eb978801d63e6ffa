/*
 * Uppercases UTF-8 text with full Unicode case mapping and pulls dotted package-like names out of
 * it. Both functions decode into an ICU string, work there and encode back to UTF-8, while the
 * search reuses one compiled pattern.
 */
#include "vessamond/baselines/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace vessamond::baselines {

std::string unicode_uppercase(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

namespace {

const icu::RegexPattern& package_name_pattern() {
  // The pattern is fixed, so compiling it cannot fail; ICU's \b uses Unicode word characters.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(u"(?i)\\b[a-z][a-z0-9_]*(?:\\.[a-z][a-z0-9_]*){2,}\\b"), parse_error, status));
    return compiled;
  }();
  return *pattern;
}

}  // namespace

std::vector<std::string> find_package_names(std::string_view text) {
  std::vector<std::string> names;
  // The matcher refers to this string instead of copying it, so it must outlive the loop
  // unchanged.
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(package_name_pattern().matcher(unicode, status));
  if (U_FAILURE(status) || matcher == nullptr) return names;
  // Matches do not overlap and come in text order with repeats kept.
  while (matcher->find(status) && U_SUCCESS(status)) {
    icu::UnicodeString match = matcher->group(status);
    if (U_FAILURE(status)) break;
    std::string utf8;
    match.toUTF8String(utf8);
    names.push_back(std::move(utf8));
  }
  return names;
}

}  // namespace vessamond::baselines
