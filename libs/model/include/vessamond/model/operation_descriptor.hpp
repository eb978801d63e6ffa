/*
 * Pairs plain enums with constexpr name tables in the same order, so that an enumerator's number
 * is the index of its text. The enums type the fields of a comparable struct, and a reduction
 * function brings a list with several versions per id down to one entry for each. The JSON codecs
 * are declared next to the types they serve.
 */
#pragma once

// The catalogue entry of one operation version (OperationDescriptor) with its unit enums,
// shared by the operations library, the store and the engine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/value_schema.hpp"

namespace vessamond::model {

enum class OperationCategory { Read, Execute, Manual };
// The explicit size rejects a surplus name but not a forgotten one: a short list still compiles
// and leaves empty views at its end.
inline constexpr std::array<std::string_view, 3> kOperationCategoryNames = {"read", "execute", "manual"};

enum class OperationRisk { Low, Medium, High };
inline constexpr std::array<std::string_view, 3> kOperationRiskNames = {"low", "medium", "high"};

enum class RecoveryPolicy { ReplaySafe, VerifyThenReplay, ManualDecision };
inline constexpr std::array<std::string_view, 3> kRecoveryPolicyNames = {"replay_safe", "verify_then_replay",
                                                                         "manual_decision"};

enum class DeviceEffect { None, Properties, Packages, Files, All };
inline constexpr std::array<std::string_view, 5> kDeviceEffectNames = {"none", "properties", "packages", "files",
                                                                       "all"};

// The cast is unchecked, so the argument must be a declared enumerator. ManualDecision, for
// instance, is 2 and selects "manual_decision".
constexpr std::string_view recovery_policy_name(RecoveryPolicy policy) {
  return kRecoveryPolicyNames[static_cast<std::size_t>(policy)];
}

struct OperationDescriptor {
  std::string id;
  std::uint32_t version = 0;
  std::string title;
  std::string description;
  // Category and read_only are set independently: a default descriptor has category Read while
  // read_only is false.
  OperationCategory category = OperationCategory::Read;
  ValueSchemaMap inputs;
  ValueSchemaMap outputs;
  bool read_only = false;
  bool parallel_safe = false;
  OperationRisk risk = OperationRisk::Low;
  RecoveryPolicy recovery_policy = RecoveryPolicy::ReplaySafe;
  std::vector<DeviceEffect> device_effects;
  std::vector<std::string> permissions;
  std::uint64_t default_timeout_ms = 0;

  // Vectors compare in order, so the same permissions listed in another sequence make two
  // descriptors unequal.
  bool operator==(const OperationDescriptor&) const = default;
};

// One descriptor per id, the highest version (the first of equal versions), in byte order of
// the id.
std::vector<OperationDescriptor> latest_descriptors_by_id(std::vector<OperationDescriptor> descriptors);

VESSAMOND_JSON_DECLARE(OperationCategory);
VESSAMOND_JSON_DECLARE(OperationRisk);
VESSAMOND_JSON_DECLARE(RecoveryPolicy);
VESSAMOND_JSON_DECLARE(DeviceEffect);
VESSAMOND_JSON_DECLARE(OperationDescriptor);

}  // namespace vessamond::model
