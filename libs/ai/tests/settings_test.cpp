#include "vessamond/ai/settings.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::ai {
namespace {

std::string rule(AiProvider p, std::string_view text) {
  auto r = validate_ai_base_url(p, text);
  return r ? *r : "error: " + r.error().message();
}

TEST(BaseUrlRule, Table) {
  constexpr auto G = AiProvider::OpenAiCompatible;
  constexpr auto D = AiProvider::DeepSeek;
  struct Row {
    AiProvider provider;
    const char* input;
    const char* expected;
  };
  const Row rows[] = {
      {G, " \u3000https://API.Example.com/v1//\t", "https://api.example.com/v1"},
      {G, "https://api.example.com/v1/", "https://api.example.com/v1"},
      {G, "https://api.example.com", "https://api.example.com"},
      {G, "https://api.example.com/", "https://api.example.com"},
      {G, "https://api.example.com:443/x", "https://api.example.com/x"},
      {G, "http://127.1:8080/a b/", "http://127.0.0.1:8080/a%20b"},
      {G, "https://bücher.de/v1", "https://xn--bcher-kva.de/v1"},
      {G, "https://[::1]:11434/", "https://[::1]:11434"},
      {G, "api.example.com/v1", "error: AI 设置无效：Base URL 不是有效地址"},
      {G, "", "error: AI 设置无效：Base URL 不是有效地址"},
      {G, "https://user@api.example.com", "error: AI 设置无效：Base URL 不能包含凭据、查询参数或片段"},
      {G, "https://:pw@api.example.com", "error: AI 设置无效：Base URL 不能包含凭据、查询参数或片段"},
      {G, "https://api.example.com?", "error: AI 设置无效：Base URL 不能包含凭据、查询参数或片段"},
      {G, "https://api.example.com#", "error: AI 设置无效：Base URL 不能包含凭据、查询参数或片段"},
      {G, "mailto:someone@example.com", "error: AI 设置无效：Base URL 缺少主机名"},
      {G, "file:///etc/passwd", "error: AI 设置无效：Base URL 缺少主机名"},
      {G, "ftp://example.com/", "error: AI 设置无效：Base URL 仅支持 HTTP 或 HTTPS"},
      {G, "https://api.deepseek.com/", "https://api.deepseek.com"},
      {D, "https://api.deepseek.com/", "https://api.deepseek.com"},
      {D, "https://API.DEEPSEEK.COM:443", "https://api.deepseek.com"},
      {D, "https://api.deepseek.com/v1", "error: AI 设置无效：DeepSeek 严格输出必须使用 https://api.deepseek.com"},
      {D, "http://localhost:8123/", "http://localhost:8123"},
      {D, "http://LocalHost:8123", "http://localhost:8123"},
      {D, "https://127.0.0.1:9", "https://127.0.0.1:9"},
      {D, "http://127.9.9.9", "http://127.9.9.9"},
      {D, "http://localhost:8123/v1", "error: AI 设置无效：DeepSeek 本地测试 Base URL 不能包含路径"},
      {D, "http://127.0.0.1/v1/", "error: AI 设置无效：DeepSeek 本地测试 Base URL 不能包含路径"},
      {D, "http://[::1]:8123", "error: AI 设置无效：DeepSeek 严格输出必须使用 https://api.deepseek.com"},
      {D, "http://128.0.0.1", "error: AI 设置无效：DeepSeek 严格输出必须使用 https://api.deepseek.com"},
  };
  for (const auto& r : rows) EXPECT_EQ(rule(r.provider, r.input), r.expected) << r.input;
}

TEST(BaseUrlRule, CredentialNameOfNormalisedUrl) {
  std::string name = ai_credential_name(*validate_ai_base_url(AiProvider::OpenAiCompatible, "https://Example.com/v1/"));
  EXPECT_EQ(name, ai_credential_name("https://example.com/v1"));
  EXPECT_EQ(name.size(), 73u);
  EXPECT_TRUE(name.starts_with("provider-"));
  EXPECT_EQ(ai_credential_name(""), "provider-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Without a reachable Secret Service (this binary has no session bus): saving fails, reading
// and deleting see no entry, and the legacy key files still count.
TEST(CredentialStoreWithoutService, LegacyFilesStillWork) {
  test_support::TempDir dir;
  ProtectedCredentialStore store(dir.path() / "ai-credentials");
  auto none = store.get("provider-x");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);
  auto set = store.set("provider-x", "sk-secret");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "AI 凭据不可用：无法写入本地 AI 凭据文件");
  EXPECT_EQ(set.error().message().find("sk-secret"), std::string::npos);

  std::filesystem::create_directories(dir.path() / "ai-credentials");
  std::ofstream(dir.path() / "ai-credentials" / "provider-x.key") << " sk-legacy\n";
  auto legacy = store.get("provider-x");
  ASSERT_TRUE(legacy && *legacy);
  EXPECT_EQ(**legacy, " sk-legacy\n");
  ASSERT_TRUE(store.remove("provider-x"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ai-credentials" / "provider-x.key"));
  ASSERT_TRUE(store.remove("provider-x"));  // nothing left: no error

  std::ofstream(dir.path() / "ai-credentials" / "provider-y.key") << "\xff\xfe";
  auto bad = store.get("provider-y");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "AI 凭据不可用：无法读取本地 AI 凭据文件");
}

}  // namespace
}  // namespace vessamond::ai
