// ai-settings.json and the legacy key files: the settings file as written by the input before
// the first NUL, the key file (for whatever base URL the settings name, and for the legacy
// DeepSeek one) as the rest. No Secret Service is reachable, so keys come from the files.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fuzz_input.hpp"
#include "vessamond/ai/credential_store.hpp"
#include "vessamond/ai/settings.hpp"

namespace ai = vessamond::ai;
namespace fs = std::filesystem;
using namespace vessamond::fuzz;

namespace {

void write(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vessamond-no-bus", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [settings_text, key_text] = split_once(as_text(data, size), '\0');
  std::error_code ec;
  fs::remove_all(scratch_folder("ai"), ec);
  const fs::path keys = scratch_folder("ai") / "credentials";
  fs::create_directories(keys, ec);

  ai::AiState state;
  state.settings_path = scratch_folder("ai") / "ai-settings.json";
  auto store = std::make_shared<ai::ProtectedCredentialStore>(keys);
  state.credential_store = store;
  write(state.settings_path, settings_text);
  write(keys / (ai::ai_credential_name(ai::kLegacyDeepSeekBaseUrl) + ".key"), key_text);

  auto loaded = ai::load_ai_settings(state);
  if (loaded) {
    write(keys / (ai::ai_credential_name(loaded->base_url) + ".key"), key_text);
    auto view = ai::ai_settings_view(state);
    if (view && !view->has_api_key && !key_text.empty()) {
      auto key = store->get(ai::ai_credential_name(loaded->base_url));
      if (key && !*key) fail("a key file that exists reads as no key");
    }
    // What was loaded must save and load again unchanged.
    if (ai::save_ai_settings_file(state.settings_path, *loaded)) {
      auto again = ai::load_ai_settings(state);
      if (!again || *again != *loaded) fail("saved settings do not load back", settings_text);
    }
  }
  fs::remove_all(scratch_folder("ai"), ec);
  return 0;
}
