// Settings and keys against the real Secret Service (a private gnome-keyring, see
// with-keyring.sh) and real files in a temporary application-data folder.

#include <libsecret/secret.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "vessamond/ai/settings.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::ai {
namespace {

constexpr auto G = AiProvider::OpenAiCompatible;
constexpr auto D = AiProvider::DeepSeek;

// Gives each test an empty data folder and a store shared with the state, so a test can look at a
// key directly after the settings functions have worked on it.
class AiSettingsTest : public ::testing::Test {
 protected:
  AiSettingsTest() {
    state.settings_path = dir.path() / "ai-settings.json";
    // Kept under its concrete type as well; the state and the test hold the same object.
    store = std::make_shared<ProtectedCredentialStore>(dir.path() / "ai-credentials");
    state.credential_store = store;
  }
  // Names are unique per test so that tests sharing one keyring never see each other's keys.
  std::string url(std::string_view path = "/v1") const {
    // The running test's name becomes the host name, in lower case.
    return "https://" + ascii_lowercase(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
           ".example.com" + std::string(path);
  }
  void write_settings(std::string_view text) { std::ofstream(state.settings_path) << text; }
  // A missing or unreadable file reads as a marker text, so a comparison fails with a clear
  // message instead of throwing.
  std::string settings_text() { return read_file(state.settings_path).value_or("<none>"); }
  void write_legacy_key(std::string_view base, std::string_view key) {
    std::filesystem::create_directories(dir.path() / "ai-credentials");
    // A legacy key is a plain file named after the credential, in the folder that was given to the
    // store.
    std::ofstream(dir.path() / "ai-credentials" / (ai_credential_name(base) + ".key")) << key;
  }
  bool legacy_key_exists(std::string_view base) {
    return std::filesystem::exists(dir.path() / "ai-credentials" / (ai_credential_name(base) + ".key"));
  }

  test_support::TempDir dir;
  AiState state;
  std::shared_ptr<ProtectedCredentialStore> store;
};

TEST_F(AiSettingsTest, KeysSavedReadAndDeletedThroughSecretService) {
  const std::string name = ai_credential_name(url());
  ASSERT_TRUE(store->set(name, "sk-one"));
  EXPECT_EQ(store->get(name).value(), "sk-one");
  ASSERT_TRUE(store->set(name, "sk-two"));  // replaces
  EXPECT_EQ(store->get(name).value(), "sk-two");
  EXPECT_FALSE(legacy_key_exists(url()));
  ASSERT_TRUE(store->remove(name));
  // A missing key is an empty optional, not an error, and removing it again still succeeds.
  EXPECT_EQ(store->get(name).value(), std::nullopt);
  EXPECT_TRUE(store->remove(name));
}

TEST_F(AiSettingsTest, LegacyKeyFileReadMovedAndRemoved) {
  write_legacy_key(url(), "sk-legacy");
  // Saves without a key, so the one reported below can come only from the file.
  ASSERT_TRUE(apply_ai_settings(state, G, url(), "m", std::nullopt));
  auto view = ai_settings_view(state);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->has_api_key);
  // a save with a key stores it protected and removes the file
  ASSERT_TRUE(apply_ai_settings(state, G, url(), "m", std::string("  sk-new ")));
  EXPECT_FALSE(legacy_key_exists(url()));
  // The spaces around the key were trimmed before it was stored.
  EXPECT_EQ(store->get(ai_credential_name(url())).value(), "sk-new");
  // delete removes a legacy file as well as the protected entry
  write_legacy_key(url(), "sk-again");
  auto deleted = delete_stored_ai_key(state);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->has_api_key);
  EXPECT_FALSE(legacy_key_exists(url()));
}

