#pragma once

// Evidence files of the built-in operations, written into the running execution's archive.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vessamond/base/uuid.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/ops/builtin.hpp"

namespace vessamond::ops {

using EvidenceIds = std::vector<Uuid>;

// Writes `bytes` as evidence/<new id>.<extension without leading dots> and records the
// artefact; the one new id, or none when the operation has no archive. Failure texts begin
// with "execution_archive:".
boost::asio::awaitable<std::expected<EvidenceIds, std::string>> store_builtin_evidence(
    const BuiltinOperation& operation, const OperationInvocation& invocation, model::EvidenceKind kind,
    std::string_view label, std::string_view extension, std::string_view media_type, std::string_view bytes);

}  // namespace vessamond::ops
