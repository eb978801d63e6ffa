#include <gio/gio.h>

#include "vessamond/desktop/shell/file_manager.hpp"
#include "vessamond/desktop/shell/shell.hpp"

namespace vessamond::desktop {

namespace {

std::expected<void, std::string> launch_default(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (launched) return {};
  std::string text = error != nullptr ? error->message : "the default program could not be started";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(text));
}

// Opens with GIO's default handler. An item is shown selected by the desktop's file manager;
// without one its folder is opened instead.
class GioOpener final : public SystemOpener {
 public:
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return launch_default(path);
  }
  std::expected<void, std::string> reveal_item(const std::filesystem::path& path) override {
    if (show_item_in_file_manager(path)) return {};
    return launch_default(path.parent_path().empty() ? path : path.parent_path());
  }
};

}  // namespace

SystemOpener& desktop_system_opener() {
  static GioOpener opener;
  return opener;
}

}  // namespace vessamond::desktop
