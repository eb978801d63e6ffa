#pragma once

// The two SF generation commands over the workspace store.

#include <functional>
#include <string>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/baselines/sf_generation.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

inline constexpr std::string_view kSfGenerationAction = "从 SF 库生成核例";

CommandResult<baselines::SfGenerationPreview> preview_sf_generation(const store::WorkspaceStore& store,
                                                                    const Uuid& request_id,
                                                                    const std::vector<std::string>& selected_sf_ids);

// Publishes a generated case the way case publication does (no high-risk confirmation, the
// action text kSfGenerationAction); its failure is the creation's failure unchanged.
using PrepareGeneratedCase = std::function<CommandResult<model::PublishedCaseSnapshot>(const model::CaseDefinition&)>;

// A draft scenario already tagged with the request id is answered as it is (nothing is
// computed or written); otherwise the plan is recomputed and must hash to
// `expected_plan_hash`, and the new cases and the scenario draft are written in one
// transaction.
CommandResult<baselines::SfGenerationResult> create_sf_generation_assets(
    const store::WorkspaceStore& store, const Uuid& request_id, const std::vector<std::string>& selected_sf_ids,
    const std::string& expected_plan_hash, const PrepareGeneratedCase& prepare_case);

}  // namespace vessamond::desktop
