#pragma once

// Copies of stored scripts for an external editor: one file "<token>.<file name>" in the
// store's workspaces folder per editing token. Nothing is kept in memory; reload and close
// find the copy by listing the folder.
//
// Tokens and file names come from the page, so nothing here reaches outside the workspaces
// folder: a token must be a UUID in its hyphenated lower-case form (and so holds no ".", "/"
// or "\"), and a copy's file name must be one plain path component. Anything else is
// InvalidReference before the folder is touched.

#include <filesystem>
#include <string>
#include <string_view>

#include "vessamond/store/script_store.hpp"

namespace vessamond::ops {

struct ExternalScriptCopy {
  std::string token;
  std::filesystem::path path;
};

struct ReloadedScript {
  std::string content;
  std::string file_name;
};

// Verifies the object, writes the copy under a fresh token.
store::ScriptResult<ExternalScriptCopy> open_external_script_copy(const store::ScriptStore& store,
                                                                  std::string_view reference);
// The copy's current text (at most 1 MiB of UTF-8, no hash check) and the file name after the
// token; the copy stays.
store::ScriptResult<ReloadedScript> reload_external_script_copy(const store::ScriptStore& store,
                                                                std::string_view token);
// Removes every copy of the token; none is no error.
store::ScriptResult<void> remove_external_script_copies(const store::ScriptStore& store, std::string_view token);

// "script.py" for python3, "script.bash" for bash, "script.js" for node, else "script.sh".
std::string_view default_script_file_name(std::string_view interpreter);

}  // namespace vessamond::ops
