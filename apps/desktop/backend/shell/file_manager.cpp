/*
 * Asks the desktop's file manager over the D-Bus session bus to show an item. The calls are
 * synchronous, so the calling thread waits for the answer or the timeout.
 */
#include "vessamond/desktop/shell/file_manager.hpp"

#include <gio/gio.h>

namespace vessamond::desktop {

namespace {

// Takes over the error and frees it after copying its text; a null error gives the fallback.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::expected<void, std::string> show_item_in_file_manager(const std::filesystem::path& item) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return std::unexpected(take_error(error, "the session bus is unavailable"));

  GFile* file = g_file_new_for_path(item.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  // The "^as" format reads up to the null entry, so the array must end with one.
  const gchar* uris[] = {uri, nullptr};
  // (as uris, s startup_id); a floating tuple, consumed by the call.
  GVariant* args = g_variant_new("(^ass)", uris, "");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      args, nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kFileManagerTimeout.count()), nullptr, &error);
  // "^as" copied the string into the variant, so the URI can go whether or not the call succeeded.
  g_free(uri);
  g_object_unref(bus);
  if (reply == nullptr) return std::unexpected(take_error(error, "the file manager did not answer"));
  g_variant_unref(reply);
  return {};
}

}  // namespace vessamond::desktop
