#pragma once

// An application handle that shows nothing: setup and commands only keep it.

#include "vessamond/desktop/shell/shell.hpp"

namespace vessamond::desktop::test {

class NoWindows final : public AppHandle {
 public:
  void emit_all(std::string_view, std::string) override {}
  std::expected<void, std::string> create_window(const WindowConfig&) override { return {}; }
  bool close_window(std::string_view) override { return false; }
  bool focus_window(std::string_view) override { return false; }
  void open_dialog(std::string_view, OpenDialogOptions, PathsChosen done) override { done(std::nullopt); }
};

}  // namespace vessamond::desktop::test
