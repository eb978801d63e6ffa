#include "vessamond/ops/evidence.hpp"

namespace vessamond::ops {

boost::asio::awaitable<std::expected<EvidenceIds, std::string>> store_builtin_evidence(
    const BuiltinOperation& operation, const OperationInvocation& invocation, model::EvidenceKind kind,
    std::string_view label, std::string_view extension, std::string_view media_type, std::string_view bytes) {
  (void)operation, (void)invocation, (void)kind, (void)label, (void)extension, (void)media_type, (void)bytes;
  co_return EvidenceIds{};
}

}  // namespace vessamond::ops
