/*
 * Checks which window may call which shell command, and the fixed configuration that the
 * application starts with. The grant table maps each command to entries with a window pattern, and
 * `allows` decides from the command, the window label and whether the page is local or remote. The
 * tests compare single decisions with totals, so a grant that is added, lost or given to the wrong
 * window shows up in one or the other. The glob cases cover the pattern matching by itself, and
 * the last test repeats the totals on the table inside the application context.
 */
#include <gtest/gtest.h>

#include "vessamond/desktop/shell/config.hpp"
#include "vessamond/desktop/shell/grants.hpp"

namespace vessamond::desktop {
namespace {

// Asks `allows` once for each command in the table instead of counting entries, so a command with
// two entries still counts once. The page is taken as local.
std::size_t granted_count(const GrantTable& table, std::string_view label) {
  std::size_t count = 0;
  for (const auto& [command, entries] : table.entries()) {
    if (table.allows(command, label, PageContext::Local)) ++count;
  }
  return count;
}

// The totals differ by the three commands that only the main window gets: `set_focus`,
// `create_webview_window` and `dialog|open`, so 96 - 3 = 93. A change to the grants has to change
// these numbers too.
TEST(DesktopGrants, MainWindowHas96AndScriptEditors93Commands) {
  const GrantTable table = build_grant_table();
  // Commands of every group, the main window's own, and some no window gets.
  const struct {
    const char* command;
    bool main;
    bool script_editor;
  } cases[] = {
      {"plugin:app|version", true, true},
      {"plugin:event|emit_to", true, true},
      {"plugin:image|from_bytes", true, true},
      {"plugin:menu|set_as_windows_menu_for_nsapp", true, true},
      {"plugin:path|resolve_directory", true, true},
      {"plugin:resources|close", true, true},
      {"plugin:tray|set_visible", true, true},
      {"plugin:webview|internal_toggle_devtools", true, true},
      {"plugin:window|scene_identifier", true, true},
      {"plugin:window|close", true, true},
      {"plugin:window|set_focus", true, false},
      {"plugin:webview|create_webview_window", true, false},
      {"plugin:dialog|open", true, false},
      {"plugin:window|set_title", false, false},
      {"plugin:window|minimize", false, false},
      {"plugin:dialog|save", false, false},
      {"plugin:opener|open_url", false, false},
      {"plugin:app|Version", false, false},
  };
  // The label ends in an arbitrary suffix, since script editors are granted by pattern and not by
  // a fixed label. The last row differs from a granted name only in case and must be refused.
  for (const auto& c : cases) {
    EXPECT_EQ(table.allows(c.command, "main", PageContext::Local), c.main) << c.command;
    EXPECT_EQ(table.allows(c.command, "script-editor-7", PageContext::Local), c.script_editor) << c.command;
  }
  // The table's size equals the main window's count, so it holds no command that the main window
  // lacks.
  EXPECT_EQ(table.entries().size(), 96u);
  EXPECT_EQ(granted_count(table, "main"), 96u);
  EXPECT_EQ(granted_count(table, "script-editor-0b6f"), 93u);
  // Pins the order and number of entries: the one for `main` comes first, and a second exists
  // exactly when script editors may use the command.
  for (const auto& [command, entries] : table.entries()) {
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().window_pattern, "main") << command;
    EXPECT_EQ(entries.size(), table.allows(command, "script-editor-x", PageContext::Local) ? 2u : 1u) << command;
  }
}

// Tries the edges of the label matching. `script-editor-` with nothing after the hyphen is
// granted, `script-editor` without it is not, and `Main` shows that case counts.
TEST(DesktopGrants, WindowCapabilities) {
  const GrantTable table = build_grant_table();
  const struct {
    const char* command;
    const char* label;
    bool allowed;
  } cases[] = {
      {"plugin:dialog|open", "main", true},
      {"plugin:webview|create_webview_window", "main", true},
      {"plugin:window|set_focus", "main", true},
      {"plugin:window|close", "main", true},
      {"plugin:dialog|open", "script-editor-1", false},
      {"plugin:webview|create_webview_window", "script-editor-1", false},
      {"plugin:window|set_focus", "script-editor-1", false},
      {"plugin:window|close", "script-editor-1", true},
      {"plugin:event|listen", "script-editor-1", true},
      {"plugin:event|listen", "script-editor-", true},
      {"plugin:event|listen", "script-editor", false},
      {"plugin:event|listen", "other", false},
      {"plugin:window|close", "Main", false},
      {"plugin:dialog|save", "main", false},
      {"plugin:opener|open_url", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.allows(c.command, c.label, PageContext::Local), c.allowed) << c.command << " " << c.label;
  }
  // The same command and label are allowed in the local cases above, so the remote page context
  // alone causes the refusal.
  EXPECT_FALSE(table.allows("plugin:event|listen", "main", PageContext::Remote));
}

// A pattern must cover the whole text: `a*c` takes `abbbc` but not `abcd`, where a `d` is left
// over. A star may stand for nothing, so `a*` takes `a`, and an empty pattern takes only empty
// text.
TEST(DesktopGrants, GlobMatching) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true}, {"main", "mains", false}, {"*", "", true},      {"a*", "a", true},
      {"a*c", "abbbc", true}, {"a*c", "abcd", false},   {"*-*", "x-y", true}, {"*b*b", "abab", true},
      {"", "", true},         {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(DesktopAppContext, CarriesTheFixedConfiguration) {
  const AppContext context = create_app_context(AssetStore(embedded_asset_table()));
  const auto& config = context.config;
  EXPECT_EQ(config.identity.identifier, "com.zarn.vessamond");
  EXPECT_EQ(config.identity.version, "2026.814.164800");
  // The same version as three numbers. The parentheses keep the macro from splitting the braced
  // list at its commas.
  EXPECT_EQ(config.identity.semantic_version, (SemanticVersion{2026, 814, 164800}));
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Vessamond");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1440, 900));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(1180, 720));
  EXPECT_FALSE(main.center);
  EXPECT_TRUE(main.resizable);
  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'none'");
  EXPECT_EQ(context.package.package_name, "vessamond-desktop");
  // The context must carry the full grant table, so the counts match those of a table built on its
  // own.
  EXPECT_EQ(granted_count(context.grants, "main"), 96u);
  EXPECT_EQ(granted_count(context.grants, "script-editor-1"), 93u);
}

}  // namespace
}  // namespace vessamond::desktop
