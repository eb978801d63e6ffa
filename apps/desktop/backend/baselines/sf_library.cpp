/*
 * Edits and deletes entries of the shared SF library and imports entries from SPD CSV content.
 * Each write happens inside at_current_facts, after the library or the possible references have
 * been read, and carries the revision of those reads. An import is previewed first and then
 * confirmed with the hash of the content, and the confirmation resolves conflicts against the
 * library as it stands at that moment.
 */
#include "vessamond/desktop/baselines/sf_library.hpp"

#include <algorithm>
#include <utility>

#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/baselines/references.hpp"
#include "vessamond/desktop/assets/library_reads.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/store/assets.hpp"
#include "vessamond/store/workspace_facts.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::desktop {

namespace {

CommandError sf_not_found() { return command_error_new("not_found", "SF 不存在", false); }

}  // namespace

// Changes an existing entry only. ID and name are checked before the store is read, and the
// definition is the function's own copy, so setting its schema and times does not affect the
// caller.
CommandResult<model::StoredSfDefinition> save_sf_definition(const store::WorkspaceStore& store,
                                                            model::StoredSfDefinition definition) {
  if (!validation::is_valid_sf_id(definition.sf_id) || is_blank(definition.name)) {
    return std::unexpected(command_error_new("validation", "SF 必须使用有效 ID，且名称不能为空", false));
  }
  // The library reads back schemas 1 and 2 only; every entry written here is schema 2.
  definition.schema_version = 2;
  return at_current_facts(store, [&](FactsBond& bond) -> CommandResult<model::StoredSfDefinition> {
    const ReadableSfLibrary library = VESSAMOND_TRY(read_sf_library(store));
    // Precedes the search so that a damaged entry gets its own error; looking only among the
    // readable definitions would report it as not found.
    VESSAMOND_CHECK(check_sfs_readable(library, {definition.sf_id}));
    const auto stored = std::ranges::find(library.definitions, definition.sf_id, &model::StoredSfDefinition::sf_id);
    if (stored == library.definitions.end()) return std::unexpected(sf_not_found());
    // The creation time is carried over from the stored entry, so a caller cannot change it by
    // sending another value.
    definition.created_at = stored->created_at;
    definition.updated_at = now_rfc3339();
    VESSAMOND_CHECK(bond.written(store::upsert_sf_definition(store, definition, bond.expected())));
    return definition;
  });
}

// Deletes an entry only when no case, scenario, baseline or readable rule refers to it. The four
// lists are read under the same bond as the delete, so a reference added meanwhile is not
// overlooked.
CommandResult<void> delete_sf_definition(const store::WorkspaceStore& store, std::string_view sf_id) {
  return at_current_facts(store, [&](FactsBond& bond) -> CommandResult<void> {
    const auto cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(store)));
    const auto scenarios = VESSAMOND_TRY(command_result_from_store(store::list_scenarios(store)));
    const auto stored_baselines = VESSAMOND_TRY(command_result_from_store(store::list_project_baselines(store)));
    // A rule row that cannot be read refers to nothing; it is deleted by its own id.
    const auto rules = VESSAMOND_TRY(read_compatibility_rules(store)).rules;
    VESSAMOND_CHECK(command_result_from_baselines(
        baselines::check_sf_definition_unused(sf_id, cases, scenarios, stored_baselines, rules)));
    // An id that names no entry (another window removed it) deletes nothing.
    VESSAMOND_CHECK(bond.written(store::delete_sf_definition_row(store, sf_id, bond.expected())));
    return {};
  });
}

// Compares the parsed rows with the current library and writes nothing. The empty column list
// passed to the parser means that no market columns are requested, as a catalog import concerns SF
// definitions and not a baseline's assignments.
CommandResult<baselines::SpdImportPreview> preview_sf_catalog_spd_import(const store::WorkspaceStore& store,
                                                                         std::string_view content) {
  const baselines::ParsedSpd parsed =
      VESSAMOND_TRY(command_result_from_baselines(baselines::parse_spd_csv(content, {})));
  // An SPD row of a damaged entry's id replaces it, as a package SF does.
  const model::StoredSfDefinitionMap library =
      baselines::index_sf_definitions(VESSAMOND_TRY(read_sf_library(store)).definitions);
  return baselines::sf_catalog_spd_preview(content, parsed, library);
}

// The hash check, the parsing and the decision on issues depend on the request alone, so they run
// once, outside the callback. The library is read inside it, because conflicts have to be judged
// against the entries that will be overwritten.
CommandResult<std::vector<model::StoredSfDefinition>> confirm_sf_catalog_spd_import(
    const store::WorkspaceStore& store, const model::ConfirmSfCatalogSpdImportRequest& request) {
  VESSAMOND_CHECK(
      command_result_from_baselines(baselines::check_expected_sha256(request.content, request.expected_sha256)));
  const baselines::ParsedSpd parsed =
      VESSAMOND_TRY(command_result_from_baselines(baselines::parse_spd_csv(request.content, {})));
  // Without skip_invalid a single parse issue refuses the whole import; with it, only the rows in
  // parsed.rows are imported.
  if (!parsed.issues.empty() && !request.skip_invalid) {
    return std::unexpected(command_error_new("spd_csv_issues", baselines::kSpdIssuesNotSkipped, false));
  }
  return at_current_facts(store, [&](FactsBond& bond) -> CommandResult<std::vector<model::StoredSfDefinition>> {
    const model::StoredSfDefinitionMap library =
        baselines::index_sf_definitions(VESSAMOND_TRY(read_sf_library(store)).definitions);
    std::vector<model::StoredSfDefinition> written =
        VESSAMOND_TRY(command_result_from_baselines(baselines::resolve_incoming_sf_definitions(
            parsed.rows, library, request.sf_conflict_resolutions, now_rfc3339())));
    // The resolved definitions go to the store in one call under one expected revision, and the
    // same list is returned to the caller.
    VESSAMOND_CHECK(bond.written(store::upsert_sf_definitions(store, written, bond.expected())));
    return written;
  });
}

}  // namespace vessamond::desktop
