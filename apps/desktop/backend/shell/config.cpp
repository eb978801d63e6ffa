/*
 * Assembles the application's fixed settings, assets, command grants and package data into one
 * context, which other code such as the IPC bridge reads. It does no I/O and has no failure
 * result.
 */
#include "vessamond/desktop/shell/config.hpp"

namespace vessamond::desktop {

AppContext create_app_context(AssetStore assets) {
  AppConfig config;
  config.identity = {
      .product_name = std::string(kProductName),
      .version = std::string(kAppVersion),
      .semantic_version = {kAppVersionMajor, kAppVersionMinor, kAppVersionPatch},
      .identifier = std::string(kAppIdentifier),
  };
  // The start page goes through the same lookup as other assets: resolve_asset_key turns
  // "index.html" into the key "/index.html".
  config.windows.push_back(WindowConfig{
      .label = "main",
      .title = "Vessamond",
      .url = "index.html",
      .width = 1440,
      .height = 900,
      .min_width = 1180,
      .min_height = 720,
  });
  config.content_security_policy = std::string(kContentSecurityPolicy);
  config.frontend_dist = "../dist";
  config.dev_url = "http://localhost:5173";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  PackageInfo package{
      .name = std::string(kProductName),
      .version = std::string(kAppVersion),
      .authors = "",
      .description = "",
      .package_name = "vessamond-desktop",
  };
  // The asset store is taken by value and moved on, so the context holds its own store object.
  return AppContext{std::move(config), std::move(assets), build_grant_table(), std::move(package)};
}

}  // namespace vessamond::desktop
