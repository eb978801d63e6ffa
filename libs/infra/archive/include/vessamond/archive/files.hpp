#pragma once

// Whole-file writes of the archive.

#include <filesystem>
#include <optional>
#include <string_view>

#include "vessamond/archive/error.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/store/folder_fence.hpp"

namespace vessamond::archive {

// Replaces `path` as a whole: creates the parent folder with its missing parents, writes a
// temporary file beside the target, flushes it and renames it over the target. On any failure
// the target is unchanged and the temporary file is gone. A path without a parent folder is
// the error "missing parent".
IoResult<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates or truncates the file and writes all bytes; not atomic; the parent must exist.
IoResult<void> write_bytes_to_path(const std::filesystem::path& path, std::string_view bytes);

// Writes the file at `relative_path` (checked like an evidence path: no root, drive, ".",
// "..", ':' or NUL) inside the execution's folder with write_file_atomically, creating the
// folders on the way below an existing root. A folder below the root that is a symbolic link
// is InvalidEvidencePath, so the write cannot leave the execution's folder. The handle's folder
// fence admits the write (RecordDeleted once a delete removed the rows). Returns the path
// written.
ArchiveResult<std::filesystem::path> write_archive_file(const ExecutionArchive& archive, const Uuid& execution_id,
                                                        std::string_view relative_path, std::string_view bytes);

// Creates <folder>/evidence/<name> (a plain name no file has) and writes `bytes` there,
// flushing the file and the folder's entry before it returns: a record stored after it never
// names a file a system crash can lose. On any failure the file is gone. The folders are
// created and checked, and the fence admits the write, as for write_archive_file.
ArchiveResult<void> write_new_evidence_file(const ExecutionArchive& archive, const Uuid& execution_id,
                                            std::string_view name, std::string_view bytes);

// A pass of the handle's folder fence for a writer that creates and writes by path inside the
// execution's folder (none for a handle made without the store); RecordDeleted once a delete
// removed the rows. Held while creating and writing, never across a wait for a child process.
ArchiveResult<std::optional<store::FolderFence::Pass>> enter_execution_folder(const ExecutionArchive& archive,
                                                                              const Uuid& execution_id);

}  // namespace vessamond::archive
