/*
 * Checks how references are looked up in a value context, how runtime values compare, and what
 * conditions built from both evaluate to. The lookup and operator tests are tables: each row pairs
 * a reference or condition with its expected result, and a loop feeds it to
 * resolve_condition_operand or evaluate_condition over the context from sample_values(). Since the
 * rows share that context, changing an entry in it can shift several expectations at once. A
 * condition result is either a bool or an error, and the last test covers the error side.
 */
#include "vessamond/engine/conditions.hpp"

#include <set>

#include "engine_fixtures.hpp"

namespace vessamond::engine::testing {
namespace {

using C = model::RuntimeCondition;
using model::ConclusionStatus;

RuntimeValueRef var(std::string key) { return RuntimeValueRef::Variable{std::move(key)}; }
RuntimeValue list(model::RuntimeValueList items) { return RuntimeValue::list(std::move(items)); }
RuntimeValue object(model::RuntimeValueMap m) { return RuntimeValue::object(std::move(m)); }

// Fills each source that the lookup table reads, so a row can hit it and, by another key, miss it.
// The rows also depend on what is absent: there is no variable "missing" or "nope", no state "SF2"
// and no case "c2". "one" and "text1" look alike but differ in kind, which the comparison rows
// need.
model::ValueContext sample_values() {
  model::ValueContext v;
  v.variables = {{"one", num(1)},
                 {"text1", str("1")},
                 {"abc", str("abc")},
                 {"mixed", list({num(1), str("a")})},
                 {"obj", object({{"k", num(7)}})},
                 {"null", RuntimeValue::null()},
                 {"empty_list", list({})},
                 {"nan", RuntimeValue::undefined()},
                 {"t", boolean(true)}};
  v.case_inputs = {{"x", num(2)}};
  v.scenario_inputs = {{"s", str("scenario")}};
  v.device_context = {{"device_serial", str("S1")}};
  v.project_sf_states = {{"SF1", str("SUPPORTED")}};
  v.project_features = {{"nfc", boolean(true)}};
  v.operation_outputs["step"] = {{"value", str("out")}};
  v.case_outputs["c1"] = {{"k", num(3)}};
  model::ConclusionRecord failed;
  failed.status = ConclusionStatus::Fail;
  failed.summary = "未通过";
  failed.details = "细节";
  // Set although a reference to the "actual" field of a conclusion resolves to undefined: the row
  // for it shows that the field cannot be read by reference, not merely that it was empty.
  failed.actual = str("hidden");
  v.case_conclusions["c1"] = failed;
  return v;
}

// A reference that finds nothing resolves to undefined and is no error, whether the outer key
// ("other") or the inner one ("missing") is absent. Keys are case-sensitive: "x" gives 2 while "X"
// gives undefined. The status of a conclusion reads as the text "FAIL", not as an enum value.
TEST(Resolution, EverySourceAndMissingEntries) {
  const auto v = sample_values();
  struct Row {
    RuntimeValueRef ref;
    RuntimeValue expected;
  };
  const std::vector<Row> rows = {
      {constant(num(4)), num(4)},
      {RuntimeValueRef::ScenarioInput{"s"}, str("scenario")},
      {RuntimeValueRef::CaseInput{"x"}, num(2)},
      {RuntimeValueRef::CaseInput{"X"}, RuntimeValue::undefined()},
      {var("one"), num(1)},
      {RuntimeValueRef::DeviceContext{"device_serial"}, str("S1")},
      {RuntimeValueRef::ProjectSfState{"SF1"}, str("SUPPORTED")},
      {RuntimeValueRef::ProjectSfState{"SF2"}, RuntimeValue::undefined()},
      {RuntimeValueRef::ProjectFeature{"nfc"}, boolean(true)},
      {output_ref("step", "value"), str("out")},
      {output_ref("step", "missing"), RuntimeValue::undefined()},
      {output_ref("other", "value"), RuntimeValue::undefined()},
      {RuntimeValueRef::CaseOutput{"c1", "k"}, num(3)},
      {RuntimeValueRef::CaseConclusion{"c1", "status"}, str("FAIL")},
      {RuntimeValueRef::CaseConclusion{"c1", "summary"}, str("未通过")},
      {RuntimeValueRef::CaseConclusion{"c1", "details"}, str("细节")},
      {RuntimeValueRef::CaseConclusion{"c1", "actual"}, RuntimeValue::undefined()},
      {RuntimeValueRef::CaseConclusion{"c2", "status"}, RuntimeValue::undefined()},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(resolve_condition_operand(row.ref, v), row.expected) << json::to_json(row.ref);
  }
  // Resolving a whole map keeps a key whose reference finds nothing: "a" stays in the result with
  // an undefined value, so the size is 2 and not 1.
  const model::RuntimeValueRefMap refs = {{"b", var("one")}, {"a", var("nope")}};
  const auto resolved = resolve_value_refs(refs, v);
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_TRUE(resolved.at("a").is_undefined());
  EXPECT_EQ(resolved.at("b"), num(1));
}

// Two values are equal only when both kind and content match, so number 1 differs from text "1"
// and null differs from undefined. Zero and negative zero are equal, which a comparison of their
// bytes would miss. The lists [1] and [1, 1] guard against a comparison that stops at the end of
// the shorter one.
TEST(Equality, KindsNeverMeet) {
  EXPECT_TRUE(runtime_values_equal(num(0.0), num(-0.0)));
  EXPECT_FALSE(runtime_values_equal(num(1), str("1")));
  EXPECT_FALSE(runtime_values_equal(RuntimeValue::null(), RuntimeValue::undefined()));
  EXPECT_TRUE(runtime_values_equal(list({num(1), str("a")}), list({num(1), str("a")})));
  EXPECT_FALSE(runtime_values_equal(list({num(1)}), list({num(1), num(1)})));
  EXPECT_TRUE(runtime_values_equal(object({{"a", num(1)}}), object({{"a", num(1)}})));
  EXPECT_FALSE(runtime_values_equal(object({{"a", num(1)}}), object({{"b", num(1)}})));
}

struct OperatorRow {
  const char* label;
  C condition;
  bool expected;
};

C cmp_eq(RuntimeValueRef l, RuntimeValueRef r) { return C::Equals{std::move(l), std::move(r)}; }
// "(" opens a group that is never closed, so the pattern cannot be compiled. At the top or under
// Not that makes the evaluation an error; inside All or Any it counts as false.
C bad_regex() { return C::Regex{var("abc"), "("}; }

// Each row must evaluate without an error and give its expected bool. Besides the results, the
// test checks that the table as a whole still reaches every one of the 25 operators.
TEST(EvaluateCondition, TwentyFiveOperatorsOverMixedKinds) {
  const auto v = sample_values();
  // No such variable exists in the sample values, so this operand resolves to undefined in every
  // row that uses it.
  const RuntimeValueRef undef = var("missing");
  std::vector<C> one_true;
  one_true.push_back(C::IsDefined{var("one")});
  std::vector<C> true_false;
  true_false.push_back(C::IsDefined{var("one")});
  true_false.push_back(C::IsNull{var("one")});
  // The failing pattern comes first, so Any has to go past it and let the later true condition
  // decide.
  std::vector<C> bad_then_true;
  bad_then_true.push_back(bad_regex());
  bad_then_true.push_back(C::IsDefined{var("one")});
  // On its own in All, the failing pattern makes the result false, where the same condition at the
  // top would be an error.
  std::vector<C> bad_first;
  bad_first.push_back(bad_regex());
  // Order comparisons hold for numbers only: "2" greater than "1" is false. Contains looks for a
  // substring in text, an element in a list and a key in an object, so "k" is found in obj but its
  // value 7 is not; a number contains nothing, which makes NotContains true. A regex treats a
  // number as empty text: "^$" matches 1, and "\d" does not match 5. Undefined is not empty, so
  // Empty is false and NotEmpty true for it. CollectionContainsAll with no items is true on a list
  // but false on text.
  const std::vector<OperatorRow> rows = {
      {"all empty", C::All{}, true},
      {"all true,false", C::All{true_false}, false},
      {"all bad regex is false", C::All{bad_first}, false},
      {"any empty", C::Any{}, false},
      {"any bad regex then true", C::Any{bad_then_true}, true},
      {"any true", C::Any{one_true}, true},
      {"not", C::Not{C{C::IsNull{var("one")}}}, true},
      {"equals undefined undefined", cmp_eq(undef, constant(RuntimeValue::undefined())), true},
      {"equals undefined null", cmp_eq(undef, constant(RuntimeValue::null())), false},
      {"equals 1 '1'", cmp_eq(var("one"), var("text1")), false},
      {"not_equals 1 '1'", C::NotEquals{var("one"), var("text1")}, true},
      {"greater_than texts", C::GreaterThan{constant(str("2")), constant(str("1"))}, false},
      {"greater_than numbers", C::GreaterThan{constant(num(2)), var("one")}, true},
      {"greater_than_or_equal", C::GreaterThanOrEqual{var("one"), constant(num(1))}, true},
      {"less_than", C::LessThan{var("one"), constant(num(1))}, false},
      {"less_than number/text", C::LessThan{var("one"), constant(str("5"))}, false},
      {"less_than_or_equal", C::LessThanOrEqual{var("one"), constant(num(1))}, true},
      {"contains substring", C::Contains{var("abc"), constant(str("b"))}, true},
      {"contains empty text", C::Contains{var("abc"), constant(str(""))}, true},
      {"contains list element", C::Contains{var("mixed"), constant(str("a"))}, true},
      {"contains object key", C::Contains{var("obj"), constant(str("k"))}, true},
      {"contains object value", C::Contains{var("obj"), constant(num(7))}, false},
      {"contains number", C::Contains{constant(num(123)), constant(str("1"))}, false},
      {"not_contains number", C::NotContains{constant(num(123)), constant(str("1"))}, true},
      {"starts_with", C::StartsWith{var("abc"), "ab"}, true},
      {"starts_with empty", C::StartsWith{var("abc"), ""}, true},
      {"starts_with number", C::StartsWith{var("one"), ""}, false},
      {"ends_with", C::EndsWith{var("abc"), "bc"}, true},
      {"ends_with list", C::EndsWith{var("mixed"), "a"}, false},
      {"regex ^$ on a number", C::Regex{var("one"), "^$"}, true},
      {"regex \\d on a number", C::Regex{constant(num(5)), "\\d"}, false},
      {"regex unanchored", C::Regex{var("abc"), "b+"}, true},
      {"regex case-sensitive", C::Regex{var("abc"), "B"}, false},
      {"regex_not_match", C::RegexNotMatch{var("abc"), "^b"}, true},
      {"in_set empty", C::InSet{var("one"), {}}, false},
      {"in_set", C::InSet{var("one"), {constant(str("1")), constant(num(1))}}, true},
      {"collection_contains", C::CollectionContains{var("mixed"), constant(num(1))}, true},
      {"collection_contains text", C::CollectionContains{var("abc"), constant(str("a"))}, false},
      {"contains_all empty on empty list", C::CollectionContainsAll{var("empty_list"), {}}, true},
      {"contains_all empty on text", C::CollectionContainsAll{var("abc"), {}}, false},
      {"contains_all", C::CollectionContainsAll{var("mixed"), {constant(str("a")), constant(num(1))}}, true},
      {"contains_all missing", C::CollectionContainsAll{var("mixed"), {constant(num(2))}}, false},
      {"contains_any empty", C::CollectionContainsAny{var("mixed"), {}}, false},
      {"contains_any", C::CollectionContainsAny{var("mixed"), {constant(num(2)), constant(str("a"))}}, true},
      {"empty undefined", C::Empty{undef}, false},
      {"empty list", C::Empty{var("empty_list")}, true},
      {"empty text", C::Empty{constant(str(""))}, true},
      {"not_empty undefined", C::NotEmpty{undef}, true},
      {"not_empty number", C::NotEmpty{var("one")}, true},
      {"is_null undefined", C::IsNull{undef}, false},
      {"is_null null", C::IsNull{var("null")}, true},
      {"is_undefined", C::IsUndefined{undef}, true},
      {"is_defined null", C::IsDefined{var("null")}, true},
      {"is_defined undefined", C::IsDefined{undef}, false},
      {"boolean true", C::Boolean{var("t"), true}, true},
      {"boolean on text true", C::Boolean{constant(str("true")), true}, false},
      {"case conclusion status", cmp_eq(RuntimeValueRef::CaseConclusion{"c1", "status"}, constant(str("FAIL"))), true},
  };
  // Collects the variant index of the outermost operator of each row. Conditions nested in All,
  // Any or Not are not counted, so IsDefined needs rows of its own.
  std::set<std::size_t> operators;
  for (const auto& row : rows) {
    auto result = evaluate_condition(row.condition, v);
    ASSERT_TRUE(result.has_value()) << row.label;
    EXPECT_EQ(*result, row.expected) << row.label;
    operators.insert(row.condition.index());
  }
  // Removing the only row of an operator, such as "is_undefined", leaves 24 and fails here; an
  // added operator needs a row and a higher count.
  EXPECT_EQ(operators.size(), 25u);
}

// Not does not turn the error of its inner condition into true; the error passes through, and
// RegexNotMatch likewise reports it instead of "no match".
TEST(EvaluateCondition, InvalidPatternFailsAtTheTopAndUnderNot) {
  const auto v = sample_values();
  // The prefix ends with the rejected pattern "(" and a full-width colon. The reason that follows
  // is not pinned, only that there is one, which is why the message must be longer than the
  // prefix.
  const std::string expected_prefix = "核例无效：无效的正则表达式 (：";
  for (const C& condition :
       {bad_regex(), C{C::RegexNotMatch{var("abc"), "("}}, C{C::Not{model::Box<C>(bad_regex())}}}) {
    auto result = evaluate_condition(condition, v);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, model::EngineErrorKind::Invalid);
    EXPECT_TRUE(result.error().message().starts_with(expected_prefix)) << result.error().message();
    EXPECT_GT(result.error().message().size(), expected_prefix.size());
  }
}

}  // namespace
}  // namespace vessamond::engine::testing
