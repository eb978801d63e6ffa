/*
 * Builds what a model is told about the operations it may use: a catalog of them and the JSON
 * Schema its answer has to fit. Descriptors pass through latest_descriptors_by_id and lose the
 * built-in ones not offered to AI; the list that remains feeds both the catalog and the schema
 * builders. build_compact_case_schema puts the schema together from small fragment helpers and
 * keeps the shared parts under $defs. build_strict_tool_parameters then trims optional inputs from
 * that schema, finding each branch by its position, so one capability list in one order has to
 * serve both steps.
 */
#include "vessamond/ai/capabilities.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "vessamond/ai/requests.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/ops/builtin.hpp"

namespace vessamond::ai {

namespace {

using Object = json::Value::Object;
using Array = json::Value::Array;
using model::OperationDescriptor;

// The target resolves only in a document whose root has $defs; build_compact_case_schema defines
// value, condition and retry there. A fragment holding such a reference is not complete by itself.
json::Value ref(std::string_view name) { return Object{{"$ref", "#/$defs/" + std::string(name)}}; }
json::Value text_type() { return Object{{"type", "string"}}; }
json::Value pattern(std::string_view p) { return Object{{"pattern", std::string(p)}, {"type", "string"}}; }
json::Value string_enum(std::span<const std::string_view> names) {
  Array list;
  for (auto n : names) list.emplace_back(std::string(n));
  return Object{{"enum", std::move(list)}, {"type", "string"}};
}
json::Value string_enum(std::initializer_list<std::string_view> names) {
  return string_enum(std::span<const std::string_view>(names.begin(), names.size()));
}
// Both bounds are inclusive: integer_range(2, 10) accepts 2 and 10 and refuses 1 and 11.
json::Value integer_range(std::uint64_t lo, std::uint64_t hi) {
  return Object{{"maximum", hi}, {"minimum", lo}, {"type", "integer"}};
}
json::Value names(const std::vector<std::string>& list) {
  Array out;
  for (const auto& n : list) out.emplace_back(n);
  return out;
}
// Refuses every key that properties does not name. A property left out of required stays optional,
// so callers list each key the answer has to carry.
json::Value closed(Object properties, std::vector<std::string> required) {
  return Object{{"additionalProperties", false},
                {"properties", std::move(properties)},
                {"required", names(required)},
                {"type", "object"}};
}
json::Value non_empty_text_list() {
  return Object{{"items", Object{{"minLength", 1}, {"type", "string"}}}, {"minItems", 1}, {"type", "array"}};
}

json::Value value_type_schema(model::ValueType type) {
  switch (type) {
    case model::ValueType::Any:
      return ref("value");
    case model::ValueType::Null:
      return Object{{"type", "null"}};
    case model::ValueType::Boolean:
      return Object{{"type", "boolean"}};
    case model::ValueType::Number:
      return Object{{"type", "number"}};
    case model::ValueType::String:
      return text_type();
    case model::ValueType::List:
      return Object{{"items", ref("value")}, {"type", "array"}};
    case model::ValueType::Object: {
      // An object travels as a list of key and value pairs, which keeps the schema closed although
      // the keys are not known beforehand: {"x": 1} is written {"obj": [{"k": "x", "v": 1}]}. The
      // value definition in build_compact_case_schema has the same shape as an alternative, so the
      // two change together.
      json::Value entry = closed(Object{{"k", text_type()}, {"v", ref("value")}}, {"k", "v"});
      return closed(Object{{"obj", Object{{"items", std::move(entry)}, {"type", "array"}}}}, {"obj"});
    }
  }
  // Reached only by a number that is no enumerator; it is then treated like Any.
  return ref("value");
}

// The schema of an input that its built-in row gives a shape.
std::optional<json::Value> special_input_schema(std::string_view id, std::string_view key) {
  using Kind = ops::BuiltinInputShape::Kind;
  // An operation without a built-in row, a key the row does not list and an input marked Free all
  // give none, and build_capability_input_schema then falls back to the declared value type.
  const auto* row = ops::find_builtin_operation(id);
  if (!row) return std::nullopt;
  for (const auto& in : row->inputs) {
    if (in.key != key) continue;
    switch (in.shape.kind) {
      case Kind::Free:
        return std::nullopt;
      case Kind::Choice:
        return string_enum(in.shape.names);
      case Kind::ChoiceList:
        // A choice may appear once at most. The empty list is accepted here, unlike in a TextList.
        return Object{{"items", string_enum(in.shape.names)}, {"type", "array"}, {"uniqueItems", true}};
      case Kind::TextList:
        return non_empty_text_list();
      case Kind::WholeNumber:
        return integer_range(in.shape.min, in.shape.max);
    }
  }
  return std::nullopt;
}

json::Value catalog_fields(std::string_view key, const model::ValueSchema& s) {
  return Object{{"description", s.description},
                {"key", std::string(key)},
                {"title", s.title},
                {"type", std::string(model::value_type_name(s.value_type))}};
}

// The const op ties the branch to one operation, so the inputs under "in" are checked against that
// operation alone. All four keys are required.
json::Value step_branch(const OperationDescriptor& c, json::Value id_schema, const json::Value& retry_schema) {
  return closed(Object{{"id", std::move(id_schema)},
                       {"in", build_capability_in_schema(c)},
                       {"op", Object{{"const", c.id}}},
                       {"retry", retry_schema}},
                {"id", "op", "in", "retry"});
}

// Follows a JSON Pointer from root and returns the place inside the document, so that the caller
// can edit it, or null when a step leads nowhere. The empty pointer is the root; any other has to
// begin with a slash. In "/anyOf/2" the token "anyOf" is looked up as a key and "2" is taken as an
// index if an array is found there. The result stays usable only until a container above it
// changes.
json::Value* resolve_pointer(json::Value& root, std::string_view pointer) {
  json::Value* v = &root;
  if (pointer.empty()) return v;
  if (pointer.front() != '/') return nullptr;
  std::size_t pos = 1;
  while (true) {
    std::size_t end = pointer.find('/', pos);
    std::string token(pointer.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    // Unescapes in place from left to right: ~1 becomes a slash and ~0 a tilde. The increment
    // steps past the character just written, so "~01" ends as "~1" and is not unescaped twice. A
    // tilde before anything else makes the pointer invalid.
    for (std::size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      if (i + 1 < token.size() && token[i + 1] == '1')
        token.replace(i, 2, "/");
      else if (i + 1 < token.size() && token[i + 1] == '0')
        token.replace(i, 2, "~");
      else
        return nullptr;
    }
    if (auto* arr = v->get_if<Array>()) {
      // An index is decimal digits without a leading zero: "0" and "12" pass, while "", "-" and
      // "01" do not.
      if (token.empty() || !std::all_of(token.begin(), token.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
          (token.size() > 1 && token[0] == '0'))
        return nullptr;
      std::size_t index = std::stoul(token);
      if (index >= arr->size()) return nullptr;
      v = &(*arr)[index];
    } else {
      v = v->find(token);
      if (!v) return nullptr;
    }
    // Without a further slash this token was the last. A trailing slash therefore adds an empty
    // token: "/a/" asks for the key "" inside a.
    if (end == std::string_view::npos) return v;
    pos = end + 1;
  }
}

}  // namespace

// An operation that has no built-in row is kept; only a row that is not offered removes one.
void keep_operations_offered_to_ai(std::vector<OperationDescriptor>& list) {
  std::erase_if(list, [](const OperationDescriptor& d) {
    const auto* row = ops::find_builtin_operation(d.id);
    return row && !row->offered_to_ai;
  });
}

CapabilityList capability_list_from_descriptors(std::vector<OperationDescriptor> all) {
  auto list = model::latest_descriptors_by_id(std::move(all));
  keep_operations_offered_to_ai(list);
  return list;
}

// The enumerator's number is the index, so kOperationRiskNames has to keep the order of the enum.
std::string_view risk_level_name(model::OperationRisk risk) {
  return model::kOperationRiskNames[static_cast<std::size_t>(risk)];
}

json::Value build_capability_catalog_json(const CapabilityList& capabilities) {
  Array out;
  for (const auto& c : capabilities) {
    Array inputs, outputs;
    for (const auto& [key, s] : c.inputs) {
      json::Value entry = catalog_fields(key, s);
      // Outputs share the four fields of catalog_fields but have no such flag, so it is added to
      // inputs alone.
      entry.as_object()["required"] = s.required;
      inputs.push_back(std::move(entry));
    }
    for (const auto& [key, s] : c.outputs) outputs.push_back(catalog_fields(key, s));
    out.emplace_back(Object{{"description", c.description},
                            {"id", c.id},
                            {"inputs", std::move(inputs)},
                            {"outputs", std::move(outputs)},
                            {"parallel_safe", c.parallel_safe},
                            {"risk", std::string(risk_level_name(c.risk))},
                            {"title", c.title}});
  }
  return out;
}

json::Value build_capability_input_schema(const OperationDescriptor& capability, std::string_view key,
                                          const model::ValueSchema& schema) {
  // The built-in row's shape wins over the declared value type. Both helpers return an object in
  // every case, which as_object below relies on.
  json::Value v = special_input_schema(capability.id, key).value_or(value_type_schema(schema.value_type));
  auto& o = v.as_object();
  o["title"] = schema.title;
  // A blank input description falls back to the operation's own; if both are blank the key is left
  // out.
  const std::string& description = is_blank(schema.description) ? capability.description : schema.description;
  if (!is_blank(description)) o["description"] = description;
  return v;
}

// Lists every input as required, optional ones too, and lets an optional one be null instead. With
// a required "url" and an optional "limit" of type Number, required is ["url", "limit"] and
// "limit" is anyOf number or null. The title and description of an optional input stay inside the
// first alternative.
json::Value build_capability_in_schema(const OperationDescriptor& capability) {
  Object properties;
  std::vector<std::string> keys;
  for (const auto& [key, s] : capability.inputs) {
    json::Value one = build_capability_input_schema(capability, key, s);
    if (!s.required) one = Object{{"anyOf", Array{std::move(one), json::Value(Object{{"type", "null"}})}}};
    properties.emplace(key, std::move(one));
    keys.push_back(key);
  }
  return closed(std::move(properties), std::move(keys));
}

// Gives one branch per capability in list order. keep_required_capability_inputs pairs branch i
// with capability i, so nothing may be sorted, skipped or put in front.
std::vector<json::Value> build_operation_node_branches(const CapabilityList& capabilities, const json::Value& id_schema,
                                                       const json::Value& retry_schema) {
  std::vector<json::Value> out;
  for (const auto& c : capabilities) out.push_back(step_branch(c, id_schema, retry_schema));
  return out;
}

// Follows the same order rule as the operation nodes, but ids begin with z_. The reference pattern
// for values accepts only $o_ names, so it does not match a reference to a cleanup step.
std::vector<json::Value> build_cleanup_step_branches(const CapabilityList& capabilities,
                                                     const json::Value& retry_schema) {
  std::vector<json::Value> out;
  for (const auto& c : capabilities) out.push_back(step_branch(c, pattern("^z_[A-Za-z0-9_-]{1,62}$"), retry_schema));
  return out;
}

// Sets op in properties but does not add it to required; the caller has to name it there.
json::Value build_condition_variant_schema(json::Value op_schema, Object properties,
                                           std::vector<std::string> required) {
  properties["op"] = std::move(op_schema);
  return closed(std::move(properties), std::move(required));
}

json::Value build_compact_case_schema(const CapabilityList& capabilities) {
  const json::Value value_ref = ref("value");
  const json::Value condition_ref = ref("condition");
  const json::Value retry_ref = ref("retry");
  // The prefix and 1 to 62 more characters make ids of 3 to 64 characters. The reference pattern
  // below repeats this form, so a change has to reach both.
  const json::Value op_id = pattern("^o_[A-Za-z0-9_-]{1,62}$");

  Array nodes;
  // Operation branches go in before the wait, condition and result nodes, because the trimming
  // step takes the first entries for the operations.
  for (auto& b : build_operation_node_branches(capabilities, op_id, retry_ref)) nodes.push_back(std::move(b));
  nodes.push_back(
      closed(Object{{"id", pattern("^w_[A-Za-z0-9_-]{1,62}$")}, {"wait", integer_range(1, 86400000)}}, {"id", "wait"}));
  nodes.push_back(closed(Object{{"id", pattern("^c_[A-Za-z0-9_-]{1,62}$")}, {"if", condition_ref}}, {"id", "if"}));
  nodes.push_back(
      closed(Object{{"id", pattern("^r_[A-Za-z0-9_-]{1,62}$")},
                    {"result", string_enum({"PASS", "FAIL", "BLOCKED", "NOT_APPLICABLE", "ERROR", "WARNING"})},
                    {"summary", text_type()}},
             {"id", "result", "summary"}));
  Array cleanup;
  for (auto& b : build_cleanup_step_branches(capabilities, retry_ref)) cleanup.push_back(std::move(b));

  // The set sorts the names and drops duplicates: outputs {text, code} and {code} give
  // "code|text". The pattern thus checks that a name is an output of some operation, not of the
  // node referred to.
  std::set<std::string> output_names;
  for (const auto& c : capabilities)
    for (const auto& [key, _] : c.outputs) output_names.insert(key);
  std::string joined;
  for (const auto& n : output_names) joined += (joined.empty() ? "" : "|") + n;

  Array value_alts;
  // The three string patterns divide text by its start: empty or without a leading dollar sign,
  // starting with $$, or a whole reference such as $o_login.code where code is an output name.
  // "$5" matches none of them, "$$5" the second.
  value_alts.push_back(pattern("(^$)|(^[^$])"));
  value_alts.push_back(pattern("^\\$\\$"));
  value_alts.push_back(pattern("^\\$o_[A-Za-z0-9_-]{1,62}\\.(" + joined + ")$"));
  value_alts.push_back(Object{{"type", "number"}});
  value_alts.push_back(Object{{"type", "boolean"}});
  value_alts.push_back(Object{{"type", "null"}});
  value_alts.push_back(Object{{"items", value_ref}, {"type", "array"}});
  value_alts.push_back(closed(
      Object{{"obj",
              Object{{"items", closed(Object{{"k", text_type()}, {"v", value_ref}}, {"k", "v"})}, {"type", "array"}}}},
      {"obj"}));

  // Operators are grouped by their operands: a list of conditions, one condition, or a value alone
  // or with a b that is a value, a string, a list or a boolean. The descriptor of CompactCondition
  // reads the same operator names, so a new one needs an entry in both places.
  Array conditions;
  conditions.push_back(build_condition_variant_schema(
      string_enum({"all", "any"}),
      Object{{"args", Object{{"items", condition_ref}, {"minItems", 1}, {"type", "array"}}}}, {"op", "args"}));
  conditions.push_back(
      build_condition_variant_schema(Object{{"const", "not"}}, Object{{"a", condition_ref}}, {"op", "a"}));
  conditions.push_back(build_condition_variant_schema(
      string_enum({"eq", "ne", "gt", "gte", "lt", "lte", "has", "not_has", "collection_contains"}),
      Object{{"a", value_ref}, {"b", value_ref}}, {"op", "a", "b"}));
  conditions.push_back(build_condition_variant_schema(string_enum({"starts", "ends", "regex", "not_regex"}),
                                                      Object{{"a", value_ref}, {"b", text_type()}}, {"op", "a", "b"}));
  conditions.push_back(build_condition_variant_schema(
      string_enum({"in", "collection_contains_all", "collection_contains_any"}),
      Object{{"a", value_ref}, {"b", Object{{"items", value_ref}, {"type", "array"}}}}, {"op", "a", "b"}));
  conditions.push_back(build_condition_variant_schema(
      string_enum({"empty", "not_empty", "null", "undefined", "defined"}), Object{{"a", value_ref}}, {"op", "a"}));
  conditions.push_back(build_condition_variant_schema(
      Object{{"const", "bool"}}, Object{{"a", value_ref}, {"b", Object{{"type", "boolean"}}}}, {"op", "a", "b"}));

  // A retry is either the string "none" or this object with all four keys; until is the string
  // "success" or a condition.
  Object policy{{"backoff_multiplier", Object{{"maximum", 10.0}, {"minimum", 1}, {"type", "number"}}},
                {"interval_ms", integer_range(0, 3600000)},
                {"max_attempts", integer_range(2, 10)},
                {"until", Object{{"anyOf", Array{string_enum({"success"}), condition_ref}}}}};
  json::Value retry = Object{
      {"anyOf", Array{string_enum({"none"}),
                      closed(std::move(policy), {"max_attempts", "interval_ms", "backoff_multiplier", "until"})}}};

  // Both shapes are closed, so b decides which fits: a link with b fails the first, a link without
  // it fails the second.
  Array links;
  links.push_back(closed(Object{{"f", text_type()}, {"t", text_type()}}, {"f", "t"}));
  links.push_back(
      closed(Object{{"b", string_enum({"t", "f"})}, {"f", text_type()}, {"t", text_type()}}, {"f", "t", "b"}));

  Object docs_props;
  for (const char* k : {"purpose", "preparation", "method", "common_issues"})
    docs_props.emplace(k, Object{{"minLength", 1}, {"type", "string"}});
  Object properties{
      {"about", text_type()},
      {"cleanup", Object{{"items", Object{{"anyOf", std::move(cleanup)}}}, {"maxItems", 32}, {"type", "array"}}},
      {"docs", closed(std::move(docs_props), {"purpose", "preparation", "method", "common_issues"})},
      {"links",
       Object{{"items", Object{{"anyOf", std::move(links)}}}, {"maxItems", 192}, {"minItems", 1}, {"type", "array"}}},
      {"name", text_type()},
      {"nodes",
       Object{{"items", Object{{"anyOf", std::move(nodes)}}}, {"maxItems", 64}, {"minItems", 1}, {"type", "array"}}},
  };
  // All six keys are required, but cleanup has no minItems and may be an empty list, while nodes
  // and links need an entry.
  json::Value root = closed(std::move(properties), {"name", "about", "docs", "nodes", "links", "cleanup"});
  // The definitions refer to themselves and to each other: values nest values, conditions nest
  // conditions, and retry uses a condition. The references start at the root, so this block has to
  // sit there.
  root.as_object()["$defs"] = Object{{"condition", Object{{"anyOf", std::move(conditions)}}},
                                     {"retry", std::move(retry)},
                                     {"value", Object{{"anyOf", std::move(value_alts)}}}};
  return root;
}

// Narrows the branches at pointer, in place, to the inputs that must be given. A pointer that does
// not lead to an array leaves the document as it is.
void keep_required_capability_inputs(json::Value& document, std::string_view pointer,
                                     const CapabilityList& capabilities) {
  json::Value* list = resolve_pointer(document, pointer);
  if (!list || !list->is_array()) return;
  auto& alts = list->as_array();
  // With 3 capabilities the nodes list has 6 alternatives, and min(6, 3) leaves the wait,
  // condition and result nodes alone.
  const std::size_t n = std::min(alts.size(), capabilities.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::set<std::string, std::less<>> required;
    for (const auto& [key, s] : capabilities[i].inputs)
      if (s.required) required.insert(key);
    json::Value* in = resolve_pointer(alts[i], "/properties/in");
    if (!in || !in->is_object()) continue;
    if (auto* props = in->find("properties"); props && props->is_object())
      std::erase_if(props->as_object(), [&](const auto& m) { return !required.contains(m.first); });
    if (auto* req = in->find("required"); req && req->is_array())
      std::erase_if(req->as_array(),
                    [&](const json::Value& e) { return !e.is_string() || !required.contains(e.as_string()); });
    // With no required input the key "in" itself goes, from properties and from required alike;
    // leaving it in required would demand a key the closed object refuses. The readers of
    // operation nodes and cleanup steps declare "in" as defaulted, so such a step can still be
    // read.
    if (required.empty()) {
      if (auto* props = alts[i].find("properties"); props && props->is_object()) props->as_object().erase("in");
      if (auto* req = alts[i].find("required"); req && req->is_array())
        std::erase_if(req->as_array(), [](const json::Value& e) { return e.is_string() && e.as_string() == "in"; });
    }
  }
}

json::Value build_strict_tool_parameters(const CapabilityList& capabilities) {
  json::Value schema = build_compact_case_schema(capabilities);
  // The trimming goes before the strict adaptation because it relies on the pointers and branch
  // order that build_compact_case_schema produces.
  keep_required_capability_inputs(schema, "/properties/nodes/items/anyOf", capabilities);
  keep_required_capability_inputs(schema, "/properties/cleanup/items/anyOf", capabilities);
  adapt_schema_for_strict_tool(schema);
  return schema;
}

}  // namespace vessamond::ai
