/*
 * Checks how the web assets built into the program are looked up, decompressed and served. A
 * request path is resolved to a key, with the page as fallback, the stored Brotli data is
 * unpacked, and the page alone gets a content security policy completed with script hashes and
 * nonces. One fixture runs this on the real embedded table, so its tests depend on the built front
 * end; the other uses a small hand-made table for lookup rules and damaged data. The last tests
 * call the policy and percent-decoding helpers directly.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "vessamond/base/base64.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/desktop/shell/assets.hpp"
#include "vessamond/desktop/shell/config.hpp"

namespace vessamond::desktop {
namespace {

// Builds a hash source as a policy spells it; the single quotes are part of the syntax and have to
// be in the string.
std::string csp_hash_of(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return "'sha256-" + base64_encode(std::span<const std::uint8_t>(digest)) + "'";
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

class DesktopEmbeddedAssets : public ::testing::Test {
 protected:
  AssetStore store{embedded_asset_table()};

  // Matches without regard to case by lowering the key only, so `suffix` must be given in lower
  // case. The keys come back in their original spelling and in table order.
  std::vector<std::string> keys_ending(std::string_view suffix) const {
    std::vector<std::string> keys;
    for (const auto& asset : store.table().assets) {
      if (lower(asset.key).ends_with(suffix)) keys.emplace_back(asset.key);
    }
    return keys;
  }
};

TEST_F(DesktopEmbeddedAssets, HoldsTheWholeBuildSortedByKey) {
  const auto assets = store.table().assets;
  ASSERT_FALSE(assets.empty());
  EXPECT_TRUE(std::ranges::is_sorted(assets, {}, &EmbeddedAsset::key));
  EXPECT_NE(store.find("/index.html"), nullptr);
  EXPECT_FALSE(keys_ending(".css").empty());
  EXPECT_FALSE(keys_ending(".map").empty());
  EXPECT_FALSE(keys_ending(".png").empty());
  for (const auto& asset : assets) {
    // `size` is the length after unpacking, not that of the stored data, so it is compared with
    // what the store returns.
    const auto bytes = store.get(asset.key);
    ASSERT_TRUE(bytes.has_value()) << asset.key;
    EXPECT_EQ(bytes->size(), asset.size) << asset.key;
  }
}

TEST_F(DesktopEmbeddedAssets, ScriptHashesAreTheBase64Sha256OfTheServedScripts) {
  auto scripts = keys_ending(".js");
  ASSERT_FALSE(scripts.empty());
  // The hash list follows the keys in lower case, while the table is sorted with case: "/B.js"
  // comes before "/a.js" in the table but after it here. Without this sort, hashes and scripts
  // would be paired wrongly below. Being stable, it leaves keys that differ only in case in table
  // order.
  std::ranges::stable_sort(scripts, {}, [](const std::string& key) { return lower(key); });
  const auto hashes = store.table().script_hashes;
  // Has to stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto response = serve_asset(store, scripts[i], kContentSecurityPolicy);
    ASSERT_TRUE(response.has_value()) << scripts[i];
    EXPECT_EQ(response->mime, "text/javascript");
    // Hashed over the body as served: a browser compares the hash with the bytes it receives, so a
    // single changed byte would block the script.
    EXPECT_EQ(hashes[i], csp_hash_of(response->body)) << scripts[i];
    // 53 characters: 8 for the opening quote and "sha256-", 44 for 32 bytes in base64, and 1 for
    // the closing quote.
    EXPECT_EQ(hashes[i].size(), 53u);
  }
}

TEST_F(DesktopEmbeddedAssets, UnknownPathsAndTheRootServeThePage) {
  const auto page = store.get("/index.html");
  ASSERT_TRUE(page.has_value());
  // Application routes, the empty path, a query and even a script that does not exist all answer
  // with the page as text/html. The body must equal the stored page, so serving changes nothing in
  // it.
  for (const char* path : {"/", "", "/index.html", "/workspace/cases/42", "/assets/missing.js", "/?surface=x"}) {
    const auto response = serve_asset(store, path, kContentSecurityPolicy);
    ASSERT_TRUE(response.has_value()) << path;
    EXPECT_EQ(response->key, "/index.html") << path;
    EXPECT_EQ(response->mime, "text/html") << path;
    EXPECT_EQ(response->body, *page) << path;
  }
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->find("lang=\"zh-CN\""), std::string::npos);
}

TEST_F(DesktopEmbeddedAssets, PolicyGoesOnlyWithThePageAndCarriesEveryScriptHash) {
  // Takes the policy from the application context, so the configured value is tested along with
  // the serving code.
  const auto page = serve_asset(store, "/", create_app_context(store).config.content_security_policy);
  ASSERT_TRUE(page && page->content_security_policy);
  // Only what the shell serves: no asset or IPC protocol, no "*.localhost" host.
  std::string expected =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'none'; "
      "script-src 'self'";
  // Hashes follow 'self' in table order, each after one space. The whole string is compared, so a
  // changed directive has to be changed here as well.
  for (const auto hash : store.table().script_hashes) expected += " " + std::string(hash);
  EXPECT_EQ(*page->content_security_policy, expected);

  for (const auto& key : keys_ending(".js")) {
    EXPECT_FALSE(serve_asset(store, key, kContentSecurityPolicy)->content_security_policy) << key;
  }
  for (const auto& key : keys_ending(".css")) {
    const auto css = serve_asset(store, key, kContentSecurityPolicy);
    EXPECT_EQ(css->mime, "text/css");
    EXPECT_FALSE(css->content_security_policy);
  }
  for (const auto& key : keys_ending(".map")) {
    const auto map = serve_asset(store, key, kContentSecurityPolicy);
    // The key is checked because an unknown path would quietly be answered with the page.
    EXPECT_EQ(map->key, key);
    EXPECT_EQ(map->mime, "application/json");
    EXPECT_FALSE(map->content_security_policy);
  }
  for (const auto& key : keys_ending(".png")) {
    const auto png = serve_asset(store, key, kContentSecurityPolicy);
    EXPECT_EQ(png->mime, "image/png");
    // A PNG file starts with the byte 0x89 and then these three letters, so the check begins at
    // offset 1.
    EXPECT_EQ(png->body.substr(1, 3), "PNG");
    EXPECT_FALSE(png->content_security_policy);
  }
}

// Equal counts mean that the page adds no script hashes beyond those of the table, and there are
// none for styles.
TEST_F(DesktopEmbeddedAssets, PageHasNoInlineHashes) {
  EXPECT_EQ(store.script_hashes_for_page("/index.html").size(), store.table().script_hashes.size());
  EXPECT_TRUE(store.style_hashes_for_page("/index.html").empty());
}

// A small table of our own for the lookup rules.
class DesktopFixtureAssets : public ::testing::Test {
 protected:
  // `size` goes in as the capacity of the buffer and comes back as the number of bytes written;
  // without the final resize the blob would end in padding. The check is an EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  static std::string compress(std::string_view text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
  }

  void SetUp() override {
    // The blobs are complete before the assets refer to them, and the table is built last, from
    // the sorted vector. It only views `assets_`, so that vector must not be changed or outlived
    // afterwards.
    blobs_ = {compress("<p>about</p>"), compress("docs"), compress("<p>home</p>"), compress("x y")};
    assets_ = {
        {"/about.html", "text/html", blobs_[0], 12},
        {"/docs/index.html", "text/html", blobs_[1], 4},
        {"/index.html", "text/html", blobs_[2], 11},
        {"/my file.txt", "text/plain", blobs_[3], 3},
        {"/broken.js", "text/javascript", "not brotli at all", 10},
    };
    // The list above is not in key order: "/broken.js" stands last but belongs after
    // "/about.html".
    std::ranges::sort(assets_, {}, &EmbeddedAsset::key);
    table_ = EmbeddedAssetTable{assets_, {}, {}, {}};
  }

  std::vector<std::string> blobs_;
  std::vector<EmbeddedAsset> assets_;
  EmbeddedAssetTable table_;
};

TEST_F(DesktopFixtureAssets, LookupFallsBackThroughHtmlAndFolderIndex) {
  const AssetStore store(table_);
  const struct {
    // Covers the steps in turn: "/about" finds its .html file, "/docs" its folder's index, and a
    // trailing slash changes neither. "%20" is decoded before the lookup, while an unknown path, a
    // broken escape or an empty path leads to the page.
    const char* path;
    const char* key;
  } cases[] = {
      {"/about", "/about.html"},          {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},      {"/docs/", "/docs/index.html"},
      {"/my%20file.txt", "/my file.txt"}, {"/nothing/here", "/index.html"},
      {"/bad%zzescape", "/index.html"},   {"", "/index.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_asset_key(store, c.path).value_or("<none>"), c.key) << c.path;
  }
  EXPECT_EQ(serve_asset(store, "/my%20file.txt", "")->body, "x y");
}

TEST_F(DesktopFixtureAssets, DamagedStreamAndMissingPageServeNothing) {
  const AssetStore store(table_);
  // The key exists, so there is no fallback to the page: data that cannot be unpacked yields no
  // response at all.
  EXPECT_FALSE(store.get("/broken.js").has_value());
  EXPECT_FALSE(serve_asset(store, "/broken.js", "").has_value());

  std::vector<EmbeddedAsset> without_page;
  for (const auto& asset : assets_) {
    if (asset.key != "/index.html") without_page.push_back(asset);
  }
  // Without a page the fallback has nothing to return and an unknown route stays unresolved, while
  // the other lookup rules still work.
  const EmbeddedAssetTable table{without_page, {}, {}, {}};
  const AssetStore bare(table);
  EXPECT_FALSE(resolve_asset_key(bare, "/route").has_value());
  EXPECT_EQ(resolve_asset_key(bare, "/about").value_or(""), "/about.html");
}

TEST_F(DesktopFixtureAssets, NoncePlaceholdersBecomeFreshNoncesOfThePolicy) {
  const std::string page =
      "<script nonce=\"__VESSAMOND_SCRIPT_NONCE__\">a()</script><script nonce=\"__VESSAMOND_SCRIPT_NONCE__\">"
      "b()</script><style nonce=\"__VESSAMOND_STYLE_NONCE__\"></style>";
  const std::string blob = compress(page);
  // These arrays and the blob must live as long as the store, because the table only views them.
  const EmbeddedAsset assets[] = {{"/index.html", "text/html", blob, page.size()}};
  const std::string_view hashes[] = {"'sha256-h'"};
  const AssetStore store(EmbeddedAssetTable{assets, hashes, {}, {}});

  // Collects the text between the quotes of each nonce attribute; 7 is the length of the marker
  // that is skipped.
  const auto nonces_of = [](const std::string& body) {
    std::vector<std::string> nonces;
    for (std::size_t pos = 0; (pos = body.find("nonce=\"", pos)) != std::string::npos;) {
      pos += 7;
      nonces.push_back(body.substr(pos, body.find('"', pos) - pos));
    }
    return nonces;
  };
  const auto first = serve_asset(store, "/", "default-src 'self'");
  ASSERT_TRUE(first && first->content_security_policy);
  const auto n = nonces_of(first->body);
  ASSERT_EQ(n.size(), 3u);
  for (const auto& nonce : n) {
    EXPECT_FALSE(nonce.empty());
    EXPECT_TRUE(std::ranges::all_of(nonce, [](unsigned char c) { return std::isdigit(c); })) << nonce;
  }
  // Each placeholder gets a nonce of its own, even where two share the same text. Script nonces
  // come in page order ahead of the hash, and the style nonce goes into its own directive. Neither
  // directive was in the given policy, so both are added starting with 'self'.
  EXPECT_EQ(*first->content_security_policy, "default-src 'self'; script-src 'self' 'nonce-" + n[0] + "' 'nonce-" +
                                                 n[1] + "' 'sha256-h'; style-src 'self' 'nonce-" + n[2] + "'");
  const auto second = serve_asset(store, "/", "default-src 'self'");
  EXPECT_NE(nonces_of(second->body), n) << "every response has nonces of its own";
}

TEST(DesktopPolicyWithHashes, CompletesExistingDirectivesAndAddsMissingOnes) {
  const std::vector<std::string_view> scripts = {"'sha256-a'", "'sha256-b'"};
  const std::vector<std::string_view> styles = {"'sha256-s'"};
  // An existing directive keeps its place and sources and gains 'self' only if it lacks it, then
  // the hashes; a directive that is absent is appended at the end. With no hashes of a kind
  // nothing is added for it, as the two checks below show.
  EXPECT_EQ(policy_with_hashes("default-src 'self'; style-src 'unsafe-inline'", scripts, styles),
            "default-src 'self'; style-src 'unsafe-inline' 'self' 'sha256-s'; script-src 'self' 'sha256-a' 'sha256-b'");
  EXPECT_EQ(policy_with_hashes("script-src 'self' x:", scripts, {}), "script-src 'self' x: 'sha256-a' 'sha256-b'");
  EXPECT_EQ(policy_with_hashes(kContentSecurityPolicy, {}, {}), kContentSecurityPolicy);
}

TEST(DesktopPercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  // Hex digits are accepted in either case, and several escapes may form one character: the last
  // three are the UTF-8 bytes of 中.
  EXPECT_EQ(percent_decode("a%2Fb%e4%b8%ad").value_or("?"), "a/b\xe4\xb8\xad");
  // A lone percent sign, one digit too few and a digit that is not hexadecimal each reject the
  // whole text, with no partial result.
  EXPECT_FALSE(percent_decode("%").has_value());
  EXPECT_FALSE(percent_decode("%4").has_value());
  EXPECT_FALSE(percent_decode("%g0").has_value());
}

}  // namespace
}  // namespace vessamond::desktop
