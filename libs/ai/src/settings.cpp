/*
 * Keeps the AI settings in a JSON file and the API key apart from it in a credential store, under
 * a name derived from the base URL. The URL is normalized both when settings are applied and when
 * they are loaded, so both paths arrive at the same credential name; switching to another URL
 * means looking up another key. Callers get a view that tells whether a key exists but does not
 * contain it. Loading may also write, because an old DeepSeek URL is migrated on the way.
 */
#include "vessamond/ai/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "text_rules.hpp"
#include "vessamond/ai/url.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::ai {

// These names end up in the settings file; changing one would make files already saved unreadable.
auto json_descriptor(json::tag<AiProvider>) { return json::unit_enum<AiProvider>("open_ai_compatible", "deep_seek"); }

// A new required field would make files saved without it fail to load.
constexpr auto json_descriptor(json::tag<StoredAiSettings>) {
  return json::record<StoredAiSettings>("StoredAiSettings", json::required("provider", &StoredAiSettings::provider),
                                        json::required("base_url", &StoredAiSettings::base_url),
                                        json::required("model", &StoredAiSettings::model));
}

constexpr auto json_descriptor(json::tag<AiSettingsView>) {
  return json::record<AiSettingsView>("AiSettingsView", json::required("provider", &AiSettingsView::provider),
                                      json::required("base_url", &AiSettingsView::base_url),
                                      json::required("model", &AiSettingsView::model),
                                      json::required("has_api_key", &AiSettingsView::has_api_key));
}

VESSAMOND_JSON_DEFINE(AiProvider);
VESSAMOND_JSON_DEFINE(StoredAiSettings);
VESSAMOND_JSON_DEFINE(AiSettingsView);

namespace {

// The result points into the argument, which must outlive it.
std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool is_local_test_host(const Url& u) {
  if (u.host_kind == UrlHostKind::Domain) return equals_ignore_ascii_case(u.host, "localhost");
  if (u.host_kind == UrlHostKind::Ipv4) return (u.ipv4 >> 24) == 127;
  return false;
}

// ".tmp" and six random letters or digits, created exclusively in the folder.
int create_temp_file(const std::filesystem::path& folder, std::filesystem::path& out) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  // Both bounds are inclusive; with 62 characters, 61 is the last one and the terminating null is
  // not drawn.
  std::uniform_int_distribution<int> pick(0, 61);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kChars[pick(rd)];
    out = folder / name;
    // O_EXCL refuses a name that exists, even as a symbolic link, and 0600 limits access to the
    // owner. The later rename carries this mode over to the settings file.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a name collision is worth another draw; other errors, such as a missing write
    // permission, return -1 at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A write may take fewer bytes than offered: if 200 of 300 are taken, the next round offers the
// remaining 100. Success includes the fsync, so the contents are flushed before the caller renames
// the file into place.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::fsync(fd) == 0;
}

// Counts scalar values after trimming, so 200 Chinese characters pass although they take 600
// bytes.
AiResult<std::string> validate_model(std::string_view model) {
  std::string_view trimmed = trim_white_space(model);
  std::size_t n = scalar_count(trimmed);
  if (n < 1 || n > 200) return std::unexpected(AiError::invalid_settings("模型 ID 必须包含 1 到 200 个字符"));
  return std::string(trimmed);
}

// Moves a key from the legacy URL's name to the current endpoint's name; a key already under the
// new name wins. The settings file is saved last, so after a failed credential step it still holds
// the old URL and the next load tries again.
AiResult<void> migrate_legacy_deepseek(const AiState& state, StoredAiSettings& settings) {
  const std::string new_name = ai_credential_name(kDeepSeekEndpoint);
  const std::string old_name = ai_credential_name(kLegacyDeepSeekBaseUrl);
  auto current = state.credential_store->get(new_name);
  if (!current) return std::unexpected(std::move(current).error());
  if (!*current) {
    auto old = state.credential_store->get(old_name);
    if (!old) return std::unexpected(std::move(old).error());
    if (*old) {
      // Set comes before remove, so a failure between them leaves the key under both names rather
      // than under none.
      VESSAMOND_CHECK(state.credential_store->set(new_name, **old));
      VESSAMOND_CHECK(state.credential_store->remove(old_name));
    }
  }
  settings.base_url = std::string(kDeepSeekEndpoint);
  return save_ai_settings_file(state.settings_path, settings);
}

}  // namespace

std::string ai_credential_name(std::string_view base_url) { return "provider-" + sha256_hex(base_url); }

