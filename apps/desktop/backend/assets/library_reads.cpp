/*
 * Reads stored lists in which some rows may be unreadable, and turns such rows into errors that
 * name the list and the row. Two of the reads hand back the good rows and the damaged ones side by
 * side, so a caller can carry on and then ask a check whether a damaged row concerns the records
 * it needs. The checks stop at the first damaged row that matches. The whole-list reads at the end
 * leave the damaged rows no separate place in their result.
 */
#include "vessamond/desktop/assets/library_reads.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "vessamond/base/try.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

namespace {

constexpr std::string_view kSfList = "sf_definitions";
constexpr std::string_view kRuleList = "compatibility_rules";

// A record of a list as the page names it.
std::string_view list_label(std::string_view list) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {{kSfList, "SF 定义"},
                                                                              {kRuleList, "公共兼容性规则"},
                                                                              {"cases", "核例"},
                                                                              {"scenarios", "测试场景"},
                                                                              {"project_baselines", "项目基线"},
                                                                              {"project_features", "项目特性"},
                                                                              {"custom_operations", "自定义检查能力"}};
  // A list without a label is shown under its own name, so the message still says where the row
  // is.
  const auto* it = std::ranges::find(kLabels, list, &std::pair<std::string_view, std::string_view>::first);
  return it == std::end(kLabels) ? list : it->second;
}

}  // namespace

// For row c1 of "cases" with version 2 the text starts 已存储的核例 c1 版本 2; without a version that part
// is dropped.
CommandError damaged_record_error(std::string_view list, const store::SkippedRow& row) {
  return command_error_with_message(
      "damaged_record",
      fmt::format("已存储的{} {}{} 无法读取（{}），请先在工作区提示中删除它", list_label(list), row.id,
                  row.version ? " 版本 " + *row.version : std::string(), row.error.message()),
      false);
}

CommandResult<ReadableSfLibrary> read_sf_library(const store::WorkspaceStore& store) {
  ReadableSfLibrary out;
  // The store reports unreadable rows through the pointer and the readable ones as its result; an
  // error of the read itself returns from here.
  out.definitions = VESSAMOND_TRY(command_result_from_store(store::list_sf_definitions(store, &out.damaged)));
  return out;
}

CommandResult<ReadableRules> read_compatibility_rules(const store::WorkspaceStore& store) {
  ReadableRules out;
  store::SkippedRows damaged;
  out.rules = VESSAMOND_TRY(command_result_from_store(store::list_compatibility_rules(store, &damaged)));
  for (store::SkippedRow& row : damaged) {
    // The key is looked up while row.id is intact, because the next line moves the row away. A
    // failed lookup fails the whole read.
    auto key = VESSAMOND_TRY(command_result_from_store(store::stored_relation_key(store, row.id)));
    out.damaged.push_back({std::move(row), std::move(key)});
  }
  return out;
}

// Damage to SFs outside sf_ids is ignored, so an empty list passes whatever the library holds.
CommandResult<void> check_sfs_readable(const ReadableSfLibrary& library, const std::vector<std::string>& sf_ids) {
  for (const store::SkippedRow& row : library.damaged) {
    if (std::ranges::find(sf_ids, row.id) != sf_ids.end()) return std::unexpected(damaged_record_error(kSfList, row));
  }
  return {};
}

CommandResult<void> check_relation_readable(const ReadableRules& rules, std::string_view relation_key) {
  for (const DamagedRule& rule : rules.damaged) {
    if (rule.relation_key == relation_key) return std::unexpected(damaged_record_error(kRuleList, rule.row));
  }
  return {};
}

// The strictest check: one damaged row anywhere in the list is enough to refuse.
CommandResult<void> check_none_damaged(std::string_view list, const store::SkippedRows& damaged) {
  if (!damaged.empty()) return std::unexpected(damaged_record_error(list, damaged.front()));
  return {};
}

CommandResult<void> check_ids_readable(std::string_view list, const store::SkippedRows& damaged,
                                       const std::set<Uuid>& ids) {
  for (const store::SkippedRow& row : damaged) {
    // A stored id that does not parse as a UUID cannot equal a wanted one, so that row is passed
    // over.
    const auto id = parse_uuid(row.id);
    if (id && ids.contains(*id)) return std::unexpected(damaged_record_error(list, row));
  }
  return {};
}

CommandResult<std::vector<model::StoredSfDefinition>> whole_sf_library(store::ReadSource source) {
  return whole_list(kSfList, &store::list_sf_definitions, source);
}

CommandResult<std::vector<model::CompatibilityRule>> whole_compatibility_rules(store::ReadSource source) {
  return whole_list(kRuleList, &store::list_compatibility_rules, source);
}

}  // namespace vessamond::desktop
