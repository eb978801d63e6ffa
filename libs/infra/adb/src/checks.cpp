/*
 * Decides from the bytes alone whether a path, name or pattern is acceptable. Neither the host nor
 * the device is asked, so a path that passes may still not exist. The checks share a few ASCII
 * character classes, of which only the one for paths admits a slash, and a refusal carries the
 * refused text in its message.
 */
#include "vessamond/adb/checks.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace vessamond::adb {
namespace {

// Spelled out as ASCII ranges, so the locale has no say and bytes above 127 fail.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_path_char(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_'; }
bool is_name_char(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; }
bool is_package_char(char c) { return is_alnum(c) || c == '_' || c == '.'; }

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
  // True for empty text, which is why the name checks test for emptiness themselves.
  return std::ranges::all_of(text, pred);
}

std::unexpected<AdbError> refuse(std::string_view prefix, std::string_view text) {
  return std::unexpected(AdbError::invalid_argument(std::string(prefix) + std::string(text)));
}

constexpr std::array<std::string_view, 9> kAllowedPrefixes = {
    "/vendor/etc/",  "/system/etc/",     "/odm/etc/", "/product/etc/",    "/system_ext/etc/",
    "/data/vendor/", "/data/local/tmp/", "/sdcard/",  "/qz_product/etc/",
};
constexpr std::array<std::string_view, 2> kLogRoots = {"/data/debuglogger", "/data/ylog"};

// The prefixes end in a slash, so "/sdcard/a" passes but "/sdcardx" does not. A log root also
// passes by itself, and the slash test after it keeps out neighbours such as "/data/ylogs".
bool inside_allow_list(std::string_view path) {
  for (auto prefix : kAllowedPrefixes) {
    if (path.starts_with(prefix)) return true;
  }
  for (auto root : kLogRoots) {
    if (path == root) return true;
    if (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

// Compares whole segments: "/sdcard/../x" splits into "", "sdcard" and "..", which is a hit, while
// "a..b" is not.
bool has_dot_dot_segment(std::string_view path) {
  while (true) {
    auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

bool valid_file_name(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name.find("..") == std::string_view::npos && all_of(name, is_name_char);
}

// Property and service names stand alone on the device command line ("getprop NAME",
// "dumpsys NAME"), so a leading "-" would be read as an option of the command.
bool valid_command_word(std::string_view name) {
  return !name.empty() && name.size() <= 128 && name.front() != '-' && all_of(name, is_name_char);
}

}  // namespace

AdbCheck check_device_path_allowed(std::string_view path) {
  // The allow-list compares only the beginning of the text, so ".." must be refused separately:
  // "/sdcard/../data/x" has an allowed prefix.
  if (!inside_allow_list(path) || path.size() > 512 || has_dot_dot_segment(path) || !all_of(path, is_path_char)) {
    return refuse("device path is outside the allow-list: ", path);
  }
  return {};
}

AdbCheck validate_device_file_name(std::string_view name) {
  if (!valid_file_name(name)) return refuse("invalid device file name: ", name);
  return {};
}

AdbCheck validate_property_name(std::string_view name) {
  if (!valid_command_word(name)) {
    return std::unexpected(AdbError::command_failed(-1, "invalid property name: " + std::string(name)));
  }
  return {};
}

AdbCheck validate_dumpsys_service(std::string_view name) {
  if (!valid_command_word(name)) {
    return refuse("invalid dumpsys service name: ", name);
  }
  return {};
}

AdbCheck validate_package_name(std::string_view name) {
  // At least one dot is required, so "android" is refused.
  if (name.empty() || name.size() > 255 || name.find('.') == std::string_view::npos || !all_of(name, is_package_char)) {
    return refuse("invalid package name: ", name);
  }
  return {};
}

AdbCheck validate_logcat_buffer(std::string_view name) {
  constexpr std::array<std::string_view, 6> buffers = {"main", "system", "radio", "events", "crash", "all"};
  if (std::ranges::find(buffers, name) == buffers.end()) {
    return refuse("unsupported logcat buffer: ", name);
  }
  return {};
}

bool device_file_name_matches(std::string_view pattern, std::string_view name) {
  if (valid_file_name(pattern)) return pattern == name;
  auto star = pattern.find('*');
  if (star == std::string_view::npos) return false;
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = pattern.substr(star + 1);
  if (suffix.find('*') != std::string_view::npos) return false;
  // Puts a harmless letter in place of the star, so the rest of the pattern must obey the
  // file-name rule.
  if (!valid_file_name(std::string(prefix) + "x" + std::string(suffix))) return false;
  // The length test stops prefix and suffix from sharing bytes: "ab*ba" needs four, so "aba" does
  // not match.
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

}  // namespace vessamond::adb
