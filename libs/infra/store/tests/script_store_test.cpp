/*
 * Checks the folder store that keeps script texts under their SHA-256 and the text references that
 * point to them. A reference joins a fixed prefix, 64 hex digits and a file name; the digits
 * choose the object file, while the name is for display and never affects where the text is kept.
 * Storing gives back a reference, and reading parses it, loads the object and checks its size,
 * hash and encoding. The first tests cover names and parsing without a disk, the later ones work
 * on a store in a temporary folder and also place files there by hand to reach states that storing
 * would refuse.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/store/script_store.hpp"

namespace vessamond::store {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// Well formed but not the hash of any text used here, which is enough for tests that parse and
// never read an object.
const std::string kHash(64, 'a');

class ScriptStoreTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto opened = open_script_store(dir() / "app" / "scripts");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = *opened;
  }
  // Counts every entry in the folder, so a temporary file left behind by a write would show up as
  // well as an extra object.
  std::size_t object_count() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(store_.objects_dir()), fs::directory_iterator()));
  }
  ScriptStore store_;
};

TEST(ScriptAssetErrorTest, DisplayTexts) {
  // The end of this text comes from the error code's own message, so it depends on the wording of
  // the standard library.
  EXPECT_EQ(ScriptAssetError::io(std::make_error_code(std::errc::no_such_file_or_directory)).message(),
            "script asset I/O failed: No such file or directory");
  EXPECT_EQ(format_script_asset_error(ScriptAssetError::invalid_utf8()), "script asset is not valid UTF-8");
  EXPECT_EQ(format_script_asset_error(ScriptAssetError::too_large()), "script asset exceeds the 1 MiB limit");
  EXPECT_EQ(format_script_asset_error(ScriptAssetError::invalid_reference()), "invalid script asset reference");
  EXPECT_EQ(format_script_asset_error(ScriptAssetError::hash_mismatch()), "script asset hash mismatch");
}

TEST(ScriptFileNameTest, Sanitising) {
  // Outer white space, including U+3000, U+00A0 and U+2028, is cut off, and an empty rest becomes
  // "script.sh". Slashes, backslashes, colons and control characters turn into "_", and so does
  // each pair of dots: "x...y" holds one pair and a single dot, giving "x_.y", while four dots
  // give two underscores. In "../a" the pair and the slash each give one.
  const std::pair<std::string, std::string> cases[] = {
      {"", "script.sh"},
      {" \t\u3000 ", "script.sh"},
      {"../a:b\\c.sh", "__a_b_c.sh"},
      {"x...y", "x_.y"},
      {"x....y", "x__y"},
      {"\u00a0run.py\u2028", "run.py"},
      {"\u200brun.py", "\u200brun.py"},  // U+200B is not white space
      {"名字.js", "名字.js"},
      // What a reference could not be read back with.
      {".", "script.sh"},
      {"..", "_"},
      {"a\x01"
       "b\x7f.sh",
       "a_b_.sh"},
  };
  // The raw names go in on purpose: building a reference has to clean the name itself, so that its
  // result can be parsed.
  for (const auto& [in, out] : cases) {
    EXPECT_TRUE(parse_script_reference(build_script_reference(std::string(64, 'a'), in))) << in;
  }
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(sanitize_script_file_name(in), out) << in;
    // Cleaning must be stable because a name can pass through it twice, once when the reference is
    // built and again when it is parsed.
    EXPECT_EQ(sanitize_script_file_name(out), out) << "sanitising twice changed " << out;
  }
}

TEST(ScriptReferenceTest, Parsing) {
  const std::string prefix = "@vessamond-script:";
  struct Case {
    std::string text;
    std::optional<ScriptReference> parsed;
  };
  // Parsing is stricter than building. Slashes, control characters, ".", ".." and an empty name
  // are refused, while a blank name becomes "script.sh" and a second colon becomes "_". The hash
  // needs exactly 64 hex digits; upper case is accepted and kept as written.
  const Case cases[] = {
      {prefix + kHash + ":run.sh", ScriptReference{kHash, "run.sh"}},
      {prefix + kHash + ":  ", ScriptReference{kHash, "script.sh"}},
      {prefix + kHash + ":a:b.sh", ScriptReference{kHash, "a_b.sh"}},
      {prefix + std::string(64, 'F') + ":x", ScriptReference{std::string(64, 'F'), "x"}},
      {prefix + kHash + ":", std::nullopt},
      {prefix + kHash + ":a/b.sh", std::nullopt},
      {prefix + kHash + ":a\\b.sh", std::nullopt},
      {prefix + kHash + ":.", std::nullopt},
      {prefix + kHash + ":..", std::nullopt},
      {prefix + kHash + ":a" + std::string(1, '\0') + "b", std::nullopt},
      {prefix + kHash + ":a\nb", std::nullopt},
      {prefix + kHash + ":a\x1b", std::nullopt},
      {prefix + kHash + ":a\x7f", std::nullopt},
      {prefix + kHash + ":.hidden", ScriptReference{kHash, ".hidden"}},
      {prefix + std::string(63, 'a') + ":x", std::nullopt},
      {prefix + std::string(65, 'a') + ":x", std::nullopt},
      {prefix + std::string(63, 'a') + "g:x", std::nullopt},
      {prefix + kHash, std::nullopt},
      {prefix + "not-a-hash", std::nullopt},
      {"@vessamond-Script:" + kHash + ":x", std::nullopt},
      {"@vessamond-scrip", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_script_reference(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().kind(), ScriptAssetError::Kind::InvalidReference) << c.text;
    }
    // This test looks at the prefix alone. The text with "not-a-hash" counts as a reference
    // although it cannot be parsed, so a true answer does not promise a readable script.
    EXPECT_EQ(is_script_reference(c.text), c.text.starts_with(prefix)) << c.text;
  }
  EXPECT_EQ(build_script_reference(kHash, "../x"), prefix + kHash + ":__x");
  // Whatever name is given, the built reference parses.
  for (const std::string name : {".", "..", "a\nb", " . ", "a\x7f"}) {
    EXPECT_TRUE(parse_script_reference(build_script_reference(kHash, name))) << name;
  }
}

TEST_F(ScriptStoreTest, OpenCreatesBothFolders) {
  EXPECT_TRUE(fs::is_directory(store_.objects_dir()));
  EXPECT_TRUE(fs::is_directory(store_.workspaces_dir()));
  EXPECT_TRUE(open_script_store(store_.root));  // existing folders are fine
  // A plain file where a parent folder is needed makes creating the folders fail, which has to
  // come back as an I/O error.
  ASSERT_TRUE(write_file_atomic(dir() / "file", "x"));
  auto blocked = open_script_store(dir() / "file" / "scripts");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ScriptAssetError::Kind::Io);
}

TEST_F(ScriptStoreTest, StoreIsContentAddressed) {
  // The carriage return must survive: the hash covers the exact bytes, so any change of line
  // endings would give another object.
  auto a = store_script_asset(store_, "echo hi\r\n", "a.sh");
  auto b = store_script_asset(store_, "echo hi\r\n", "b.py");
  ASSERT_TRUE(a && b);
  std::string hash = sha256_hex("echo hi\r\n");
  EXPECT_EQ(*a, "@vessamond-script:" + hash + ":a.sh");
  EXPECT_EQ(*b, "@vessamond-script:" + hash + ":b.py");
  // Equal texts share one object, and the two names live in the references alone.
  EXPECT_EQ(object_count(), 1u);
  EXPECT_EQ(read_all(store_.objects_dir() / hash), "echo hi\r\n");
  EXPECT_EQ(read_script_asset(store_, *b).value(), "echo hi\r\n");

  // An empty text is a valid script with an object of its own, and the blank name falls back to
  // the default.
  auto empty = store_script_asset(store_, "", " ");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "@vessamond-script:" + sha256_hex("") + ":script.sh");
  EXPECT_EQ(read_script_asset(store_, *empty).value(), "");
}

TEST_F(ScriptStoreTest, SizeLimitIsOneMebibyte) {
  // The limit is inclusive: a text of exactly kMaxScriptBytes is stored, and one byte more is
  // refused.
  std::string limit(kMaxScriptBytes, 'x');
  auto stored = store_script_asset(store_, limit, "big.sh");
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(read_script_asset(store_, *stored).value(), limit);

  auto too_large = store_script_asset(store_, limit + "y", "big.sh");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "script asset exceeds the 1 MiB limit");
  // Still the one object from before, so the refused text left nothing in the folder.
  EXPECT_EQ(object_count(), 1u);

  // An oversized file under a valid name is refused when read or verified.
  std::string big = limit + "y";
  std::string big_hash = sha256_hex(big);
  // Written past the store function, which would refuse it. The file name is the correct hash, so
  // the size is the sole reason for the failure.
  ASSERT_TRUE(write_file_atomic(store_.objects_dir() / big_hash, big));
  EXPECT_EQ(verify_script_object(store_.objects_dir() / big_hash, big_hash).error().kind(),
            ScriptAssetError::Kind::TooLarge);
}

TEST_F(ScriptStoreTest, DamagedObjectIsNeverRepaired) {
  auto stored = store_script_asset(store_, "original", "a.sh");
  ASSERT_TRUE(stored);
  fs::path object = store_.objects_dir() / sha256_hex("original");
  // Both words have eight letters, so the size gives nothing away and the hash has to tell them
  // apart.
  ASSERT_TRUE(write_file_atomic(object, "tampered"));

  EXPECT_EQ(read_script_asset(store_, *stored).error().kind(), ScriptAssetError::Kind::HashMismatch);
  // Storing the same text again checks the object already there and reports the damage.
  // Overwriting it would hide that the file had changed.
  EXPECT_EQ(store_script_asset(store_, "original", "a.sh").error().message(), "script asset hash mismatch");
  EXPECT_EQ(read_all(object), "tampered");
}

TEST_F(ScriptStoreTest, ReadFailures) {
  // A well-formed reference without an object. The system's error code must reach the caller, who
  // can then tell a missing file from other I/O errors.
  std::string missing_ref = build_script_reference(sha256_hex("never stored"), "x.sh");
  EXPECT_EQ(read_script_asset(store_, missing_ref).error().io_code(),
            std::make_error_code(std::errc::no_such_file_or_directory));

  // Upper-case digits parse but never verify: the computed hash is lower case.
  std::string text = "echo upper";
  std::string upper = sha256_hex(text);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper_ref = build_script_reference(upper, "x.sh");
  // With no file under the upper-case name the read fails as I/O. The file is then put in place so
  // that the next read gets as far as comparing hashes.
  EXPECT_EQ(read_script_asset(store_, upper_ref).error().kind(), ScriptAssetError::Kind::Io);
  ASSERT_TRUE(write_file_atomic(store_.objects_dir() / upper, text));
  EXPECT_EQ(read_script_asset(store_, upper_ref).error().kind(), ScriptAssetError::Kind::HashMismatch);

  EXPECT_EQ(read_script_asset(store_, "@vessamond-script:zz:x").error().kind(),
            ScriptAssetError::Kind::InvalidReference);
  // The hash text is checked before it becomes part of a path, so path segments are refused and
  // never joined to the objects folder.
  EXPECT_EQ(script_object_path(store_, "../../etc/passwd").error().kind(), ScriptAssetError::Kind::InvalidReference);

  // The byte E9 opens a three-byte sequence in UTF-8 and nothing follows it. The object is stored
  // under its true hash, so the encoding check is what fails and not the hash check.
  std::string latin1 = "caf\xe9";
  ASSERT_TRUE(write_file_atomic(store_.objects_dir() / sha256_hex(latin1), latin1));
  EXPECT_EQ(read_script_asset(store_, build_script_reference(sha256_hex(latin1), "x")).error().message(),
            "script asset is not valid UTF-8");
  EXPECT_EQ(store_script_asset(store_, latin1, "x").error().kind(), ScriptAssetError::Kind::InvalidUtf8);
}

TEST_F(ScriptStoreTest, ImportStopsAtTheFirstBadEntry) {
  // The good entry sorts first, the entry with a wrong key second.
  std::string good = "one", bad = "two";
  // The map is walked in key order, so the text with the smaller hash is made the good one and
  // comes first.
  if (sha256_hex(good) > sha256_hex(bad)) std::swap(good, bad);
  std::string wrong_key = sha256_hex(bad);
  // Changing just the last digit keeps the key valid hex, so the entry fails on the hash
  // comparison and not on its form.
  wrong_key.back() = wrong_key.back() == '0' ? '1' : '0';
  std::map<std::string, std::string, std::less<>> scripts = {{sha256_hex(good), good}, {wrong_key, bad}};

  auto imported = import_script_assets(store_, scripts);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().kind(), ScriptAssetError::Kind::HashMismatch);
  // An import is not undone on failure: entries written before the bad one stay in the store.
  EXPECT_EQ(read_all(store_.objects_dir() / sha256_hex(good)), good);
  EXPECT_EQ(object_count(), 1u);

  EXPECT_EQ(import_script_assets(store_, {{"not-hex", "x"}}).error().kind(), ScriptAssetError::Kind::InvalidReference);
  EXPECT_TRUE(import_script_assets(store_, {}));
  // Importing an entry whose object already exists succeeds, so an import can be repeated.
  EXPECT_TRUE(import_script_assets(store_, {{sha256_hex(good), good}}));
}

}  // namespace
}  // namespace vessamond::store
