/*
 * Describes evidence artifacts for JSON, builds their relative paths, and turns stored paths back
 * into file system paths under an execution folder. Path resolution first runs the textual check,
 * then joins the same segments the check looked at, so both agree on what counts as a separator. A
 * separate helper puts artifacts in order of creation.
 */
#include "vessamond/model/evidence.hpp"

#include <algorithm>
#include <span>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::model {

auto json_descriptor(json::tag<EvidenceKind>) { return json::unit_enum<EvidenceKind>(kEvidenceKindNames); }

constexpr auto json_descriptor(json::tag<EvidenceArtifact>) {
  using R = EvidenceArtifact;
  return json::record<R>("EvidenceArtifact", json::required("id", &R::id),
                         json::required("execution_id", &R::execution_id),
                         json::required("case_instance_id", &R::case_instance_id),
                         json::required("node_id", &R::node_id), json::required("kind", &R::kind),
                         json::required("label", &R::label), json::required("media_type", &R::media_type),
                         json::required("relative_path", &R::relative_path), json::required("byte_size", &R::byte_size),
                         json::required("sha256", &R::sha256), json::required("created_at", &R::created_at));
}

VESSAMOND_JSON_DEFINE(EvidenceKind);
VESSAMOND_JSON_DEFINE(EvidenceArtifact);

// The index is the position in kEvidenceKindNames, the same table the EvidenceKind JSON descriptor
// uses. An unknown name yields an error built from the name and the full list of accepted ones.
json::Result<std::size_t> evidence_kind_variant_index(std::string_view name) {
  auto it = std::find(kEvidenceKindNames.begin(), kEvidenceKindNames.end(), name);
  if (it == kEvidenceKindNames.end()) {
    return std::unexpected(json::errors::unknown_variant(name, std::span<const std::string_view>(kEvidenceKindNames)));
  }
  return static_cast<std::size_t>(it - kEvidenceKindNames.begin());
}

// With extension "png" the result is kEvidenceFolder, a slash, the id text and ".png". The dot is
// added here, so callers pass the extension without one.
std::string evidence_relative_path(const Uuid& id, std::string_view extension) {
  std::string out(kEvidenceFolder);
  out += '/';
  out += id.to_string();
  out += '.';
  out += extension;
  return out;
}

namespace {

// Segments between '/' and '\' separators, empty ones included.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find_first_of("/\\", start);
    // The rest of the text is pushed even when it is empty, so "a/" gives "a" and "", and "a//b"
    // gives "a", "" and "b". The path check relies on seeing those empty segments.
    if (end == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::expected<void, std::string> check_evidence_relative_path(std::string_view path) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected("evidence path " + std::string(why) + ": \"" + std::string(path) + "\"");
  };
  if (path.empty()) return refuse("is empty");
  if (path.front() == '/' || path.front() == '\\') return refuse("is absolute");
  // A colon is refused anywhere in the path, because on Windows it can introduce a drive such as
  // "C:" or an alternate data stream.
  if (path.find(':') != std::string_view::npos) return refuse("names a drive or stream");
  if (path.find('\0') != std::string_view::npos) return refuse("holds a NUL byte");
  for (std::string_view segment : path_segments(path)) {
    // Refuses empty segments too, so "a//b" and a trailing slash fail just as "a/../b" does.
    if (segment.empty() || segment == "." || segment == "..") return refuse("leaves the execution folder");
  }
  return {};
}

std::expected<std::filesystem::path, std::string> resolve_evidence_path(const std::filesystem::path& execution_folder,
                                                                        std::string_view relative_path) {
  if (auto ok = check_evidence_relative_path(relative_path); !ok) return std::unexpected(ok.error());
  std::filesystem::path out = execution_folder;
  // Appending segment by segment replaces either kind of slash with the platform's own separator.
  // The earlier check matters here, since operator/= discards the left side when given an absolute
  // path.
  for (std::string_view segment : path_segments(relative_path)) out /= std::string(segment);
  return out;
}

void order_evidence_by_created_at(std::vector<EvidenceArtifact>& evidence) {
  // The stable sort keeps artifacts with equal created_at in their existing relative order.
  std::stable_sort(evidence.begin(), evidence.end(),
                   [](const EvidenceArtifact& a, const EvidenceArtifact& b) { return a.created_at < b.created_at; });
}

}  // namespace vessamond::model
