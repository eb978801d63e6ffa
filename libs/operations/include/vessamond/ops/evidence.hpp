#pragma once

// Evidence files of the built-in operations, written into the running execution's archive.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/ops/builtin.hpp"

namespace vessamond::ops {

using EvidenceIds = std::vector<Uuid>;

// Writes `bytes` as evidence/<new id>.<extension without leading dots> and records the
// artefact; the one new id, or none when the operation has no archive. Failure texts begin
// with "execution_archive:".
std::expected<EvidenceIds, std::string> store_builtin_evidence(const BuiltinOperation& operation,
                                                               const OperationInvocation& invocation,
                                                               model::EvidenceKind kind, std::string_view label,
                                                               std::string_view extension, std::string_view media_type,
                                                               std::string_view bytes);

// Registers a file the operation already wrote below the archive folder's evidence/ (a path
// relative to that folder), reading it on the blocking executor. Failure texts begin with
// "execution_archive:".
boost::asio::awaitable<std::expected<model::EvidenceArtifact, std::string>> register_exported_evidence(
    boost::asio::any_io_executor blocking, archive::ExecutionArchive archive, Uuid execution_id,
    std::string case_instance_id, std::string node_id, std::string label, std::string media_type,
    std::string relative_path, model::EvidenceKind kind);

}  // namespace vessamond::ops
