/*
 * Builds a full case definition from a compact spec and checks finished definitions against the
 * same limits. Text goes through parse_compact_case_json into compact_case_to_graph, with
 * extract_json_code_block taking off a code fence first. check_generated_case starts from a
 * finished definition and confirms that ids, titles, versions and other locally filled fields
 * still have the values the conversion gives them, so a change to one side usually needs the same
 * change in the other. Both paths run the general case validation and finish with
 * check_parallel_safety. The first failing step ends the work with an AiError.
 */
#include "vessamond/ai/conversion.hpp"

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "text_rules.hpp"
#include "vessamond/ai/completion.hpp"
#include "vessamond/ai/conversion_rules.hpp"
#include "vessamond/ai/decode.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/validation/case_validation.hpp"

namespace vessamond::ai {

namespace {

using model::OperationDescriptor;
using model::RuntimeValue;
using model::RuntimeValueRef;
using CapabilityById = std::map<std::string, const OperationDescriptor*, std::less<>>;

// The result is a bare std::unexpected, so it converts to AiResult of whatever type the calling
// function returns.
auto spec_error(std::string text) { return std::unexpected(AiError::invalid_spec(std::move(text))); }

// Indexed by the number of a ValueType, so the labels must stay in the order of that enum.
constexpr std::string_view kValueTypeLabels[] = {"Any", "Null", "Boolean", "Number", "String", "List", "Object"};

// Any accepts even an undefined value, while the other types refuse it before the kinds are
// compared by number.
bool fits(model::ValueType type, const RuntimeValue& v) {
  if (type == model::ValueType::Any) return true;
  if (v.is_undefined()) return false;
  return static_cast<int>(v.kind()) == static_cast<int>(type);  // Null..Object share their order
}

// The map holds pointers into the capability list, so the list must outlive the map and stay
// unchanged. With a duplicate id, emplace keeps the first entry.
CapabilityById index_capabilities(const CapabilityList& capabilities) {
  CapabilityById out;
  for (const auto& c : capabilities) out.emplace(c.id, &c);
  return out;
}

std::set<std::string, std::less<>> output_names(const OperationDescriptor& c) {
  std::set<std::string, std::less<>> out;
  for (const auto& [k, _] : c.outputs) out.insert(k);
  return out;
}

// Joins the issues into one line, for instance "a: x；b: y", so the user sees them together and not
// one per attempt.
std::string joined_issues(const validation::ValidationIssues& issues) {
  std::string out;
  for (std::size_t i = 0; i < issues.size(); ++i) out += (i ? "；" : "") + issues[i].path + ": " + issues[i].message;
  return out;
}

// Looks at operation nodes of the graph that the validator lists as parallel; cleanup steps are
// not examined. An unknown capability id passes here, which is why both callers refuse unknown ids
// earlier.
AiResult<void> check_parallel_safety(const model::CaseDefinition& d, const CapabilityById& by_id) {
  auto parallel = validation::parallel_step_ids(d);
  for (const auto& node : d.graph.nodes) {
    const auto* op = node.kind.get_if<model::CaseNodeKind::Operation>();
    if (!op || !parallel.contains(node.id)) continue;
    auto it = by_id.find(op->operation.operation_id);
    if (it != by_id.end() && !it->second->parallel_safe)
      return spec_error(fmt::format("检查能力 {} 不支持并行执行（节点 {}）", it->first, node.id));
  }
  return {};
}

// Version and failure policy are filled in here, not taken from the spec, and the timeout is left
// untouched. check_generated_case compares these same fields, so keep the two in step.
model::OperationSpec operation_spec(const OperationDescriptor& c) {
  model::OperationSpec spec;
  spec.operation_id = c.id;
  spec.version = c.version;
  spec.on_failure = model::OperationFailurePolicy::Continue;
  return spec;
}

}  // namespace

// Works from the capability's declared inputs: a given value is converted, a missing required one
// is an error, and a missing optional one takes the default. The result holds constants only.
AiResult<model::RuntimeValueRefMap> convert_capability_inputs(std::string_view step_id, const CompactInputs& in,
                                                              const OperationDescriptor& capability) {
  // Unknown names are looked for first, because the loop below walks the declared inputs and would
  // pass over a misspelt optional name without a word.
  for (const auto& [name, _] : in)
    if (!capability.inputs.contains(name))
      return spec_error(fmt::format("节点 {} 的检查能力 {} 没有输入字段 {}", step_id, capability.id, name));
  model::RuntimeValueRefMap out;
  for (const auto& [name, schema] : capability.inputs) {
    auto given = in.find(name);
    std::optional<RuntimeValue> value;
    // A null for an optional input is treated like an absent one and falls to the default. A null
    // for a required input is converted and then has to pass the type test below.
    if (given != in.end() && (!given->second.is_null() || schema.required)) {
      auto v = compact_value_to_runtime_value(given->second, fmt::format("nodes.{}.in.{}", step_id, name));
      if (!v) return std::unexpected(std::move(v).error());
      value = std::move(*v);
    } else if (given == in.end() && schema.required) {
      return spec_error(fmt::format("节点 {} 缺少必填输入 {}", step_id, name));
    } else {
      value = schema.default_value;
    }
    // With neither a given value nor a default, the input is left out of the map.
    if (!value) continue;
    // Defaults go through this test too, so a default that does not match its declared type is
    // reported as the node's error.
    if (!fits(schema.value_type, *value))
      return spec_error(fmt::format("节点 {} 的输入 {} 类型应为 {}", step_id, name,
                                    kValueTypeLabels[static_cast<std::size_t>(schema.value_type)]));
    out.emplace(name, RuntimeValueRef::Constant{std::move(*value)});
  }
  // Runs last because it judges the inputs as a set, with defaults already filled in.
  VESSAMOND_CHECK(check_capability_inputs(capability.id, out, fmt::format("nodes.{}.in", step_id)));
  return out;
}

// Works in passes: limits and texts, then node ids, then operation outputs, then the nodes
// themselves, links and cleanup. The early passes give the later ones complete tables to look
// things up in. High-risk steps are collected for the caller, not refused.
AiResult<CaseAndHighRisk> compact_case_to_graph(const CompactCaseSpec& spec, const CapabilityList& capabilities) {
  VESSAMOND_CHECK(check_required_text("name", spec.name));
  if (scalar_count(spec.about) > kMaxCompactText)
    return spec_error(fmt::format("about 不能超过 {} 个字符", kMaxCompactText));
  VESSAMOND_CHECK(check_compact_documentation(spec.docs));
  if (spec.nodes.empty() || spec.nodes.size() > 64) return spec_error("nodes 必须包含 1 到 64 个节点");
  if (spec.links.empty() || spec.links.size() > 192) return spec_error("links 必须包含 1 到 192 条连线");
  if (spec.cleanup.size() > 32) return spec_error("cleanup 不能超过 32 个清理步骤");
  const CapabilityById by_id = index_capabilities(capabilities);

  // The start node is not listed in spec.nodes, so its id is put in by hand for the links that
  // name it.
  KnownIds known = {"start"};
  for (const auto& node : spec.nodes) {
    const std::string* id = nullptr;
    std::string_view prefix, label;
    // The node's type decides the prefix its id must carry, such as "w_" for a wait. The last
    // branch takes whatever is not named above, so a new node type needs its own branch or it
    // would be held to "r_".
    std::visit(
        [&](const auto& n) {
          using N = std::remove_cvref_t<decltype(n)>;
          id = &n.id;
          if constexpr (std::is_same_v<N, CompactOperationNode>)
            prefix = "o_", label = "执行步骤";
          else if constexpr (std::is_same_v<N, CompactWaitNode>)
            prefix = "w_", label = "等待步骤";
          else if constexpr (std::is_same_v<N, CompactConditionNode>)
            prefix = "c_", label = "判断条件";
          else
            prefix = "r_", label = "检查结论";
        },
        node.value);
    VESSAMOND_CHECK(check_compact_id(*id, prefix, label));
    if (!known.insert(*id).second) return spec_error("节点标识重复：" + *id);
  }
  // Filled in a pass of its own so that a condition can name an operation that stands later in the
  // list. It also proves that each operation's capability exists.
  StepOutputs outputs;
  for (const auto& node : spec.nodes) {
    const auto* op = std::get_if<CompactOperationNode>(&node.value);
    if (!op) continue;
    auto it = by_id.find(op->op);
    if (it == by_id.end()) return spec_error(fmt::format("节点 {} 使用了未知检查能力 {}", op->id, op->op));
    outputs.emplace(op->id, output_names(*it->second));
  }

  CaseAndHighRisk result{model::new_case_definition(std::string(trim_white_space(spec.name))), {}};
  model::CaseDefinition& d = result.definition;
  d.description = std::string(trim_white_space(spec.about));
  d.documentation.purpose = std::string(trim_white_space(spec.docs.purpose));
  d.documentation.preparation = std::string(trim_white_space(spec.docs.preparation));
  d.documentation.method = std::string(trim_white_space(spec.docs.method));
  d.documentation.common_issues = std::string(trim_white_space(spec.docs.common_issues));
  // The layout is left empty here, but check_generated_case demands a position for each node, so
  // positions must be added between the two.
  d.graph.layout.clear();

  for (const auto& node : spec.nodes) {
    model::CaseNode out;
    if (const auto* w = std::get_if<CompactWaitNode>(&node.value)) {
      // The upper limit of 86400000 milliseconds is 24 hours; 0 is refused.
      if (w->wait < 1 || w->wait > 86400000)
        return spec_error(fmt::format("节点 {} 的等待时间必须在 1 到 {} 毫秒之间", w->id, 86400000));
      out = {w->id, fmt::format("等待 {} 毫秒", w->wait), model::CaseNodeKind::Wait{w->wait}};
    } else if (const auto* c = std::get_if<CompactConditionNode>(&node.value)) {
      auto expression = convert_compact_condition(c->if_, outputs);
      if (!expression) return std::unexpected(std::move(expression).error());
      out = {c->id, "判断条件", model::CaseNodeKind::Condition{std::move(*expression)}};
    } else if (const auto* r = std::get_if<CompactConclusionNode>(&node.value)) {
      // The summary also becomes the node's title, trimmed in the same way, and
      // check_generated_case requires the two to be equal.
      VESSAMOND_CHECK(check_required_text(fmt::format("nodes.{}.summary", r->id), r->summary));
      model::ConclusionSpec conclusion;
      conclusion.status = r->result;
      conclusion.summary = std::string(trim_white_space(r->summary));
      out = {r->id, conclusion.summary, model::CaseNodeKind::Conclusion{std::move(conclusion)}};
    } else {
      const auto& op = std::get<CompactOperationNode>(node.value);
      // The lookup is used without an end test because the outputs pass above has already refused
      // unknown capabilities.
      const OperationDescriptor& cap = *by_id.find(op.op)->second;
      if (cap.risk == model::OperationRisk::High) result.high_risk_nodes.push_back(op.id);
      model::OperationSpec spec_out = operation_spec(cap);
      spec_out.inputs = VESSAMOND_TRY(convert_capability_inputs(op.id, op.in, cap));
      spec_out.retry = VESSAMOND_TRY(convert_compact_retry(op.retry, op.id, cap.id, output_names(cap), true));
      out = {op.id, cap.title, model::CaseNodeKind::Operation{std::move(spec_out)}};
    }
    d.graph.nodes.push_back(std::move(out));
  }
  // Needs the full set of ids, so it runs after the id pass and covers links to any node in the
  // list.
  d.graph.edges = VESSAMOND_TRY(convert_compact_links(spec.links, known));

  // Cleanup ids have a set of their own: they are compared with each other and are not added to
  // the ids that links may use.
  std::set<std::string, std::less<>> cleanup_ids;
  for (const auto& step : spec.cleanup) {
    VESSAMOND_CHECK(check_compact_id(step.id, "z_", "清理步骤"));
    if (!cleanup_ids.insert(step.id).second) return spec_error("清理步骤标识重复：" + step.id);
    auto it = by_id.find(step.op);
    if (it == by_id.end()) return spec_error(fmt::format("清理步骤 {} 使用了未知检查能力 {}", step.id, step.op));
    const OperationDescriptor& cap = *it->second;
    // The prefix tells cleanup steps from graph nodes in the shared list, as in "cleanup::z_stop".
    if (cap.risk == model::OperationRisk::High) result.high_risk_nodes.push_back("cleanup::" + step.id);
    model::CleanupStep out{step.id, "清理：" + cap.title, operation_spec(cap)};
    out.operation.inputs = VESSAMOND_TRY(convert_capability_inputs(step.id, step.in, cap));
    // Graph steps pass true as the last argument and cleanup steps false; check_generated_retry is
    // called with the same split.
    out.operation.retry = VESSAMOND_TRY(convert_compact_retry(step.retry, step.id, cap.id, output_names(cap), false));
    d.cleanup.push_back(std::move(out));
  }

  // Validation waits until graph and cleanup are both in place, since it judges the definition as
  // a whole.
  auto issues = validation::validate_case_definition(d);
  if (!issues.empty()) return spec_error(joined_issues(issues));
  VESSAMOND_CHECK(check_parallel_safety(d, by_id));
  return result;
}

// The spec is passed on by const reference and moved into the result only after the graph is
// built, so the caller gets both the graph and the spec it came from.
AiResult<ConvertedCase> convert_compact_case_text(std::string_view text, const CapabilityList& capabilities) {
  CompactCaseSpec spec = VESSAMOND_TRY(parse_compact_case_json(text));
  CaseAndHighRisk converted = VESSAMOND_TRY(compact_case_to_graph(spec, capabilities));
  return ConvertedCase{std::move(converted.definition), std::move(converted.high_risk_nodes), std::move(spec)};
}

// A fence is optional: plain JSON text comes back from json_code_block_candidate as it is and is
// converted the same way.
AiResult<ConvertedCase> extract_json_code_block(std::string_view content, const CapabilityList& capabilities) {
  std::string candidate = VESSAMOND_TRY(json_code_block_candidate(content));
  return convert_compact_case_text(candidate, capabilities);
}

// --- the check of a generated case -----------------------------------------------------------

namespace {

// Constants pass at once; other references must be outputs found in the given table. For a manual
// task the key is tested first, so $o_ask.note gets the message about outcome even if note is a
// declared output, while $o_ask.outcome still has to be found in the table.
AiResult<void> check_condition_operand(const RuntimeValueRef& ref, const StepOutputs& outputs,
                                       const std::set<std::string, std::less<>>& manual_steps) {
  if (std::holds_alternative<RuntimeValueRef::Constant>(ref.value)) return {};
  const auto* out = std::get_if<RuntimeValueRef::OperationOutput>(&ref.value);
  if (!out) return spec_error("生成的判断只能引用常量或前序步骤输出");
  if (manual_steps.contains(out->node_id) && out->key != "outcome")
    return spec_error(fmt::format("人工任务条件只能引用 outcome 输出，不能引用 ${}.{}", out->node_id, out->key));
  auto it = outputs.find(out->node_id);
  if (it == outputs.end() || !it->second.contains(out->key))
    return spec_error(fmt::format("判断引用了未知输出 ${}.{}", out->node_id, out->key));
  return {};
}

// Walks the condition tree by recursion and stops at the first bad reference. Types are told apart
// mostly by their field names: conditions holds a list of children, condition holds a single
// child, and the rest are leaves with operands.
AiResult<void> check_condition_references(const model::RuntimeCondition& c, const StepOutputs& outputs,
                                          const std::set<std::string, std::less<>>& manual_steps) {
  return std::visit(
      [&](const auto& v) -> AiResult<void> {
        using V = std::remove_cvref_t<decltype(v)>;
        auto operand = [&](const RuntimeValueRef& r) { return check_condition_operand(r, outputs, manual_steps); };
        if constexpr (requires { v.conditions; }) {
          for (const auto& sub : v.conditions) VESSAMOND_CHECK(check_condition_references(sub, outputs, manual_steps));
          return {};
        } else if constexpr (requires { v.condition; }) {
          return check_condition_references(*v.condition, outputs, manual_steps);
        } else {
          // The first reference field, then the second when it holds references.
          const auto& fields = [&]() {
            // The order of these tests matters: a type with collection and values would also match
            // the test for collection alone. A type that reaches the last branch has just its
            // value examined, so a new condition with a second operand needs a branch here.
            if constexpr (requires { v.left; })
              return std::tie(v.left, v.right);
            else if constexpr (requires {
                                 v.collection;
                                 v.values;
                               })
              return std::tie(v.collection, v.values);
            else if constexpr (requires { v.collection; })
              return std::tie(v.collection, v.value);
            else if constexpr (requires { v.set; })
              return std::tie(v.value, v.set);
            else if constexpr (std::is_same_v<V, model::RuntimeCondition::Contains> ||
                               std::is_same_v<V, model::RuntimeCondition::NotContains>)
              return std::tie(v.value, v.expected);
            else
              return std::tie(v.value);
          }();
          // Starts as success and keeps the first error, because later fields and list elements
          // are skipped once it has failed.
          AiResult<void> r;
          std::apply(
              [&](const auto&... f) {
                auto one = [&](const auto& field) {
                  if (!r) return;
                  using F = std::remove_cvref_t<decltype(field)>;
                  // Fields that are neither a reference nor a list of references, such as a plain
                  // literal, are passed over.
                  if constexpr (std::is_same_v<F, RuntimeValueRef>)
                    r = operand(field);
                  else if constexpr (std::is_same_v<F, std::vector<RuntimeValueRef>>)
                    for (const auto& e : field)
                      if (r) r = operand(e);
                };
                (one(f), ...);
              },
              fields);
          return r;
        }
      },
      c.value);
}

// Applies the rules of convert_capability_inputs to inputs that are already references. An absent
// optional input is accepted here as it stands, with no default filled in.
AiResult<void> check_step_inputs(std::string_view step_id, const model::RuntimeValueRefMap& inputs,
                                 const OperationDescriptor& capability, const std::string& path) {
  for (const auto& [name, _] : inputs)
    if (!capability.inputs.contains(name)) return spec_error(fmt::format("节点 {} 包含未知输入 {}", step_id, name));
  for (const auto& [name, schema] : capability.inputs) {
    auto it = inputs.find(name);
    if (it == inputs.end()) {
      if (schema.required) return spec_error(fmt::format("节点 {} 缺少必填输入 {}", step_id, name));
      continue;
    }
    const auto* c = std::get_if<RuntimeValueRef::Constant>(&it->second.value);
    // A generated case must carry its input values itself, so a reference to another step's output
    // is refused even if that output exists.
    if (!c) return spec_error(fmt::format("节点 {} 的输入 {} 不是自包含常量", step_id, name));
    if (!fits(schema.value_type, c->value))
      return spec_error(fmt::format("节点 {} 的输入 {} 类型不正确", step_id, name));
  }
  return check_capability_inputs(capability.id, inputs, path);
}

// The retry is optional; when present it must allow 2 to 10 attempts, wait at most 3600000
// milliseconds (one hour) and multiply by 1 to 10. A manual task may not have one at all.
AiResult<void> check_generated_retry(const std::optional<model::RetryPolicy>& retry, std::string_view step_id,
                                     const OperationDescriptor& capability, bool graph_step) {
  if (!retry) return {};
  const double m = retry->backoff_multiplier;
  // The isfinite test is needed for NaN, since both m < 1.0 and m > 10.0 are false for it.
  if (capability.id == "manual.task" || retry->max_attempts < 2 || retry->max_attempts > 10 ||
      retry->interval_ms > 3600000 || !std::isfinite(m) || m < 1.0 || m > 10.0)
    return spec_error(fmt::format("节点 {} 的重试策略超出 AI 协议允许范围", step_id));
  if (!retry->until) return {};
  if (!graph_step) return spec_error(fmt::format("清理步骤 {} 的重试不能引用流程输出", step_id));
  // The table holds this step alone, so its until condition can read its own outputs and nothing
  // else; in o_a, a reference to $o_b.x is an unknown output. The manual set can be empty because
  // manual tasks were refused above.
  StepOutputs own;
  own.emplace(std::string(step_id), output_names(capability));
  return check_condition_references(*retry->until, own, {});
}

// With distinct layout keys, equal size and no unknown key together mean full coverage. For nodes
// start and o_a, a layout of start and o_b has the right size but fails on o_b.
AiResult<void> check_local_layout(const model::CaseDefinition& d) {
  std::set<std::string, std::less<>> ids;
  for (const auto& n : d.graph.nodes) ids.insert(n.id);
  bool covers = d.graph.layout.size() == ids.size();
  for (const auto& [key, _] : d.graph.layout) covers = covers && ids.contains(key);
  if (!covers) return spec_error("本地布局必须完整覆盖全部节点且不能包含未知节点");
  // NaN would slip through the size comparison, so isfinite is tested first; coordinates may run
  // from -1e6 to 1e6.
  for (const auto& [key, p] : d.graph.layout)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::abs(p.x) > 1e6 || std::abs(p.y) > 1e6)
      return spec_error(fmt::format("节点 {} 的本地布局坐标无效", key));
  return {};
}

}  // namespace

