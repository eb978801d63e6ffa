#pragma once

// The reference operands of a condition tree: both sides of comparisons, `value` and
// `expected` of contains, `value` of the text and regex operators (their literal texts are no
// references), `value` then `set` of in_set, `collection` then `value`/`values` of the
// collection operators, `value` of the rest; all, any and not are descended into.

#include <concepts>
#include <type_traits>
#include <vector>

#include "vessamond/model/runtime_condition.hpp"

namespace vessamond::validation::detail {

template <class Op>
concept HasReferenceExpected = requires(const Op& op) {
  { op.expected } -> std::same_as<const model::RuntimeValueRef&>;
};

// True at the first operand for which `accept` is true, in operand order (depth first). The
// walk keeps its own stack, so deep trees do not grow the call stack.
template <class Accept>
bool any_operand(const model::RuntimeCondition& root, Accept&& accept) {
  std::vector<const model::RuntimeCondition*> stack{&root};
  while (!stack.empty()) {
    const model::RuntimeCondition* condition = stack.back();
    stack.pop_back();
    const bool hit = std::visit(
        [&](const auto& op) -> bool {
          using Op = std::decay_t<decltype(op)>;
          if constexpr (requires { op.conditions; }) {
            for (auto it = op.conditions.rbegin(); it != op.conditions.rend(); ++it) stack.push_back(&*it);
            return false;
          } else if constexpr (requires { op.condition; }) {
            stack.push_back(&op.condition.get());
            return false;
          } else if constexpr (requires { op.left; }) {
            return accept(op.left) || accept(op.right);
          } else if constexpr (requires { op.collection; }) {
            if (accept(op.collection)) return true;
            if constexpr (requires { op.values; }) {
              for (const auto& value : op.values) {
                if (accept(value)) return true;
              }
              return false;
            } else {
              return accept(op.value);
            }
          } else if constexpr (requires { op.set; }) {
            if (accept(op.value)) return true;
            for (const auto& member : op.set) {
              if (accept(member)) return true;
            }
            return false;
          } else if constexpr (HasReferenceExpected<Op>) {
            return accept(op.value) || accept(op.expected);
          } else {
            return accept(op.value);
          }
        },
        condition->value);
    if (hit) return true;
  }
  return false;
}

// Calls `visit` with every reference operand.
template <class Visit>
void for_each_operand(const model::RuntimeCondition& root, Visit&& visit) {
  any_operand(root, [&](const model::RuntimeValueRef& ref) {
    visit(ref);
    return false;
  });
}

}  // namespace vessamond::validation::detail
