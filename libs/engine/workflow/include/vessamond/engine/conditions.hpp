#pragma once

// References to values and conditions over them, against a run's ValueContext. Resolution
// never fails (a missing entry is undefined); values of different kinds are never equal and
// never ordered; the only failure of a condition is an invalid regular expression.

#include <expected>

#include "vessamond/model/engine_error.hpp"
#include "vessamond/model/runtime_condition.hpp"
#include "vessamond/model/runtime_value.hpp"
#include "vessamond/model/value_context.hpp"

namespace vessamond::engine {

model::RuntimeValue resolve_condition_operand(const model::RuntimeValueRef& ref, const model::ValueContext& values);

// Each entry resolved, under the same names.
model::RuntimeValueMap resolve_value_refs(const model::RuntimeValueRefMap& refs, const model::ValueContext& values);

// Same kind and same content; numbers as doubles (0 == -0, NaN equals nothing).
bool runtime_values_equal(const model::RuntimeValue& a, const model::RuntimeValue& b);

// A list holding an equal element, a string holding `expected` as bytes, or an object with the
// key `expected`; false for every other pair of kinds.
bool runtime_value_contains(const model::RuntimeValue& value, const model::RuntimeValue& expected);

// Invalid "无效的正则表达式 {}：{}" for a pattern that does not compile (compiled anew each
// time). A failing child of all/any counts as false; a failing child of not fails not.
std::expected<bool, model::EngineError> evaluate_condition(const model::RuntimeCondition& condition,
                                                           const model::ValueContext& values);

}  // namespace vessamond::engine
