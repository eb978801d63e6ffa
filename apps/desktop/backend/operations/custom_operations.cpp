/*
 * Creates, saves, publishes and deletes custom operations, and loads the published versions that
 * specs refer to. Save and publish first move an inline script into the script store, so the rows
 * they write hold a reference. Save and both deletions run their checks and their write inside
 * at_current_facts, whose bond ties the write to the facts the checks were made on. Two rules
 * guard the stored data: a save cannot change a published version, and an operation that a
 * readable case names cannot be deleted.
 */
#include "vessamond/desktop/operations/custom_operations.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/desktop/commands/facts_bond.hpp"
#include "vessamond/desktop/operations/externalize.hpp"
#include "vessamond/ops/custom.hpp"
#include "vessamond/store/assets.hpp"

namespace vessamond::desktop {

namespace {

CommandError operation_refusal(std::string_view code, std::string_view message) {
  return command_error_new(code, message, false);
}

// The asset with this id among the stored custom operations. A version row that cannot be
// read is passed over, so an asset with a damaged version can still be edited or deleted.
CommandResult<model::CustomOperationAsset> find_asset(const store::WorkspaceStore& store, const Uuid& id) {
  store::SkippedRows unreadable;
  auto assets = store::list_custom_operations(store, &unreadable);
  if (!assets) return std::unexpected(command_error_from_store(assets.error()));
  auto it = std::ranges::find(*assets, id, &model::CustomOperationAsset::id);
  if (it == assets->end()) return std::unexpected(operation_refusal("not_found", "自定义检查能力不存在"));
  return std::move(*it);
}

// Looks in the operation nodes of the graph and in the cleanup steps. The version is not compared,
// so a case that names an older version counts too.
bool names_operation(const model::CaseDefinition& definition, std::string_view operation_id) {
  for (const model::CaseNode& node : definition.graph.nodes) {
    const auto* operation = node.kind.get_if<model::CaseNodeKind::Operation>();
    if (operation != nullptr && operation->operation.operation_id == operation_id) return true;
  }
  return std::ranges::any_of(definition.cleanup, [operation_id](const model::CleanupStep& step) {
    return step.operation.operation_id == operation_id;
  });
}

// Published versions count as well as the draft: an operation dropped from the draft stays in use
// while an earlier published version of the case names it.
bool case_uses(const model::CaseAsset& asset, std::string_view operation_id) {
  if (asset.draft && names_operation(*asset.draft, operation_id)) return true;
  return std::ranges::any_of(asset.versions, [operation_id](const model::PublishedCaseSnapshot& snapshot) {
    return names_operation(snapshot.case_definition, operation_id);
  });
}

}  // namespace

// The name is trimmed first, so "  Tap " becomes "Tap". Nothing stored was checked for this write,
// so it carries no expected facts, unlike a save.
CommandResult<model::CustomOperationDefinition> create_custom_operation(const std::string& name, AppState& state) {
  model::CustomOperationDefinition definition = model::new_custom_operation_definition(trim_white_space(name));
  VESSAMOND_CHECK(
      command_result_from_store(store::save_custom_operation_draft(state.store, definition, now_rfc3339())));
  return definition;
}

CommandResult<model::CustomOperationDefinition> save_custom_operation(model::CustomOperationDefinition definition,
                                                                      AppState& state) {
  // Comes before the validation, so the draft rules see the reference and not the text. A refusal
  // further down does not take the stored script back.
  auto stored = VESSAMOND_TRY(externalize_custom_operation_script(std::move(definition), state.scripts));
  if (auto ok = ops::validate_custom_operation_draft(stored); !ok) {
    return std::unexpected(command_error_from_operation(ok.error()));
  }
  // The body copies `stored` into its result and never moves from it, so running the body again
  // would find the same definition.
  return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<model::CustomOperationDefinition> {
    auto asset = VESSAMOND_TRY(find_asset(state.store, stored.id));
    // Cases refer to the operation by this identifier, not by the asset's id; a changed one would
    // cut them off from it.
    if (asset.operation_id != stored.operation_id) {
      return std::unexpected(operation_refusal("validation", "检查能力标识由系统生成，不能修改"));
    }
    // With versions 1 and 2 published, a definition at version 2 is refused, while one at version
    // 3 goes on to the write.
    const bool published = std::ranges::any_of(asset.versions, [&](const model::PublishedCustomOperationSnapshot& s) {
      return s.definition.version == stored.version;
    });
    if (published) return std::unexpected(operation_refusal("immutable_version", "已发布的检查能力版本不可修改"));
    VESSAMOND_CHECK(
        bond.written(store::save_custom_operation_draft(state.store, stored, now_rfc3339(), bond.expected())));
    return stored;
  });
}

