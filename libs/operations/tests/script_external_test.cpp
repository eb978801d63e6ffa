// External editing copies: open, reload, close, and the tokens and names that are refused.

#include <gtest/gtest.h>

#include "vessamond/base/uuid.hpp"
#include "vessamond/ops/script_external.hpp"
#include "vessamond/test_support/fake_adb.hpp"

namespace vessamond::ops {
namespace {

namespace fs = std::filesystem;
using store::ScriptAssetError;
using test_support::read_whole;
using test_support::TempDir;
using test_support::write_file;

// Fixture with a script store in a temporary directory of its own, so a test may plant or damage
// files in it.
class ScriptExternal : public ::testing::Test {
 protected:
  // Counts every entry in the workspaces directory, including files a test wrote there itself.
  std::size_t copies() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(scripts.workspaces_dir()), {}));
  }
  // Must stay declared before scripts: members are initialised in this order, and the store is
  // opened at a path inside this directory.
  TempDir dir;
  store::ScriptStore scripts = *store::open_script_store(dir.path() / "scripts");
};

TEST_F(ScriptExternal, CopyIsReadBackAsEditedAndRemovedOnClose) {
  // The name has outer blanks and a colon; the copy's file name below shows them trimmed and
  // replaced, as a_b.py.
  auto reference = store::store_script_asset(scripts, "echo 1\n", " a:b.py ");
  ASSERT_TRUE(reference);
  auto copy = open_external_script_copy(scripts, *reference);
  ASSERT_TRUE(copy) << copy.error().message();
  // Parsing and printing the token gives the same text, so it is already in the canonical form of
  // a UUID.
  EXPECT_EQ(parse_uuid(copy->token)->to_string(), copy->token);
  // The token is the first part of the file name. Reload and remove are given only the token, so
  // this name is what ties it to the copy.
  EXPECT_EQ(copy->path, scripts.workspaces_dir() / (copy->token + ".a_b.py"));
  EXPECT_EQ(read_whole(copy->path), "echo 1\n");

  write_file(copy->path, "print('edited')\n");
  // Reloading twice shows that a reload leaves the copy and its token in place.
  for (int i = 0; i < 2; ++i) {
    auto reloaded = reload_external_script_copy(scripts, copy->token);
    ASSERT_TRUE(reloaded) << reloaded.error().message();
    EXPECT_EQ(reloaded->content, "print('edited')\n");
    EXPECT_EQ(reloaded->file_name, "a_b.py");
  }
  // The edit stays in the copy: the stored asset still reads as it was saved, under the same
  // reference.
  EXPECT_EQ(*store::read_script_asset(scripts, *reference), "echo 1\n");

  // Opening the same reference again gives a separate copy with its own token, so closing the
  // first must leave the second on disk.
  auto second = open_external_script_copy(scripts, *reference);
  ASSERT_TRUE(second);
  EXPECT_NE(second->token, copy->token);
  ASSERT_TRUE(remove_external_script_copies(scripts, copy->token));
  EXPECT_FALSE(fs::exists(copy->path));
  EXPECT_TRUE(fs::exists(second->path));
  // A token that is well formed but has no copy gets the same error as a malformed one.
  EXPECT_EQ(reload_external_script_copy(scripts, copy->token).error(), ScriptAssetError::invalid_reference());
  EXPECT_TRUE(remove_external_script_copies(scripts, copy->token));  // nothing left: still a success
}

TEST_F(ScriptExternal, TokensThatAreNoUuidTouchNothing) {
  const fs::path outside = dir.path() / "scripts" / "victim.txt";
  write_file(outside, "keep");
  // This name has the <token>.<name> shape of a real copy, so the token "x" would match it if the
  // UUID form were not required.
  write_file(scripts.workspaces_dir() / "x.txt", "keep");
  // The last three spell one UUID without hyphens, in capitals and in braces. They are refused as
  // well: only the lowercase hyphenated form that open hands out is accepted.
  const std::vector<std::string> tokens = {"",
                                           "..",
                                           "../victim",
                                           "/etc/passwd",
                                           "..\\x",
                                           "x",
                                           "a.b",
                                           "6f1c1f388a494d6e9a430d8a35e0b7a1",
                                           "6F1C1F38-8A49-4D6E-9A43-0D8A35E0B7A1",
                                           "{6f1c1f38-8a49-4d6e-9a43-0d8a35e0b7a1}"};
  for (const std::string& token : tokens) {
    EXPECT_EQ(reload_external_script_copy(scripts, token).error(), ScriptAssetError::invalid_reference()) << token;
    EXPECT_EQ(remove_external_script_copies(scripts, token).error(), ScriptAssetError::invalid_reference()) << token;
  }
  EXPECT_EQ(read_whole(outside), "keep");
  // The one entry is the planted x.txt, so no remove call deleted it.
  EXPECT_EQ(copies(), 1u);
}

TEST_F(ScriptExternal, ReloadRefusesOversizedAndNonUtf8Copies) {
  auto reference = store::store_script_asset(scripts, "x", "s.sh");
  auto copy = open_external_script_copy(scripts, *reference);
  ASSERT_TRUE(copy);
  // The bytes 0xff and 0xfe cannot occur in UTF-8.
  write_file(copy->path, "\xff\xfe");
  EXPECT_EQ(reload_external_script_copy(scripts, copy->token).error(), ScriptAssetError::invalid_utf8());
  write_file(copy->path, std::string(store::kMaxScriptBytes + 1, 'a'));
  EXPECT_EQ(reload_external_script_copy(scripts, copy->token).error(), ScriptAssetError::too_large());
  // The limit is inclusive: exactly kMaxScriptBytes is accepted and one byte more is refused. It
  // also shows that the two failed reloads did not use up the token.
  write_file(copy->path, std::string(store::kMaxScriptBytes, 'a'));
  EXPECT_TRUE(reload_external_script_copy(scripts, copy->token));
}

TEST_F(ScriptExternal, OpenVerifiesTheObjectFirst) {
  EXPECT_EQ(open_external_script_copy(scripts, "@vessamond-script:../x:y").error(),
            ScriptAssetError::invalid_reference());
  auto reference = store::store_script_asset(scripts, "x", "s.sh");
  // An object is stored under the hash of its content, so overwriting the file in place makes
  // content and name disagree.
  write_file(scripts.objects_dir() / store::parse_script_reference(*reference)->hash, "changed");
  EXPECT_EQ(open_external_script_copy(scripts, *reference).error(), ScriptAssetError::hash_mismatch());
  // Both refusals come before a copy is written, so the workspaces directory is still empty.
  EXPECT_EQ(copies(), 0u);
}

TEST(ScriptFileNames, DefaultNameByInterpreter) {
  // The match is exact and case-sensitive: "Python3" is not "python3" and falls back to script.sh,
  // like other unknown names.
  for (auto [interpreter, name] : {std::pair{"python3", "script.py"},
                                   {"bash", "script.bash"},
                                   {"node", "script.js"},
                                   {"shell", "script.sh"},
                                   {"Python3", "script.sh"},
                                   {"", "script.sh"}}) {
    EXPECT_EQ(default_script_file_name(interpreter), name) << interpreter;
  }
}

}  // namespace
}  // namespace vessamond::ops