TEST_F(AiSettingsTest, DefaultsWithoutFile) {
  auto view = ai_settings_view(state);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(
      json::to_json(*view),
      R"({"provider":"open_ai_compatible","base_url":"https://api.openai.com/v1","model":"","has_api_key":false})");
  // Looking at the defaults does not create the settings file.
  EXPECT_FALSE(std::filesystem::exists(state.settings_path));
}

TEST_F(AiSettingsTest, SaveNormalisesAndKeysFollowTheBaseUrl) {
  // Everything here has something to strip: spaces around the URL, model and key, and two trailing
  // slashes on the path.
  auto saved = apply_ai_settings(state, G, "  " + url("/v1//") + " ", "  模型 ", std::string(" sk-a "));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(settings_text(), R"({"provider":"open_ai_compatible","base_url":")" + url() + R"(","model":"模型"})");
  EXPECT_TRUE(saved->has_api_key);
  // The key must not end up in the settings file.
  EXPECT_EQ(settings_text().find("sk-a"), std::string::npos);
  // the same base URL with one trailing slash finds the same key
  auto again = apply_ai_settings(state, G, url("/v1/"), "m", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_api_key);
  // another base URL has no key; going back finds the old one
  auto other = apply_ai_settings(state, G, url("/v2"), "m", std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_api_key);
  EXPECT_TRUE(apply_ai_settings(state, G, url(), "m", std::nullopt)->has_api_key);
  // deleting only touches the current base URL's key
  ASSERT_TRUE(apply_ai_settings(state, G, url("/v2"), "m", std::string("sk-b")));
  // The delete goes by the base URL in the saved settings, which is the second one at this point.
  ASSERT_FALSE(delete_stored_ai_key(state)->has_api_key);
  // Saving the first URL again without a key still finds its old key, so the delete left it alone.
  EXPECT_TRUE(apply_ai_settings(state, G, url(), "m", std::nullopt)->has_api_key);
}

TEST_F(AiSettingsTest, BothKindsShareTheKeyOfOneBaseUrl) {
  // The endpoint is fixed, so this name is not unique to the test. The key is removed before and
  // after, to keep other tests on the same keyring apart.
  const std::string name = ai_credential_name(kDeepSeekEndpoint);
  ASSERT_TRUE(store->remove(name));
  // Saved under one provider with a trailing slash and looked up under the other without it: the
  // provider plays no part in the key's name.
  ASSERT_TRUE(apply_ai_settings(state, G, "https://api.deepseek.com/", "m", std::string("sk-ds")));
  auto deep = apply_ai_settings(state, D, "https://api.deepseek.com", "m", std::nullopt);
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_TRUE(deep->has_api_key);
  ASSERT_TRUE(store->remove(name));
}

TEST_F(AiSettingsTest, SaveRefusals) {
  // A blank key is refused, yet the new model m2 is in the file afterwards: the settings are
  // written before the key is dealt with.
  auto blank_key = apply_ai_settings(state, G, url(), "m2", std::string(" \t"));
  ASSERT_FALSE(blank_key);
  EXPECT_EQ(blank_key.error().message(), "AI 设置无效：API Key 不能为空");
  EXPECT_EQ(settings_text(), R"({"provider":"open_ai_compatible","base_url":")" + url() + R"(","model":"m2"})");

  EXPECT_EQ(apply_ai_settings(state, G, url(), " ", std::nullopt).error().message(),
            "AI 设置无效：模型 ID 必须包含 1 到 200 个字符");
  // 200 of these take 600 bytes in UTF-8 and are accepted, so the limit counts characters. One
  // more is refused.
  std::string cjk;
  for (int i = 0; i < 200; ++i) cjk += "模";
  EXPECT_TRUE(apply_ai_settings(state, G, url(), cjk, std::nullopt));
  EXPECT_EQ(apply_ai_settings(state, G, url(), cjk + "模", std::nullopt).error().message(),
            "AI 设置无效：模型 ID 必须包含 1 到 200 个字符");
  EXPECT_EQ(apply_ai_settings(state, D, url(), "m", std::nullopt).error().message(),
            "AI 设置无效：DeepSeek 严格输出必须使用 https://api.deepseek.com");
}

TEST_F(AiSettingsTest, FileFormsAndRefusals) {
  // Fields may come in any order and an unknown one is ignored. The trailing slash is dropped in
  // the view only.
  write_settings(R"({"model":"x","extra":[1],"base_url":")" + url("/v1/") + R"(","provider":"open_ai_compatible"})");
  auto view = ai_settings_view(state);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->base_url, url());
  EXPECT_EQ(settings_text().find(url("/v1/")) != std::string::npos, true);  // not written back

  // An array is accepted as well, with the values by position: provider, base URL, model.
  write_settings(R"(["deep_seek","https://api.deepseek.com/","m"])");
  EXPECT_EQ(ai_settings_view(state)->provider, D);

  write_settings(R"({"provider":"other","base_url":"https://x.example","model":""})");
  EXPECT_EQ(ai_settings_view(state).error().message(), "AI 设置读写失败：设置文件内容无效");
  // Text after the object makes the file invalid. Deleting a key fails too, since it has to read
  // the base URL from the file first.
  write_settings(R"({"provider":"deep_seek","base_url":"https://x.example","model":""} x)");
  EXPECT_EQ(delete_stored_ai_key(state).error().message(), "AI 设置读写失败：设置文件内容无效");
  // This one is well formed, so it gets as far as the provider's own rule and yields a different
  // error.
  write_settings(R"({"provider":"deep_seek","base_url":"https://x.example","model":""})");
  EXPECT_EQ(ai_settings_view(state).error().message(),
            "AI 设置无效：DeepSeek 严格输出必须使用 https://api.deepseek.com");
  // saving never reads the file, so it mends a broken one
  EXPECT_TRUE(apply_ai_settings(state, G, url(), "m", std::nullopt));
}

TEST_F(AiSettingsTest, LegacyDeepSeekBaseUrlMigrates) {
  const std::string old_name = ai_credential_name(kLegacyDeepSeekBaseUrl);
  const std::string new_name = ai_credential_name(kDeepSeekEndpoint);
  // The new name has to be free, or the old key would not be moved, as the second half of the test
  // shows.
  ASSERT_TRUE(store->remove(new_name));
  ASSERT_TRUE(store->set(old_name, "sk-old"));
  write_settings(R"({"provider":"deep_seek","base_url":"https://api.deepseek.com/beta/","model":"m"})");
  auto view = ai_settings_view(state);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->base_url, "https://api.deepseek.com");
  EXPECT_TRUE(view->has_api_key);
  // Unlike a mere trailing slash, the legacy URL is replaced in the file when the settings are
  // viewed.
  EXPECT_EQ(settings_text(), R"({"provider":"deep_seek","base_url":"https://api.deepseek.com","model":"m"})");
  EXPECT_EQ(store->get(new_name).value(), "sk-old");
  EXPECT_EQ(store->get(old_name).value(), std::nullopt);

  // a key under the new name already: the old one stays where it is
  ASSERT_TRUE(store->set(old_name, "sk-older"));
  write_settings(R"({"provider":"deep_seek","base_url":"https://api.deepseek.com/beta","model":"m"})");
  ASSERT_TRUE(ai_settings_view(state));
  // The key already under the new name wins; the move neither overwrites it nor discards the old
  // one.
  EXPECT_EQ(store->get(new_name).value(), "sk-old");
  EXPECT_EQ(store->get(old_name).value(), "sk-older");
  ASSERT_TRUE(store->remove(old_name));
  ASSERT_TRUE(store->remove(new_name));
}

// Stores a secret of any bytes under a credential name, as another program could.
void store_raw_secret(const std::string& name, const std::string& bytes) {
  // The attribute list ends with a null name. The schema name and the attribute are what a lookup
  // matches on, so they have to agree with the store's own for its get to find this entry.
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
  // The length is passed explicitly, so a NUL byte is stored as data and does not end the secret.
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* error = nullptr;
  // The attributes are variadic name and value pairs, closed by a null pointer.
  const gboolean ok = secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
                                                        &error, "name", name.c_str(), nullptr);
  secret_value_unref(value);
  if (error) g_error_free(error);
  // Asserted last, because a failing assertion returns at once and would skip the two releases
  // above.
  ASSERT_TRUE(ok);
}

TEST_F(AiSettingsTest, AKeyWithANulByteIsNeverCut) {
  const std::string name = ai_credential_name(url());
  // The explicit length of 7 covers abc, the NUL and def; built from the literal alone, the string
  // would stop after abc.
  const std::string key("abc\0def", 7);
  // Puts a good key in place first, so that the checks below can show that a refused write leaves
  // it untouched.
  ASSERT_TRUE(apply_ai_settings(state, G, url(), "m", std::string("sk-before")));
  auto saved = apply_ai_settings(state, G, url(), "m", key);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "AI 设置无效：API Key 不能包含空字符（U+0000）");
  EXPECT_EQ(store->get(name).value(), "sk-before");
  // the store itself refuses to cut it, whoever asks
  EXPECT_EQ(store->set(name, key).error().message(), "AI 凭据不可用：无法写入本地 AI 凭据文件");
  EXPECT_EQ(store->get(name).value(), "sk-before");
  // an entry that holds one is read whole (the transport then refuses to send it)
  store_raw_secret(name, key);
  EXPECT_EQ(store->get(name).value(), key);
  ASSERT_TRUE(store->remove(name));
}

}  // namespace
}  // namespace vessamond::ai
