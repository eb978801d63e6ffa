/*
 * Works out where a run's evidence goes and manages its folder while the run is being stored. The
 * place is an archive root read from the store, a folder named after the scenario or case, and a
 * subfolder built from the local start time and part of the execution id. plan_execution_archive
 * only computes this location; StartingFolder::make then creates the folder, staged under another
 * name where that is possible. Afterwards stored() puts the staged folder back, or refused()
 * removes it.
 */
#include "vessamond/desktop/run/archive_plan.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "vessamond/archive/archive_root.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/desktop/run/preview.hpp"

namespace vessamond::desktop {

std::string archive_run_name(const model::PublishedScenarioSnapshot& scenario) {
  const auto& tags = scenario.scenario.tags;
  // A scenario carrying this tag is named after its first case in the container's order; with no
  // cases it falls back to the scenario name, so begin() is never read on an empty container.
  if (std::ranges::find(tags, kDirectCaseValidationTag) != tags.end() && !scenario.cases.empty()) {
    return scenario.cases.begin()->second.case_definition.name;
  }
  return scenario.scenario.name;
}

std::string archive_folder_name(std::string_view run_name) {
  std::string name;
  std::size_t pos = 0;
  // The limit of 80 counts code points, not bytes, so a multi-byte character is never cut in half;
  // 80 three-byte characters give 240 bytes.
  for (int count = 0; count < 80 && pos < run_name.size(); ++count) {
    const auto decoded = decode_utf8(run_name, pos);
    const std::size_t length = decoded ? decoded->length : utf8_invalid_length(run_name, pos);
    const char32_t c = decoded ? decoded->code_point : kReplacementCharacter;
    // Control characters and characters that Windows forbids in file names each become one
    // underscore, so "a/b:c" gives "a_b_c" and a slash in a name cannot add a directory level.
    const bool replaced = c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
                          std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
    if (replaced) {
      name.push_back('_');
    } else if (decoded) {
      name.append(run_name.substr(pos, length));
    } else {
      name.append("\xEF\xBF\xBD");
    }
    pos += length;
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // Names made only of dots and spaces, such as "..", are trimmed to nothing above and end here
  // too.
  if (name.empty()) return "未命名";
  // Windows reserves device names even with an extension, so only the part before the first dot is
  // compared: "con.txt" gives "CON" and becomes "_con.txt", while "COM10" has five characters and
  // stays.
  std::string stem = name.substr(0, name.find('.'));
  std::ranges::transform(stem, stem.begin(),
                         [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  const bool numbered =
      stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
  if (numbered || std::ranges::find(kPlain, stem) != kPlain.end()) name.insert(0, "_");
  return name;
}

namespace {

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" as seconds since the epoch.
std::optional<std::time_t> parse_utc_seconds(std::string_view text) {
  std::tm tm{};
  int consumed = 0;
  const std::string copy(text);
  // %n is not counted in the six conversions; it reports how far the scan got. Requiring 19
  // rejects short fields such as "2024-1-05" and guarantees that substr(19) below stays in range.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  if (rest.starts_with('.')) {
    // Starts at 1 to count the dot itself; the fraction is dropped, not rounded, and a dot without
    // digits is refused.
    std::size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  long offset = 0;
  if (rest == "Z" || rest == "z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int hours = 0, minutes = 0;
    if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &hours, &minutes) != 2) return std::nullopt;
    // Seconds east of UTC, subtracted at the end: "+08:00" gives 28800, so 08:00 local becomes
    // 00:00 UTC.
    offset = (rest[0] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
  } else {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC whatever the machine's time zone is; mktime would shift the
  // result.
  const std::time_t seconds = timegm(&tm);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return seconds - offset;
}

}  // namespace

std::string archive_time_stamp(std::string_view started_at) {
  // A start time that cannot be parsed falls back to the current time, so a stamp is still
  // produced.
  const std::time_t seconds = parse_utc_seconds(started_at).value_or(std::time(nullptr));
  std::tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 32> out{};
  const std::size_t n = std::strftime(out.data(), out.size(), "%Y%m%d-%H%M%S", &local);
  return std::string(out.data(), n);
}

CommandResult<store::ExecutionArchiveLocation> plan_execution_archive(const store::WorkspaceStore& store,
                                                                      const Uuid& execution_id,
                                                                      const model::PublishedScenarioSnapshot& scenario,
                                                                      const std::string& started_at) {
  auto root = command_result_from_store(store::get_archive_root(store));
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root)
    return std::unexpected(command_error_new("archive_settings_required", "请先选择证据目录，再开始运行", false));
  const std::filesystem::path root_path(**root);
  if (!archive::verify_archive_root(root_path)) {
    return std::unexpected(command_error_with_message(
        "archive_root_unavailable", fmt::format("证据目录不可用：{}。请连接磁盘或重新选择目录", **root), true));
  }
  const std::string folder = archive_folder_name(archive_run_name(scenario));
  // The id prefix keeps apart runs of the same name started within one second, as in
  // "20240101-080000_1a2b3c4d".
  const std::string run = archive_time_stamp(started_at) + "_" + execution_id.to_string().substr(0, 8);
  return store::ExecutionArchiveLocation{execution_id, root_path, std::filesystem::path(folder) / run, started_at};
}

CommandResult<StartingFolder> StartingFolder::make(const store::ExecutionArchiveLocation& location,
                                                   const Uuid& execution_id) {
  StartingFolder folder;
  auto staged = archive::make_staged_execution_folder(location.root_path, location.relative_path, execution_id,
                                                      archive::round_start_staging_name(execution_id));
  if (!staged) return std::unexpected(command_error_from_archive(staged.error()));
  // An empty inner optional is not an error: staged_ then stays empty, so stored() succeeds at
  // once and refused() leaves the folder made in place.
  if (*staged) {
    folder.staged_ = std::move(**staged);
    return folder;
  }
  // A location no delete may touch (see folder_removal.hpp) gets its folder in place, as before.
  const auto archive = archive::new_execution_archive(location.root_path, location.relative_path, execution_id);
  if (auto made = archive::evidence_dir(archive, execution_id); !made) {
    return std::unexpected(command_error_from_archive(made.error()));
  }
  return folder;
}

bool StartingFolder::stored() {
  // The exchange empties staged_ before the outcome is known, so only the first call reports a
  // failed put_back; a later one returns true.
  if (!staged_ || std::exchange(staged_, std::nullopt)->put_back()) return true;
  // Nothing under the staging name: a delete of the rows just stored took the folder.
  return errno == ENOENT;
}

void StartingFolder::refused() {
  if (staged_) (void)std::exchange(staged_, std::nullopt)->remove();
}

}  // namespace vessamond::desktop
