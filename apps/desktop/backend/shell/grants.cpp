/*
 * Decides which shell commands a window may call. build_grant_table lists for each command the
 * page context and the window label patterns it is granted to, and GrantTable::allows looks a call
 * up there. A command without an entry is refused, so a new shell command stays blocked until it
 * is added to one of the lists here. A grant only permits the call; carrying it out is up to the
 * bridge.
 */
#include "vessamond/desktop/shell/grants.hpp"

#include <array>

namespace vessamond::desktop {

namespace {

// Granted to the main window and to script editor windows alike. The array size must follow the
// list: too small does not compile, and too large leaves empty names that would be granted too.
constexpr std::array<std::string_view, 92> kCoreCommands = {
    // application information
    "plugin:app|name",
    "plugin:app|version",
    "plugin:app|identifier",
    "plugin:app|shell_version",
    "plugin:app|bundle_type",
    "plugin:app|supports_multiple_windows",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // events
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    // images
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    // menus
    "plugin:menu|new",
    "plugin:menu|create_default",
    "plugin:menu|items",
    "plugin:menu|get",
    "plugin:menu|text",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|append",
    "plugin:menu|prepend",
    "plugin:menu|insert",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_text",
    "plugin:menu|set_icon",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|popup",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    // paths
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|normalize",
    "plugin:path|join",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|basename",
    "plugin:path|is_absolute",
    // resources
    "plugin:resources|close",
    // tray icons
    "plugin:tray|new",
    "plugin:tray|get_by_id",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // web views
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window state and the title-bar toggle
    "plugin:window|get_all_windows",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|is_always_on_top",
    "plugin:window|title",
    "plugin:window|theme",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point",
    "plugin:window|available_monitors",
    "plugin:window|cursor_position",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|activity_name",
    "plugin:window|scene_identifier",
};

// Kept apart from the core list, so default_core_commands does not report it, yet both kinds of
// window receive it.
constexpr std::string_view kCloseWindow = "plugin:window|close";
// Script editor windows get no entry for these, so they can neither open further windows nor show
// the file dialog.
constexpr std::array<std::string_view, 3> kMainOnly = {
    "plugin:window|set_focus",
    "plugin:webview|create_webview_window",
    "plugin:dialog|open",
};

}  // namespace

// The span refers to a constant array with static lifetime, so callers may keep it.
std::span<const std::string_view> default_core_commands() { return kCoreCommands; }

// Only "*" is special, standing for any run of characters, even an empty one; the whole text must
// match. For "a*c" and "abcc" the star first takes "b", the first "c" matches, text is left over,
// and the star grows to "bc" so that the last "c" fits.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one back-tracking point per star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the pattern is a wildcard even when the
    // text has a "*" there.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching restarts behind it.
      // Earlier stars need no second try, and mark only grows, so the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end match nothing; any other leftover means the text was too short.
  return p == pattern.size();
}

bool is_shell_command(std::string_view command) { return command.starts_with(kShellCommandPrefix); }

// One entry must fit both the context and the label; a context match from one entry and a label
// match from another do not add up.
bool GrantTable::allows(std::string_view command, std::string_view window_label, PageContext context) const {
  const auto it = entries_.find(command);
  if (it == entries_.end()) return false;
  for (const auto& entry : it->second) {
    if (entry.context == context && glob_match(entry.window_pattern, window_label)) return true;
  }
  return false;
}

GrantTable build_grant_table() {
  GrantTable::Entries entries;
  const auto grant_both = [&](std::string_view command) {
    auto& list = entries[std::string(command)];
    // Every entry built here is for local pages, so a call checked under another context is
    // refused.
    list.push_back({PageContext::Local, std::string(kMainWindowPattern)});
    list.push_back({PageContext::Local, std::string(kScriptEditorWindowPattern)});
  };
  for (const auto command : kCoreCommands) grant_both(command);
  grant_both(kCloseWindow);
  for (const auto command : kMainOnly) {
    // Entries are appended, so a command that also stood in the core list would keep its wider
    // grants.
    entries[std::string(command)].push_back({PageContext::Local, std::string(kMainWindowPattern)});
  }
  return GrantTable(std::move(entries));
}

std::string command_not_allowed_message(std::string_view command, std::string_view window_label) {
  std::string text(command);
  text += " not allowed on window \"";
  text += window_label;
  text += "\"";
  return text;
}

}  // namespace vessamond::desktop