CommandResult<model::PublishedCustomOperationSnapshot> publish_custom_operation(
    model::CustomOperationDefinition definition, bool confirm_high_risk, AppState& state) {
  // Passes a copy, because the validation below still needs the definition with its original
  // script text.
  auto stored = VESSAMOND_TRY(externalize_custom_operation_script(definition, state.scripts));
  // Asked for whatever the definition contains: custom scripts have one fixed risk level, so there
  // is no case in which the confirmation may be left out.
  if (!confirm_high_risk) {
    return std::unexpected(
        operation_refusal("risk_confirmation_required", "自定义脚本能力固定为高风险，发布前必须明确确认"));
  }
  // The rules look at the script as it was given: once stored, a script of blanks would be a
  // reference like any other. Storing changes nothing else of the definition.
  if (auto ok = ops::validate_custom_operation_for_publish(definition); !ok) {
    return std::unexpected(command_error_from_operation(ok.error()));
  }
  model::PublishedCustomOperationSnapshot snapshot;
  snapshot.schema_version = model::kCustomOperationSchemaVersion;
  // The hash covers the definition with its script reference, the same form that is published. It
  // must be taken before the next line moves `stored` away.
  snapshot.content_hash = content_hash(stored);
  snapshot.definition = std::move(stored);
  snapshot.published_at = now_rfc3339();
  // Publication errors have their own conversion, apart from the one for other store errors. The
  // snapshot is returned as it was handed to the store, with the same hash and time.
  if (auto ok = store::publish_custom_operation_version(state.store, snapshot); !ok) {
    return std::unexpected(command_error_from_publication(ok.error()));
  }
  return snapshot;
}

// The asset is addressed by its id but cases name the operation identifier, so the identifier is
// looked up before the cases can be searched.
CommandResult<void> delete_custom_operation(const Uuid& asset_id, AppState& state) {
  return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<void> {
    // The identifier alone, so that an asset whose row the listings pass over can be deleted.
    auto operation_id =
        VESSAMOND_TRY(command_result_from_store(store::find_custom_operation_identifier(state.store, asset_id)));
    if (!operation_id) return std::unexpected(operation_refusal("not_found", "自定义检查能力不存在"));
    // A case that cannot be read runs nothing; it does not keep the operation.
    store::SkippedRows unreadable;
    auto cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(state.store, &unreadable)));
    // Checked inside the bond with the deletion, so that the answer and the write rest on the same
    // expected facts.
    if (std::ranges::any_of(cases, [&](const model::CaseAsset& c) { return case_uses(c, *operation_id); })) {
      return std::unexpected(operation_refusal("operation_in_use", "该检查能力已被核例引用，不能删除"));
    }
    return bond.written(store::delete_custom_operation_rows(state.store, asset_id, bond.expected()));
  });
}

// Deletes a row by its stored key, taken as plain text and not as a Uuid. The key may lead to
// several operation identifiers, and one of them in use is enough to refuse. When no identifier is
// found, the loop refuses nothing and the deletion goes ahead.
CommandResult<void> delete_damaged_custom_operation(const std::string& stored_key, AppState& state) {
  return at_current_facts(state.store, [&](FactsBond& bond) -> CommandResult<void> {
    const auto identifiers = VESSAMOND_TRY(
        command_result_from_store(store::custom_operation_identifiers_stored_under(state.store, stored_key)));
    store::SkippedRows unreadable;
    auto cases = VESSAMOND_TRY(command_result_from_store(store::list_cases(state.store, &unreadable)));
    for (const std::string& identifier : identifiers) {
      if (std::ranges::any_of(cases, [&](const model::CaseAsset& c) { return case_uses(c, identifier); })) {
        return std::unexpected(operation_refusal("operation_in_use", "该检查能力已被核例引用，不能删除"));
      }
    }
    VESSAMOND_CHECK(bond.written(store::delete_asset_row_stored_under(
        state.store, store::DamagedAssetList::CustomOperations, stored_key, bond.expected())));
    return {};
  });
}

std::string content_hash(const model::CustomOperationDefinition& definition) {
  return model::custom_operation_content_hash(definition);
}

// Adds the published version a spec names to `snapshots`, under a key such as "<operation id>@2".
// A spec without the custom prefix succeeds at once and adds nothing, so callers can pass built-in
// operations too, even with a null store.
CommandResult<void> load_referenced_custom_operation(
    std::map<std::string, model::PublishedCustomOperationSnapshot, std::less<>>& snapshots,
    const model::OperationSpec& spec, const store::WorkspaceStore* store) {
  if (!spec.operation_id.starts_with(ops::kCustomOperationIdPrefix)) return {};
  if (store == nullptr) return std::unexpected(operation_refusal("operation", "测试缺少自定义能力存储"));
  auto snapshot = VESSAMOND_TRY(
      command_result_from_store(store::get_custom_operation_version(*store, spec.operation_id, spec.version)));
  // The lookup can succeed and still find no version; that becomes an error naming the identifier
  // and version, apart from a failed read.
  if (!snapshot) {
    return std::unexpected(command_error_with_message(
        "operation", fmt::format("自定义检查能力 {}@{} 不可用", spec.operation_id, spec.version), false));
  }
  // Two steps with the same operation and version share one entry; the later load replaces the
  // earlier one.
  snapshots.insert_or_assign(fmt::format("{}@{}", spec.operation_id, spec.version), std::move(*snapshot));
  return {};
}

}  // namespace vessamond::desktop
