#pragma once

// The SF library and the compatibility rules as the bootstrap reads them: a row that cannot be
// read is passed over and kept by name, so that only work that needs it is refused; and that
// refusal for a damaged row of any library list.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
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

// The refusal that names the first of a listing's `damaged` rows, if any; `list` is the
// listing's key as the bootstrap names it ("cases", "project_features", ...).
CommandResult<void> check_none_damaged(std::string_view list, const store::SkippedRows& damaged);
// The refusal when a damaged row of the listing is one of `ids` (an asset row or a version row
// of it).
CommandResult<void> check_ids_readable(std::string_view list, const store::SkippedRows& damaged,
                                       const std::set<Uuid>& ids);

template <class Record>
using TolerantListing = store::StoreResult<std::vector<Record>> (*)(store::ReadSource, store::SkippedRows*);

// The whole list, or the refusal that names its first damaged row: for work that reads every
// entry (a compatibility evaluation, an export).
template <class Record>
CommandResult<std::vector<Record>> whole_list(std::string_view list, TolerantListing<Record> read,
                                              store::ReadSource source) {
  store::SkippedRows damaged;
  auto records = read(source, &damaged);
  if (!records) return std::unexpected(command_error_from_store(records.error()));
  if (auto readable = check_none_damaged(list, damaged); !readable) return std::unexpected(std::move(readable.error()));
  return std::move(*records);
}

CommandResult<std::vector<model::StoredSfDefinition>> whole_sf_library(store::ReadSource source);
CommandResult<std::vector<model::CompatibilityRule>> whole_compatibility_rules(store::ReadSource source);

}  // namespace vessamond::desktop
