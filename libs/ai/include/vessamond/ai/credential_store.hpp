#pragma once

// API keys, one per base URL, under the credential name of the normalised base URL.
//
// ProtectedCredentialStore keeps them in the desktop's Secret Service (libsecret, schema
// "com.zarn.vessamond.ai-credential", attribute "name"). It still reads the plain key files
// an earlier version left in its legacy folder (<name>.key) and removes them on set and
// delete; it never writes one. Without a reachable Secret Service, set fails and get and
// delete see no protected entry, so legacy files keep working. Calls block (an unlock prompt
// may wait for the user): run them off the asynchronous runtime's workers. Keys never appear
// in an error text.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vessamond/ai/error.hpp"

namespace vessamond::ai {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual AiResult<std::optional<std::string>> get(std::string_view name) = 0;
  virtual AiResult<void> set(std::string_view name, std::string_view key) = 0;
  virtual AiResult<void> remove(std::string_view name) = 0;  // delete: a keyword in C++
};

class ProtectedCredentialStore final : public CredentialStore {
 public:
  explicit ProtectedCredentialStore(std::filesystem::path legacy_folder) : legacy_folder_(std::move(legacy_folder)) {}
  AiResult<std::optional<std::string>> get(std::string_view name) override;
  AiResult<void> set(std::string_view name, std::string_view key) override;
  AiResult<void> remove(std::string_view name) override;

  const std::filesystem::path& legacy_folder() const noexcept { return legacy_folder_; }

 private:
  std::filesystem::path legacy_file(std::string_view name) const;
  std::filesystem::path legacy_folder_;
};

}  // namespace vessamond::ai
