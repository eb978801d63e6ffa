#pragma once

// Freezing a case into a published version: the checks every published case must pass, in a
// fixed order, and the snapshot they produce. Reads the workspace, writes nothing.

#include <string>
#include <string_view>
#include <vector>

#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/custom_operation.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

inline constexpr std::uint32_t kRecordSchemaVersion = 18;
inline constexpr std::string_view kPublishAction = "发布";

// Form and name, SF coverage, strict validation, trimmed version, every operation step and
// cleanup step against the registry (custom operations frozen), the parallel-safety of steps
// in parallel branches, then the high-risk confirmation ("...才能" + action). The first failure
// ends it. The snapshot carries the trimmed version, and the hash only when a step is high-risk.
CommandResult<model::PublishedCaseSnapshot> prepare_published_case_snapshot(model::CaseDefinition definition,
                                                                            bool confirm_high_risk,
                                                                            std::string_view action,
                                                                            const store::WorkspaceStore& store);

// SHA-256 of the definition's compact JSON text, 64 lower-case hexadecimal digits.
std::string case_json_sha256(const model::CaseDefinition& definition);

// "sf_missing" for the first covered SF the library lacks; the library is read even for an
// empty list.
CommandResult<void> check_case_sf_coverage(const std::vector<model::CaseSfCoverage>& coverage,
                                           const store::WorkspaceStore& store);

// "feature_missing" for the smallest referenced project-feature key that is not defined; the
// features are read even when nothing refers to one.
CommandResult<void> check_case_feature_references(const model::CaseDefinition& definition,
                                                  const store::WorkspaceStore& store);

}  // namespace vessamond::desktop
