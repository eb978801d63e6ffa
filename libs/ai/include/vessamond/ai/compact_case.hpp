/*
 * Types that hold a drafted case in memory, between the service's parsed JSON and the conversion
 * into the real case graph. CompactCaseSpec is the root; its nodes, links and cleanup steps use
 * small wrapper structs around std::variant wherever the JSON allows several shapes, and
 * conditions form a recursive tree. Readers turn a json::Value into one of these types or an error
 * text, and writers turn the types back into text. The types fix form only: zero counts, empty
 * texts and dangling references all fit in them, so a spec that was read still has to pass the
 * conversion's checks.
 */
#pragma once

// The compact case protocol: the closed JSON vocabulary in which the chat-completions
// service drafts a case. Readers take a parsed JSON value and refuse keys a record does not
// define; alternatives without a tag are tried in declaration order. Writers give compact
// text with keys in declaration order. Every reader failure is one English message.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/runtime_condition.hpp"
#include "vessamond/model/variant_kind.hpp"

namespace vessamond::ai {

// --- conditions ------------------------------------------------------------------------------

class CompactCondition;

// The operators of CompactCondition, named through it (CompactCondition::Equals).
struct CompactConditionKinds {
  // Field shapes; the index parameter only keeps the 25 variant types apart.
  template <int I>
  struct List {
    // CompactCondition is still incomplete here. std::vector accepts that as long as the class is
    // complete before the vector's members are used; std::array or a plain member would not
    // compile.
    std::vector<CompactCondition> args;
    bool operator==(const List&) const = default;
  };
  struct Not {
    // Boxed because a condition that held another one directly would contain itself and have no
    // finite size.
    model::Box<CompactCondition> a;
    bool operator==(const Not&) const = default;
  };
  // Without the index, Equals and NotEquals would be the same type, and std::get or
  // std::holds_alternative by type would not compile on the variant. The index given in each alias
  // equals the alternative's position: Equals is Pair<3> and stands at index 3.
  template <int I>
  struct Pair {
    json::Value a;
    json::Value b;
    bool operator==(const Pair&) const = default;
  };
  template <int I>
  struct Text {
    json::Value a;
    // Text by type, so a number or object cannot be stored here, unlike in Pair.
    std::string b;
    bool operator==(const Text&) const = default;
  };
  template <int I>
  struct Set {
    json::Value a;
    // A vector, so order and duplicates are kept and count in comparison: ["x","y"] and ["y","x"]
    // are unequal.
    std::vector<json::Value> b;
    bool operator==(const Set&) const = default;
  };
  template <int I>
  struct Single {
    json::Value a;
    bool operator==(const Single&) const = default;
  };
  // Not a template, since a single operator has this shape; it is the last alternative, index 24.
  struct Bool {
    json::Value a;
    bool b = false;
    bool operator==(const Bool&) const = default;
  };

  using All = List<0>;
  using Any = List<1>;
  using Equals = Pair<3>;
  using NotEquals = Pair<4>;
  using GreaterThan = Pair<5>;
  using GreaterThanOrEqual = Pair<6>;
  using LessThan = Pair<7>;
  using LessThanOrEqual = Pair<8>;
  using Contains = Pair<9>;
  using NotContains = Pair<10>;
  using Starts = Text<11>;
  using Ends = Text<12>;
  using Regex = Text<13>;
  using RegexNotMatch = Text<14>;
  using InSet = Set<15>;
  using CollectionContains = Pair<16>;
  using CollectionContainsAll = Set<17>;
  using CollectionContainsAny = Set<18>;
  using Empty = Single<19>;
  using NotEmpty = Single<20>;
  using Null = Single<21>;
  using Undefined = Single<22>;
  using Defined = Single<23>;

  // The order is the variant index and the runtime operator's index; do not reorder.
  using Variant =
      std::variant<All, Any, Not, Equals, NotEquals, GreaterThan, GreaterThanOrEqual, LessThan, LessThanOrEqual,
                   Contains, NotContains, Starts, Ends, Regex, RegexNotMatch, InSet, CollectionContains,
                   CollectionContainsAll, CollectionContainsAny, Empty, NotEmpty, Null, Undefined, Defined, Bool>;
};

// A class of its own rather than an alias of the variant, because only a class can be declared
// ahead and then named inside its own alternatives.
class CompactCondition : public CompactConditionKinds, public model::VariantKind<CompactConditionKinds::Variant> {
 public:
  // Sizes kCompactConditionOps, so it must grow together with Variant and the name list. A surplus
  // name fails to compile, but a missing one does not: with the count at 26 and 25 names, entry 25
  // would silently be an empty name.
  static constexpr std::size_t kVariantCount = 25;

