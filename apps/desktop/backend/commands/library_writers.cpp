/*
 * Tells which library write mark a command runs under. run_sync looks the mark up by command name
 * before each synchronous body, while run_refusing_library_writes puts one NoCommand mark around a
 * whole loop. A command that writes to the library needs its row here, under the exact name it has
 * in the command table.
 */
#include "vessamond/desktop/commands/library_writers.hpp"

#include <algorithm>

namespace vessamond::desktop {

namespace {

using enum store::LibraryWriteMark;

// Bound: reads the library or the assets, decides, then writes through at_current_facts.
// OneTransaction: decides on nothing it read before; its write is one transaction.
constexpr LibraryWriter kLibraryWriters[] = {
    {"create_case", OneTransaction},
    {"save_case", Bound},
    {"publish_case", Bound},
    {"delete_case", OneTransaction},
    {"delete_cases", OneTransaction},
    {"delete_damaged_asset", Bound},
    {"create_scenario", OneTransaction},
    {"save_scenario", Bound},
    {"publish_scenario", Bound},
    {"delete_scenario", OneTransaction},
    {"create_custom_operation", OneTransaction},
    {"save_custom_operation", Bound},
    {"publish_custom_operation", OneTransaction},
    {"delete_custom_operation", Bound},
    {"save_generated_case", Bound},
    {"create_project_baseline", OneTransaction},
    {"save_project_baseline", Bound},
    {"publish_project_baseline", Bound},
    {"delete_project_baseline", OneTransaction},
    {"confirm_spd_import", Bound},
    {"create_project_feature", OneTransaction},
    {"save_project_feature", Bound},
    {"delete_project_feature", Bound},
    {"save_sf_definition", Bound},
    {"delete_sf_definition", Bound},
    {"confirm_sf_catalog_spd_import", Bound},
    {"create_compatibility_rule", Bound},
    {"save_compatibility_rule", Bound},
    {"delete_compatibility_rule", OneTransaction},
    {"delete_damaged_compatibility_rule", OneTransaction},
    {"create_sf_generation_assets", Bound},
    {"import_transfer_package", Bound},
};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole process.
std::span<const LibraryWriter> library_writers() { return kLibraryWriters; }

// A linear search by exact name. "save_case" gives Bound and "delete_case" gives OneTransaction,
// while a name without a row, such as "get_ai_settings", gives Undeclared.
store::LibraryWriteMark library_write_mark(std::string_view command) {
  const auto found = std::ranges::find(kLibraryWriters, command, &LibraryWriter::command);
  return found == std::end(kLibraryWriters) ? Undeclared : found->mark;
}

// The scope is opened before the loop and closed when `loop` returns or throws, so whatever the
// loop runs on this thread runs inside it.
void run_refusing_library_writes(const std::function<void()>& loop) {
  const store::LibraryWriteScope scope(store::LibraryWriteMark::NoCommand, "异步命令和后台任务");
  loop();
}

}  // namespace vessamond::desktop
