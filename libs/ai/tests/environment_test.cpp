// This binary never talks to a session bus: the Secret Service tests run in ai_keyring_tests
// on a private one, and nothing here may reach the developer's own keyring.

#include <cstdlib>

namespace {
const bool kNoSessionBus = [] {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vessamond-no-bus", 1);
  return true;
}();
}  // namespace
