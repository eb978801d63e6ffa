// Build tool: compresses every file of the front-end build with Brotli and writes a C++
// source holding the asset table, the content types and the hashes of the script files.
//
//   pack_assets <dist folder> <output .cpp>

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vessamond/base/base64.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/sha256.hpp"

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string key;
  std::string mime;
  std::string bytes;
  std::string compressed;
};

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string mime_for(const std::string& key) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".html", "text/html"},  {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},    {".map", "application/json"}, {".json", "application/json"},
      {".png", "image/png"},   {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},   {".svg", "image/svg+xml"},    {".ico", "image/x-icon"},
      {".webp", "image/webp"}, {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},    {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  const std::string name = lower(key);
  for (const auto& [ext, mime] : table) {
    if (name.ends_with(ext)) return std::string(mime);
  }
  return "application/octet-stream";
}

std::string csp_hash(std::string_view bytes) {
  const auto digest = vessamond::sha256(bytes);
  return "'sha256-" + vessamond::base64_encode(std::span<const std::uint8_t>(digest)) + "'";
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

// Texts of inline <tag>...</tag> elements without a src attribute.
std::vector<std::string> inline_blocks(const std::string& html, std::string_view tag) {
  std::vector<std::string> blocks;
  const std::string text = lower(html);
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag);
  std::size_t pos = 0;
  while ((pos = text.find(open, pos)) != std::string::npos) {
    const std::size_t after = pos + open.size();
    if (after < text.size() && std::isalnum(static_cast<unsigned char>(text[after]))) {
      pos = after;
      continue;
    }
    const std::size_t head_end = text.find('>', after);
    if (head_end == std::string::npos) break;
    const std::size_t end = text.find(close, head_end);
    if (end == std::string::npos) break;
    const std::string head = text.substr(after, head_end - after);
    if (head.find("src=") == std::string::npos && end > head_end + 1) {
      blocks.push_back(html.substr(head_end + 1, end - head_end - 1));
    }
    pos = end + close.size();
  }
  return blocks;
}

// A C++ string literal of arbitrary bytes, split into lines.
void write_literal(std::ostream& out, std::string_view bytes) {
  out << "\"";
  std::size_t column = 0;
  for (const unsigned char c : bytes) {
    if (column >= 120) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out << escaped;
      column += 4;
    }
  }
  out << "\"";
}

void write_view_list(std::ostream& out, const std::string& name, const std::vector<std::string>& items) {
  if (items.empty()) {
    out << "constexpr std::span<const std::string_view> " << name << "{};\n";
    return;
  }
  out << "constexpr std::string_view " << name << "[] = {\n";
  for (const auto& item : items) {
    out << "    ";
    write_literal(out, item);
    out << ",\n";
  }
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pack_assets <dist folder> <output .cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];

  std::vector<Asset> assets;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto bytes = vessamond::read_file(it->path());
    if (!bytes) {
      std::cerr << "pack_assets: cannot read " << it->path() << ": " << bytes.error().message() << "\n";
      return 1;
    }
    Asset asset;
    asset.key = "/" + it->path().lexically_relative(root).generic_string();
    asset.mime = mime_for(asset.key);
    asset.bytes = std::move(*bytes);
    asset.compressed = compress(asset.bytes);
    if (asset.compressed.empty() && !asset.bytes.empty()) {
      std::cerr << "pack_assets: Brotli compression failed for " << asset.key << "\n";
      return 1;
    }
    assets.push_back(std::move(asset));
  }
  if (ec) {
    std::cerr << "pack_assets: cannot list " << root << ": " << ec.message() << "\n";
    return 1;
  }
  std::ranges::sort(assets, {}, &Asset::key);

  std::vector<const Asset*> scripts;
  for (const auto& asset : assets) {
    if (lower(asset.key).ends_with(".js")) scripts.push_back(&asset);
  }
  std::ranges::stable_sort(scripts, {}, [](const Asset* a) { return lower(a->key); });
  std::vector<std::string> script_hashes;
  for (const Asset* script : scripts) script_hashes.push_back(csp_hash(script->bytes));

  std::ostringstream out;
  out << "// Generated by pack_assets from the front-end build. Do not edit.\n"
         "#include \"vessamond/desktop/shell/embedded_assets.hpp\"\n\n"
         "namespace vessamond::desktop {\nnamespace {\n\n"
         "using namespace std::string_view_literals;\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << "\nconstexpr std::string_view asset_" << i << " = ";
    write_literal(out, assets[i].compressed);
    out << "sv;\n\n";
  }
  out << "constexpr EmbeddedAsset assets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {";
    write_literal(out, assets[i].key);
    out << ", \"" << assets[i].mime << "\", asset_" << i << ", " << assets[i].bytes.size() << "},\n";
  }
  out << "};\n\n";
  write_view_list(out, "script_hashes", script_hashes);
  write_view_list(out, "style_hashes", {});

  std::vector<std::string> page_entries;
  std::size_t page_index = 0;
  for (const auto& asset : assets) {
    if (!lower(asset.key).ends_with(".html")) continue;
    std::vector<std::string> scripts_inline, styles_inline;
    for (const auto& block : inline_blocks(asset.bytes, "script")) scripts_inline.push_back(csp_hash(block));
    for (const auto& block : inline_blocks(asset.bytes, "style")) styles_inline.push_back(csp_hash(block));
    const std::string s = "page_scripts_" + std::to_string(page_index);
    const std::string t = "page_styles_" + std::to_string(page_index);
    write_view_list(out, s, scripts_inline);
    write_view_list(out, t, styles_inline);
    std::ostringstream entry;
    entry << "    {";
    write_literal(entry, asset.key);
    entry << ", " << s << ", " << t << "},\n";
    page_entries.push_back(entry.str());
    ++page_index;
  }
  if (page_entries.empty()) {
    out << "constexpr std::span<const EmbeddedPageHashes> pages{};\n";
  } else {
    out << "constexpr EmbeddedPageHashes pages[] = {\n";
    for (const auto& entry : page_entries) out << entry;
    out << "};\n";
  }
  out << "\nconstexpr EmbeddedAssetTable table{assets, script_hashes, style_hashes, pages};\n\n"
         "}  // namespace\n\n"
         "const EmbeddedAssetTable& embedded_asset_table() { return table; }\n\n"
         "}  // namespace vessamond::desktop\n";

  if (auto written = vessamond::write_file_atomic(output, out.str()); !written) {
    std::cerr << "pack_assets: cannot write " << output << ": " << written.error().message() << "\n";
    return 1;
  }
  return 0;
}
