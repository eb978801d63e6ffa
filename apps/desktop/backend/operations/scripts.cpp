/*
 * Serves the script commands: reading and storing scripts by reference, and editing one in another
 * program through a copy. Opening makes the copy and returns a token, reloading reads the copy
 * back by that token, and closing removes it. A reload does not store the edited text; that takes
 * a separate store_script call with the content. Errors carry the code "script" for the first pair
 * and "script_external" for the work on copies.
 */
#include "vessamond/desktop/operations/scripts.hpp"

#include "vessamond/json/descriptor.hpp"
#include "vessamond/ops/script_external.hpp"

namespace vessamond::desktop {

namespace {

CommandError script_error(std::string_view code, const store::ScriptAssetError& error) {
  return command_error_with_message(code, store::format_script_asset_error(error), false);
}

// Turns a script store result into a command result under the given code. A void outcome has no
// value to move out, hence the separate branch.
template <class T>
CommandResult<T> script_result(std::string_view code, store::ScriptResult<T> outcome) {
  if (!outcome) return std::unexpected(script_error(code, outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

constexpr std::string_view kScript = "script";
constexpr std::string_view kExternal = "script_external";

}  // namespace

CommandResult<ScriptDocument> read_script(const std::string& reference, AppState& state) {
  // Parsing comes first: it yields the file name and turns away a malformed reference before the
  // asset is read.
  auto parsed = script_result(kScript, store::parse_script_reference(reference));
  if (!parsed) return std::unexpected(parsed.error());
  auto text = script_result(kScript, store::read_script_asset(state.scripts, reference));
  if (!text) return std::unexpected(text.error());
  return ScriptDocument{reference, std::move(parsed->file_name), std::move(*text)};
}

CommandResult<ScriptDocument> store_script(const std::string& content, const std::string& file_name, AppState& state) {
  auto reference = script_result(kScript, store::store_script_asset(state.scripts, content, file_name));
  if (!reference) return std::unexpected(reference.error());
  // The file name is taken from the new reference and not from the argument, since the reference
  // holds it in sanitised form.
  auto parsed = script_result(kScript, store::parse_script_reference(*reference));
  if (!parsed) return std::unexpected(parsed.error());
  return ScriptDocument{std::move(*reference), std::move(parsed->file_name), content};
}

CommandResult<ExternalScriptSession> open_script_external(const std::string& reference, AppState& state,
                                                          AppHandle& app) {
  auto copy = script_result(kExternal, ops::open_external_script_copy(state.scripts, reference));
  if (!copy) return std::unexpected(copy.error());
  // When opening fails, the caller gets no token and could never close the copy, so it is removed
  // here. A failure of that removal is ignored, and the opener's error is the one reported.
  if (auto opened = app.opener().open_path(copy->path); !opened) {
    (void)ops::remove_external_script_copies(state.scripts, copy->token);
    return std::unexpected(command_error_with_message(kExternal, std::move(opened.error()), true));
  }
  // The name after "<token>." is the reference's sanitised file name.
  std::string file_name = copy->path.filename().string().substr(copy->token.size() + 1);
  // For a token "ab12" and a copy named "ab12.run.py" the name is "run.py". The token is moved out
  // last because its length was needed for that cut.
  return ExternalScriptSession{std::move(copy->token), std::move(file_name)};
}

CommandResult<ScriptDocument> reload_script_external(const std::string& token, AppState& state) {
  auto reloaded = script_result(kExternal, ops::reload_external_script_copy(state.scripts, token));
  if (!reloaded) return std::unexpected(reloaded.error());
  // The reference is left empty because the edited text has none until it is stored.
  return ScriptDocument{"", std::move(reloaded->file_name), std::move(reloaded->content)};
}

CommandResult<void> close_script_external(const std::string& token, AppState& state) {
  return script_result(kExternal, ops::remove_external_script_copies(state.scripts, token));
}

// The JSON names are separate strings, so renaming a member does not change the field that callers
// see.
auto json_descriptor(json::tag<ScriptDocument>) {
  using D = ScriptDocument;
  return json::record<D>("ScriptDocument", json::required("reference", &D::reference),
                         json::required("file_name", &D::file_name), json::required("content", &D::content));
}
VESSAMOND_JSON_DEFINE(ScriptDocument);

auto json_descriptor(json::tag<ExternalScriptSession>) {
  using S = ExternalScriptSession;
  return json::record<S>("ExternalScriptSession", json::required("token", &S::token),
                         json::required("file_name", &S::file_name));
}
VESSAMOND_JSON_DEFINE(ExternalScriptSession);

}  // namespace vessamond::desktop
