/*
 * Reads and writes the compact case format as JSON. Descriptors tie the keys of each type to its
 * members, and codecs cover what a plain record cannot express: names held as enums, the boxed
 * condition inside "not", and unions without a tag. The deserialize functions go through
 * read_value, which turns a failure into a message text, and the write functions through
 * write_text. Unions are told apart by shape alone, so required keys and the refusal of unknown
 * ones are what keeps one alternative from being taken for another.
 */
#include "vessamond/ai/compact_case.hpp"

#include <utility>

#include "vessamond/json/descriptor.hpp"

namespace vessamond::ai {

namespace {

using CC = CompactCondition;

// The nested condition of `not`, read and written as a plain condition.
struct BoxedCompactConditionCodec {
  // Hands "a" back to the reader of whole conditions, so a negation can hold any operator, another
  // "not" included. An error inside passes through unchanged.
  template <class S>
  static json::Result<model::Box<CompactCondition>> read(S& s) {
    auto r = json::Codec<CompactCondition>::read(s);
    if (!r) return std::unexpected(std::move(r).error());
    return model::Box<CompactCondition>(std::move(*r));
  }
  template <class K>
  static void write(K& k, const model::Box<CompactCondition>& b) {
    json::Codec<CompactCondition>::write(k, *b);
  }
};

// V needs a member args; op is the value of the "op" key that selects it.
template <class V>
constexpr auto list_alt(std::string_view op, std::string_view name) {
  return json::alt<V>(op, name, json::required("args", &V::args));
}
template <class V>
constexpr auto single_alt(std::string_view op, std::string_view name) {
  return json::alt<V>(op, name, json::required("a", &V::a));
}
// The helper fixes only the keys a and b; their types come from V, so one operator may take a
// value as b and another a boolean.
template <class V>
constexpr auto pair_alt(std::string_view op, std::string_view name) {
  return json::alt<V>(op, name, json::required("a", &V::a), json::required("b", &V::b));
}

// An alternative without a tag: the value is buffered and every alternative reads its own
// copy, in declaration order; the first that reads wins, and the failures leave no trace.
template <class V, class S, std::size_t... I>
json::Result<V> read_untagged(S& s, std::string_view name, std::index_sequence<I...>) {
  // The input is taken whole once, because each later alternative has to start again from its
  // beginning. If even this fails, no alternative is tried and that error is returned.
  auto content = s.take_content();
  if (!content) return std::unexpected(std::move(content).error());
  std::optional<V> found;
  // Returns whether a value has been found, which stops the fold below at the first success.
  // Emplacing by index J, not by type, keeps the chosen alternative exact even if two had the same
  // type.
  auto attempt = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    json::Content copy = content->clone();
    json::ContentSource cs(copy);
    auto r = json::Codec<std::variant_alternative_t<J, V>>::read(cs);
    if (r) found.emplace(std::in_place_index<J>, std::move(*r));
    return found.has_value();
  };
  (void)(attempt(std::integral_constant<std::size_t, I>()) || ...);
  // With no match the caller gets one general error naming the union, for example "data did not
  // match any variant of untagged enum CompactNode"; which key was at fault in which alternative
  // is not reported.
  if (found) return std::move(*found);
  return std::unexpected(s.fail(json::Error("data did not match any variant of untagged enum " + std::string(name))));
}

// Supplies the indices 0 to N-1 for the N alternatives of the variant, so the order in which they
// are tried is that of its declaration.
template <class V, class S>
json::Result<V> read_untagged(S& s, std::string_view name) {
  return read_untagged<V>(s, name, std::make_index_sequence<std::variant_size_v<V>>());
}

// Writes only the active alternative, with nothing to say which one it was. Reading it back relies
// on its keys or its name being different from those of the alternatives before it.
template <class K, class V>
void write_untagged(K& k, const V& v) {
  std::visit([&](const auto& alt) { json::Codec<std::remove_cvref_t<decltype(alt)>>::write(k, alt); }, v);
}

// The protocol describes null as "unit value" where the shared readers say "null".
std::string protocol_message(const json::Error& e) {
  constexpr std::string_view from = "invalid type: null,";
  std::string text = e.message();
  // Only the start of the message is compared: "invalid type: null, expected a string" becomes
  // "invalid type: unit value, expected a string", while a message that has these words further on
  // stays as it is.
  if (text.starts_with(from)) text.replace(0, from.size(), "invalid type: unit value,");
  return text;
}

// The error side of CompactResult takes the message text, so the json::Error itself goes no
// further than this function.
template <class T>
CompactResult<T> read_value(const json::Value& v) {
  auto r = json::from_ipc_value<T>(v);
  if (!r) return std::unexpected(protocol_message(r.error()));
  return std::move(*r);
}

template <class T>
void write_text(const T& v, std::string& out) {
  json::write_json(out, v);
}

}  // namespace

