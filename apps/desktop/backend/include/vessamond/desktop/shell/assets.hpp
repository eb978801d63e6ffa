#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/desktop/shell/embedded_assets.hpp"

namespace vessamond::desktop {

// Serves the front end from constant Brotli-compressed tables; nothing is cached.
class AssetStore {
 public:
  // The table is a set of views: the data it points at must outlive the store.
  explicit AssetStore(EmbeddedAssetTable table);

  const EmbeddedAsset* find(std::string_view key) const;
  // The uncompressed bytes, or nothing when the key is absent (or its stream is damaged).
  std::optional<std::string> get(std::string_view key) const;

  // Global script and style hashes followed by the page's own.
  std::vector<std::string_view> script_hashes_for_page(std::string_view key) const;
  std::vector<std::string_view> style_hashes_for_page(std::string_view key) const;

  const EmbeddedAssetTable& table() const { return table_; }

 private:
  const EmbeddedPageHashes* page(std::string_view key) const;
  EmbeddedAssetTable table_;
};

struct AssetResponse {
  std::string key;
  std::string mime;
  std::string body;
  // Set for HTML pages only.
  std::optional<std::string> content_security_policy;
};

// Percent-decodes a URL path; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// The key a request path resolves to: the path itself, then with ".html", then with
// "/index.html", then "/index.html". Nothing when even that is absent.
std::optional<std::string> resolve_asset_key(const AssetStore& store, std::string_view request_path);

// Each occurrence in an HTML page is replaced by a fresh random number, admitted by a
// "'nonce-<n>'" source of the page's policy.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VESSAMOND_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VESSAMOND_STYLE_NONCE__";

// The configured policy with `script-src` / `style-src` completed by "'self'" and the given
// sources (nonces, then hashes); a directive without sources to add is left as it is.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string_view>& script_hashes,
                               const std::vector<std::string_view>& style_hashes);

// Answers one request under the application's scheme; the query string plays no part.
std::optional<AssetResponse> serve_asset(const AssetStore& store, std::string_view request_path,
                                         std::string_view policy);

}  // namespace vessamond::desktop