// Checks the whole definition first, then each node by kind, then the cleanup steps. It changes
// nothing and returns the first error found.
AiResult<void> check_generated_case(const model::CaseDefinition& d, const CapabilityList& capabilities) {
  VESSAMOND_CHECK(check_required_text("name", d.name));
  if (scalar_count(d.description) > kMaxCompactText)
    return spec_error(fmt::format("about 不能超过 {} 个字符", kMaxCompactText));
  // The texts are copied back into the compact form so that the same documentation check serves
  // both directions.
  CompactCaseDocumentation docs{d.documentation.purpose, d.documentation.preparation, d.documentation.method,
                                d.documentation.common_issues};
  VESSAMOND_CHECK(check_compact_documentation(docs));
  // The compact form has no place for these fields and compact_case_to_graph does not set them, so
  // a filled one was put there by something else.
  if (d.version != "0.1.0" || !d.inputs.empty() || !d.sf_coverage.empty() || !d.variables.empty() ||
      !d.outputs.empty() || !d.tags.empty() || d.total_timeout_ms)
    return spec_error("生成结果包含 AI 协议不允许的版本、输入、SF 关联、变量、输出、超时或标签");
  if (d.cleanup.size() > 32) return spec_error("cleanup 不能超过 32 个清理步骤");
  VESSAMOND_CHECK(check_local_layout(d));
  auto issues = validation::validate_case_definition(d);
  if (!issues.empty()) return spec_error(joined_issues(issues));

  const CapabilityById by_id = index_capabilities(capabilities);
  StepOutputs outputs;
  std::set<std::string, std::less<>> manual_steps;
  // Collects outputs and manual tasks before any condition is checked, whatever the node order. An
  // unknown capability is skipped here and refused in the next loop.
  for (const auto& n : d.graph.nodes) {
    const auto* op = n.kind.get_if<model::CaseNodeKind::Operation>();
    if (!op) continue;
    if (op->operation.operation_id == "manual.task") manual_steps.insert(n.id);
    if (auto it = by_id.find(op->operation.operation_id); it != by_id.end())
      outputs.emplace(n.id, output_names(*it->second));
  }

  for (const auto& n : d.graph.nodes) {
    using K = model::CaseNodeKind;
    if (n.kind.get_if<K::Start>()) {
      if (n.id != "start" || n.title != "开始") return spec_error("开始节点标识和标题必须由本地保持为 start / 开始");
    } else if (const auto* op = n.kind.get_if<K::Operation>()) {
      VESSAMOND_CHECK(check_compact_id(n.id, "o_", "执行步骤"));
      const auto& spec = op->operation;
      auto it = by_id.find(spec.operation_id);
      if (it == by_id.end()) return spec_error(fmt::format("节点 {} 使用了未知检查能力 {}", n.id, spec.operation_id));
      const OperationDescriptor& cap = *it->second;
      // Title and version must match the current capability list, so a case built from an older
      // list fails once either has changed.
      if (spec.version != cap.version || spec.timeout_ms ||
          spec.on_failure != model::OperationFailurePolicy::Continue || n.title != cap.title)
        return spec_error(fmt::format("节点 {} 修改了本地补齐的标题、能力版本、超时或失败策略", n.id));
      VESSAMOND_CHECK(check_step_inputs(n.id, spec.inputs, cap, fmt::format("graph.nodes.{}.inputs", n.id)));
      VESSAMOND_CHECK(check_generated_retry(spec.retry, n.id, cap, true));
    } else if (const auto* c = n.kind.get_if<K::Condition>()) {
      VESSAMOND_CHECK(check_compact_id(n.id, "c_", "判断条件"));
      if (n.title != "判断条件") return spec_error(fmt::format("节点 {} 修改了本地补齐的判断标题", n.id));
      VESSAMOND_CHECK(check_condition_references(c->expression, outputs, manual_steps));
    } else if (const auto* w = n.kind.get_if<K::Wait>()) {
      VESSAMOND_CHECK(check_compact_id(n.id, "w_", "等待步骤"));
      if (w->duration_ms < 1 || w->duration_ms > 86400000)
        return spec_error(fmt::format("节点 {} 的等待时间超出 AI 协议范围", n.id));
      // The title is built again from the duration: 500 requires "等待 500 毫秒", so changing the
      // duration without the title is an error.
      if (n.title != fmt::format("等待 {} 毫秒", w->duration_ms))
        return spec_error(fmt::format("节点 {} 修改了本地补齐的等待标题", n.id));
    } else if (const auto* r = n.kind.get_if<K::Conclusion>()) {
      VESSAMOND_CHECK(check_compact_id(n.id, "r_", "检查结论"));
      VESSAMOND_CHECK(check_required_text(fmt::format("graph.nodes.{}.summary", n.id), r->conclusion.summary));
      // Conversion fills in status and summary alone, so details, actual and expected must be
      // empty.
      if (!r->conclusion.details.empty() || r->conclusion.actual || r->conclusion.expected ||
          n.title != r->conclusion.summary)
        return spec_error(fmt::format("节点 {} 的结论包含 AI 协议不允许的扩展字段", n.id));
    } else {
      // Any node kind not handled above ends here, which means a new kind is refused until it gets
      // a branch.
      return spec_error("AI 不能生成未解决步骤");
    }
  }

  std::set<std::string, std::less<>> cleanup_ids;
  for (const auto& step : d.cleanup) {
    VESSAMOND_CHECK(check_compact_id(step.id, "z_", "清理步骤"));
    if (!cleanup_ids.insert(step.id).second) return spec_error("清理步骤标识重复：" + step.id);
    auto it = by_id.find(step.operation.operation_id);
    if (it == by_id.end())
      return spec_error(fmt::format("清理步骤 {} 使用了未知检查能力 {}", step.id, step.operation.operation_id));
    const OperationDescriptor& cap = *it->second;
    // Compared with the same title, version and policy that compact_case_to_graph gives a cleanup
    // step, including the "清理：" prefix.
    if (step.title != "清理：" + cap.title || step.operation.version != cap.version || step.operation.timeout_ms ||
        step.operation.on_failure != model::OperationFailurePolicy::Continue)
      return spec_error(fmt::format("清理步骤 {} 修改了本地补齐的标题、能力版本、超时或失败策略", step.id));
    VESSAMOND_CHECK(check_step_inputs(step.id, step.operation.inputs, cap, fmt::format("cleanup.{}.inputs", step.id)));
    VESSAMOND_CHECK(check_generated_retry(step.operation.retry, step.id, cap, false));
  }
  // Comes last because it lets unknown capability ids pass, and the node loop has refused those by
  // now.
  return check_parallel_safety(d, by_id);
}

}  // namespace vessamond::ai
