/*
 * Keeps script texts as files named by the SHA-256 of their content and hands out references that
 * join this hash with a display file name. Storing checks size and UTF-8, hashes the text, places
 * the object and builds the reference; reading parses the reference, derives the path from the
 * hash and checks the bytes again. The file name takes no part in the path, so the same text
 * stored under two names shares one object. An object is written when no entry exists under its
 * hash, and what lies there is verified in either case.
 */
#include "vessamond/store/script_store.hpp"

#include <algorithm>

#include "vessamond/base/file.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"

namespace vessamond::store {
namespace fs = std::filesystem;

namespace {

// SHA-256 gives 32 bytes, written as two hex digits each.
constexpr std::size_t kHashLength = 64;

// Since neither separators nor dots can pass, an accepted hash is a single path component and
// cannot lead out of the directory it is joined to.
bool is_hex_hash(std::string_view hash) {
  return hash.size() == kHashLength && std::all_of(hash.begin(), hash.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// symlink_status does not follow links, so a dangling link counts as an entry too. A failed lookup
// counts as no entry.
bool has_entry(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return !ec && fs::exists(status);
}

// Reads an object and checks its size and its hash.
ScriptResult<std::string> read_verified_object(const fs::path& path, std::string_view expected_hash) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(ScriptAssetError::io(bytes.error()));
  if (bytes->size() > kMaxScriptBytes) return std::unexpected(ScriptAssetError::too_large());
  if (sha256_hex(*bytes) != expected_hash) return std::unexpected(ScriptAssetError::hash_mismatch());
  return std::move(*bytes);
}

// Writes the object for `hash` unless an entry exists, then verifies what is there.
ScriptResult<void> place_object(const ScriptStore& store, const std::string& hash, std::string_view text) {
  auto path = script_object_path(store, hash);
  if (!path) return std::unexpected(path.error());
  if (!has_entry(*path)) {
    // Written through a temporary beside it and renamed, so no reader sees a partial object.
    if (auto written = write_file_atomic(*path, text); !written && !has_entry(*path)) {
      return std::unexpected(ScriptAssetError::io(written.error()));
    }
  }
  // Runs for an entry that was already there as well, so a damaged object is reported as a
  // mismatch rather than referred to again.
  return verify_script_object(*path, hash);
}

}  // namespace

std::string ScriptAssetError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "script asset I/O failed: " + code_.message();
    case Kind::InvalidUtf8:
      return "script asset is not valid UTF-8";
    case Kind::TooLarge:
      return "script asset exceeds the 1 MiB limit";
    case Kind::InvalidReference:
      return "invalid script asset reference";
    case Kind::HashMismatch:
      return "script asset hash mismatch";
  }
  return {};
}

std::string format_script_asset_error(const ScriptAssetError& error) { return error.message(); }

// create_directories reports no error for a directory that already exists, so a root can be opened
// repeatedly. The first failure ends the call, and directories made before it stay.
ScriptResult<ScriptStore> open_script_store(const fs::path& root) {
  ScriptStore store{root};
  for (const fs::path& dir : {store.objects_dir(), store.workspaces_dir()}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ScriptAssetError::io(ec));
  }
  return store;
}

// Tests the prefix alone; the hash and name behind it may still be malformed, which
// parse_script_reference finds out.
bool is_script_reference(std::string_view text) { return text.starts_with(kScriptReferencePrefix); }

