#pragma once

// What an operation step announces before an attempt of an operation that is not replay-safe:
// the columns of the attempt row that the desktop layer writes.

#include <cstdint>
#include <string>

#include "vessamond/model/operation_descriptor.hpp"

namespace vessamond::model {

struct OperationAttemptStart {
  std::string execution_id;
  std::string case_instance_id;
  std::string node_id;  // "cleanup::" + id for a cleanup step
  std::string operation_id;
  std::string started_at;  // RFC 3339, UTC
  std::uint32_t operation_version = 0;
  std::uint32_t attempt = 0;  // from 1
  RecoveryPolicy recovery_policy = RecoveryPolicy::VerifyThenReplay;

  bool operator==(const OperationAttemptStart&) const = default;
};

}  // namespace vessamond::model
