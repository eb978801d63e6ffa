#pragma once

// One case of an execution as a collapsible HTML block: badge, reason, business result,
// process steps, cleanup warnings, evidence, record info and the step log with log previews.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vessamond/model/execution.hpp"

namespace vessamond::archive {

// Shown in place of a link or preview whose evidence path fails the evidence-path check.
inline constexpr std::string_view kInvalidEvidenceLink = "证据路径无效，已隐藏链接";

struct CaseSectionInput {
  const model::ExecutionSnapshot& execution;  // its scenario.cases give names and step titles
  std::span<const model::EvidenceArtifact> evidence;
  const model::CaseExecutionRecord& record;
  const model::CaseExecutionRecord* runtime_record = nullptr;  // same instance, runtime form
  std::size_t index = 0;                                       // shown as index + 1, two digits at least
  std::optional<std::string_view> origin_label;
  std::optional<std::filesystem::path> archive_folder;  // where log previews are read
  std::string_view path_prefix;                         // put before every evidence reference
};

std::string render_case_section_html(const CaseSectionInput& input);

// The step-log preview of one artefact: the whole text up to 8192 bytes, else 4096 bytes from
// each end around a truncation line. Reads only inside the canonical archive folder.
std::string render_log_preview_html(const model::EvidenceArtifact& artifact,
                                    const std::optional<std::filesystem::path>& archive_folder);

// The inputs of one attempt as a definition list.
std::string render_step_inputs_html(const model::RuntimeValueMap& inputs);

}  // namespace vessamond::archive
