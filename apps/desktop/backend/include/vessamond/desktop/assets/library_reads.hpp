#pragma once

// The SF library and the compatibility rules as the bootstrap reads them: a row that cannot be
// read is passed over and kept by name, so that only work that needs it is refused.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/model/compatibility.hpp"
#include "vessamond/model/sf_definition.hpp"
#include "vessamond/store/skipped_rows.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::desktop {

struct ReadableSfLibrary {
  std::vector<model::StoredSfDefinition> definitions;
  store::SkippedRows damaged;  // by sf_id
};

struct DamagedRule {
  store::SkippedRow row;
  std::optional<std::string> relation_key;  // the key column beside it, when it reads
};

struct ReadableRules {
  std::vector<model::CompatibilityRule> rules;
  std::vector<DamagedRule> damaged;
};

CommandResult<ReadableSfLibrary> read_sf_library(const store::WorkspaceStore& store);
CommandResult<ReadableRules> read_compatibility_rules(const store::WorkspaceStore& store);

// Refusal of work that needs a row that cannot be read; not retryable: the row stays damaged
// until it is deleted.
CommandError damaged_record_error(std::string_view list, const store::SkippedRow& row);

// The refusal when one of `sf_ids` is a damaged row of the library.
CommandResult<void> check_sfs_readable(const ReadableSfLibrary& library, const std::vector<std::string>& sf_ids);
// The refusal when a damaged rule row holds `relation_key`.
CommandResult<void> check_relation_readable(const ReadableRules& rules, std::string_view relation_key);

// The whole list, or the refusal that names its first damaged row: for work that reads every
// entry (a compatibility evaluation, an export).
CommandResult<std::vector<model::StoredSfDefinition>> whole_sf_library(const store::WorkspaceStore& store);
CommandResult<std::vector<model::CompatibilityRule>> whole_compatibility_rules(const store::WorkspaceStore& store);

}  // namespace vessamond::desktop
