/*
 * Answers page requests from a table of Brotli-compressed assets built into the program. A request
 * path is first resolved to a table key, then the asset is decompressed, and HTML pages also get
 * fresh nonces and a content security policy of their own. That policy is the given one, parsed
 * into directives, extended by the page's nonces and hashes and written out again. The table is
 * only read, so the pointers and views handed out stay good as long as its data does.
 */
#include "vessamond/desktop/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "vessamond/base/random.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::desktop {

AssetStore::AssetStore(EmbeddedAssetTable table) : table_(table) {}

// Binary search: the table must be sorted by key in ascending order, or existing assets are
// missed.
const EmbeddedAsset* AssetStore::find(std::string_view key) const {
  const auto assets = table_.assets;
  const auto it = std::ranges::lower_bound(assets, key, {}, &EmbeddedAsset::key);
  if (it == assets.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) return std::nullopt;
  std::string out(asset->size, '\0');
  std::size_t size = out.size();
  const auto result =
      BrotliDecoderDecompress(asset->compressed.size(), reinterpret_cast<const std::uint8_t*>(asset->compressed.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
  // The buffer has exactly the recorded size, so longer data fails to decompress and shorter data
  // fails the size comparison. Either way the caller gets nothing rather than a partial body.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset->size) return std::nullopt;
  return out;
}

const EmbeddedPageHashes* AssetStore::page(std::string_view key) const {
  for (const auto& page : table_.pages) {
    if (page.key == key) return &page;
  }
  return nullptr;
}

// Hashes shared by all pages come first, then those of this page; a key without a page entry gets
// just the shared ones.
std::vector<std::string_view> AssetStore::script_hashes_for_page(std::string_view key) const {
  std::vector<std::string_view> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  if (const auto* p = page(key)) hashes.insert(hashes.end(), p->script_hashes.begin(), p->script_hashes.end());
  return hashes;
}

std::vector<std::string_view> AssetStore::style_hashes_for_page(std::string_view key) const {
  std::vector<std::string_view> hashes(table_.style_hashes.begin(), table_.style_hashes.end());
  if (const auto* p = page(key)) hashes.insert(hashes.end(), p->style_hashes.begin(), p->style_hashes.end());
  return hashes;
}

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ";" and then on spaces: "a b c; d" becomes a with sources b and c, and d with none.
// Empty parts, as after a trailing ";", are dropped.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const std::size_t end = std::min(policy.find(';'), policy.size());
    std::string_view part = policy.substr(0, end);
    // The ";" is skipped only when one was found, because removing more than the view holds is
    // undefined.
    policy.remove_prefix(end == policy.size() ? end : end + 1);
    Directive directive;
    while (!part.empty()) {
      const std::size_t start = part.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      const std::size_t stop = std::min(part.find(' '), part.size());
      std::string word(part.substr(0, stop));
      part.remove_prefix(stop);
      if (directive.name.empty()) {
        directive.name = std::move(word);
      } else {
        directive.sources.push_back(std::move(word));
      }
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
  }
  return directives;
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string_view>& hashes) {
  // Without hashes the policy stays as it is; adding an empty directive would override default-src
  // for that kind of content.
  if (hashes.empty()) return;
  auto it = std::ranges::find(directives, name, &Directive::name);
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    // push_back may move the elements, so the iterator is taken anew.
    it = std::prev(directives.end());
  }
  auto& sources = it->sources;
  // A new script-src or style-src replaces the fallback to default-src, so the page's own files
  // need 'self' here to keep loading.
  if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
  for (const auto hash : hashes) sources.emplace_back(hash);
}

// Replaces every placeholder in the page by a fresh random number and returns the
// matching "'nonce-<n>'" sources.
std::vector<std::string> replace_nonce_placeholders(std::string& body, std::string_view placeholder) {
  std::vector<std::string> sources;
  // The search resumes at pos, just past the inserted number, so replaced text is not scanned
  // again.
  for (std::size_t pos = body.find(placeholder); pos != std::string::npos; pos = body.find(placeholder, pos)) {
    std::array<std::uint8_t, 8> bytes{};
    if (!fill_random(bytes)) {
      // No number to trust: the placeholder goes and no nonce admits anything.
      body.erase(pos, placeholder.size());
      continue;
    }
    std::uint64_t number = 0;
    // The first byte ends up highest: six zero bytes followed by 1 and 2 give 258.
    for (const std::uint8_t b : bytes) number = number << 8 | b;
    const std::string nonce = std::to_string(number);
    body.replace(pos, placeholder.size(), nonce);
    pos += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

// Nonces first, then the hashes.
std::vector<std::string_view> page_sources(const std::vector<std::string>& nonces,
                                           std::vector<std::string_view> hashes) {
  // The views point into the nonce strings, which must outlive the returned list.
  std::vector<std::string_view> sources(nonces.begin(), nonces.end());
  sources.insert(sources.end(), hashes.begin(), hashes.end());
  return sources;
}

}  // namespace

// Turns "%41" into "A" and leaves other characters alone, "+" included. A cut-off or non-hex
// escape fails the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::string> resolve_asset_key(const AssetStore& store, std::string_view request_path) {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the name.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  auto decoded = percent_decode(path);
  // A path with a malformed escape is looked up undecoded.
  std::string name = decoded ? *decoded : std::string(path);
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.empty()) name = "index.html";

  const std::string key = "/" + name;
  // The first hit wins: "/docs/" tries /docs, /docs.html, /docs/index.html and then /index.html.
  // The last one lets unknown paths open the start page, so nullopt means that even this page is
  // absent.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (store.find(candidate) != nullptr) return candidate;
  }
  return std::nullopt;
}

// With one script hash H and no style hashes, "default-src 'self'" becomes "default-src 'self';
// script-src 'self' H".
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string_view>& script_hashes,
                               const std::vector<std::string_view>& style_hashes) {
  auto directives = parse_policy(policy);
  add_sources(directives, "script-src", script_hashes);
  add_sources(directives, "style-src", style_hashes);
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

std::optional<AssetResponse> serve_asset(const AssetStore& store, std::string_view request_path,
                                         std::string_view policy) {
  auto key = resolve_asset_key(store, request_path);
  if (!key) return std::nullopt;
  auto body = store.get(*key);
  if (!body) return std::nullopt;
  AssetResponse response;
  // find cannot return null here, since resolve_asset_key returns only keys it has found.
  response.mime = std::string(store.find(*key)->mime);
  response.body = std::move(*body);
  if (key->ends_with(".html")) {
    // Both nonce lists are kept in named variables because page_sources returns views into them.
    const auto script_nonces = replace_nonce_placeholders(response.body, kScriptNoncePlaceholder);
    const auto style_nonces = replace_nonce_placeholders(response.body, kStyleNoncePlaceholder);
    response.content_security_policy =
        policy_with_hashes(policy, page_sources(script_nonces, store.script_hashes_for_page(*key)),
                           page_sources(style_nonces, store.style_hashes_for_page(*key)));
  }
  // The key is moved last, as the lines above still read it.
  response.key = std::move(*key);
  return response;
}

}  // namespace vessamond::desktop
