#pragma once

// Evidence files of an execution (EvidenceArtifact) and their kinds (EvidenceKind), with the
// check that keeps an artefact's relative path inside the execution's archive folder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/model/uuid_json.hpp"

namespace vessamond::model {

enum class EvidenceKind { Screenshot, Logcat, File, Stdout, Stderr, Structured };

inline constexpr std::array<std::string_view, 6> kEvidenceKindNames = {"screenshot", "logcat", "file",
                                                                       "stdout",     "stderr", "structured"};

constexpr std::string_view evidence_kind_name(EvidenceKind kind) {
  return kEvidenceKindNames[static_cast<std::size_t>(kind)];
}

struct EvidenceArtifact {
  Uuid id;
  Uuid execution_id;
  std::string case_instance_id;
  std::string node_id;
  EvidenceKind kind = EvidenceKind::File;
  std::string label;
  std::string media_type;
  std::string relative_path;
  std::uint64_t byte_size = 0;
  std::string sha256;
  std::string created_at;

  bool operator==(const EvidenceArtifact&) const = default;
};

VESSAMOND_JSON_DECLARE(EvidenceKind);
VESSAMOND_JSON_DECLARE(EvidenceArtifact);

// Prefix of a value that names an evidence file: "execution_archive:" and the relative path.
inline constexpr std::string_view kExecutionArchivePrefix = "execution_archive:";
inline constexpr std::string_view kEvidenceFolder = "evidence";

inline std::string serialize_evidence_artifact(const EvidenceArtifact& a) { return json::to_json(a); }
template <class K>
void serialize_evidence_artifact(const EvidenceArtifact& a, K& out) {
  json::Codec<EvidenceArtifact>::write(out, a);
}
inline json::Result<EvidenceArtifact> read_evidence_artifact(std::string_view text) {
  return json::from_json_text<EvidenceArtifact>(text);
}
inline json::Result<std::vector<EvidenceArtifact>> read_evidence_artifact_list(std::string_view text) {
  return json::from_json_text<std::vector<EvidenceArtifact>>(text);
}
inline json::Result<EvidenceKind> read_evidence_kind(std::string_view text) {
  return json::from_json_text<EvidenceKind>(text);
}
// A command argument (the `kind` of the command that adds manual evidence).
inline json::Result<EvidenceKind> evidence_kind_from_str(const json::Value& argument) {
  return json::from_ipc_value<EvidenceKind>(argument);
}
// The declaration index (0 to 5) of a kind's name, or the unknown-variant error.
json::Result<std::size_t> evidence_kind_variant_index(std::string_view name);

// "evidence/" + id + "." + extension.
std::string evidence_relative_path(const Uuid& id, std::string_view extension);

// Refuses a relative path that could leave the execution's archive folder once joined to it:
// empty text, an absolute path, a drive ("C:") or UNC ("\\server", "//server") prefix, any
// ':' or NUL byte, and empty, "." or ".." segments (both '/' and '\' separate segments).
// The error is a technical English sentence naming the path.
std::expected<void, std::string> check_evidence_relative_path(std::string_view relative_path);

// The artefact's file inside `execution_folder`, after check_evidence_relative_path.
std::expected<std::filesystem::path, std::string> resolve_evidence_path(const std::filesystem::path& execution_folder,
                                                                        std::string_view relative_path);

// Orders artefacts by created_at (byte-wise, stable), as the result file lists them.
void order_evidence_by_created_at(std::vector<EvidenceArtifact>& evidence);

}  // namespace vessamond::model