// "op" picks the alternative and the other keys are its operands: args for all and any, a alone
// for "not" and the single tests, a and b for the rest. {"op": "eq", "a": 1, "b": 2} reads as
// Equals, and a further key "c" is refused. The condition part of build_compact_case_schema offers
// the same operators to the model, so adding or renaming one means changing both.
auto json_descriptor(json::tag<CompactCondition>) {
  return json::tagged<CC>(
             "CompactCondition", "op", &CC::value,  //
             list_alt<CC::All>("all", "All"), list_alt<CC::Any>("any", "Any"),
             json::alt<CC::Not>("not", "Not",
                                json::required("a", &CC::Not::a, json::with_codec<BoxedCompactConditionCodec>)),
             pair_alt<CC::Equals>("eq", "Equals"), pair_alt<CC::NotEquals>("ne", "NotEquals"),
             pair_alt<CC::GreaterThan>("gt", "GreaterThan"),
             pair_alt<CC::GreaterThanOrEqual>("gte", "GreaterThanOrEqual"), pair_alt<CC::LessThan>("lt", "LessThan"),
             pair_alt<CC::LessThanOrEqual>("lte", "LessThanOrEqual"), pair_alt<CC::Contains>("has", "Contains"),
             pair_alt<CC::NotContains>("not_has", "NotContains"), pair_alt<CC::Starts>("starts", "Starts"),
             pair_alt<CC::Ends>("ends", "Ends"), pair_alt<CC::Regex>("regex", "Regex"),
             pair_alt<CC::RegexNotMatch>("not_regex", "RegexNotMatch"), pair_alt<CC::InSet>("in", "InSet"),
             pair_alt<CC::CollectionContains>("collection_contains", "CollectionContains"),
             pair_alt<CC::CollectionContainsAll>("collection_contains_all", "CollectionContainsAll"),
             pair_alt<CC::CollectionContainsAny>("collection_contains_any", "CollectionContainsAny"),
             single_alt<CC::Empty>("empty", "Empty"), single_alt<CC::NotEmpty>("not_empty", "NotEmpty"),
             single_alt<CC::Null>("null", "Null"), single_alt<CC::Undefined>("undefined", "Undefined"),
             single_alt<CC::Defined>("defined", "Defined"), pair_alt<CC::Bool>("bool", "Bool"))
      .deny_unknown_fields();
}

constexpr std::array<std::string_view, 1> kRetryDisabledNames = {"none"};
constexpr std::array<std::string_view, 1> kRetrySuccessNames = {"success"};
// A name's position is cast to the enum and back, so each of these arrays has to follow the order
// of its enumerators. Swapping "t" and "f" would exchange the two branches without any error.
constexpr std::array<std::string_view, 2> kBranchNames = {"t", "f"};

// Names of the protocol: a string, or an object whose one key is the name and whose value is
// null (an empty object does not count, also from buffered content).
template <class E, const auto* Names>
struct ProtocolNameCodec {
  // The index comes from a match in Names, so the cast yields an enumerator as long as the array
  // and the enum agree. With kBranchNames, "f" gives index 1 and CompactBranch 1.
  template <class S>
  static json::Result<E> read(S& s) {
    auto idx = json::read_unit_variant(s, *Names, /*null_only=*/true);
    if (!idx) return std::unexpected(std::move(idx).error());
    return static_cast<E>(*idx);
  }
  // Writes the plain string form, also for a value that was read from the object form. The value
  // is used as an index without a check, so it has to be one that has a name.
  template <class K>
  static void write(K& k, const E& v) {
    k.string((*Names)[static_cast<std::size_t>(v)]);
  }
};

