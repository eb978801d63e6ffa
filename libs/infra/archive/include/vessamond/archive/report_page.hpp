#pragma once

// report.html of one execution: a self-contained page (inline style sheet and one small script)
// built from the public form; the case blocks also read the page source and log previews.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/execution.hpp"

namespace vessamond::archive {

// The two style sheets of both report pages, always embedded together in this order.
extern const std::string_view REPORT_CSS;
extern const std::string_view REPORT_DETAIL_CSS;

// The one script of both pages: the copy-summary button puts its data-summary on the clipboard,
// and printing opens every closed case block (closing them again afterwards) for engines that
// cannot open a closed details element from the print style sheet.
extern const std::string_view kReportPageScript;

std::string render_execution_report_html(const model::ExecutionSnapshot& view,
                                         const model::ExecutionSnapshot& page_source,
                                         const std::filesystem::path& execution_folder);

std::string render_compatibility_findings(std::span<const model::CompatibilityFinding> findings);

// The case blocks of every case, and of those that need attention (FAIL, BLOCKED, ERROR,
// WARNING), each numbered by its position among all cases.
std::string render_case_list_html(const model::ExecutionSnapshot& view, const model::ExecutionSnapshot& page_source,
                                  const std::filesystem::path& execution_folder);
std::string render_issue_case_list_html(const model::ExecutionSnapshot& view,
                                        const model::ExecutionSnapshot& page_source,
                                        const std::filesystem::path& execution_folder);

}  // namespace vessamond::archive
