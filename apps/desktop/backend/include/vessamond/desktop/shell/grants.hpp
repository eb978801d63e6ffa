#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vessamond::desktop {

// Where the calling page comes from: the application's own pages are local.
enum class PageContext { Local, Remote };

struct GrantEntry {
  PageContext context;
  std::string window_pattern;  // glob: "*" stands for any run of characters
};

// Which of the shell's own commands a window may call. Application commands are not
// governed by it: every local page may call them.
class GrantTable {
 public:
  using Entries = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

  explicit GrantTable(Entries entries) : entries_(std::move(entries)) {}

  bool allows(std::string_view command, std::string_view window_label, PageContext context) const;
  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

bool glob_match(std::string_view pattern, std::string_view text);

// Shell commands carry this prefix, "plugin:<group>|<command>".
inline constexpr std::string_view kShellCommandPrefix = "plugin:";
bool is_shell_command(std::string_view command);

inline constexpr std::string_view kMainWindowPattern = "main";
inline constexpr std::string_view kScriptEditorWindowPattern = "script-editor-*";

// The shell's default core set (92 commands).
std::span<const std::string_view> default_core_commands();

// Main window: core set, closing, focusing, creating web-view windows, the open dialog.
// Script-editor windows: core set and closing.
GrantTable build_grant_table();

// The rejection text for a shell command that the window may not call.
std::string command_not_allowed_message(std::string_view command, std::string_view window_label);

}  // namespace vessamond::desktop
