/*
 * Stores what built-in operations produce as evidence in the execution archive, either from bytes
 * in memory or from an exported file. Failures are returned as text marked with the archive
 * prefix, which the caller up the line uses to tell them from failures of the operation itself.
 */
#include "vessamond/ops/evidence.hpp"

#include <utility>

#include "vessamond/archive/evidence.hpp"
#include "vessamond/base/blocking.hpp"

namespace vessamond::ops {

namespace {

// finished_outcome looks for this prefix: it strips it and returns a call error, where other
// failure text becomes a failed result. An archive error returned without it would be taken for
// the operation's own.
std::unexpected<std::string> archive_failure(std::string_view text) {
  return std::unexpected(std::string(kExecutionArchiveFailurePrefix) + std::string(text));
}

}  // namespace

std::expected<EvidenceIds, std::string> store_builtin_evidence(const BuiltinOperation& operation,
                                                               const OperationInvocation& invocation,
                                                               model::EvidenceKind kind, std::string_view label,
                                                               std::string_view extension, std::string_view media_type,
                                                               std::string_view bytes) {
  const archive::ExecutionArchive* archive = operation.archive();
  // Running without an archive is not an error; the caller simply gets no ids.
  if (!archive) return EvidenceIds{};
  auto execution_id = parse_uuid(invocation.execution_id);
  if (!execution_id) return archive_failure("执行 ID 无效，无法保存证据");
  auto artifact = archive::store_evidence_bytes(*archive, *execution_id, invocation.case_instance_id,
                                                invocation.node_id, kind, label, media_type, extension, bytes);
  if (!artifact) return archive_failure(artifact.error().message());
  return EvidenceIds{artifact->id};
}

boost::asio::awaitable<std::expected<model::EvidenceArtifact, std::string>> register_exported_evidence(
    boost::asio::any_io_executor blocking, archive::ExecutionArchive archive, Uuid execution_id,
    std::string case_instance_id, std::string node_id, std::string label, std::string media_type,
    std::string relative_path, model::EvidenceKind kind) {
  using Registered = std::expected<model::EvidenceArtifact, std::string>;
  // The closure owns all it needs, because run_blocking is handed it together with the executor
  // for blocking work. Nothing in it refers back to this coroutine's parameters.
  auto importing = [archive = std::move(archive), execution_id, case_instance_id = std::move(case_instance_id),
                    node_id = std::move(node_id), label = std::move(label), media_type = std::move(media_type),
                    relative_path = std::move(relative_path), kind]() -> Registered {
    auto artifact = archive::import_evidence_file(archive, execution_id, case_instance_id, node_id, kind, label,
                                                  media_type, relative_path);
    if (!artifact) return archive_failure(artifact.error().message());
    return std::move(*artifact);
  };
  // Supplies the result for a background task that fails without giving one; it carries the
  // archive prefix as well.
  auto failed = [] { return Registered(archive_failure("登记设备日志证据失败：background task failed")); };
  co_return co_await run_blocking(blocking, std::move(importing), failed);
}

}  // namespace vessamond::ops
