#pragma once

// Content-addressed script store: each distinct script text is one immutable file in
// root/objects named by the SHA-256 of its bytes; records carry a reference
// "@vessamond-script:<hash>:<file name>" instead of the text.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

namespace vessamond::store {

inline constexpr std::string_view kScriptReferencePrefix = "@vessamond-script:";
inline constexpr std::size_t kMaxScriptBytes = 1048576;
inline constexpr std::string_view kDefaultScriptFileName = "script.sh";
inline constexpr std::string_view kScriptWorkspacesFolder = "workspaces";  // the external editors' copies

struct ScriptStore {
  std::filesystem::path root;

  std::filesystem::path objects_dir() const { return root / "objects"; }
  std::filesystem::path workspaces_dir() const { return root / kScriptWorkspacesFolder; }
};

struct ScriptReference {
  std::string hash;       // as written in the reference, case unchanged
  std::string file_name;  // sanitised
  bool operator==(const ScriptReference&) const = default;
};

class ScriptAssetError {
 public:
  enum class Kind { Io, InvalidUtf8, TooLarge, InvalidReference, HashMismatch };

  static ScriptAssetError io(std::error_code code) { return {Kind::Io, code}; }
  static ScriptAssetError invalid_utf8() { return {Kind::InvalidUtf8, {}}; }
  static ScriptAssetError too_large() { return {Kind::TooLarge, {}}; }
  static ScriptAssetError invalid_reference() { return {Kind::InvalidReference, {}}; }
  static ScriptAssetError hash_mismatch() { return {Kind::HashMismatch, {}}; }

  Kind kind() const { return kind_; }
  std::error_code io_code() const { return code_; }
  std::string message() const;

  bool operator==(const ScriptAssetError&) const = default;

 private:
  ScriptAssetError(Kind kind, std::error_code code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::error_code code_;
};

template <class T>
using ScriptResult = std::expected<T, ScriptAssetError>;

std::string format_script_asset_error(const ScriptAssetError& error);

// Creates root/objects and root/workspaces (with missing parents).
ScriptResult<ScriptStore> open_script_store(const std::filesystem::path& root);

// True when the text starts with the reference prefix; it may still fail to parse.
bool is_script_reference(std::string_view text);
ScriptResult<ScriptReference> parse_script_reference(std::string_view text);
std::string sanitize_script_file_name(std::string_view file_name);
std::string build_script_reference(std::string_view hash, std::string_view file_name);

ScriptResult<std::filesystem::path> script_object_path(const ScriptStore& store, std::string_view hash);
ScriptResult<void> verify_script_object(const std::filesystem::path& object_path, std::string_view expected_hash);

// Stores the text (at most kMaxScriptBytes of UTF-8) and returns its reference. An
// existing object is verified, never replaced.
ScriptResult<std::string> store_script_asset(const ScriptStore& store, std::string_view text,
                                             std::string_view file_name);
ScriptResult<std::string> read_script_asset(const ScriptStore& store, std::string_view reference);

// Stores texts keyed by their expected hash, in key order; the first error ends it.
ScriptResult<void> import_script_assets(const ScriptStore& store,
                                        const std::map<std::string, std::string, std::less<>>& scripts);

}  // namespace vessamond::store