  using VariantKind::VariantKind;
};

// The "op" names by variant index.
inline constexpr std::array<std::string_view, CompactCondition::kVariantCount> kCompactConditionOps = {
    "all",
    "any",
    "not",
    "eq",
    "ne",
    "gt",
    "gte",
    "lt",
    "lte",
    "has",
    "not_has",
    "starts",
    "ends",
    "regex",
    "not_regex",
    "in",
    "collection_contains",
    "collection_contains_all",
    "collection_contains_any",
    "empty",
    "not_empty",
    "null",
    "undefined",
    "defined",
    "bool"};

VESSAMOND_JSON_DECLARE(CompactCondition);

// --- records ---------------------------------------------------------------------------------

enum class CompactRetryDisabled { None };
// One value only: the type itself marks the alternative, which lets a variant tell the fixed word
// from a full condition.
enum class CompactRetrySuccess { Success };
// True comes first and so has the value 0; casting a bool to this enum would swap the branches.
enum class CompactBranch { True, False };  // "t", "f"

// Default-constructed, this holds Success, the first alternative, not an empty condition.
struct CompactRetryUntil {
  std::variant<CompactRetrySuccess, CompactCondition> value;
  bool operator==(const CompactRetryUntil&) const = default;
};

// The zeros are mere initial values, not usable defaults. Ranges are not checked on reading;
// convert_compact_retry takes the policy from here and can refuse it.
struct CompactRetryPolicy {
  std::uint32_t max_attempts = 0;
  std::uint64_t interval_ms = 0;
  double backoff_multiplier = 0;
  CompactRetryUntil until;
  bool operator==(const CompactRetryPolicy&) const = default;
};

// Disabled retry is an explicit alternative, and the default one, so no std::optional is needed
// around this type.
struct CompactRetry {
  std::variant<CompactRetryDisabled, CompactRetryPolicy> value;
  bool operator==(const CompactRetry&) const = default;
};

using CompactInputs = std::map<std::string, json::Value, std::less<>>;

// The inputs are a sorted map, so they iterate in byte order of the name whatever order the draft
// used, and std::less<> allows lookup by string_view without building a string.
struct CompactOperationNode {
  std::string id;
  std::string op;
  CompactInputs in;
  CompactRetry retry;
  bool operator==(const CompactOperationNode&) const = default;
};

struct CompactWaitNode {
  std::string id;
  std::uint64_t wait = 0;
  bool operator==(const CompactWaitNode&) const = default;
};

struct CompactConditionNode {
  std::string id;
  // The trailing underscore is there because "if" is a C++ keyword.
  CompactCondition if_;
  bool operator==(const CompactConditionNode&) const = default;
};

struct CompactConclusionNode {
  std::string id;
  // Starts as Pass, so code that builds a conclusion by hand must set the result or it will report
  // success.
  model::ConclusionStatus result = model::ConclusionStatus::Pass;
  std::string summary;
  bool operator==(const CompactConclusionNode&) const = default;
};

// No tag tells the kinds apart; their differing keys do. An object with "wait" cannot be taken for
// an operation, because that record does not define the key and its reader refuses it. A new kind
// needs a key of its own to keep this true.
struct CompactNode {
  std::variant<CompactOperationNode, CompactWaitNode, CompactConditionNode, CompactConclusionNode> value;
  bool operator==(const CompactNode&) const = default;
};

struct CompactBranchLink {
  std::string f;
  std::string t;
  CompactBranch b = CompactBranch::True;
  bool operator==(const CompactBranchLink&) const = default;
};

struct CompactPlainLink {
  std::string f;
  std::string t;
  bool operator==(const CompactPlainLink&) const = default;
};

// The default value is a branch link on True, not a plain link; assign the alternative explicitly
// when building one.
struct CompactLink {
  std::variant<CompactBranchLink, CompactPlainLink> value;
  bool operator==(const CompactLink&) const = default;
};

// Same fields as CompactOperationNode but a separate type, since these steps stand in their own
// list outside the nodes. The conversion also reports them apart, with "cleanup::" before the id
// in the high-risk list.
struct CompactCleanupStep {
  std::string id;
  std::string op;
  CompactInputs in;
  CompactRetry retry;
  bool operator==(const CompactCleanupStep&) const = default;
};

// Empty texts are representable here; check_compact_documentation judges the content later.
struct CompactCaseDocumentation {
  std::string purpose;
  std::string preparation;
  std::string method;
  std::string common_issues;
  bool operator==(const CompactCaseDocumentation&) const = default;
};

// Comparison follows list order, so two specs with the same nodes in a different sequence are
// unequal.
struct CompactCaseSpec {
  std::string name;
  std::string about;
  CompactCaseDocumentation docs;
  std::vector<CompactNode> nodes;
  std::vector<CompactLink> links;
  std::vector<CompactCleanupStep> cleanup;
  bool operator==(const CompactCaseSpec&) const = default;
};

VESSAMOND_JSON_DECLARE(CompactRetryDisabled);
VESSAMOND_JSON_DECLARE(CompactRetrySuccess);
VESSAMOND_JSON_DECLARE(CompactBranch);
VESSAMOND_JSON_DECLARE(CompactRetryUntil);
VESSAMOND_JSON_DECLARE(CompactRetryPolicy);
VESSAMOND_JSON_DECLARE(CompactRetry);
VESSAMOND_JSON_DECLARE(CompactOperationNode);
VESSAMOND_JSON_DECLARE(CompactWaitNode);
VESSAMOND_JSON_DECLARE(CompactConditionNode);
VESSAMOND_JSON_DECLARE(CompactConclusionNode);
VESSAMOND_JSON_DECLARE(CompactNode);
VESSAMOND_JSON_DECLARE(CompactBranchLink);
VESSAMOND_JSON_DECLARE(CompactPlainLink);
VESSAMOND_JSON_DECLARE(CompactLink);
VESSAMOND_JSON_DECLARE(CompactCleanupStep);
VESSAMOND_JSON_DECLARE(CompactCaseDocumentation);
VESSAMOND_JSON_DECLARE(CompactCaseSpec);

// --- readers (a parsed value; the error is the English message) ------------------------------

template <class T>
using CompactResult = std::expected<T, std::string>;

// The error is a bare string without an AiErrorKind; the caller chooses the kind, as
// parse_compact_case_json does with InvalidResponse when it starts from text.
CompactResult<CompactCaseSpec> deserialize_compact_case_spec(const json::Value& v);
CompactResult<CompactCaseDocumentation> deserialize_compact_case_documentation(const json::Value& v);
CompactResult<CompactOperationNode> deserialize_compact_operation_node(const json::Value& v);
CompactResult<CompactWaitNode> deserialize_compact_wait_node(const json::Value& v);
CompactResult<CompactConditionNode> deserialize_compact_condition_node(const json::Value& v);
CompactResult<CompactConclusionNode> deserialize_compact_conclusion_node(const json::Value& v);
CompactResult<CompactCleanupStep> deserialize_compact_cleanup_step(const json::Value& v);
CompactResult<CompactBranchLink> deserialize_compact_branch_link(const json::Value& v);
CompactResult<CompactPlainLink> deserialize_compact_plain_link(const json::Value& v);
CompactResult<CompactRetryPolicy> deserialize_compact_retry_policy(const json::Value& v);
// Tries the alternatives in turn. The readers for single node kinds are also exposed so that
// decoding can first pick the record by its key and report the fault of that record.
CompactResult<CompactNode> deserialize_compact_node(const json::Value& v);
CompactResult<CompactLink> deserialize_compact_link(const json::Value& v);
CompactResult<CompactRetry> deserialize_compact_retry(const json::Value& v);
CompactResult<CompactRetryUntil> deserialize_compact_retry_until(const json::Value& v);
CompactResult<CompactCondition> deserialize_compact_condition(const json::Value& v);

// --- writers (compact text appended to out) --------------------------------------------------

void write_compact_case_spec_json(const CompactCaseSpec& spec, std::string& out);
// The writers do not clear out, which lets a caller compose larger text around them; a string
// reused for a second document must be cleared first, or both end up in it.
void write_compact_condition_json(const CompactCondition& condition, std::string& out);
void write_compact_node_json(const CompactNode& node, std::string& out);
void write_compact_link_json(const CompactLink& link, std::string& out);
void write_compact_cleanup_step_json(const CompactCleanupStep& step, std::string& out);
void write_compact_retry_json(const CompactRetry& retry, std::string& out);
void write_compact_case_documentation_json(const CompactCaseDocumentation& docs, std::string& out);

// --- vocabularies ----------------------------------------------------------------------------

// The first element that is not the text "screenshot" or "file".
std::optional<json::Value> find_unknown_evidence_kind(const std::vector<json::Value>& kinds);

}  // namespace vessamond::ai