using RetryDisabledCodec = ProtocolNameCodec<CompactRetryDisabled, &kRetryDisabledNames>;
using RetrySuccessCodec = ProtocolNameCodec<CompactRetrySuccess, &kRetrySuccessNames>;
using BranchCodec = ProtocolNameCodec<CompactBranch, &kBranchNames>;
using StatusCodec = ProtocolNameCodec<model::ConclusionStatus, &model::kConclusionStatusNames>;

// These overloads give the three name types their reading and writing wherever they occur. The
// conclusion status has none here and gets its codec at the one field that uses it.
template <class S>
json::Result<CompactRetryDisabled> json_read(json::tag<CompactRetryDisabled>, S& s) {
  return RetryDisabledCodec::read(s);
}
template <class K>
void json_write(K& k, const CompactRetryDisabled& v) {
  RetryDisabledCodec::write(k, v);
}
template <class S>
json::Result<CompactRetrySuccess> json_read(json::tag<CompactRetrySuccess>, S& s) {
  return RetrySuccessCodec::read(s);
}
template <class K>
void json_write(K& k, const CompactRetrySuccess& v) {
  RetrySuccessCodec::write(k, v);
}
template <class S>
json::Result<CompactBranch> json_read(json::tag<CompactBranch>, S& s) {
  return BranchCodec::read(s);
}
template <class K>
void json_write(K& k, const CompactBranch& v) {
  BranchCodec::write(k, v);
}
VESSAMOND_JSON_INSTANTIATE(CompactRetryDisabled);
VESSAMOND_JSON_INSTANTIATE(CompactRetrySuccess);
VESSAMOND_JSON_INSTANTIATE(CompactBranch);

// All four keys are required and none has a default. The descriptor states no ranges; those, such
// as 2 to 10 for max_attempts, stand in the schema of build_compact_case_schema.
constexpr auto json_descriptor(json::tag<CompactRetryPolicy>) {
  return json::record<CompactRetryPolicy>("CompactRetryPolicy",
                                          json::required("max_attempts", &CompactRetryPolicy::max_attempts),
                                          json::required("interval_ms", &CompactRetryPolicy::interval_ms),
                                          json::required("backoff_multiplier", &CompactRetryPolicy::backoff_multiplier),
                                          json::required("until", &CompactRetryPolicy::until))
      .deny_unknown_fields();
}

// "in" and "retry" may be left out, which the trimmed tool schema needs: for an operation without
// required inputs it drops the key "in" altogether. "id" and "op" have to be there.
constexpr auto json_descriptor(json::tag<CompactOperationNode>) {
  return json::record<CompactOperationNode>("CompactOperationNode", json::required("id", &CompactOperationNode::id),
                                            json::required("op", &CompactOperationNode::op),
                                            json::defaulted("in", &CompactOperationNode::in),
                                            json::defaulted("retry", &CompactOperationNode::retry))
      .deny_unknown_fields();
}

// Required "wait" together with the refusal of other keys sets this node apart: {"id": "w_a",
// "wait": 500} fails as an operation for want of "op", and as a condition or conclusion for want
// of "if" or "result".
constexpr auto json_descriptor(json::tag<CompactWaitNode>) {
  return json::record<CompactWaitNode>("CompactWaitNode", json::required("id", &CompactWaitNode::id),
                                       json::required("wait", &CompactWaitNode::wait))
      .deny_unknown_fields();
}

// The member is called if_ because "if" is a keyword in C++; the key in the JSON has no
// underscore.
constexpr auto json_descriptor(json::tag<CompactConditionNode>) {
  return json::record<CompactConditionNode>("CompactConditionNode", json::required("id", &CompactConditionNode::id),
                                            json::required("if", &CompactConditionNode::if_))
      .deny_unknown_fields();
}

// The status is read through StatusCodec, so its accepted names are those of
// model::kConclusionStatusNames. The schema in capabilities.cpp spells out its own list of
// results, which has to stay within them.
constexpr auto json_descriptor(json::tag<CompactConclusionNode>) {
  return json::record<CompactConclusionNode>(
             "CompactConclusionNode", json::required("id", &CompactConclusionNode::id),
             json::required("result", &CompactConclusionNode::result, json::with_codec<StatusCodec>),
             json::required("summary", &CompactConclusionNode::summary))
      .deny_unknown_fields();
}

