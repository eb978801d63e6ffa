#pragma once

// The checks of a transfer package before anything of it is written, and its conflicts with
// what a workspace already holds.

#include <vector>

#include "vessamond/baselines/spd.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/transfer/error.hpp"
#include "vessamond/transfer/package.hpp"

namespace vessamond::transfer {

// The checks in their fixed order against the built-in operations and the package's own; the
// first failure is the answer.
TransferResult<ImportPreview> validate_transfer_package(const VessamondTransferPackage& package);

// The incoming SFs whose name, feature path or check metadata differ from the stored entry.
std::vector<baselines::SfDefinitionConflict> collect_transfer_sf_conflicts(
    const std::vector<model::StoredSfDefinition>& incoming, const model::StoredSfDefinitionMap& stored);
// The incoming rules whose relation is stored with another reason.
std::vector<CompatibilityRuleConflict> collect_transfer_rule_conflicts(
    const std::vector<model::CompatibilityRule>& incoming, const std::vector<model::CompatibilityRule>& stored);

}  // namespace vessamond::transfer