namespace {

// A single path component: not empty, not "." or "..", no separators, NUL or control bytes.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

// The form is prefix, hash, colon, name. The split is at the first colon, which is unambiguous
// because a hash holds none. Later colons fall into the name and are replaced there: a name part
// "a:b.py" comes back as "a_b.py", while one with a slash is refused outright.
ScriptResult<ScriptReference> parse_script_reference(std::string_view text) {
  if (!is_script_reference(text)) return std::unexpected(ScriptAssetError::invalid_reference());
  std::string_view rest = text.substr(kScriptReferencePrefix.size());
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::unexpected(ScriptAssetError::invalid_reference());
  std::string_view hash = rest.substr(0, colon);
  std::string_view raw_name = rest.substr(colon + 1);
  if (!is_hex_hash(hash) || !is_plain_file_name(raw_name))
    return std::unexpected(ScriptAssetError::invalid_reference());
  return ScriptReference{std::string(hash), sanitize_script_file_name(raw_name)};
}

// Makes a name that parse_script_reference will accept. For example "../a:b.py" becomes
// "__a_b.py": the two dots turn into one underscore, the slash and the colon into one each, and
// the single dot stays.
std::string sanitize_script_file_name(std::string_view file_name) {
  std::string_view trimmed = trim_white_space(file_name);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    char c = trimmed[i];
    // Control bytes too: a reference holding one is refused when read back.
    if (c == '/' || c == ':' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += '_';
    } else if (c == '.' && i + 1 < trimmed.size() && trimmed[i + 1] == '.') {
      out += '_';
      // Skips the second dot of the pair, so "..." gives "_." and not two underscores.
      ++i;
    } else {
      out += c;
    }
  }
  // A name that is blank after trimming, or a lone dot, would be refused on parsing, so the
  // default takes its place.
  if (out.empty() || out == ".") out = kDefaultScriptFileName;
  return out;
}

// The hash is taken as given; store_script_asset passes the fresh result of sha256_hex.
std::string build_script_reference(std::string_view hash, std::string_view file_name) {
  std::string out(kScriptReferencePrefix);
  out += hash;
  out += ':';
  out += sanitize_script_file_name(file_name);
  return out;
}

ScriptResult<fs::path> script_object_path(const ScriptStore& store, std::string_view hash) {
  if (!is_hex_hash(hash)) return std::unexpected(ScriptAssetError::invalid_reference());
  return store.objects_dir() / std::string(hash);
}

ScriptResult<void> verify_script_object(const fs::path& object_path, std::string_view expected_hash) {
  auto bytes = read_verified_object(object_path, expected_hash);
  if (!bytes) return std::unexpected(bytes.error());
  return {};
}

ScriptResult<std::string> store_script_asset(const ScriptStore& store, std::string_view text,
                                             std::string_view file_name) {
  // The size comes first, so an oversized text is neither scanned nor hashed.
  if (text.size() > kMaxScriptBytes) return std::unexpected(ScriptAssetError::too_large());
  if (!is_valid_utf8(text)) return std::unexpected(ScriptAssetError::invalid_utf8());
  std::string hash = sha256_hex(text);
  if (auto placed = place_object(store, hash, text); !placed) return std::unexpected(placed.error());
  return build_script_reference(hash, file_name);
}

ScriptResult<std::string> read_script_asset(const ScriptStore& store, std::string_view reference) {
  auto parsed = parse_script_reference(reference);
  if (!parsed) return std::unexpected(parsed.error());
  auto path = script_object_path(store, parsed->hash);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_verified_object(*path, parsed->hash);
  if (!bytes) return std::unexpected(bytes.error());
  // A matching hash proves the bytes are the named ones, not that they are text, so the encoding
  // is checked on reading too.
  if (!is_valid_utf8(*bytes)) return std::unexpected(ScriptAssetError::invalid_utf8());
  return std::move(*bytes);
}

// Entries are checked and placed one at a time in key order, so a failure leaves the earlier ones
// stored. Running the import again is harmless, as place_object keeps and verifies what exists.
ScriptResult<void> import_script_assets(const ScriptStore& store,
                                        const std::map<std::string, std::string, std::less<>>& scripts) {
  for (const auto& [hash, text] : scripts) {
    if (!is_hex_hash(hash)) return std::unexpected(ScriptAssetError::invalid_reference());
    if (sha256_hex(text) != hash) return std::unexpected(ScriptAssetError::hash_mismatch());
    if (text.size() > kMaxScriptBytes) return std::unexpected(ScriptAssetError::too_large());
    if (!is_valid_utf8(text)) return std::unexpected(ScriptAssetError::invalid_utf8());
    if (auto placed = place_object(store, hash, text); !placed) return std::unexpected(placed.error());
  }
  return {};
}

}  // namespace vessamond::store
