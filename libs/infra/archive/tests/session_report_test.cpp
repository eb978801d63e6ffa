/*
 * Builds small in-memory sessions whose values include known secrets, then checks how they are
 * redacted, rendered to HTML and written to disk. Most tests take one path: a builder makes a
 * runtime session, the test adjusts it, build_public_session_view redacts it, and a render
 * function turns that view into HTML that is searched for exact fragments. Adjustments have to
 * come before the view is built, since rendering reads the view. One test writes real files under
 * a fixture folder, and the last two compare whole pages with stored golden files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive_fixture.hpp"
#include "report_fixture.hpp"
#include "vessamond/archive/files.hpp"
#include "vessamond/archive/report_page.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/archive/session_report.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/test_support/paths.hpp"

namespace vessamond::archive {
namespace {

using namespace testing;
using model::ConclusionStatus;

// The first group of a UUID has eight digits, so n must be a single digit: 3 gives f3000000, while
// 10 would give nine characters.
Uuid round_id(int n) { return id("f" + std::to_string(n) + "000000-0000-4000-8000-000000000000"); }

// Makes a round from the shared execution fixture. Ordinal 1 is the initial round and other
// ordinals are retests, so the page's round type follows from the number alone.
model::TestSessionRoundSnapshot round(int ordinal, std::string serial) {
  model::TestSessionRoundSnapshot r;
  r.id = round_id(ordinal);
  r.ordinal = static_cast<std::uint32_t>(ordinal);
  r.kind = ordinal == 1 ? model::SessionRoundKind::Initial : model::SessionRoundKind::Retest;
  r.execution = secret_execution();
  // The fixture's own id is replaced so that rounds of one session have different executions. The
  // leading e keeps these ids apart from the f of the round ids.
  r.execution.id = id("e" + std::to_string(ordinal) + "000000-0000-4000-8000-000000000000");
  r.execution.device_context.insert_or_assign("device_serial", RuntimeValue::string(std::move(serial)));
  r.execution.device_context.insert_or_assign("device_model", RuntimeValue::string("Pixel"));
  return r;
}

// Builds a completed session with rounds numbered from 1, so round n sits at index n - 1. Its
// single effective result points at round 1, however many rounds are asked for.
model::TestSessionSnapshot session(int rounds) {
  const auto e = secret_execution();
  model::TestSessionSnapshot s;
  s.id = id("5e000000-0000-4000-8000-000000000000");
  s.scenario = e.scenario;
  s.scenario_inputs = e.scenario_inputs;
  s.status = model::TestSessionStatus::Completed;
  s.updated_at = "2026-01-02T00:00:00+00:00";
  for (int i = 1; i <= rounds; ++i) s.rounds.push_back(round(i, "S1"));
  model::EffectiveCaseResult result{"case-a", round_id(1), e.cases.at(0)};
  s.effective_results.emplace("case-a", result);
  s.conclusion = model::testing::sample_conclusion(ConclusionStatus::Pass);
  // The summary carries the token inside ordinary text, so a test can tell whether redaction also
  // reaches free text and not just named inputs.
  s.conclusion->summary = "会话 tok-s3cr3t";
  s.coverage = {1, 1, 0, 0, 0};
  return s;
}

TEST(SessionReport, RelativeReportPaths) {
  EXPECT_EQ(relative_report_path("/r/a", "/r/a/report.html"), "report.html");
  EXPECT_EQ(relative_report_path("/r/a", "/r/b/report.html"), "../b/report.html");
  // The shared part is /r, so the path climbs out of a and x and then goes down into y/b. The
  // trailing slash on the folder adds no extra step.
  EXPECT_EQ(relative_report_path("/r/x/a/", "/r/y/b/report.html"), "../../y/b/report.html");
  // A relative target has no known position against the folder, so the answer is empty instead of
  // a guessed link.
  EXPECT_EQ(relative_report_path("/r/a", "relative/report.html"), std::nullopt);
  EXPECT_TRUE(same_archive_root("/r//a/", "/r/a"));
  EXPECT_FALSE(same_archive_root("/r/a", "/r/b"));
}

TEST(SessionReport, PublicViewHidesSecretsAndTakesResultsFromThePublicRounds) {
  auto s = session(1);
  // Round 9 is not among the session's rounds, so this result has no public round to take its
  // record from.
  s.effective_results.emplace("gone",
                              model::EffectiveCaseResult{"gone", round_id(9), s.rounds.at(0).execution.cases.at(0)});
  const auto view = build_public_session_view(s);
  EXPECT_EQ(view.scenario_inputs.at("token"), RuntimeValue::undefined());
  EXPECT_EQ(view.scenario_inputs.at("pin"), RuntimeValue::undefined());
  EXPECT_EQ(view.conclusion->summary, "会话 [已脱敏]");
  EXPECT_EQ(view.rounds.at(0).execution.cases.at(0).operations.at(0).resolved_inputs.at("pw"),
            RuntimeValue::undefined());
  // The record must equal the one in the redacted round, so the results list cannot show a value
  // that the round itself hides.
  EXPECT_EQ(view.effective_results.at("case-a").record, view.rounds.at(0).execution.cases.at(0));
  // A result whose round is gone keeps its record with its values hidden.
  const auto& kept = view.effective_results.at("gone").record;
  EXPECT_EQ(kept.conclusion->actual, RuntimeValue::undefined());
  EXPECT_EQ(kept.operations.at(0).resolved_inputs.at("pw"), RuntimeValue::string(std::string(kPassword)));
}

TEST(SessionReport, SingleRoundPage) {
  auto s = session(1);
  s.scenario.scenario.name = "场景 <&\">";
  s.operator_name = "张三 & 李四";
  const auto view = build_public_session_view(s);
  const std::string html = render_session_report_html(view, {}, {{round_id(1), "report.html"}});
  EXPECT_TRUE(
      html.starts_with("<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                       "content=\"width=device-width\"><title>测试会话报告</title><style>"));
  // The blank line is where the device comparison would stand. With one round there is nothing to
  // compare, and the section is left out.
  EXPECT_TRUE(has(html, "</section>\n\n<section class=\"report-section issue-section\">"));  // no device comparison
  EXPECT_TRUE(has(html, "<a class=\"round-report-link\" href=\"report.html\">查看本轮报告</a>"));
  EXPECT_TRUE(
      has(html, "<div class=\"status-symbol\">✓</div><div><small>已完成</small><h1>场景 &lt;&amp;&quot;&gt;</h1>"));
  EXPECT_TRUE(has(html, "<small>张三 &amp; 李四</small>"));
  EXPECT_TRUE(has(html,
                  "data-summary=\"测试会话：场景 &lt;&amp;&quot;&gt;；状态：已完成；当前有效结论：通过；结论来源：第 1 "
                  "轮；轮次：1；覆盖：1/1\""));
  EXPECT_TRUE(has(html, "<span>当前结论来源第 1 轮</span>"));
  EXPECT_TRUE(has(html, "<tbody></tbody></table></section>\n<footer"));  // no events
  EXPECT_FALSE(has(html, kToken));
  EXPECT_FALSE(has(html, kPassword));

  // The same session now has no effective result, and no report paths are passed below. This
  // reaches the empty-state texts and the unavailable-report label for the round that remains.
  s.status = model::TestSessionStatus::ClosedIncomplete;
  s.effective_results.clear();
  const std::string empty = render_session_report_html(build_public_session_view(s), {}, {});
  EXPECT_TRUE(has(empty, "<div class=\"status-symbol\">…</div><div><small>未完整完成</small>"));
  EXPECT_TRUE(has(empty, "结论来源：暂无有效轮次"));
  EXPECT_TRUE(has(empty, "<p>0 项；"));
  EXPECT_TRUE(has(empty, "当前没有未通过、异常、阻塞或需关注的检查项。"));
  EXPECT_TRUE(has(empty, "当前还没有有效检查结果。"));
  EXPECT_TRUE(has(empty, "<span class=\"round-report-missing\">报告不可用</span>"));
}

TEST(SessionReport, RoundsDeviceDiffSourcesAndPrefixes) {
  auto s = session(3);
  // Only round 2 has another serial, so the serial row is the one expected to differ. The model is
  // the same in all three rounds and gets no row.
  s.rounds.at(1).execution.device_context.insert_or_assign("device_serial", RuntimeValue::string("S2"));
  s.rounds.at(2).execution.device_context.insert_or_assign("device_platform", RuntimeValue::string("  "));
  s.rounds.at(1).ordinal = 2;
  // The case-b result comes from round 1, so its evidence has to carry that case id for a link
  // without a folder prefix to appear.
  s.rounds.at(0).execution.evidence.at(0).case_instance_id = "case-b";
  // Results from rounds 2, 1, 2 in key order; the third is the first issue.
  auto record = s.rounds.at(0).execution.cases.at(0);
  auto issue = record;
  issue.instance_id = "case-c";
  issue.conclusion->status = ConclusionStatus::Fail;
  s.effective_results.clear();
  auto b = record;
  b.instance_id = "case-b";
  s.effective_results.emplace("case-a", model::EffectiveCaseResult{"case-a", round_id(2), record});
  s.effective_results.emplace("case-b", model::EffectiveCaseResult{"case-b", round_id(1), b});
  s.effective_results.emplace("case-c", model::EffectiveCaseResult{"case-c", round_id(2), issue});
  const auto view = build_public_session_view(s);
  const RoundReportPaths paths = {{round_id(1), "report.html"}, {round_id(2), "../b/report.html"}};
  const std::string html = render_session_report_html(view, {}, paths);
  // Rounds 2, 1, 2 collapse to 2, 1: each source is named once, in the order of first use and not
  // by number.
  EXPECT_TRUE(has(html, "结论来源：第 2 轮、第 1 轮"));
  const std::string diff = render_round_device_diff(view);
  EXPECT_TRUE(has(diff, "<tr><th>序列号</th><td>第 1 轮：S1</td><td>第 2 轮：S2</td><td>第 3 轮：S1</td></tr>"))
      << diff;
  EXPECT_FALSE(has(diff, "<th>平台</th>"));  // blank and missing both read 未记录
  EXPECT_FALSE(has(diff, "<th>型号</th>"));
  const std::string issues = render_session_case_list(view, paths, true);
  // The failing case is alone in the issues list but keeps its number 03 from the full list, so
  // both lists refer to it alike.
  EXPECT_TRUE(has(issues, "<span class=\"case-index\">03</span>"));
  EXPECT_TRUE(has(issues, "<span>当前结论来源第 2 轮</span>"));
  const std::string all = render_session_case_list(view, paths, false);
  // The prefix comes from the round's report path: ../b/report.html puts its evidence under ../b/,
  // while plain report.html adds nothing.
  EXPECT_TRUE(has(all, "href=\"../b/evidence/"));  // round 2's evidence
  EXPECT_TRUE(has(all, "href=\"evidence/"));       // round 1's evidence
  const std::string timeline = render_round_timeline_rows(view, paths);
  EXPECT_TRUE(has(timeline, "href=\"../b/report.html\""));
  EXPECT_TRUE(
      has(timeline,
          "<tr><td data-label=\"轮次\">#3</td><td data-label=\"类型\">复测</td><td data-label=\"操作人\">未填写</td>"));
}

TEST(SessionReport, EventRows) {
  model::SessionEvent e;
  e.sequence = 4;
  e.event_type = "round_completed";
  e.created_at = "2026-01-02T00:00:00Z";
  // Inserted as b then a, but the row lists a first, so details come out in key order. The markup
  // in the value must be escaped, and an event without an operator reads 系统.
  e.details.insert_or_assign("b", RuntimeValue::string("<x>"));
  e.details.insert_or_assign("a", *RuntimeValue::number(2));
  EXPECT_EQ(render_session_event_rows(std::vector{e}),
            "<tr><td data-label=\"序号\">4</td><td data-label=\"事件\">round_completed</td><td data-label=\"时间\">"
            "2026-01-02T00:00:00Z</td><td data-label=\"操作人\">系统</td><td data-label=\"详细信息\">a: 2；b: "
            "&lt;x&gt;</td></tr>");
}

TEST_F(ArchiveTest, SessionFilesGoToTheFirstRoundsFolder) {
  auto s = session(2);
  const Uuid first = s.rounds.at(0).execution.id;
  const auto a = new_execution_archive(root(), "a", first);
  model::SessionEvent e;
  e.sequence = 1;
  e.event_type = "session_started";
  e.details.insert_or_assign("token", RuntimeValue::string(std::string(kToken)));
  ASSERT_TRUE(write_session_report_files(a, first, s, std::vector{e}, {}));
  auto written = json::parse(read(root() / "a/session-result.json"));
  ASSERT_TRUE(written);
  // The file holds one array of two items: the session first, then the array of its events.
  ASSERT_EQ(written->as_array().size(), 2u);
  const auto& stored = written->as_array().at(0);
  EXPECT_EQ(stored.find("scenario_inputs")->find("token")->dump(), R"({"type":"undefined"})");
  EXPECT_EQ(written->as_array().at(1).as_array().at(0).find("event_type")->as_string(), "session_started");
  // The file ends exactly at the closing bracket, with no newline after it.
  EXPECT_EQ(read(root() / "a/session-result.json").back(), ']');
  EXPECT_TRUE(has(read(root() / "a/session-report.html"), "<title>测试会话报告</title>"));

  // With the root gone, writing must report the missing evidence root and not create the folder
  // again.
  fs::remove_all(root());
  EXPECT_EQ(write_session_report_files(a, first, s, {}, {}).error(),
            ExecutionArchiveError::io(IoError::not_found(kEvidenceRootUnavailable)));
}

namespace golden {

// Compares with tests/golden/<name>; VESSAMOND_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::string& name, const std::string& html) {
  const auto path = test_support::source_dir() / "libs/infra/archive/tests/golden" / name;
  // Being set is what counts, so even an empty value or 0 turns on rewriting. In that mode nothing
  // is compared, and the test passes once the write succeeds.
  if (std::getenv("VESSAMOND_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(write_file_atomically(path, html));
    return;
  }
  auto expected = read_file(path);
  ASSERT_TRUE(expected) << "missing " << path;
  // Comparing inside EXPECT_TRUE keeps two whole pages out of the failure message, which names
  // only the path.
  EXPECT_TRUE(*expected == html) << "page differs from " << path;
}

}  // namespace golden

TEST(ReportGolden, SmallExecutionPage) {
  const auto runtime = secret_execution();
  const auto view = build_execution_result_view(runtime);
  // A fixed folder path keeps the page from depending on the machine or its temporary folders.
  const std::string html = render_execution_report_html(view, runtime, "/nonexistent/vessamond-golden");
  // This runs ahead of the golden comparison, so a token on the page fails the test even while the
  // golden file is being rewritten.
  EXPECT_FALSE(has(html, kToken));
  golden::expect_golden("execution-report.html", html);
}

TEST(ReportGolden, TwoRoundSessionPage) {
  auto s = session(2);
  s.rounds.at(1).execution.device_context.insert_or_assign("device_serial", RuntimeValue::string("S2"));
  // Round 1 gets no completion time from the builder, so the page covers a round with one and a
  // round without. Fixed times keep the output repeatable.
  s.rounds.at(1).completed_at = "2026-01-02T00:00:00+00:00";
  model::SessionEvent started;
  started.sequence = 1;
  started.event_type = "session_started";
  started.operator_name = "张三";
  started.created_at = "2026-01-01T00:00:00+00:00";
  // The copy carries over the operator and the creation time, so both events share them, and only
  // the fields set below differ.
  model::SessionEvent retest = started;
  retest.sequence = 2;
  retest.event_type = "retest_round_started";
  retest.round_id = round_id(2);
  retest.details.insert_or_assign("reason", RuntimeValue::string("复测 <FAIL>"));
  const RoundReportPaths paths = {{round_id(1), "report.html"}, {round_id(2), "../b/report.html"}};
  const std::string html =
      render_session_report_html(build_public_session_view(s), std::vector{started, retest}, paths);
  EXPECT_FALSE(has(html, kToken));
  golden::expect_golden("session-report.html", html);
}

}  // namespace
}  // namespace vessamond::archive
