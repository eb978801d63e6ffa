/*
 * Turns the compact, JSON-shaped parts of a generated case into the runtime model and refuses what
 * breaks the rules, returning the first failure as an invalid-spec error. Values are converted
 * recursively; operands add references to step outputs on top of values; conditions recurse
 * through a table picked by variant index and convert their operands on the way down. Links, retry
 * policies, ids and required texts have their own checks, and retry conditions reuse the condition
 * path with a reduced set of outputs. Capability inputs are checked last in the file, after
 * conversion, and only where they hold constants.
 */
#include "vessamond/ai/conversion_rules.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text_rules.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/ops/builtin.hpp"

namespace vessamond::ai {

namespace {

using model::RuntimeCondition;
using model::RuntimeValue;
using model::RuntimeValueRef;
using CC = CompactCondition;

auto spec_error(std::string text) { return std::unexpected(AiError::invalid_spec(std::move(text))); }

// Reads the wrapped form of an object constant: {"obj":[{"k":"a","v":1}]} becomes a runtime object
// whose key a holds 1. The wrapper must have obj as its sole member, and an empty obj array gives
// an empty object.
AiResult<RuntimeValue> object_constant(const json::Value::Object& object, const std::string& path) {
  const auto* obj = object.find("obj") != object.end() ? &object.find("obj")->second : nullptr;
  if (!obj || !obj->is_array()) return spec_error(path + R"( 的对象常量必须使用 {"obj":[{"k":...,"v":...}]})");
  if (object.size() != 1) return spec_error(path + " 的对象常量包含额外字段");
  model::RuntimeValueMap out;
  const auto& items = obj->as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const std::string at = fmt::format("{}.obj[{}]", path, i);
    if (!item.is_object()) return spec_error(at + " 不是键值项");
    const json::Value* k = item.find("k");
    if (!k || !k->is_string()) return spec_error(at + ".k 必须是文本");
    const json::Value* v = item.find("v");
    if (!v) return spec_error(at + ".v 缺失");
    // k and v are known to be present here, so a size of 2 proves there is no third member. The
    // duplicate test must come before the emplace below, which would silently keep the first
    // value.
    if (item.as_object().size() != 2 || out.contains(k->as_string())) return spec_error(at + " 包含额外字段或重复键");
    // Nested values are reported by key, not by array position: under path condition, a bad second
    // element in the list stored at key a is named condition.a[1].
    auto value = compact_value_to_runtime_value(*v, path + "." + k->as_string());
    if (!value) return std::unexpected(std::move(value).error());
    out.emplace(k->as_string(), std::move(*value));
  }
  return RuntimeValue::object(std::move(out));
}

// --- conditions: the compact variant of index I becomes the runtime operator of index I ------

template <class T>
struct Shape {
  // The number tells convert_variant which members a compact condition has. A type that matches no
  // specialization below falls back to 0 and is treated as two operands, so a new condition type
  // with other members needs its own specialization.
  static constexpr int value = 0;  // Pair
};
template <int I>
struct Shape<CC::List<I>> {
  static constexpr int value = 1;
};
template <>
struct Shape<CC::Not> {
  static constexpr int value = 2;
};
template <int I>
struct Shape<CC::Text<I>> {
  static constexpr int value = 3;
};
template <int I>
struct Shape<CC::Set<I>> {
  static constexpr int value = 4;
};
template <int I>
struct Shape<CC::Single<I>> {
  static constexpr int value = 5;
};
template <>
struct Shape<CC::Bool> {
  static constexpr int value = 6;
};

// Converts in order and stops at the first bad operand; an empty list gives an empty result.
AiResult<std::vector<RuntimeValueRef>> convert_operands(const std::vector<json::Value>& list,
                                                        const StepOutputs& outputs) {
  std::vector<RuntimeValueRef> out;
  for (const auto& v : list) {
    auto r = convert_compact_operand(v, outputs);
    if (!r) return std::unexpected(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Converts the one alternative that the caller has already matched to I. The branches use if
// constexpr because each shape has different members: s.args exists for lists but not for pairs,
// so the branches not taken must not be instantiated. Source, target and kCompactConditionOps are
// all indexed by I, so their orders have to change together.
template <std::size_t I>
AiResult<RuntimeCondition> convert_variant(const CC& condition, const StepOutputs& outputs) {
  using Src = std::variant_alternative_t<I, CC::Variant>;
  using Dst = std::variant_alternative_t<I, RuntimeCondition::Variant>;
  const Src& s = std::get<I>(condition.value);
  constexpr int shape = Shape<Src>::value;
  if constexpr (shape == 1) {
    // An empty list of sub-conditions is refused here, before the runtime condition is built, so
    // none with zero children leaves this function.
    if (s.args.empty()) return spec_error(std::string(kCompactConditionOps[I]) + " 判断至少需要一个子条件");
    std::vector<RuntimeCondition> list;
    for (const auto& c : s.args) {
      auto r = convert_compact_condition(c, outputs);
      if (!r) return std::unexpected(std::move(r).error());
      list.push_back(std::move(*r));
    }
    return RuntimeCondition(Dst{std::move(list)});
  } else if constexpr (shape == 2) {
    // The negated condition goes back through the public entry point, which picks the table row
    // for the inner type. The result is boxed because a condition cannot hold another condition
    // directly by value.
    auto inner = convert_compact_condition(*s.a, outputs);
    if (!inner) return std::unexpected(std::move(inner).error());
    return RuntimeCondition(Dst{model::Box<RuntimeCondition>(std::move(*inner))});
  } else {
    // The remaining shapes all begin with a left operand. It is converted first, so its error wins
    // when both sides are bad.
    auto a = convert_compact_operand(s.a, outputs);
    if (!a) return std::unexpected(std::move(a).error());
    if constexpr (shape == 5) {
      return RuntimeCondition(Dst{std::move(*a)});
    } else if constexpr (shape == 3 || shape == 6) {
      // For the text and boolean shapes the right side is a plain value, not an operand, so it is
      // copied over as is and a leading $ in it is not read as a reference.
      return RuntimeCondition(Dst{std::move(*a), s.b});
    } else if constexpr (shape == 4) {
      auto b = convert_operands(s.b, outputs);
      if (!b) return std::unexpected(std::move(b).error());
      return RuntimeCondition(Dst{std::move(*a), std::move(*b)});
    } else {
      auto b = convert_compact_operand(s.b, outputs);
      if (!b) return std::unexpected(std::move(b).error());
      return RuntimeCondition(Dst{std::move(*a), std::move(*b)});
    }
  }
}

template <std::size_t... I>
AiResult<RuntimeCondition> dispatch_condition(const CC& c, const StepOutputs& outputs, std::index_sequence<I...>) {
  using Fn = AiResult<RuntimeCondition> (*)(const CC&, const StepOutputs&);
  static constexpr Fn table[] = {&convert_variant<I>...};
  return table[c.index()](c, outputs);
}

// Returns null both when the key is absent and when the input is a reference to another step's
// output, since neither has a value to check yet. The pointer leads into the map and is valid only
// while that entry stays in place.
const model::RuntimeValue* constant_input(const model::RuntimeValueRefMap& inputs, std::string_view key) {
  auto it = inputs.find(key);
  if (it == inputs.end()) return nullptr;
  const auto* c = std::get_if<RuntimeValueRef::Constant>(&it->second.value);
  return c ? &c->value : nullptr;
}

// An empty list fails, and so does one blank or non-text element: ["a", " "] is refused as a
// whole.
bool non_blank_text_list(const RuntimeValue& v) {
  const auto* list = v.if_list();
  if (!list) return true;  // another kind: not this rule's business
  if (list->empty()) return false;
  for (const auto& e : *list) {
    const auto* s = e.if_string();
    if (!s || is_blank(*s)) return false;
  }
  return true;
}

// Both bounds are inclusive. With 1 to 10, 3.0 passes, 3.5 fails because its floor is 3, and 11
// fails on the upper bound. A value that is not a number passes, as in the list rule above.
bool whole_number_in(const RuntimeValue& v, double lo, double hi) {
  const double* n = v.if_number();
  if (!n) return true;
  return std::isfinite(*n) && std::floor(*n) == *n && *n >= lo && *n <= hi;
}

}  // namespace

// Converts a JSON value and everything below it, extending path on the way down so that an error
// names the exact element. Strings are taken literally here, even with a leading $; only
// convert_compact_operand gives that sign a meaning.
AiResult<RuntimeValue> compact_value_to_runtime_value(const json::Value& value, const std::string& path) {
  switch (value.kind()) {
    case json::Kind::Null:
      return RuntimeValue::null();
    case json::Kind::Bool:
      return RuntimeValue::boolean(value.as_bool());
    case json::Kind::Number: {
      const json::Number n = value.as_number();
      // Whichever numeric alternative the JSON number holds is widened to double, the one form
      // passed to RuntimeValue::number. That call can refuse the value, and its reason is then
      // reported behind the path.
      double d = std::visit([](auto x) { return static_cast<double>(x); }, n);
      auto r = RuntimeValue::number(d);
      if (!r) return spec_error(path + " " + r.error());
      return std::move(*r);
    }
    case json::Kind::String: {
      // The limit counts Unicode scalars, not bytes, so Chinese text gets the same allowance as
      // ASCII.
      if (scalar_count(value.as_string()) > kMaxCompactText)
        return spec_error(fmt::format("{} 不能超过 {} 个字符", path, kMaxCompactText));
      return RuntimeValue::string(value.as_string());
    }
    case json::Kind::Array: {
      model::RuntimeValueList out;
      const auto& items = value.as_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto e = compact_value_to_runtime_value(items[i], fmt::format("{}[{}]", path, i));
        if (!e) return std::unexpected(std::move(e).error());
        out.push_back(std::move(*e));
      }
      return RuntimeValue::list(std::move(out));
    }
    case json::Kind::Object:
      return object_constant(value.as_object(), path);
  }
  return RuntimeValue::null();
}

// Decides whether an operand is a constant or a reference. "$n1.out" refers to field out of step
// n1, "$$5" is the constant text "$5", and anything else is a plain constant. Only a string
// standing directly as the operand can be a reference; one inside a list stays text.
AiResult<RuntimeValueRef> convert_compact_operand(const json::Value& operand, const StepOutputs& outputs) {
  if (operand.is_string()) {
    const std::string& text = operand.as_string();
    // The doubled sign has to be tested first, because such a string also starts with a single $
    // and would be read as a reference.
    if (text.starts_with("$$"))
      return RuntimeValueRef(RuntimeValueRef::Constant{RuntimeValue::string("$" + text.substr(2))});
    if (text.starts_with("$")) {
      std::string_view rest = std::string_view(text).substr(1);
      // The first dot ends the step id, so "$n1.a.b" means step n1 and field "a.b". Both parts are
      // then looked up in outputs, and a reference to an unknown step or field is refused.
      auto dot = rest.find('.');
      if (dot == std::string_view::npos) return spec_error("引用 " + text + " 必须采用 $节点ID.输出字段");
      auto node = outputs.find(rest.substr(0, dot));
      if (node == outputs.end()) return spec_error("引用 " + text + " 指向的执行节点不存在");
      std::string_view key = rest.substr(dot + 1);
      if (!node->second.contains(key)) return spec_error("引用 " + text + " 指向的输出字段不存在");
      return RuntimeValueRef(RuntimeValueRef::OperationOutput{node->first, std::string(key)});
    }
  }
  auto value = compact_value_to_runtime_value(operand, "condition");
  if (!value) return std::unexpected(std::move(value).error());
  return RuntimeValueRef(RuntimeValueRef::Constant{std::move(*value)});
}

// Entry point and also the recursion step: list and negation conditions come back here for their
// children, with the same outputs visible at every depth.
AiResult<RuntimeCondition> convert_compact_condition(const CompactCondition& condition, const StepOutputs& outputs) {
  return dispatch_condition(condition, outputs, std::make_index_sequence<CC::kVariantCount>());
}

AiResult<void> check_required_text(std::string_view label, std::string_view text) {
  if (is_blank(text)) return spec_error(fmt::format("{} 不能为空", label));
  if (scalar_count(text) > kMaxCompactText)
    return spec_error(fmt::format("{} 不能超过 {} 个字符", label, kMaxCompactText));
  return {};
}

AiResult<void> check_compact_documentation(const CompactCaseDocumentation& docs) {
  VESSAMOND_CHECK(check_required_text("docs.purpose", docs.purpose));
  VESSAMOND_CHECK(check_required_text("docs.preparation", docs.preparation));
  VESSAMOND_CHECK(check_required_text("docs.method", docs.method));
  return check_required_text("docs.common_issues", docs.common_issues);
}

// Checks the general form first and the prefix second, so the message names the more basic
// problem. With prefix n, "n1" passes and "n" alone fails, because an id needs at least two
// characters. The range tests accept ASCII only and do not depend on the locale.
AiResult<void> check_compact_id(std::string_view id, std::string_view prefix, std::string_view label) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The empty test must stay ahead of id[0], which may not be read on an empty view.
  bool ok = !id.empty() && id.size() <= 64 && letter(id[0]) && id != "start";
  for (char c : id) ok = ok && (letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (!ok)
    return spec_error(fmt::format("节点标识 {} 必须以英文字母开头，只能包含字母、数字、_ 或 -，且不能使用 start", id));
  if (id.size() < 2 || !id.starts_with(prefix))
    return spec_error(fmt::format("{}标识 {} 必须以 {} 开头", label, id, prefix));
  return {};
}

// Keeps the order of the input, so the index in an error is the position in the links array. A
// branch link carries true or false in the third field of the edge, while a plain link leaves it
// unset.
AiResult<std::vector<model::WorkflowEdge>> convert_compact_links(const std::vector<CompactLink>& links,
                                                                 const KnownIds& known) {
  std::vector<model::WorkflowEdge> edges;
  for (std::size_t i = 0; i < links.size(); ++i) {
    model::WorkflowEdge edge;
    if (const auto* b = std::get_if<CompactBranchLink>(&links[i].value)) {
      edge = {b->f, b->t, b->b == CompactBranch::True};
    } else {
      const auto& p = std::get<CompactPlainLink>(links[i].value);
      edge = {p.f, p.t, std::nullopt};
    }
    if (!known.contains(edge.from) || !known.contains(edge.to))
      return spec_error(fmt::format("links[{}] 指向不存在的节点：{} → {}", i, edge.from, edge.to));
    if (edge.from == edge.to) return spec_error(fmt::format("links[{}] 不能连接节点自身", i));
    // Compares against the edges accepted so far, so the later of two equal links is the one
    // reported. The cost grows with the square of the number of links.
    for (const auto& earlier : edges)
      if (earlier == edge) return spec_error(fmt::format("links[{}] 是重复连线", i));
    edges.push_back(std::move(edge));
  }
  return edges;
}

// An empty optional means that no retry was asked for, which is a success and not an error. A
// policy must allow 2 to 10 attempts, wait at most 3600000 ms between them and use a multiplier
// from 1 to 10.
AiResult<std::optional<model::RetryPolicy>> convert_compact_retry(const CompactRetry& retry, std::string_view step_id,
                                                                  std::string_view capability_id,
                                                                  const std::set<std::string, std::less<>>& own_outputs,
                                                                  bool graph_step) {
  const auto* policy = std::get_if<CompactRetryPolicy>(&retry.value);
  if (!policy) return std::optional<model::RetryPolicy>();
  if (capability_id == "manual.task") return spec_error(fmt::format("节点 {} 的人工任务不能自动重试", step_id));
  if (policy->max_attempts < 2 || policy->max_attempts > 10)
    return spec_error(fmt::format("节点 {} 的重试次数必须在 2 到 {} 之间", step_id, 10));
  if (policy->interval_ms > 3600000)
    return spec_error(fmt::format("节点 {} 的重试间隔不能超过 {} 毫秒", step_id, 3600000));
  const double m = policy->backoff_multiplier;
  // The finite test is needed for NaN, which is neither below 1 nor above 10 and would pass the
  // two comparisons.
  if (!std::isfinite(m) || m < 1 || m > 10)
    return spec_error(fmt::format("节点 {} 的重试退避倍数必须在 1 到 {} 之间", step_id, 10));
  model::RetryPolicy out;
  out.max_attempts = policy->max_attempts;
  out.interval_ms = policy->interval_ms;
  out.backoff_multiplier = m;
  if (const auto* until = std::get_if<CompactCondition>(&policy->until.value)) {
    if (!graph_step) return spec_error(fmt::format("清理步骤 {} 的重试只能使用 success，不能引用流程输出", step_id));
    // The condition sees only the outputs of its own step. For step n2, "$n2.ok" resolves if ok is
    // among own_outputs, while "$n1.ok" fails as an unknown step.
    StepOutputs own;
    own.emplace(std::string(step_id), own_outputs);
    auto c = convert_compact_condition(*until, own);
    if (!c) return std::unexpected(std::move(c).error());
    out.until = std::move(*c);
  }
  return std::optional<model::RetryPolicy>(std::move(out));
}

// A null pointer or a value that is not text passes, so callers can hand over the result of
// constant_input without testing it. The list of allowed names is joined only once the match has
// failed.
AiResult<void> check_enumerated_text(const RuntimeValue* value, const std::vector<std::string_view>& allowed,
                                     const std::string& path) {
  const std::string* s = value ? value->if_string() : nullptr;
  if (!s) return {};
  for (auto a : allowed)
    if (*s == a) return {};
  std::string joined;
  for (std::size_t i = 0; i < allowed.size(); ++i) joined += (i ? "、" : "") + std::string(allowed[i]);
  return spec_error(fmt::format("{} 只能是 {}", path, joined));
}

namespace {

// A constant input held to the shape its built-in row gives it.
AiResult<void> check_shaped_input(const ops::BuiltinInput& in, const RuntimeValue* value, const std::string& path) {
  using Kind = ops::BuiltinInputShape::Kind;
  const std::string at = path + "." + std::string(in.key);
  const auto& shape = in.shape;
  switch (shape.kind) {
    case Kind::Free:
      return {};
    case Kind::Choice:
      return check_enumerated_text(value, std::vector<std::string_view>(shape.names.begin(), shape.names.end()), at);
    case Kind::TextList:
      if (value && !non_blank_text_list(*value)) return spec_error(at + " 必须是至少包含一个非空文本的列表");
      return {};
    case Kind::WholeNumber:
      if (value && !whole_number_in(*value, static_cast<double>(shape.min), static_cast<double>(shape.max)))
        return spec_error(fmt::format("{} 必须是 {} 到 {} 之间的整数", at, shape.min, shape.max));
      return {};
    // Unlike TextList, an empty list is accepted here; each element present must be a text equal
    // to one of the names.
    case Kind::ChoiceList: {
      const auto* list = value ? value->if_list() : nullptr;
      if (!list) return {};
      for (const auto& e : *list) {
        const auto* s = e.if_string();
        if (!s || std::find(shape.names.begin(), shape.names.end(), *s) == shape.names.end())
          return spec_error(fmt::format("{} 只能包含 {}", at, fmt::join(shape.names, " 或 ")));
      }
      return {};
    }
  }
  return {};
}

}  // namespace

// Runs the table-driven checks for a built-in capability, then the one rule that links two inputs.
// A capability without a built-in row skips the table checks.
AiResult<void> check_capability_inputs(std::string_view capability_id, const model::RuntimeValueRefMap& inputs,
                                       const std::string& path) {
  auto input = [&](std::string_view key) { return constant_input(inputs, key); };
  if (const auto* row = ops::find_builtin_operation(capability_id)) {
    for (const auto& in : row->inputs) VESSAMOND_CHECK(check_shaped_input(in, input(in.key), path));
  }
  if (capability_id == "manual.task") {
    const auto* task = input("taskType");
    const auto* response = input("responseType");
    if (task && task->if_string() && *task->if_string() == "data_entry") {
      // For data_entry the response type must be known now: a missing input, a reference to
      // another step and the constant "none" are all refused. This is stricter than the shape
      // checks, which let references through.
      const std::string* r = response ? response->if_string() : nullptr;
      if (!r || *r == "none") return spec_error(path + ".responseType：数据录入任务必须声明响应数据类型");
    }
  }
  return {};
}

}  // namespace vessamond::ai