// Key and value use the same letters for different things: "t" as a key is one end of the link,
// "t" as the value of "b" is a branch name.
constexpr auto json_descriptor(json::tag<CompactBranchLink>) {
  return json::record<CompactBranchLink>("CompactBranchLink", json::required("f", &CompactBranchLink::f),
                                         json::required("t", &CompactBranchLink::t),
                                         json::required("b", &CompactBranchLink::b))
      .deny_unknown_fields();
}

// Refusing unknown keys matters here: without it a link with "b" would also read as a plain link,
// and its branch could be lost depending on the order of the alternatives. As it stands, {"f":
// "c_a", "t": "r_b", "b": "t"} fits only CompactBranchLink.
constexpr auto json_descriptor(json::tag<CompactPlainLink>) {
  return json::record<CompactPlainLink>("CompactPlainLink", json::required("f", &CompactPlainLink::f),
                                        json::required("t", &CompactPlainLink::t))
      .deny_unknown_fields();
}

// Has the same keys as an operation node, so the shape cannot tell the two apart. What separates
// them is the list they stand in, and in the schema also the id prefix, z_ against o_.
constexpr auto json_descriptor(json::tag<CompactCleanupStep>) {
  return json::record<CompactCleanupStep>("CompactCleanupStep", json::required("id", &CompactCleanupStep::id),
                                          json::required("op", &CompactCleanupStep::op),
                                          json::defaulted("in", &CompactCleanupStep::in),
                                          json::defaulted("retry", &CompactCleanupStep::retry))
      .deny_unknown_fields();
}

// An absent text is an error, but no length is stated here; the rule that each text has at least
// one character is in the schema.
constexpr auto json_descriptor(json::tag<CompactCaseDocumentation>) {
  return json::record<CompactCaseDocumentation>(
             "CompactCaseDocumentation", json::required("purpose", &CompactCaseDocumentation::purpose),
             json::required("preparation", &CompactCaseDocumentation::preparation),
             json::required("method", &CompactCaseDocumentation::method),
             json::required("common_issues", &CompactCaseDocumentation::common_issues))
      .deny_unknown_fields();
}

// No key has a default, so a case without cleanup steps still has to carry "cleanup".
constexpr auto json_descriptor(json::tag<CompactCaseSpec>) {
  return json::record<CompactCaseSpec>(
             "CompactCaseSpec", json::required("name", &CompactCaseSpec::name),
             json::required("about", &CompactCaseSpec::about), json::required("docs", &CompactCaseSpec::docs),
             json::required("nodes", &CompactCaseSpec::nodes), json::required("links", &CompactCaseSpec::links),
             json::required("cleanup", &CompactCaseSpec::cleanup))
      .deny_unknown_fields();
}

VESSAMOND_JSON_DEFINE(CompactCondition);
VESSAMOND_JSON_DEFINE(CompactRetryPolicy);
VESSAMOND_JSON_DEFINE(CompactOperationNode);
VESSAMOND_JSON_DEFINE(CompactWaitNode);
VESSAMOND_JSON_DEFINE(CompactConditionNode);
VESSAMOND_JSON_DEFINE(CompactConclusionNode);
VESSAMOND_JSON_DEFINE(CompactBranchLink);
VESSAMOND_JSON_DEFINE(CompactPlainLink);
VESSAMOND_JSON_DEFINE(CompactCleanupStep);
VESSAMOND_JSON_DEFINE(CompactCaseDocumentation);
VESSAMOND_JSON_DEFINE(CompactCaseSpec);

