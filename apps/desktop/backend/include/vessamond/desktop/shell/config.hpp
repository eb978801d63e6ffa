#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/desktop/shell/assets.hpp"
#include "vessamond/desktop/shell/grants.hpp"
#include "vessamond/desktop/shell/version.hpp"

namespace vessamond::desktop {

inline constexpr std::string_view kProductName = "Vessamond";
inline constexpr std::string_view kAppIdentifier = "com.zarn.vessamond";

// The custom scheme of the application's pages: vessamond://localhost/...
inline constexpr std::string_view kAppScheme = "vessamond";
inline constexpr std::string_view kAppOrigin = "vessamond://localhost";

// The policy of every HTML page; `script-src` is added when a page is served. It names only
// what this shell serves: pages reach the back end through the script message handler, not
// through a request, and it has no asset protocol (a "*.localhost" host would reach any
// server on the loopback interface).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'none'";

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

struct AppIdentity {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // relative to the application's origin
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool center = false;
  bool drag_drop = true;
};

struct AppConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::string frontend_dist;  // relative to the configuration
  std::string dev_url;
  std::vector<std::string> bundle_icons;
};

// Everything the shell needs before the first window exists. Built once, never changed.
struct AppContext {
  AppConfig config;
  AssetStore assets;
  GrantTable grants;
  PackageInfo package;
};

// Pure construction from the compiled-in data.
AppContext create_app_context(AssetStore assets);

}  // namespace vessamond::desktop
