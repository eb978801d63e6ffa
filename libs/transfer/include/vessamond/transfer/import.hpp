#pragma once

// The import of a checked transfer package: the choices for what conflicts with the
// workspace, and new identities for everything it carries with every reference rewritten.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/json/value.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/feature_context.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/transfer/error.hpp"
#include "vessamond/transfer/package.hpp"

namespace vessamond::transfer {

// Rewrites the "key" of every object whose "source" is "project_feature" through `key_map`;
// Dependency for a reference without a string key or with an unmapped one. On a failure the
// value may be partly rewritten.
TransferResult<void> remap_feature_references(json::Value& value,
                                              const std::map<std::string, std::string, std::less<>>& key_map);

// RiskConfirmationRequired "导入包包含已发布的高风险 Case，需要明确确认" when the preview lists
// high-risk published steps and the import is not confirmed.
TransferResult<void> check_high_risk_confirmed(const ImportPreview& preview, bool confirm_high_risk);

// Every SF of the package that conflicts with the stored one needs a resolution (SfConflict
// otherwise). New SFs are stamped `now`; a conflicting one taken from the package keeps the
// stored created_at; every other one becomes the stored entry.
TransferResult<void> settle_sf_definitions(VessamondTransferPackage& package,
                                           const model::StoredSfDefinitionMap& stored,
                                           const model::SfConflictResolutionMap& resolutions, std::string_view now);

// Every rule of the package stored with another reason needs a resolution by identity key
// (RuleResolutionRequired otherwise); the rules whose stored copy is kept are left out.
TransferResult<void> settle_compatibility_rules(VessamondTransferPackage& package,
                                                const std::vector<model::CompatibilityRule>& stored,
                                                const model::SfConflictResolutionMap& resolutions);

// New identities for every asset, feature and rule, with every reference rewritten; a
// published high-risk case needs `confirm_high_risk` (RiskConfirmationRequired).
TransferResult<VessamondTransferPackage> import_transfer_contents(VessamondTransferPackage package,
                                                                  bool confirm_high_risk);

// After the re-keying: a rule taken from the package over a stored one takes the stored id and
// created_at; a rule equal to a stored one (same identity, same reason) is left out, as the
// stored rule already says it and the relation key is unique in the store.
void merge_stored_compatibility_rules(VessamondTransferPackage& package,
                                      const std::vector<model::CompatibilityRule>& stored,
                                      const model::SfConflictResolutionMap& resolutions);

}  // namespace vessamond::transfer
