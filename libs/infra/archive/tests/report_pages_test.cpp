/*
 * Checks the HTML of the report and the files written for an execution, mostly by looking for
 * exact pieces of markup. The device and case sections are rendered alone first, then the whole
 * page, and last the archive tests write real files and read them back. The case and page fixtures
 * hold the public form of secret_execution(); a test changes that copy or a record taken from it,
 * then renders again. Because the expected strings contain tags, classes and Chinese labels, a
 * change of wording or markup in the renderers has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "archive_fixture.hpp"
#include "report_fixture.hpp"
#include "vessamond/archive/case_section.hpp"
#include "vessamond/archive/device_section.hpp"
#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/report_files.hpp"
#include "vessamond/archive/report_page.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::archive {
namespace {

using namespace testing;
using model::ConclusionStatus;

// Counts matches that do not overlap, stepping over each one found. `part` must not be empty: the
// step would be 0 and the loop would not end.
std::size_t count(const std::string& html, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = html.find(part); at != std::string::npos; at = html.find(part, at + part.size())) ++n;
  return n;
}

// Everything but the device context keeps its default. If a key is given twice, the later entry
// wins.
model::ExecutionSnapshot with_device(std::initializer_list<std::pair<const char*, RuntimeValue>> entries) {
  model::ExecutionSnapshot e;
  for (const auto& [k, v] : entries) e.device_context.insert_or_assign(k, v);
  return e;
}

TEST(DeviceSection, FieldsAndStatus) {
  // Mixes a well-formed number, a text where a number is expected and a flag given as "1", to show
  // how each is turned into words.
  const auto full = with_device({{"device_serial", RuntimeValue::string("S1")},
                                 {"device_memory_total_kib", *RuntimeValue::number(8000000)},
                                 {"device_swap_total_kib", RuntimeValue::string("n/a")},
                                 {"device_low_ram", RuntimeValue::string("1")},
                                 {"device_info_status", RuntimeValue::string("partial")},
                                 {"device_info_captured_at", RuntimeValue::string("2024-03-05T08:48:00Z")},
                                 {"device_info_error", RuntimeValue::string("<getprop> 超时")}});
  const std::string html = render_device_environment_html(full);
  // 8000000 KiB divided by 1048576 is 7.629, shown as 7.63 GiB with the raw figure behind it. The
  // swap value "n/a" is no number and appears as it is.
  EXPECT_TRUE(has(html, "<dd>7.63 GiB (8000000 KiB)</dd>")) << html;
  EXPECT_TRUE(has(html, "<dt>Swap</dt><dd>n/a</dd>"));
  EXPECT_TRUE(has(html, "<dt>低内存配置</dt><dd>已启用</dd>"));
  EXPECT_TRUE(has(html, "<div class=\"device-environment tone-warning\">"));
  EXPECT_TRUE(has(html, ">设备信息部分采集</span>"));
  EXPECT_TRUE(has(html, "<span>采集时间：2024-03-05 08:48:00 +00:00</span>"));
  EXPECT_TRUE(has(html, "<span>来源：未记录采集来源</span>"));
  EXPECT_TRUE(has(html, "<summary>查看详细设备信息 · 3 项</summary>"));
  EXPECT_TRUE(has(html, "<p class=\"device-capture-error\">采集说明：&lt;getprop&gt; 超时</p>"));

  // A serial alone means that a device was used but its details were not recorded, as in older
  // records: a warning tone, one field and no block of details.
  const std::string only_serial =
      render_device_environment_html(with_device({{"device_serial", RuntimeValue::string("S1")}}));
  EXPECT_TRUE(has(only_serial, "tone-warning")) << only_serial;
  EXPECT_TRUE(has(only_serial, ">历史记录未采集设备详情</span>"));
  EXPECT_TRUE(has(only_serial,
                  "<dl class=\"device-basic-fields\"><div class=\"device-field device-field-wide\"><dt>序列号"
                  "</dt><dd>S1</dd></div></dl>"));
  EXPECT_FALSE(has(only_serial, "device-details"));

  // A lone null model counts as no device at all, hence the neutral tone, yet the field is still
  // listed with the label for a null value.
  const std::string unbound = render_device_environment_html(with_device({{"device_model", RuntimeValue::null()}}));
  EXPECT_TRUE(has(unbound, "tone-neutral"));
  EXPECT_TRUE(has(unbound, ">未使用设备</span>"));
  EXPECT_TRUE(has(unbound, "<p>本次执行未绑定设备。</p>"));
  EXPECT_TRUE(has(unbound, "<dt>型号</dt><dd>空值</dd>"));
  EXPECT_TRUE(has(render_device_environment_html({}), "该执行没有可展示的设备详情；旧记录不会伪造采集结果。"));
}

// Renders single case blocks against one shared execution. Evidence is looked up in
// execution_.evidence, so a test that needs attachments sets that list before it calls render().
class CaseSectionTest : public ArchiveTest {
 protected:
  // `runtime` is the record before redaction, or null when there is none, and `prefix` is put
  // before evidence links. The folder passed on is always folder_, so log previews read files from
  // there.
  std::string render(const model::CaseExecutionRecord& record, std::size_t index = 0,
                     const model::CaseExecutionRecord* runtime = nullptr, std::string_view prefix = "") {
    return render_case_section_html(
        CaseSectionInput{execution_, execution_.evidence, record, runtime, index, std::nullopt, folder_, prefix});
  }
  // Describes a file without creating it. The size is whatever the caller states and the digest is
  // just 64 letters, so a test that needs content must write the file itself.
  model::EvidenceArtifact artifact(std::string relative, std::uint64_t size = 0,
                                   model::EvidenceKind kind = model::EvidenceKind::Logcat) {
    model::EvidenceArtifact a;
    a.id = Uuid::new_v4();
    a.execution_id = execution_.id;
    a.case_instance_id = "case-a";
    a.kind = kind;
    a.label = "日志";
    a.media_type = "text/plain";
    a.relative_path = std::move(relative);
    a.byte_size = size;
    a.sha256 = std::string(64, 'a');
    return a;
  }

  model::ExecutionSnapshot execution_ = build_execution_result_view(secret_execution());
  fs::path folder_ = root() / "exec";
};

TEST_F(CaseSectionTest, HeaderReasonAndBusinessResult) {
  auto record = execution_.cases.at(0);
  // The index is zero-based and shown from one, padded to two digits: 0 gives "01" and 99 gives
  // "100".
  EXPECT_TRUE(has(render(record, 0), "<span class=\"case-index\">01</span>"));
  EXPECT_TRUE(has(render(record, 99), "<span class=\"case-index\">100</span>"));
  EXPECT_TRUE(has(render(record), "<h3>登录检查</h3><p>检查登录流程</p>"));  // PASS: the description

  record.conclusion->status = ConclusionStatus::Fail;
  // Walks down the order of reasons for a failed case: blank details are passed over, then the
  // summary is used with its outer spaces removed. With both blank no reason is shown and the
  // description takes its place.
  record.conclusion->details = "  ";
  record.conclusion->summary = " 设备未响应 ";
  EXPECT_TRUE(has(render(record), "<p class=\"case-reason\"><strong>原因</strong>设备未响应</p>"));
  record.conclusion->summary = "";
  EXPECT_TRUE(has(render(record), "<h3>登录检查</h3><p>检查登录流程</p>"));

  record.conclusion->status = ConclusionStatus::Error;
  // No step has this id, so the reason has to come from the failed attempt added below. Its
  // display summary is blank, so its error text is used, and that goes before the conclusion's own
  // summary.
  record.conclusion->failed_node_id = "nowhere";
  record.conclusion->summary = "总结";
  auto failed = record.operations.at(0);
  failed.result.success = false;
  failed.result.display_summary = " ";
  failed.result.error = model::OperationError{"x", "adb 超时", true};
  record.operations.push_back(failed);
  EXPECT_TRUE(has(render(record), "<strong>原因</strong>adb 超时</p>"));
  record.operations.pop_back();
  EXPECT_TRUE(has(render(record), "<strong>原因</strong>总结</p>"));  // every attempt succeeded

  // An undefined value and an absent one both count as nothing to compare. A null is a real
  // result, so it does open the comparison, with the actual side only.
  record.conclusion->actual = RuntimeValue::undefined();
  record.conclusion->expected.reset();
  EXPECT_FALSE(has(render(record), "value-comparison"));
  record.conclusion->actual = RuntimeValue::null();
  EXPECT_TRUE(has(render(record),
                  "<section class=\"value-comparison\"><div><span>实际结果</span><strong>空值</strong>"
                  "</div></section>"));
}

TEST_F(CaseSectionTest, StepsRetriesAndCleanupTitles) {
  auto record = execution_.cases.at(0);
  auto second = record.operations.at(0);
  second.attempt = 2;
  auto third = second;
  third.attempt = 3;
  auto cleanup = second;
  cleanup.attempt = 1;
  cleanup.node_id = "cleanup::reset";
  // Differs from the proper cleanup id by a single colon. It must not be taken for a cleanup step,
  // so its title falls back to the operation id.
  auto one_colon = cleanup;
  one_colon.node_id = "cleanup:reset";
  record.operations = {record.operations.at(0), second, third, cleanup, one_colon};
  const std::string html = render(record);
  EXPECT_EQ(count(html, "<article class=\"step tone-pass\">"), 5u);
  EXPECT_EQ(count(html, "<article class=\"step-log-group\">"), 5u);
  // The 1500 ms of the fixture are shown as whole seconds, cut to 1 and not rounded to 2.
  EXPECT_TRUE(has(html, "1 秒 · 第 2 次尝试</small>"));
  EXPECT_TRUE(has(html, "1 秒 · 第 3 次尝试</small>"));
  // The part behind "cleanup::" is the id of the cleanup step, "reset", whose title is looked up
  // in the case definition. Numbering runs on through retries and cleanup, so this is step 4.
  EXPECT_TRUE(has(html, "<strong>4. 恢复设置</strong>"));
  EXPECT_TRUE(has(html, "<strong>5. device.shell</strong>"));
  // The step log is the last part of the case body.
  EXPECT_TRUE(html.ends_with("</section></div></details>")) << html.substr(html.size() - 80);
  EXPECT_LT(html.find("record-info"), html.find("step-log-section"));
}

TEST_F(CaseSectionTest, StepLogTakesTheRuntimeSummaryRedactedAgainstItsInputs) {
  auto record = execution_.cases.at(0);
  // The public record's summary is blank, so any summary seen in the output must come from the
  // runtime record.
  record.operations.at(0).result.display_summary = "  ";
  auto runtime = secret_execution().cases.at(0);
  auto& op = runtime.operations.at(0);
  op.result.display_summary = "已连接 device-42 via ab";
  // The value of a resolved input is masked inside the summary even though no schema marks
  // "serial" as secret. "ab" is an input value too but stays readable, as masking such a short
  // text would damage ordinary words.
  op.resolved_inputs.insert_or_assign("serial", RuntimeValue::string("device-42"));
  op.resolved_inputs.insert_or_assign("short", RuntimeValue::string("ab"));
  op.result.started_at = "2024-03-05T08:48:00Z";
  EXPECT_TRUE(has(render(record, 0, &runtime), "<p class=\"step-log-summary\">已连接 [已脱敏] via ab</p>"));
  EXPECT_TRUE(has(render(record, 0, &runtime), "<dt>开始</dt><dd>2024-03-05 08:48:00 +00:00</dd>"));
  // The runtime record is matched by attempt number as well as by node. With no match, its summary
  // must not be borrowed, and the placeholder appears.
  op.attempt = 2;  // another attempt number is not the match
  EXPECT_TRUE(has(render(record, 0, &runtime), "<p class=\"step-log-summary\">未提供步骤摘要</p>"));
}

TEST_F(CaseSectionTest, StepLogShowsTheOperatorsAnswer) {
  auto record = execution_.cases.at(0);
  auto manual = attempt("confirm", "manual.task");
  // The task id is what marks a step as manual. The end of this test removes only the id, keeps
  // the outputs, and the answer disappears.
  manual.manual_task_id = Uuid::new_v4();
  manual.result.value = *RuntimeValue::number(37);
  // The stored outcome "FAIL" is shown as its Chinese label, while the comment is the operator's
  // own text and has to be escaped.
  manual.result.outputs = {{"outcome", RuntimeValue::string("FAIL")}, {"comment", RuntimeValue::string("闪烁 <3> 次")}};
  record.operations = {manual};
  EXPECT_TRUE(has(render(record),
                  "<section class=\"step-inputs manual-answer\"><strong>人工任务答复</strong><dl><div><dt>结果"
                  "</dt><dd>未通过</dd></div><div><dt>提交值</dt><dd>"));
  EXPECT_TRUE(has(render(record), "<div><dt>备注</dt><dd>闪烁 &lt;3&gt; 次</dd></div></dl></section>"));

  // No value, a blank comment: only the outcome; an automatic step shows no answer.
  record.operations.at(0).result.value = RuntimeValue::null();
  record.operations.at(0).result.outputs.insert_or_assign("comment", RuntimeValue::string("  "));
  EXPECT_TRUE(has(render(record), "<dl><div><dt>结果</dt><dd>未通过</dd></div></dl></section>"));
  record.operations.at(0).manual_task_id.reset();
  EXPECT_FALSE(has(render(record), "manual-answer"));
}

TEST_F(CaseSectionTest, LogPreviewsAndEvidenceLinks) {
  // The two sizes sit on either side of the limit: 8192 bytes are shown whole, and 8193 are cut to
  // the first and last 4096. The single "x" in the middle is the one byte dropped, and 8193 / 1024
  // is given as 8.0 KB.
  const std::string whole(8192, 'w');
  const std::string cut = std::string(4096, 'h') + "x" + std::string(4096, 't');
  write(folder_ / "evidence/whole.log", whole);
  write(folder_ / "evidence/cut.log", cut);
  write(base() / "secret.txt", "top secret");
  // The link lies inside the evidence folder but its target lies outside the execution's folder.
  // The preview must answer just as for a file that does not exist and show nothing of the target.
  fs::create_symlink(base() / "secret.txt", folder_ / "evidence/link.log");

  auto a = artifact("evidence/whole.log", whole.size());
  EXPECT_EQ(render_log_preview_html(a, folder_), "<pre class=\"step-log-preview\">" + whole + "</pre>");
  auto b = artifact("evidence/cut.log", cut.size());
  EXPECT_EQ(render_log_preview_html(b, folder_),
            "<pre class=\"step-log-preview\">" + std::string(4096, 'h') +
                "\n\n[Vessamond: 日志预览已截断，完整大小 8.0 KB；以下为头尾片段，请打开完整附件]\n\n" +
                std::string(4096, 't') + "</pre>");
  EXPECT_EQ(render_log_preview_html(artifact("evidence/link.log"), folder_),
            "<p class=\"step-log-empty\">找不到该日志附件，请检查证据目录。</p>");
  EXPECT_EQ(render_log_preview_html(artifact("evidence/none.log"), folder_),
            "<p class=\"step-log-empty\">找不到该日志附件，请检查证据目录。</p>");
  // Without a folder there is nothing to read from, so the message differs from that for a missing
  // file although whole.log exists.
  EXPECT_EQ(render_log_preview_html(a, std::nullopt),
            "<p class=\"step-log-empty\">报告预览不可用，请打开完整附件查看。</p>");
  // No a.png is written. The answer still speaks of a binary attachment, so the decision rests on
  // the record and comes before any look at the file.
  auto image = artifact("evidence/a.png", 1, model::EvidenceKind::Screenshot);
  image.media_type = "image/png";
  EXPECT_TRUE(has(render_log_preview_html(image, folder_), "该证据为二进制或图片附件"));

  // Paths that leave the folder or name a scheme get no link and are not read.
  for (const char* bad : {"../../secret.txt", "javascript:alert(1)", "/etc/passwd"}) {
    SCOPED_TRACE(bad);
    execution_.evidence = {artifact(bad)};
    auto record = execution_.cases.at(0);
    // The artifact must be tied to a step as well as listed, so that it is rendered both among the
    // evidence and in the step log.
    record.operations.at(0).result.evidence_ids = {execution_.evidence.at(0).id};
    const std::string html = render(record);
    EXPECT_FALSE(has(html, "href=")) << html;
    // The notice takes the place of the link in each of three spots, so a spot that forgot the
    // check would show up as a lower count.
    EXPECT_EQ(count(html, kInvalidEvidenceLink), 3u);
    EXPECT_FALSE(has(html, "top secret"));
  }
}

TEST_F(CaseSectionTest, PathPrefixRewritesOnlyEvidenceReferences) {
  auto inside = artifact("evidence/a.log");
  auto elsewhere = artifact("logs/b.log");
  execution_.evidence = {inside, elsewhere};
  auto record = execution_.cases.at(0);
  record.operations.at(0).result.evidence_ids = {inside.id, elsewhere.id};
  // Text that looks like a link to be rewritten. Its quote is escaped in the output, so it cannot
  // be mistaken for a real attribute and stays without the prefix.
  record.cleanup_errors = {"href=\"evidence/x"};
  const std::string html = render(record, 0, nullptr, "round-2/");
  // An artifact under evidence/ gets the prefix in both of its links. One outside that folder is
  // linked once without and once with it, because the two places apply the prefix by different
  // rules.
  EXPECT_EQ(count(html, "href=\"round-2/evidence/a.log\""), 2u) << html;
  EXPECT_EQ(count(html, "href=\"logs/b.log\""), 1u);
  EXPECT_EQ(count(html, "href=\"round-2/logs/b.log\""), 1u);
  EXPECT_TRUE(has(html, "<li>href=&quot;evidence/x</li>"));
}

class ReportPageTest : public ArchiveTest {
 protected:
  // Renders anew on each call, so a test changes view_ and calls again. The public form is passed
  // both as the view and as the runtime execution.
  std::string page() { return render_execution_report_html(view_, view_, root()); }
  model::ExecutionSnapshot view_ = build_execution_result_view(secret_execution());
};

TEST_F(ReportPageTest, RunningExecutionWithHostileTexts) {
  view_.conclusion.reset();
  view_.status = model::ExecutionStatus::Running;
  // Holds all five characters that HTML needs escaped. The name also appears inside an attribute,
  // data-summary, where an unescaped quote would end the value early.
  view_.scenario.scenario.name = "<script>\"a&b'";
  // Not a time at all: it is printed as it stands and the total duration becomes "unknown" instead
  // of a number.
  view_.started_at = "soon";
  const std::string html = page();
  const std::string escaped = "&lt;script&gt;&quot;a&amp;b&#39;";
  EXPECT_FALSE(has(html, "<script>\"a"));
  EXPECT_TRUE(has(html, "<title>" + escaped + " · Vessamond 测试报告</title>"));
  EXPECT_TRUE(has(html,
                  "<section class=\"overview tone-neutral\"><span class=\"status-symbol\">…</span><div><small>"
                  "最终检查结论</small><h1>执行尚未结束</h1><p class=\"scenario\">" +
                      escaped +
                      "</p></div><strong "
                      "class=\"status-badge\">执行中</strong>"));
  EXPECT_TRUE(has(html, "<dt>测试场景</dt><dd>" + escaped + "</dd>"));
  EXPECT_TRUE(has(html, "data-summary=\"测试报告：" + escaped +
                            "；结论：执行尚未结束；状态：执行中；检查：1 项；证据：1 项；"
                            "设备：SER1\""));
  EXPECT_TRUE(has(html, "<dt>执行时间</dt><dd>soon</dd><small>总耗时 未知</small>"));
  EXPECT_TRUE(has(html, "<strong>尚未形成最终业务结论</strong>"));
  EXPECT_TRUE(html.starts_with("<!doctype html><html lang=\"zh-CN\">"));
  EXPECT_TRUE(html.ends_with("</script></body></html>"));
  // The page must be complete in itself, so that it opens without a network; not even a link may
  // name a web address.
  EXPECT_FALSE(has(html, "http://"));
  EXPECT_FALSE(has(html, "https://"));
  // Secrets of the runtime form stay out of the page built from the public form.
  EXPECT_FALSE(has(html, kPassword));
  EXPECT_FALSE(has(html, kToken));
}

TEST_F(ReportPageTest, HeadlinesWithoutConclusion) {
  view_.conclusion.reset();
  // Without a conclusion the headline, symbol and tone come from the execution's status alone.
  // Completed stays neutral, since finishing without a verdict is not a pass.
  const struct {
    model::ExecutionStatus status;
    const char* overview;
  } rows[] = {
      {model::ExecutionStatus::Completed,
       "tone-neutral\"><span class=\"status-symbol\">✓</span><div><small>最终检查结论"
       "</small><h1>执行完成，未形成业务结论</h1>"},
      {model::ExecutionStatus::Cancelled,
       "tone-blocked\"><span class=\"status-symbol\">—</span><div><small>最终检查结论"
       "</small><h1>执行已取消</h1>"},
      {model::ExecutionStatus::WaitingManual,
       "tone-warning\"><span class=\"status-symbol\">…</span><div><small>"
       "最终检查结论</small><h1>等待人工任务</h1>"},
  };
  for (const auto& row : rows) {
    view_.status = row.status;
    EXPECT_TRUE(has(page(), std::string("<section class=\"overview ") + row.overview));
  }
}

TEST_F(ReportPageTest, CountsListsTraceAndDuration) {
  // An end before the start would give a negative duration; the page shows 0 instead.
  view_.updated_at = "2025-12-31T00:00:00+00:00";  // before the start
  auto warning = view_.cases.at(0);
  warning.instance_id = "case-w";
  warning.conclusion->status = ConclusionStatus::Warning;
  auto not_applicable = warning;
  not_applicable.instance_id = "case-n";
  not_applicable.conclusion->status = ConclusionStatus::NotApplicable;
  auto open = warning;
  open.instance_id = "case-o";
  open.conclusion.reset();
  // A reference into open.operations. `manual` is copied from it before push_back(), which may
  // move the elements and leave the reference dangling, so `timeout` must not be used after that.
  auto& timeout = open.operations.at(0);
  timeout.result.success = false;
  // Written in capitals so that the timeout label further down shows the word is recognised
  // whatever its case.
  timeout.result.error = model::OperationError{"t", "Command TIMEOUT after 5s", true};
  auto manual = timeout;
  manual.operation_id = "manual.task";
  manual.result.error.reset();
  // 201 characters in all. The line break becomes a space and the text is cut to 180: 100 a's, the
  // space and 79 b's, followed by an ellipsis.
  manual.result.display_summary = std::string(100, 'a') + "\n" + std::string(100, 'b');
  open.operations.push_back(manual);
  view_.cases = {view_.cases.at(0), warning, not_applicable, open};
  const std::string html = page();
  EXPECT_TRUE(has(html, "<small>总耗时 0 毫秒</small>"));
  // Four cases, but pass, attention, failed and not applicable add up to 3. The case without a
  // conclusion belongs to none of the groups and is counted only in the total.
  EXPECT_TRUE(has(html,
                  "<div class=\"metrics\"><div><strong>4</strong><span>全部检查</span></div><div class=\"pass\">"
                  "<strong>1</strong><span>通过</span></div><div class=\"attention\"><strong>1</strong><span>"
                  "需关注 / 阻塞</span></div><div class=\"fail\"><strong>0</strong><span>未通过 / 异常</span></div>"
                  "<div><strong>1</strong><span>不适用</span></div><div><strong>1</strong><span>证据附件</span>"
                  "</div></div>"));
  EXPECT_TRUE(has(html, "<p>1 项；折叠状态直接显示原因，展开查看完整细节。</p>"));
  // Numbers follow the position in the full list, so the warning is "02" in both lists it appears
  // in. The not applicable case is listed only once.
  EXPECT_EQ(count(html, "<span class=\"case-index\">02</span>"), 2u);  // the warning, in 07 and 08
  EXPECT_EQ(count(html, "<span class=\"case-index\">03</span>"), 1u);
  EXPECT_TRUE(has(html, "<span>执行中</span></div>"));
  EXPECT_TRUE(has(html, "<em>超时</em>"));
  EXPECT_TRUE(has(html, "<em>人工任务</em>"));
  EXPECT_TRUE(has(html, "<p>" + std::string(100, 'a') + " " + std::string(79, 'b') + "…</p>"));
  EXPECT_TRUE(has(html, "存在尚未形成结论的核例、部分步骤未采集日志证据"));
}

TEST_F(ArchiveTest, ReportFilesHoldThePublicFormAndTheMergedEvidence) {
  const auto a = archive();
  auto execution = secret_execution();
  // The sample execution and its artifact carry ids of their own. They are set to the archive's id
  // so that they belong to the execution being written.
  execution.id = a.execution_id();
  execution.evidence.at(0).execution_id = execution.id;
  execution.evidence.at(0).created_at = "2026-01-01T00:00:05+00:00";
  execution.report.error = "earlier failure";
  auto stored = store_evidence_bytes(a, execution.id, "case-a", "op", model::EvidenceKind::Stdout, "输出", "text/plain",
                                     "txt", "hello");
  ASSERT_TRUE(stored);
  // A record of another execution placed in this archive's index. The merge must leave it out,
  // which is why two artifacts are expected below and not three.
  model::EvidenceArtifact foreign = *stored;
  foreign.id = Uuid::new_v4();
  foreign.execution_id = id(kOther);
  ASSERT_TRUE(record_evidence_artifact(a, foreign));

  auto written = write_execution_report_files(a, execution, nullptr);
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_EQ(execution.evidence.size(), 2u);
  EXPECT_EQ(execution.evidence.at(0).id, id(model::testing::kEvidenceId));  // earlier created_at first
  EXPECT_EQ(execution.evidence.at(1).id, stored->id);
  // The writer changes the caller's execution too: it merges the evidence, sets the time of
  // generation and clears the earlier error. The returned value is the public form of that changed
  // execution.
  ASSERT_TRUE(execution.report.generated_at);
  EXPECT_FALSE(execution.report.error);
  EXPECT_EQ(written->report, execution.report);
  EXPECT_EQ(*written, build_execution_result_view(execution));
  EXPECT_EQ(read(a.execution_dir() / "result.json"), model::serialize_execution_snapshot_pretty(*written));
  EXPECT_FALSE(has(read(a.execution_dir() / "result.json"), kPassword));
  const std::string html = read(a.execution_dir() / "report.html");
  EXPECT_TRUE(has(html, "<span>执行记录编号：" + execution.id.to_string() + "</span>"));
  // The exact listing also shows that no temporary file is left behind by the writing.
  EXPECT_EQ(tree(a.execution_dir()),
            (std::set<std::string>{"evidence", stored->relative_path, "report.html", "result.json"}));
}

TEST_F(ArchiveTest, ReportFilesAreNotWrittenWithoutRootOrIndex) {
  auto execution = secret_execution();
  // This archive's root does not exist. Writing must report that and must not create the folder.
  const auto gone = new_execution_archive(base() / "gone", "run", execution.id);
  EXPECT_EQ(write_execution_report_files(gone, execution, nullptr).error(),
            ExecutionArchiveError::io(IoError::not_found(kEvidenceRootUnavailable)));
  const auto a = new_execution_archive(root(), "run", execution.id);
  // An exception thrown while the index is in use passes through to the caller and leaves the
  // index unusable for this archive. The next write then returns an error and does not work with
  // evidence that may be half changed.
  EXPECT_THROW((void)a.with_evidence_index([](EvidenceMap&) { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(write_execution_report_files(a, execution, nullptr).error(), ExecutionArchiveError::index_unavailable());
  // Neither failed attempt left a report.html or result.json, not even an empty one.
  EXPECT_EQ(tree(root()), (std::set<std::string>{"run", "run/evidence"}));
}

}  // namespace
}  // namespace vessamond::archive
