#pragma once

// Evidence files of an execution: written from bytes, imported from a file already in the
// evidence folder, registered in the handle's index, and discarded again.

#include <string_view>

#include "vessamond/archive/error.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/model/execution.hpp"

namespace vessamond::archive {

// Writes `bytes` to the new file <folder>/evidence/<new id>.<extension> with
// write_new_evidence_file (leading "." of the extension dropped; an extension holding a
// separator, ':' or NUL is InvalidEvidencePath) and registers the artefact once the file is on
// the disk: byte_size, lower-case SHA-256, created_at now, the rest as given.
// Errors: write_new_evidence_file's (its folders, its fence, the write: nothing left behind);
// IndexUnavailable (the file stays, unregistered).
ArchiveResult<model::EvidenceArtifact> store_evidence_bytes(const ExecutionArchive& archive, const Uuid& execution_id,
                                                            std::string_view case_instance_id, std::string_view node_id,
                                                            model::EvidenceKind kind, std::string_view label,
                                                            std::string_view media_type, std::string_view extension,
                                                            std::string_view bytes);

// Registers a regular file a caller already placed below <folder>/evidence. The path must be
// relative, made of plain names and start with "evidence"; its canonical form must lie in the
// canonical execution folder. Refusals are InvalidEvidencePath with the path as given; a
// missing or unreadable file is Io. The artefact's relative_path uses "/" separators.
ArchiveResult<model::EvidenceArtifact> import_evidence_file(const ExecutionArchive& archive, const Uuid& execution_id,
                                                            std::string_view case_instance_id, std::string_view node_id,
                                                            model::EvidenceKind kind, std::string_view label,
                                                            std::string_view media_type,
                                                            std::string_view relative_path);

// Enters the artefact under its id, replacing an entry with the same id.
ArchiveResult<void> record_evidence_artifact(const ExecutionArchive& archive, const model::EvidenceArtifact& artifact);

// Appends to `execution.evidence` every artefact of `index` that belongs to the execution and
// that it does not list yet (in id order), then orders the list by created_at (stable).
void merge_evidence_artifacts(const EvidenceMap& index, model::ExecutionSnapshot& execution);
// The same with the handle's index, under its lock. The index lives only as long as the handle,
// so a run carries what its operations registered into the execution it saves.
ArchiveResult<void> carry_evidence_index(const ExecutionArchive& archive, model::ExecutionSnapshot& execution);

// Where a run's carries stand in the handle's journal.
struct EvidenceCarry {
  std::size_t journal_seen = 0;
  Uuid journal_last;              // the journal's last id then
  std::size_t evidence_size = 0;  // the list's length after the last carry
};

// carry_evidence_index for a run that carries at every step: only the ids entered since its
// last carry are looked at, with the same result. A first carry, a list that changed in length
// since, or a journal that did not only grow at its end, carries the whole index.
ArchiveResult<void> carry_new_evidence(const ExecutionArchive& archive, model::ExecutionSnapshot& execution,
                                       EvidenceCarry& carry);

// Deletes the artefact's file when it exists, then drops its id from the index. A relative
// path that fails the evidence-path check, or a folder on the way that is a symbolic link, is
// InvalidEvidencePath and deletes nothing.
ArchiveResult<void> discard_evidence_file(const ExecutionArchive& archive, const Uuid& execution_id,
                                          const model::EvidenceArtifact& artifact);

}  // namespace vessamond::archive
