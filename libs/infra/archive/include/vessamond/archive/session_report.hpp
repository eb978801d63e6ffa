#pragma once

// session-result.json and session-report.html of a test session, written into the folder of
// its first round: the public session with its events, and a page with coverage, round devices,
// current results and a timeline that links every round's own report.html.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "vessamond/archive/error.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/model/test_session.hpp"

namespace vessamond::archive {

// Round id -> path of that round's report.html relative to the first round's folder.
using RoundReportPaths = std::map<Uuid, std::string>;

inline constexpr const char* kSessionReportPageTitle = "测试会话报告";

// A copy with secret scenario inputs hidden, every round's execution in its public form,
// effective results taken from those forms and the session conclusion redacted.
model::TestSessionSnapshot build_public_session_view(const model::TestSessionSnapshot& session);

// The relative path from `base_dir` to `target` ("../b/report.html"), or none when the two share
// no leading component or the path cannot be written relative.
std::optional<std::string> relative_report_path(const std::filesystem::path& base_dir,
                                                const std::filesystem::path& target);

// Paths equal component by component, ignoring repeated and trailing separators.
bool same_archive_root(const std::filesystem::path& a, const std::filesystem::path& b);

std::string render_round_device_cards(const model::TestSessionSnapshot& view);
std::string render_round_device_diff(const model::TestSessionSnapshot& view);
std::string render_session_case_list(const model::TestSessionSnapshot& view, const RoundReportPaths& paths,
                                     bool issues_only);
std::string render_round_timeline_rows(const model::TestSessionSnapshot& view, const RoundReportPaths& paths);
std::string render_session_event_rows(std::span<const model::SessionEvent> events);

// The page, from the public session view.
std::string render_session_report_html(const model::TestSessionSnapshot& view,
                                       std::span<const model::SessionEvent> events, const RoundReportPaths& paths);

// Makes sure the first round's folders exist, then writes session-result.json and
// session-report.html there, each replaced whole; the page is not written when the result file
// failed.
ArchiveResult<void> write_session_report_files(const ExecutionArchive& archive, const Uuid& first_execution_id,
                                               const model::TestSessionSnapshot& session,
                                               std::span<const model::SessionEvent> events,
                                               const RoundReportPaths& paths);

}  // namespace vessamond::archive