AiResult<std::string> validate_ai_base_url(AiProvider provider, std::string_view base_url) {
  auto invalid = [](const char* text) { return std::unexpected(AiError::invalid_settings(text)); };
  auto url = parse_url(trim_white_space(base_url));
  if (!url) return invalid("Base URL 不是有效地址");
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment)
    return invalid("Base URL 不能包含凭据、查询参数或片段");
  if (url->host_kind == UrlHostKind::None || url->host_kind == UrlHostKind::Empty)
    return invalid("Base URL 缺少主机名");
  if (url->scheme != "http" && url->scheme != "https") return invalid("Base URL 仅支持 HTTP 或 HTTPS");
  std::string path(strip_trailing_slashes(url->path_text()));
  if (path.empty()) path = "/";
  url->path.clear();
  url->opaque_path = false;
  std::string serialized = url->serialize() + path;
  std::string normalized(strip_trailing_slashes(serialized));
  if (provider == AiProvider::OpenAiCompatible) return normalized;

  auto again = parse_url(normalized);
  if (!again) return invalid("DeepSeek Base URL 无效");
  if (is_local_test_host(*again)) {
    const std::string path_text = again->path_text();
    std::string_view p = path_text;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    // A bare host has the path "/", which is empty once the slashes are gone.
    if (!strip_trailing_slashes(p).empty()) return invalid("DeepSeek 本地测试 Base URL 不能包含路径");
    return normalized;
  }
  if (normalized != kDeepSeekEndpoint)
    return std::unexpected(AiError::invalid_settings("DeepSeek 严格输出必须使用 " + std::string(kDeepSeekEndpoint)));
  return normalized;
}

// Writes a temporary file and renames it over the target, so a reader sees either the old contents
// or the new, and a failure before the rename leaves the old file intact. The temporary file sits
// in the same folder because rename cannot cross file systems.
AiResult<void> save_ai_settings_file(const std::filesystem::path& path, const StoredAiSettings& settings) {
  auto fail = [](const char* text) { return std::unexpected(AiError::settings_io(text)); };
  const auto folder = path.parent_path();
  if (folder.empty()) return fail("设置目录无效");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("无法创建设置目录");
  std::filesystem::path temp;
  int fd = create_temp_file(folder, temp);
  if (fd < 0) return fail("无法创建临时设置文件");
  const std::string bytes = json::to_json(settings);
  bool written = write_all(fd, bytes);
  ::close(fd);
  if (!written) {
    std::filesystem::remove(temp, ec);
    return fail("无法写入设置");
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::filesystem::remove(temp, ec);
    return fail("无法替换设置文件");
  }
  // The file is in place; the folder's sync only makes the rename outlive a crash.
  (void)sync_folder(folder);
  return {};
}

AiResult<StoredAiSettings> load_ai_settings(const AiState& state) {
  std::error_code ec;
  // If the check itself fails, ec is set and the read below decides.
  if (!std::filesystem::exists(state.settings_path, ec) && !ec) return StoredAiSettings{};
  auto bytes = read_file(state.settings_path);
  if (!bytes) {
    // The file may vanish between the check and the read, which counts as missing too.
    if (bytes.error() == std::errc::no_such_file_or_directory) return StoredAiSettings{};
    return std::unexpected(AiError::settings_io("无法读取设置文件"));
  }
  auto settings = json::from_json_text<StoredAiSettings>(*bytes);
  if (!settings) return std::unexpected(AiError::settings_io("设置文件内容无效"));
  // Has to run before validation, which accepts for DeepSeek only the current endpoint or a local
  // test host.
  if (settings->provider == AiProvider::DeepSeek &&
      strip_trailing_slashes(settings->base_url) == kLegacyDeepSeekBaseUrl)
    VESSAMOND_CHECK(migrate_legacy_deepseek(state, *settings));
  settings->base_url = VESSAMOND_TRY(validate_ai_base_url(settings->provider, settings->base_url));
  return std::move(*settings);
}

AiResult<AiSettingsView> ai_settings_view(const AiState& state) {
  StoredAiSettings settings = VESSAMOND_TRY(load_ai_settings(state));
  // Looked up before base_url is moved into the view. A store failure is returned as an error, not
  // shown as a missing key.
  auto key = state.credential_store->get(ai_credential_name(settings.base_url));
  if (!key) return std::unexpected(std::move(key).error());
  AiSettingsView view;
  view.provider = settings.provider;
  view.base_url = std::move(settings.base_url);
  view.model = std::move(settings.model);
  view.has_api_key = key->has_value();
  return view;
}

AiResult<AiSettingsView> apply_ai_settings(const AiState& state, AiProvider provider, std::string_view base_url,
                                           std::string_view model, const std::optional<std::string>& api_key) {
  StoredAiSettings settings;
  settings.provider = provider;
  settings.base_url = VESSAMOND_TRY(validate_ai_base_url(provider, base_url));
  settings.model = VESSAMOND_TRY(validate_model(model));
  VESSAMOND_CHECK(save_ai_settings_file(state.settings_path, settings));
  // No api_key leaves the stored key untouched; an empty one is an error and does not delete it.
  if (api_key) {
    std::string_view key = trim_white_space(*api_key);
    if (key.empty()) return std::unexpected(AiError::invalid_settings("API Key 不能为空"));
    if (key.find('\0') != std::string_view::npos)
      return std::unexpected(AiError::invalid_settings("API Key 不能包含空字符（U+0000）"));
    VESSAMOND_CHECK(state.credential_store->set(ai_credential_name(settings.base_url), key));
  }
  // Reads everything back, so the view shows what was really stored.
  return ai_settings_view(state);
}

// Removes only the key for the base URL now in the settings; keys saved for other URLs stay in the
// store.
AiResult<AiSettingsView> delete_stored_ai_key(const AiState& state) {
  StoredAiSettings settings = VESSAMOND_TRY(load_ai_settings(state));
  VESSAMOND_CHECK(state.credential_store->remove(ai_credential_name(settings.base_url)));
  return ai_settings_view(state);
}

}  // namespace vessamond::ai
