// The file manager's ShowItems call against a file manager of our own on a private session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vessamond/desktop/shell/file_manager.hpp"

namespace vessamond::desktop {
namespace {

// The argument types must agree with the format string in `on_call`: an array of strings, then one
// string.
constexpr const char* kInterfaceXml =
    "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'><arg type='as' name='uris' "
    "direction='in'/><arg type='s' name='startup_id' direction='in'/></method></interface></node>";

// Owns org.freedesktop.FileManager1 on the bus and records the URIs of every ShowItems call.
class FakeFileManager {
 public:
  // Runs the whole service on its own thread and returns only after `ready` is set. By then
  // `context_` and `loop_` are written, so the destructor can use them, and the name has been
  // requested.
  explicit FakeFileManager(const char* address) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address = std::string(address), ready = std::move(ready)]() mutable {
      context_ = g_main_context_new();
      // GDBus delivers method calls to the context that is the thread's default when the object is
      // registered. Pushing it first makes `on_call` run in this thread's loop.
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // The object is registered before the name is requested, so a caller that finds the name
      // also finds the object behind it.
      GVariant* owned =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
      ready.set_value();
      g_main_loop_run(loop_);
      // Reached once the loop has quit. The connection is closed here, on the thread that made it,
      // before the context goes.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      g_dbus_node_info_unref(node);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    started.wait();
  }
  ~FakeFileManager() {
    // Queues the quit as a task on the loop's context instead of calling it directly. A direct
    // quit arriving before `g_main_loop_run` would be lost, and `join` would then wait forever.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  // Returns a copy made under the lock, because `on_call` appends from the service thread.
  std::vector<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* manager = static_cast<FakeFileManager*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
      gchar** uris = nullptr;
      const gchar* startup = nullptr;
      // `^as` allocates a new string array, which `g_strfreev` releases below; `&s` only borrows
      // from `parameters` and must not be freed.
      g_variant_get(parameters, "(^as&s)", &uris, &startup);
      std::lock_guard lock(manager->mutex_);
      for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) manager->uris_.emplace_back(*u);
      g_strfreev(uris);
    }
    // The reply follows the recording, so a caller that waited for it finds its URIs in `uris()`.
    // ShowItems returns nothing, hence the null value.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> uris_;
};

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);  // the session bus of this process from now on
  }
  void TearDown() override {
    // The daemon is stopped before its object is released. Each test gets a bus of its own, so a
    // name owned in one cannot show up in another.
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  GTestDBus* bus_ = nullptr;
};

TEST_F(FileManagerTest, ShowItemsNamesTheItemByItsFileUri) {
  // Built before the call so that the name is already owned, and destroyed at the end of the test
  // body, while the bus is still up.
  FakeFileManager manager(g_test_dbus_get_bus_address(bus_));
  auto shown = show_item_in_file_manager("/archive/run 1/report.html");
  ASSERT_TRUE(shown) << shown.error();
  // The space becomes `%20` and the slashes stay. Nothing creates this path, so the call must work
  // from the path's text alone.
  EXPECT_EQ(manager.uris(), std::vector<std::string>{"file:///archive/run%201/report.html"});
}

// No `FakeFileManager` is built here, so nobody owns the name on the private bus. The error must
// name the service that could not be reached.
TEST_F(FileManagerTest, WithoutAFileManagerTheBusErrorIsTheAnswer) {
  auto refused = show_item_in_file_manager("/archive/report.html");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("org.freedesktop.FileManager1"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace vessamond::desktop
