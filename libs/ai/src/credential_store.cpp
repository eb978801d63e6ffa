/*
 * Keeps AI keys in the desktop Secret Service through libsecret, with one plain file per name as
 * the older storage place. Reading asks the service first and turns to the file when the service
 * has no entry or cannot be reached. Writing goes to the service alone and then deletes the file,
 * so a key moves over the first time it is set. Removing clears both places. Library errors are
 * replaced by fixed messages, so no details of the failure reach the caller.
 */
#include "vessamond/ai/credential_store.hpp"

#include <libsecret/secret.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "vessamond/base/utf8.hpp"

namespace vessamond::ai {

namespace {

constexpr const char* kReadFailed = "无法读取本地 AI 凭据文件";
constexpr const char* kWriteFailed = "无法写入本地 AI 凭据文件";
constexpr const char* kDeleteFailed = "无法删除本地 AI 凭据文件";

// Entries are told apart by the single attribute "name", and the null name ends the attribute
// list. The object is static because callers receive a pointer to it.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.zarn.vessamond.ai-credential",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Frees the error on every way out of a scope, including the early returns. The library fills the
// pointer only on failure, so it must start as null.
struct ErrorGuard {
  GError* error = nullptr;
  ~ErrorGuard() {
    if (error) g_error_free(error);
  }
};

// No session bus, or nothing owns the Secret Service name and nothing can be started for it.
bool service_unreachable(const GError* e) {
  if (!e) return false;
  if (e->domain == G_IO_ERROR) return true;  // no bus address, connection refused, closed
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::filesystem::path ProtectedCredentialStore::legacy_file(std::string_view name) const {
  return legacy_folder_ / (std::string(name) + ".key");
}

// An empty optional means that no key is stored anywhere, which is different from an error. Bytes
// that are not valid UTF-8 are refused from either source.
AiResult<std::optional<std::string>> ProtectedCredentialStore::get(std::string_view name) {
  const std::string n(name);
  {
    ErrorGuard g;
    // Read with its length: an entry written by another program may hold a NUL byte, and the
    // key must come back whole or not at all.
    SecretValue* secret =
        secret_password_lookup_binary_sync(credential_schema(), nullptr, &g.error, "name", n.c_str(), nullptr);
    if (secret) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      // The bytes belong to the secret, so they are copied before the reference is dropped.
      std::string key(bytes, length);
      secret_value_unref(secret);
      if (!is_valid_utf8(key)) return std::unexpected(AiError::credential(kReadFailed));
      return std::optional<std::string>(std::move(key));
    }
    // No secret and no error means that the entry does not exist. That case and an unreachable
    // service both go on to the file; any other failure stops here, so an older key is not
    // returned in place of one that could not be read.
    if (g.error && !service_unreachable(g.error)) return std::unexpected(AiError::credential(kReadFailed));
  }
  const auto file = legacy_file(name);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // A file that is merely absent leaves ec clear, so a set ec means that the check itself
    // failed.
    if (ec) return std::unexpected(AiError::credential(kReadFailed));
    return std::optional<std::string>();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(AiError::credential(kReadFailed));
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(key)) return std::unexpected(AiError::credential(kReadFailed));
  return std::optional<std::string>(std::move(key));
}

AiResult<void> ProtectedCredentialStore::set(std::string_view name, std::string_view key) {
  const std::string n(name);
  // The store takes the key as a C string: one with a NUL byte would be cut there.
  if (key.find('\0') != std::string_view::npos) return std::unexpected(AiError::credential(kWriteFailed));
  const std::string k(key);
  const std::string label = "Vessamond AI " + n;
  ErrorGuard g;
  gboolean ok = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), k.c_str(),
                                           nullptr, &g.error, "name", n.c_str(), nullptr);
  // An unreachable service is a failure here, with no fallback to the file. The old file is still
  // untouched at this point, so a failed write does not lose the previous key.
  if (!ok) return std::unexpected(AiError::credential(kWriteFailed));
  std::error_code ec;
  // Removing a file that does not exist is not an error. If the deletion does fail, the caller
  // gets an error although the new key is already stored.
  std::filesystem::remove(legacy_file(name), ec);
  if (ec) return std::unexpected(AiError::credential(kDeleteFailed));
  return {};
}

AiResult<void> ProtectedCredentialStore::remove(std::string_view name) {
  const std::string n(name);
  ErrorGuard g;
  secret_password_clear_sync(credential_schema(), nullptr, &g.error, "name", n.c_str(), nullptr);
  // The return value of the clear call is not used, because it is also false when nothing matched.
  // With the service unreachable, the file is still deleted and the call can succeed.
  if (g.error && !service_unreachable(g.error)) return std::unexpected(AiError::credential(kDeleteFailed));
  std::error_code ec;
  std::filesystem::remove(legacy_file(name), ec);
  if (ec) return std::unexpected(AiError::credential(kDeleteFailed));
  return {};
}

}  // namespace vessamond::ai
