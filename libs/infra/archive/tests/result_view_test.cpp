/*
 * Checks the copies of an execution that are made for showing, in which secret inputs become
 * undefined and their texts turn into a marker. The result view also drops the raw output of
 * operations, while the runtime view keeps it with the secret texts replaced. Tests start from the
 * same fixture execution and change their own copy before building a view. The last two compare
 * the directly written progress delta with one serialized from view copies, first without and then
 * with operation texts kept between calls. The two routes must give the same string.
 */
#include <gtest/gtest.h>

#include "report_fixture.hpp"
#include "vessamond/archive/result_view.hpp"

namespace vessamond::archive {
namespace {

using namespace testing;

TEST(ResultView, HidesSecretsAndRawDataAndRedactsTexts) {
  const model::ExecutionSnapshot runtime = secret_execution();
  const model::ExecutionSnapshot view = build_execution_result_view(runtime);

  // A hidden input keeps its key and holds undefined, so it still shows that the input was given.
  EXPECT_EQ(view.scenario_inputs.at("token"), RuntimeValue::undefined());
  EXPECT_EQ(view.scenario_inputs.at("pin"), RuntimeValue::undefined());
  EXPECT_EQ(view.scenario_inputs.at("plain"), RuntimeValue::string("visible"));

  const auto& record = view.cases.at(0);
  EXPECT_EQ(record.outputs.at("b"), RuntimeValue::boolean(true));
  EXPECT_EQ(record.outputs.at("a"), RuntimeValue::null());
  const auto& op = record.operations.at(0);
  EXPECT_EQ(op.resolved_inputs.at("auth"), RuntimeValue::undefined());
  EXPECT_EQ(op.resolved_inputs.at("pw"), RuntimeValue::undefined());
  // Bound to a secret scenario input by the case_call, though the case does not mark it.
  EXPECT_EQ(op.resolved_inputs.at("via"), RuntimeValue::undefined());
  EXPECT_EQ(op.resolved_inputs.at("name"), RuntimeValue::string("visible"));
  // This summary is built from stdout with its whitespace collapsed, so it has to be made before
  // stdout is dropped.
  EXPECT_EQ(op.result.display_summary, "logged in with [已脱敏] as [已脱敏]");
  EXPECT_EQ(op.result.error->message, "failed for [已脱敏]");
  // Raw results go whether or not they contain a secret: the value becomes undefined, the outputs
  // become empty and both streams are unset.
  EXPECT_EQ(op.result.value, RuntimeValue::undefined());
  EXPECT_TRUE(op.result.outputs.empty());
  EXPECT_FALSE(op.result.stdout_text);
  EXPECT_FALSE(op.result.stderr_text);
  EXPECT_EQ(record.cleanup_errors, std::vector<std::string>{"cleanup saw [已脱敏]"});
  EXPECT_EQ(record.conclusion->summary, "token [已脱敏] used");
  EXPECT_EQ(record.conclusion->details, "password [已脱敏]");
  // In a conclusion only the actual value is cleared; the expected one stays readable.
  EXPECT_EQ(record.conclusion->actual, RuntimeValue::undefined());
  EXPECT_EQ(record.conclusion->expected, *RuntimeValue::number(3));
  EXPECT_EQ(view.conclusion->summary, "整体 [已脱敏]");
  EXPECT_EQ(view.conclusion->actual, RuntimeValue::undefined());
  // Everything else is copied.
  EXPECT_EQ(view.evidence, runtime.evidence);
  EXPECT_EQ(view.scenario, runtime.scenario);
  EXPECT_EQ(view.sequence, runtime.sequence);

  // A view of a view must be the same view. On the second pass stdout is gone, so the stored
  // summary has to be kept; rebuilding it would leave it empty.
  EXPECT_EQ(build_execution_result_view(view), view);
}

TEST(ResultView, TextsAreRedactedOnlyAgainstValuesSeenSoFar) {
  auto e = secret_execution();
  e.scenario_inputs.insert_or_assign("token", RuntimeValue::string("ab"));  // listed, too short to replace
  e.scenario_inputs.erase("pin");                                           // absent stays absent
  auto& record = e.cases.at(0);
  // Both attempts are copied by value before the list is replaced, so the assignment below doesn't
  // read from records it is overwriting.
  auto first = record.operations.at(0);
  first.node_id = "elsewhere";  // no bindings: nothing hidden, still stripped
  first.result.display_summary = "pa55word ab";
  auto later = record.operations.at(0);
  later.result.display_summary = "later pa55word";
  record.operations = {first, later};
  const auto view = build_execution_result_view(e);
  EXPECT_FALSE(view.scenario_inputs.contains("pin"));
  const auto& ops = view.cases.at(0).operations;
  // Secret marks are found through the bindings of the step that node_id names. With no such step,
  // the input stays as it is and its text is not added to the values to replace.
  EXPECT_EQ(ops.at(0).resolved_inputs.at("pw"), RuntimeValue::string(std::string(kPassword)));
  EXPECT_EQ(ops.at(0).result.display_summary, "pa55word ab");
  EXPECT_EQ(ops.at(0).result.value, RuntimeValue::undefined());
  // This attempt has bindings, so its password input is recognised as secret first and its summary
  // is then redacted. Summaries of earlier attempts are not revisited.
  EXPECT_EQ(ops.at(1).result.display_summary, "later [已脱敏]");
}

TEST(ResultView, CleanupAttemptsUseTheCleanupStepsBindings) {
  auto e = secret_execution();
  auto& ops = e.cases.at(0).operations;
  // The prefix with two colons leads to the cleanup step named after it. The same id with one
  // colon matches no step, so the second attempt keeps its input.
  ops.at(0).node_id = "cleanup::reset";
  // A copy, not a reference: push_back may reallocate the vector and leave a reference into it
  // dangling.
  auto one_colon = ops.at(0);
  one_colon.node_id = "cleanup:reset";
  ops.push_back(one_colon);
  const auto view = build_execution_result_view(e);
  EXPECT_EQ(view.cases.at(0).operations.at(0).resolved_inputs.at("pw"), RuntimeValue::undefined());
  EXPECT_EQ(view.cases.at(0).operations.at(1).resolved_inputs.at("pw"), RuntimeValue::string(std::string(kPassword)));
}

TEST(ResultView, OperationSummaries) {
  // Builds a result from the three sources a summary can come from. They are tried in the order of
  // the parameters: stdout, stderr, value.
  const auto result = [](std::optional<std::string> out, std::optional<std::string> err, RuntimeValue value) {
    model::OperationResult r;
    r.stdout_text = std::move(out);
    r.stderr_text = std::move(err);
    r.value = std::move(value);
    return operation_summary(r);
  };
  EXPECT_EQ(result(std::nullopt, " disk\n full ", RuntimeValue::string("x")), "disk full");
  // Presence decides, not content: an empty stdout that is set still wins over stderr and gives an
  // empty summary.
  EXPECT_EQ(result("", "ignored", RuntimeValue::undefined()), "");
  // Null is a value and is written as JSON with its type, whereas undefined counts as nothing and
  // gives an empty summary.
  EXPECT_EQ(result(std::nullopt, std::nullopt, RuntimeValue::null()), R"({"type":"null"})");
  EXPECT_EQ(result(std::nullopt, std::nullopt, RuntimeValue::boolean(true)), R"({"type":"boolean","value":true})");
  EXPECT_EQ(result(std::nullopt, std::nullopt, RuntimeValue::undefined()), "");
  EXPECT_EQ(result(std::string(240, 'x'), std::nullopt, RuntimeValue::undefined()), std::string(240, 'x'));
  // 240 characters pass unchanged; with 241, the first 240 are kept and an ellipsis is added.
  EXPECT_EQ(result(std::string(241, 'x'), std::nullopt, RuntimeValue::undefined()), std::string(240, 'x') + "…");

  // A summary that is already there is only redacted, never collapsed or shortened.
  auto e = secret_execution();
  // The 300 spaces alone exceed the limit of 240 and a double space follows, so either shortening
  // or collapsing would show in the result.
  e.cases.at(0).operations.at(0).result.display_summary = std::string(300, ' ') + "a  b";
  EXPECT_EQ(build_execution_result_view(e).cases.at(0).operations.at(0).result.display_summary,
            std::string(300, ' ') + "a  b");
}

TEST(ResultView, KeepsTheOperatorsAnswerWithSecretTextsRedacted) {
  auto e = secret_execution();
  auto manual = attempt("confirm", "manual.task");
  // The task id is what marks this attempt as an operator's answer, so its value and outputs
  // survive in the result view.
  manual.manual_task_id = *parse_uuid("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b");
  manual.result.value = *RuntimeValue::number(37);
  manual.result.outputs = {{"outcome", RuntimeValue::string("FAIL")},
                           {"value", *RuntimeValue::number(37)},
                           {"comment", RuntimeValue::string("屏幕闪烁三次，令牌 tok-s3cr3t")},
                           {"submittedAt", RuntimeValue::string("2026-01-01T00:00:03Z")}};
  manual.result.display_summary = "人工任务结果：FAIL";
  // The same record without a task id is no answer: stripped like any raw result.
  auto unanswered = manual;
  unanswered.node_id = "other";
  unanswered.manual_task_id.reset();
  // The fixture supplies one operation, so the answered attempt lands at index 1 and the
  // unanswered one at index 2.
  e.cases.at(0).operations.push_back(manual);
  e.cases.at(0).operations.push_back(unanswered);

  const auto view = build_execution_result_view(e);
  const auto& kept = view.cases.at(0).operations.at(1).result;
  EXPECT_EQ(kept.value, *RuntimeValue::number(37));
  EXPECT_EQ(kept.outputs.at("outcome"), RuntimeValue::string("FAIL"));
  EXPECT_EQ(kept.outputs.at("value"), *RuntimeValue::number(37));
  // Keeping the outputs doesn't exempt them from redaction: the token inside the comment is
  // replaced and the rest of the sentence stays.
  EXPECT_EQ(kept.outputs.at("comment"), RuntimeValue::string("屏幕闪烁三次，令牌 [已脱敏]"));
  EXPECT_EQ(kept.outputs.at("submittedAt"), RuntimeValue::string("2026-01-01T00:00:03Z"));
  const auto& stripped = view.cases.at(0).operations.at(2).result;
  EXPECT_EQ(stripped.value, RuntimeValue::undefined());
  EXPECT_TRUE(stripped.outputs.empty());
  // This also requires the view to keep the task id; without it the second pass would strip the
  // answer.
  EXPECT_EQ(build_execution_result_view(view), view);
}

TEST(RuntimeView, KeepsRawDataButHidesSecretValuesAndRedactsTheirTexts) {
  model::ExecutionSnapshot runtime = secret_execution();
  auto& op = runtime.cases.at(0).operations.at(0);
  op.result.stderr_text = "warn tok-s3cr3t";
  // The secret is placed inside a string inside a list, so redaction has to descend into nested
  // values to reach it.
  op.result.outputs.insert_or_assign("echo", RuntimeValue::list({RuntimeValue::string("x pa55word y")}));
  runtime.cases.at(0).outputs.insert_or_assign("token_copy", RuntimeValue::string(std::string(kToken)));
  runtime.pending_manual_task = model::testing::sample_task();
  runtime.pending_manual_task->instructions = "输入 tok-s3cr3t";
  const model::ExecutionSnapshot view = build_execution_runtime_view(runtime);

  EXPECT_EQ(view.scenario_inputs.at("token"), RuntimeValue::undefined());
  EXPECT_EQ(view.scenario_inputs.at("pin"), RuntimeValue::undefined());
  EXPECT_EQ(view.scenario_inputs.at("plain"), RuntimeValue::string("visible"));
  const auto& record = view.cases.at(0);
  const auto& seen = record.operations.at(0);
  EXPECT_EQ(seen.resolved_inputs.at("auth"), RuntimeValue::undefined());
  EXPECT_EQ(seen.resolved_inputs.at("pw"), RuntimeValue::undefined());
  EXPECT_EQ(seen.resolved_inputs.at("via"), RuntimeValue::undefined());
  EXPECT_EQ(seen.resolved_inputs.at("name"), RuntimeValue::string("visible"));
  // Raw data stays, with the secret texts taken out of it.
  EXPECT_EQ(seen.result.stdout_text, "logged in with [已脱敏]\n  as   [已脱敏]");
  EXPECT_EQ(seen.result.stderr_text, "warn [已脱敏]");
  EXPECT_EQ(seen.result.value, RuntimeValue::string("raw"));
  EXPECT_EQ(seen.result.outputs.at("k"), RuntimeValue::string("v"));
  EXPECT_EQ(seen.result.outputs.at("echo"), RuntimeValue::list({RuntimeValue::string("x [已脱敏] y")}));
  EXPECT_EQ(seen.result.error->message, "failed for [已脱敏]");
  // This output is not bound to a secret input and is caught by its text alone, so it becomes a
  // string holding the marker, not undefined.
  EXPECT_EQ(record.outputs.at("token_copy"), RuntimeValue::string("[已脱敏]"));
  EXPECT_EQ(record.cleanup_errors.at(0), "cleanup saw [已脱敏]");
  EXPECT_EQ(record.conclusion->summary, "token [已脱敏] used");
  EXPECT_EQ(record.conclusion->details, "password [已脱敏]");
  // The runtime view keeps the actual value, which the result view clears.
  EXPECT_EQ(record.conclusion->actual, RuntimeValue::string("raw actual"));
  EXPECT_EQ(view.conclusion->summary, "整体 [已脱敏]");
  EXPECT_EQ(view.pending_manual_task->instructions, "输入 [已脱敏]");

  // The changed case of a delta gets the same treatment from the whole execution's secrets.
  EXPECT_EQ(build_runtime_case_view(runtime, runtime.cases.at(0)), record);
}

// The delta as the event sent it before it was written straight from the records.
std::string delta_from_copies(const model::ExecutionSnapshot& execution, const model::CaseExecutionRecord* changed) {
  // With no changed case this stays empty, and the delta carries only the state of the execution.
  std::optional<model::CaseExecutionRecord> shown;
  if (changed != nullptr) shown = build_runtime_case_view(execution, *changed);
  auto delta = model::execution_progress_delta(execution, std::move(shown));
  // The delta was made from the raw execution, so its task is replaced by the one from the runtime
  // view, where secret texts are already taken out.
  if (delta.pending_manual_task)
    delta.pending_manual_task = build_execution_runtime_view(execution).pending_manual_task;
  return model::serialize_execution_progress_delta(delta);
}

TEST(RuntimeView, ProgressDeltaTextIsTheDeltaOfTheRuntimeViews) {
  // Takes one flag for the secret scenario inputs and one for the secret case input, so each
  // source of secrets can be tested alone or switched off.
  const auto with_secrets = [](bool scenario, bool case_input) {
    auto e = secret_execution();
    for (auto& [key, schema] : e.scenario.scenario.inputs) schema.secret = scenario && key != "plain";
    e.scenario.cases.at("case-a").case_definition.inputs.at("password").secret = case_input;
    // Quotes both the token and the password in each row, so the checks for hidden and for visible
    // texts have something to find.
    e.cases.at(0).operations.at(0).result.stderr_text = "warn tok-s3cr3t pa55word";
    return e;
  };
  // Takes the execution by value, so the row without a waiting task is not affected.
  const auto waiting = [](model::ExecutionSnapshot e) {
    e.pending_manual_task = model::testing::sample_task();
    e.pending_manual_task->instructions = "输入 tok-s3cr3t";
    e.pending_manual_task->criteria = "密码 pa55word";  // known only from an operation input
    e.status = model::ExecutionStatus::WaitingManual;
    return e;
  };
  const struct {
    const char* name;
    model::ExecutionSnapshot execution;
    bool hides_nothing;
    std::vector<std::string_view> hidden;  // texts the event never shows
  } rows[] = {
      {"no secrets", with_secrets(false, false), true, {}},
      {"no secrets, a waiting task", waiting(with_secrets(false, false)), true, {}},
      {"secret scenario input bound into an operation input", with_secrets(true, false), false, {kToken}},
      {"secret case input", with_secrets(false, true), false, {kPassword}},
      {"a waiting task quoting secrets", waiting(secret_execution()), false, {kToken, kPassword}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Must agree with the marks set above: true only when neither a scenario input nor a case
    // input is secret, even if a task is waiting.
    EXPECT_EQ(runtime_view_hides_nothing(row.execution), row.hides_nothing);
    const model::CaseExecutionRecord& record = row.execution.cases.at(0);
    // Each row runs with a changed case and without one. The cast gives both list elements the
    // same pointer type, which the braced list needs for its type to be deduced.
    for (const model::CaseExecutionRecord* changed :
         {&record, static_cast<const model::CaseExecutionRecord*>(nullptr)}) {
      const std::string text = serialize_runtime_progress_delta(row.execution, changed);
      EXPECT_EQ(text, delta_from_copies(row.execution, changed));
      // Holds without a changed case too, so a waiting task must be redacted with secrets gathered
      // from operations that are not sent.
      for (const auto hidden : row.hidden) EXPECT_FALSE(has(text, hidden)) << text;
      // The opposite check: with no input marked secret, both texts must come through, so
      // redacting too much fails as well.
      if (row.hides_nothing && changed != nullptr) {
        EXPECT_TRUE(has(text, kToken) && has(text, kPassword)) << text;
      }
    }
  }
}

// The operation texts kept from delta to delta give the delta the record itself gives, as its
// operations grow, change at the end, shift or go, and with values named like the list.
TEST(RuntimeView, KeptOperationTextsGiveTheSameDeltaAsTheRecord) {
  auto e = secret_execution();
  // Clears the secret marks, because the loop below compares the kept texts with the JSON of the
  // unredacted record. The assertion stops the test if something would still be hidden.
  for (auto& [key, schema] : e.scenario.scenario.inputs) schema.secret = false;
  e.scenario.cases.at("case-a").case_definition.inputs.at("password").secret = false;
  ASSERT_TRUE(runtime_view_hides_nothing(e));
  // A copy, since later rows erase and clear the list that it comes from.
  const auto first = e.cases.at(0).operations.at(0);
  using Change = void (*)(model::CaseExecutionRecord&, const model::OperationExecutionRecord&);
  // The rows build on one another, as they all change the same record. The number of operations
  // goes 1, 2, 4, 4, 3, 3, 0, so reordering rows changes what each one tests; erasing from an
  // empty list would be undefined behaviour.
  const struct {
    const char* name;
    Change change;
  } rows[] = {
      {"as it is", [](model::CaseExecutionRecord&, const model::OperationExecutionRecord&) {}},
      {"a step more",
       [](model::CaseExecutionRecord& r, const model::OperationExecutionRecord& op) { r.operations.push_back(op); }},
      {"two steps more",
       [](model::CaseExecutionRecord& r, const model::OperationExecutionRecord& op) {
         r.operations.push_back(op);
         r.operations.push_back(op);
         // Makes the last operation differ from the identical copies before it, so a text reused
         // at the wrong index shows up once the list shifts.
         r.operations.back().attempt = 7;
       }},
      {"the last step changed",
       [](model::CaseExecutionRecord& r, const model::OperationExecutionRecord&) {
         // The number of operations stays at 4, so comparing counts is not enough to decide that a
         // kept text is still valid.
         r.operations.back().result.display_summary = "改过";
       }},
      {"the first step gone", [](model::CaseExecutionRecord& r,
                                 const model::OperationExecutionRecord&) { r.operations.erase(r.operations.begin()); }},
      {"values named like the list",
       [](model::CaseExecutionRecord& r, const model::OperationExecutionRecord&) {
         // Puts the list's name in as an output key, a nested key and a path entry. Finding the
         // operations by searching the JSON for that name could stop at the wrong place.
         model::RuntimeValueMap named;
         named.emplace("operations", model::RuntimeValue::list({}));
         r.outputs.insert_or_assign("operations", model::RuntimeValue::object(named));
         r.execution_path.push_back("operations");
       }},
      {"no steps", [](model::CaseExecutionRecord& r, const model::OperationExecutionRecord&) { r.operations.clear(); }},
  };
  // Lives outside the loop so that texts kept from one row are carried into the next; a new object
  // per row would never meet outdated texts.
  OperationTexts texts;
  for (const auto& row : rows) {
    row.change(e.cases.at(0), first);
    EXPECT_EQ(serialize_runtime_progress_delta(e, &e.cases.at(0), &texts), delta_from_copies(e, &e.cases.at(0)))
        << row.name;
    // Checks the record's JSON by itself after the delta call has filled the kept texts, so a
    // mismatch here points to the record rather than to the rest of the delta.
    EXPECT_EQ(texts.record_json(e.cases.at(0)), json::to_json(e.cases.at(0))) << row.name;
  }
}

}  // namespace
}  // namespace vessamond::archive