// The four alternatives without a tag.
#define VESSAMOND_AI_UNTAGGED(T)                          \
  template <class S>                                      \
  json::Result<T> json_read(json::tag<T>, S& s) {         \
    auto r = read_untagged<decltype(T::value)>(s, #T);    \
    if (!r) return std::unexpected(std::move(r).error()); \
    return T{std::move(*r)};                              \
  }                                                       \
  template <class K>                                      \
  void json_write(K& k, const T& v) {                     \
    write_untagged(k, v.value);                           \
  }                                                       \
  VESSAMOND_JSON_INSTANTIATE(T)

// T needs a member value that is a std::variant, and has to be constructible from that variant in
// braces. The type's own name goes into the error text, so renaming a type changes the message
// callers see.
VESSAMOND_AI_UNTAGGED(CompactRetryUntil);
VESSAMOND_AI_UNTAGGED(CompactRetry);
VESSAMOND_AI_UNTAGGED(CompactNode);
VESSAMOND_AI_UNTAGGED(CompactLink);

#undef VESSAMOND_AI_UNTAGGED

// A fault inside a node or link comes out as the general error of its union. Reading that element
// again with the function of its own kind, such as deserialize_compact_wait_node, gives the
// specific one.
CompactResult<CompactCaseSpec> deserialize_compact_case_spec(const json::Value& v) {
  return read_value<CompactCaseSpec>(v);
}
CompactResult<CompactCaseDocumentation> deserialize_compact_case_documentation(const json::Value& v) {
  return read_value<CompactCaseDocumentation>(v);
}
CompactResult<CompactOperationNode> deserialize_compact_operation_node(const json::Value& v) {
  return read_value<CompactOperationNode>(v);
}
CompactResult<CompactWaitNode> deserialize_compact_wait_node(const json::Value& v) {
  return read_value<CompactWaitNode>(v);
}
CompactResult<CompactConditionNode> deserialize_compact_condition_node(const json::Value& v) {
  return read_value<CompactConditionNode>(v);
}
CompactResult<CompactConclusionNode> deserialize_compact_conclusion_node(const json::Value& v) {
  return read_value<CompactConclusionNode>(v);
}
CompactResult<CompactCleanupStep> deserialize_compact_cleanup_step(const json::Value& v) {
  return read_value<CompactCleanupStep>(v);
}
CompactResult<CompactBranchLink> deserialize_compact_branch_link(const json::Value& v) {
  return read_value<CompactBranchLink>(v);
}
CompactResult<CompactPlainLink> deserialize_compact_plain_link(const json::Value& v) {
  return read_value<CompactPlainLink>(v);
}
CompactResult<CompactRetryPolicy> deserialize_compact_retry_policy(const json::Value& v) {
  return read_value<CompactRetryPolicy>(v);
}
// The four union readers accept any alternative, and the result's value member holds the one that
// was read.
CompactResult<CompactNode> deserialize_compact_node(const json::Value& v) { return read_value<CompactNode>(v); }
CompactResult<CompactLink> deserialize_compact_link(const json::Value& v) { return read_value<CompactLink>(v); }
CompactResult<CompactRetry> deserialize_compact_retry(const json::Value& v) { return read_value<CompactRetry>(v); }
CompactResult<CompactRetryUntil> deserialize_compact_retry_until(const json::Value& v) {
  return read_value<CompactRetryUntil>(v);
}
CompactResult<CompactCondition> deserialize_compact_condition(const json::Value& v) {
  return read_value<CompactCondition>(v);
}

void write_compact_case_spec_json(const CompactCaseSpec& spec, std::string& out) { write_text(spec, out); }
void write_compact_condition_json(const CompactCondition& condition, std::string& out) { write_text(condition, out); }
void write_compact_node_json(const CompactNode& node, std::string& out) { write_text(node, out); }
void write_compact_link_json(const CompactLink& link, std::string& out) { write_text(link, out); }
void write_compact_cleanup_step_json(const CompactCleanupStep& step, std::string& out) { write_text(step, out); }
void write_compact_retry_json(const CompactRetry& retry, std::string& out) { write_text(retry, out); }
void write_compact_case_documentation_json(const CompactCaseDocumentation& docs, std::string& out) {
  write_text(docs, out);
}

// Returns a copy of the first entry that is not exactly "screenshot" or "file", or none when all
// are known or the list is empty. An entry that is no string counts as unknown: ["file", 3,
// "video"] gives 3. The comparison is case-sensitive, so "File" is returned as well.
std::optional<json::Value> find_unknown_evidence_kind(const std::vector<json::Value>& kinds) {
  for (const auto& k : kinds) {
    if (!k.is_string() || (k.as_string() != "screenshot" && k.as_string() != "file")) return k;
  }
  return std::nullopt;
}

}  // namespace vessamond::ai
