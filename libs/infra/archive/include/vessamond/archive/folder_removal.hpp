#pragma once

// Deleting an execution's archive folder. Only a folder that its location row names is
// removed, and only when the root is absolute, the relative path is made of plain names, the
// folder is reached below the root without following a link, and its name is one an execution
// folder has ("<YYYYMMDD-HHMMSS>_<first 8 of the id>", or the whole id in the legacy root).
// Everything is done through the parent folder's descriptor, so a link swapped in meanwhile
// leads nowhere.
//
// A delete moves the folder aside to a staging name beside it, deletes the rows, then removes
// the staged folder; a round that starts makes its folder under a staging name and puts it in
// place once its rows are stored (a delete that commits in between takes it from there). A process killed in between
// leaves the staging folder, which the next start puts back (rows still there) or removes (rows gone): see
// find_staged_folders.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vessamond/archive/error.hpp"
#include "vessamond/base/unique_fd.hpp"
#include "vessamond/base/uuid.hpp"

namespace vessamond::archive {

inline constexpr std::string_view kDeletionStagingPrefix = ".vessamond-deleting-";

// ".vessamond-deleting-<session id>-<execution id>".
std::string deletion_staging_name(const Uuid& session_id, const Uuid& execution_id);

// The name a starting round's folder has until its rows are stored
// (".vessamond-deleting-<execution id>-<execution id>").
std::string round_start_staging_name(const Uuid& execution_id);

// A folder a delete left where it is, and why; both texts are shown to the user.
struct KeptFolder {
  std::string folder;
  std::string reason;

  bool operator==(const KeptFolder&) const = default;
};

// An execution folder under its staging name, held by its parent folder's descriptor.
class StagedFolder {
 public:
  // Renames it back to the name it had (never over an entry of that name); false on failure.
  bool put_back() { return put_back_as(name_); }
  bool put_back_as(const std::string& name);
  // Removes it and everything in it.
  std::error_code remove();
  // Where it lies now, for messages.
  std::filesystem::path staging_path() const { return parent_path_ / staging_name_; }

 private:
  friend struct FolderAccess;
  UniqueFd parent_;
  std::filesystem::path parent_path_;
  std::string name_;
  std::string staging_name_;
};

// What staging found: the folder moved aside, the folder kept because a check failed, or
// neither when there is no folder.
struct FolderStage {
  std::optional<StagedFolder> staged;
  std::optional<KeptFolder> kept;
};

// Checks the location (`root` and `relative` as the row stores them) and renames the folder
// to `staging_name` beside it: the folder still under its round start's staging name when it
// is there (its rows are stored, its start has not named it yet), else the folder the location
// names. Fails only when that rename fails; a staging name already taken is EEXIST.
std::expected<FolderStage, std::error_code> stage_execution_folder(std::string_view root, std::string_view relative,
                                                                   const Uuid& execution_id,
                                                                   const std::string& staging_name);

// A new execution's folder, with its empty evidence folder, made under `staging_name` beside
// the place the location names (the folders on the way made as needed, none followed through a
// link): no folder has the execution's name until it is put back, so a process killed before
// that leaves a staging folder. None, and nothing made, when the location's text fails the
// checks of a removal (no delete would touch it either). Errors: evidence_dir's, a link on the
// way among them (InvalidEvidencePath).
ArchiveResult<std::optional<StagedFolder>> make_staged_execution_folder(const std::filesystem::path& root,
                                                                        const std::filesystem::path& relative,
                                                                        const Uuid& execution_id,
                                                                        const std::string& staging_name);

// A staging folder left below a root: in the root itself (legacy folders) or one folder down.
struct FoundStaging {
  StagedFolder folder;
  Uuid execution_id;
  // The folders from the root to the staging folder's parent (empty or one name).
  std::vector<std::string> parent;
};

// Every staging folder below an absolute root that is a folder; none for any other root.
std::vector<FoundStaging> find_staged_folders(const std::filesystem::path& root);

// The names of a stored relative path when it is clean (plain names, "/" or "\" between them),
// else none.
std::optional<std::vector<std::string>> execution_folder_names(std::string_view relative);

}  // namespace vessamond::archive
