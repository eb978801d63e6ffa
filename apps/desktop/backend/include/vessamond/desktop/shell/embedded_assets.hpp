#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vessamond::desktop {

// One file of the front-end build, Brotli-compressed at build time.
struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/index-....js"
  std::string_view mime;
  std::string_view compressed;
  std::size_t size;  // uncompressed bytes
};

// Hashes of a page's own inline scripts and styles.
struct EmbeddedPageHashes {
  std::string_view key;
  std::span<const std::string_view> script_hashes;
  std::span<const std::string_view> style_hashes;
};

// The constant tables of an asset store. Assets are sorted by key.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  // "'sha256-<Base64>'" of every script file, in file-name order ignoring case.
  std::span<const std::string_view> script_hashes;
  std::span<const std::string_view> style_hashes;
  std::span<const EmbeddedPageHashes> pages;
};

// The front end compiled into this program (generated at build time).
const EmbeddedAssetTable& embedded_asset_table();

}  // namespace vessamond::desktop
