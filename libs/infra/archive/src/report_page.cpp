/*
 * Renders one execution as a single HTML page with its styles and script inlined.
 * render_execution_report_html works out the headline, counts and summary texts, then collects the
 * page as a list of blocks in reading order, which join_page_blocks puts together. The view
 * supplies the content, while page_source is only searched for the runtime record with the same
 * instance id, which case_blocks passes on next to the view's record. The helpers keep no state
 * and return finished HTML, so free text from the snapshot is escaped where it enters the markup
 * and finished fragments must not be escaped again.
 */
#include "vessamond/archive/report_page.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "vessamond/archive/case_section.hpp"
#include "vessamond/archive/device_section.hpp"
#include "vessamond/archive/report_text.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::archive {
namespace fs = std::filesystem;

// The copy button takes its text from data-summary. If the clipboard is missing or refuses, the
// exception leads to a prompt holding the text for copying by hand; on success the label changes
// for 1600 ms. Before printing, the closed case blocks are opened and marked with printOpened, and
// afterwards only marked blocks are closed, so those the reader had opened stay open. The
// selectors rely on the class names copy-summary and case in the generated markup.
const std::string_view kReportPageScript =
    "<script>document.querySelectorAll('.copy-summary').forEach(function(button){button.addEventListener('click',"
    "async function(){var text=button.dataset.summary||'';try{await navigator.clipboard.writeText(text);button."
    "textContent='已复制';setTimeout(function(){button.textContent='复制结论摘要'},1600)}catch(_){window.prompt('"
    "复制以下内容：',text)}})});window.addEventListener('beforeprint',function(){document.querySelectorAll('"
    "details.case:not([open])').forEach(function(block){block.open=true;block.dataset.printOpened='1'})});window."
    "addEventListener('afterprint',function(){document.querySelectorAll('details.case[data-print-opened]').forEach("
    "function(block){block.open=false;delete block.dataset.printOpened})});</script>";

namespace {

using model::ConclusionStatus;
using model::ExecutionStatus;

// The three views must refer to text that outlives the headline, such as the literals in
// headline_of. The text member owns its string because it may be a copy of the conclusion's
// summary. It is raw and has to be escaped when placed in the page.
struct Headline {
  std::string_view label, tone, symbol;
  std::string text;
};

// A conclusion takes precedence over the execution status: a run whose status is Error but which
// has a conclusion shows the conclusion's badge and summary. The tone becomes the suffix of a CSS
// class, so "fail" selects tone-fail, and a new tone needs a matching rule in REPORT_CSS.
Headline headline_of(const model::ExecutionSnapshot& view) {
  if (view.conclusion) {
    const auto b = conclusion_badge(view.conclusion->status);
    return {b.label, b.tone, b.symbol, view.conclusion->summary};
  }
  // Reached only without a conclusion. A status without a case of its own falls to the default and
  // is shown as still running, so a new final status needs its own case.
  switch (view.status) {
    case ExecutionStatus::WaitingManual:
      return {"等待人工任务", "warning", "…", "等待人工任务"};
    // Completed without a conclusion is neutral rather than pass, because finishing the steps says
    // nothing about the business result.
    case ExecutionStatus::Completed:
      return {"执行完成", "neutral", "✓", "执行完成，未形成业务结论"};
    case ExecutionStatus::Cancelled:
      return {"已取消", "blocked", "—", "执行已取消"};
    case ExecutionStatus::Error:
      return {"执行异常", "fail", "!", "执行异常结束"};
    default:
      return {"执行中", "neutral", "…", "执行尚未结束"};
  }
}

// Decides which cases enter the issue section and its count. Pass and NotApplicable stay out, and
// so does a case without a conclusion, which render_boundary reports as a gap instead.
bool needs_attention(const model::CaseExecutionRecord& r) {
  if (!r.conclusion) return false;
  const auto s = r.conclusion->status;
  return s == ConclusionStatus::Fail || s == ConclusionStatus::Blocked || s == ConclusionStatus::Error ||
         s == ConclusionStatus::Warning;
}

// Falls back to the instance id when the scenario holds no such case, so a record keeps a visible
// name. The result is unescaped.
std::string case_name(const model::ExecutionSnapshot& view, const std::string& instance_id) {
  auto it = view.scenario.cases.find(instance_id);
  return it == view.scenario.cases.end() ? instance_id : it->second.case_definition.name;
}

// Looks up the operation's node in the graph of its case and takes that node's title. When the
// case or the node is not found, the operation id stands in. The result is unescaped, like that of
// case_name.
std::string trace_step_title(const model::ExecutionSnapshot& view, const model::OperationExecutionRecord& op,
                             const std::string& instance_id) {
  auto it = view.scenario.cases.find(instance_id);
  if (it != view.scenario.cases.end()) {
    for (const auto& node : it->second.case_definition.graph.nodes) {
      if (node.id == op.node_id) return node.title;
    }
  }
  return op.operation_id;
}

// Numbering is by position: cases count from 1 over the whole run, and steps restart at 1 in each
// case. A case without operations still gets its entry, with a note in place of the step list, so
// the case numbers have no holes.
std::string render_trace(const model::ExecutionSnapshot& view) {
  if (view.cases.empty()) return "<div class=\"empty compact\">本次没有可展示的执行步骤。</div>";
  std::string out = "<ol class=\"execution-trace\">";
  std::size_t n = 0;
  for (const auto& record : view.cases) {
    ++n;
    const std::string_view label = record.conclusion ? conclusion_badge(record.conclusion->status).label : "执行中";
    out += fmt::format(
        "<li class=\"trace-case\"><div class=\"trace-case-head\"><strong>{}. {}</strong><span>{}</span>"
        "</div>",
        n, escape_html(case_name(view, record.instance_id)), label);
    if (record.operations.empty()) {
      out += "<p class=\"trace-empty\">未进入底层执行步骤，可能由项目数据或流程判断直接形成结论。</p>";
    } else {
      out += "<ol class=\"trace-steps\">";
      std::size_t m = 0;
      for (const auto& op : record.operations) {
        ++m;
        const auto& r = op.result;
        // The description is the first text available: a display summary that isn't blank, then
        // the error message, then a fixed note. A summary of spaces therefore doesn't hide the
        // error.
        std::string source;
        if (!is_blank(r.display_summary))
          source = r.display_summary;
        else if (r.error)
          source = r.error->message;
        else
          source = "没有补充说明";
        // Success settles the state at once; the error message and operation id are looked at only
        // for a failed step.
        std::string_view state = "完成";
        if (!r.success) {
          // A timeout is recognised by the word "timeout" in the message, compared in lower case,
          // so "Read TIMEOUT after 30 s" counts. The test comes before the manual task one, so a
          // manual.task that failed with such a message is shown as timed out rather than as a
          // manual task.
          if (r.error && ascii_lowercase(r.error->message).find("timeout") != std::string::npos)
            state = "超时";
          else if (op.operation_id == "manual.task")
            state = "人工任务";
          else
            state = "执行异常";
        }
        // This is a finished fragment with its message already escaped, so it goes into the step
        // as it is. Without an error it is empty and leaves no element behind.
        const std::string error =
            r.error ? "<small class=\"trace-error\">" + escape_html(r.error->message) + "</small>" : "";
        // The description is shortened to the limit of 180 before it is escaped. The other way
        // round, the cut could fall inside an entity such as the one for an ampersand and leave
        // broken text.
        out += fmt::format(
            "<li class=\"trace-step tone-{}\"><span class=\"trace-marker\">{}</span><div><strong>{}. {}</strong><p>{}"
            "</p><small>{} · {} ms · attempt {} · {} 项证据{}</small></div><em>{}</em></li>",
            r.success ? "pass" : "fail", r.success ? "✓" : "!", m,
            escape_html(trace_step_title(view, op, record.instance_id)), escape_html(collapse_and_shorten(source, 180)),
            escape_html(op.operation_id), r.duration_ms, op.attempt, r.evidence_ids.size(), error, state);
      }
      out += "</ol>";
    }
    out += "</li>";
  }
  return out + "</ol>";
}

// Sums up what was executed, what was concluded and what is still open. One pass over the cases
// gathers the totals and two flags, from which the list of gaps is made.
std::string render_boundary(const model::ExecutionSnapshot& view) {
  std::size_t steps = 0;
  std::size_t logged = 0;
  bool unconcluded = false;
  bool cleanup_failed = false;
  for (const auto& record : view.cases) {
    steps += record.operations.size();
    for (const auto& op : record.operations) {
      // Counts steps that have evidence, not pieces of evidence: a step with four ids adds one. So
      // logged can't exceed steps, and steps greater than logged means that at least one step has
      // no evidence id. With 5 steps of which 3 have ids, the gap is reported.
      if (!op.result.evidence_ids.empty()) ++logged;
    }
    // The flags are only ever switched on, so one case without a conclusion or with a cleanup
    // error is enough and later cases can't clear it.
    unconcluded |= !record.conclusion.has_value();
    cleanup_failed |= !record.cleanup_errors.empty();
  }
  // Each kind of gap is entered at most once, so the number shown counts kinds, not cases. Three
  // cases without a conclusion plus two with cleanup errors give 2. The list can hold views
  // because the entries are literals.
  std::vector<std::string_view> gaps;
  if (unconcluded) gaps.push_back("存在尚未形成结论的核例");
  if (steps > logged) gaps.push_back("部分步骤未采集日志证据");
  if (view.pending_manual_task) gaps.push_back("存在等待人工任务");
  if (cleanup_failed) gaps.push_back("存在清理失败");
  if (device_context_text(view, "device_info_status") == "partial") gaps.push_back("设备环境信息部分采集");
  std::string joined;
  for (std::string_view g : gaps) {
    if (!joined.empty()) joined += "、";
    joined += g;
  }
  return fmt::format(
      "<div class=\"evidence-boundary\"><article><span>已执行事实</span><strong>{} 个步骤 · {} 项步骤日志 · {} "
      "个归档证据</strong><p>执行状态、时间、退出码、重试次数和证据引用来自本轮快照。</p></article><article><span>"
      "业务结论</span><strong>{}</strong><p>业务结论与技术执行状态分开呈现，实际值和预期值在核例详情中保留。</p>"
      "</article><article class=\"boundary-gap\"><span>未覆盖 / 待确认</span><strong>{}</strong><p>{}</p></article>"
      "</div>",
      steps, logged, view.evidence.size(),
      view.conclusion ? escape_html(view.conclusion->summary) : "尚未形成最终业务结论", gaps.size(),
      escape_html(gaps.empty() ? "未发现额外证据缺口" : joined));
}

// Shows the scope of the compatibility audit, the origin of the features, the number of rules and
// the findings. Statuses other than Complete and Partial read as not applicable, and a feature
// context from a source other than ProjectMarket reads as confirmed by hand.
std::string render_compatibility(const model::ExecutionSnapshot& view) {
  const auto& audit = view.compatibility_audit;
  using S = model::CompatibilityEvaluationStatus;
  const std::string_view status = audit.status == S::Complete  ? "完整评估"
                                  : audit.status == S::Partial ? "部分评估"
                                                               : "不适用";
  const std::string_view source = !view.feature_context ? "未使用项目特性"
                                  : view.feature_context->source == model::FeatureContextSource::ProjectMarket
                                      ? "已发布项目市场"
                                      : "本次人工确认";
  // The note depends on the reason alone, not on the status, so it appears whenever a reason is
  // recorded.
  const std::string partial = audit.unevaluated_reason ? "<p class=\"compatibility-partial\">未能完整评估：" +
                                                             escape_html(*audit.unevaluated_reason) + "</p>"
                                                       : "";
  const std::string findings = audit.findings.empty() ? "<div class=\"empty\">没有确定命中的业务兼容性冲突。</div>"
                                                      : render_compatibility_findings(audit.findings);
  return fmt::format(
      "<div "
      "class=\"compatibility-summary\"><div><span>评估范围</span><strong>{}</strong></div><div><span>特性来源</span>"
      "<strong>{}</strong></div><div><span>冻结规则</span><strong>{} 条</strong></div><div><span>兼容性告警</span>"
      "<strong>{} 条</strong></div></div>{}{}",
      status, source, audit.rules.size(), audit.findings.size(), partial, findings);
}

// Serves both the full list and the issue list. The index passed on is the position in view.cases,
// not in the filtered output: if only the fourth case needs attention, it gets index 3 in both
// lists, so the two sections refer to it alike. The result is empty when no case qualifies, and
// the caller puts its own message there.
std::string case_blocks(const model::ExecutionSnapshot& view, const model::ExecutionSnapshot& source,
                        const fs::path& folder, bool attention_only) {
  std::string out;
  for (std::size_t i = 0; i < view.cases.size(); ++i) {
    const auto& record = view.cases[i];
    if (attention_only && !needs_attention(record)) continue;
    // Stays null when the source has no record with this instance id; the case is rendered all the
    // same. The pointer refers into source.cases, so source has to stay unchanged while the
    // section is rendered.
    const model::CaseExecutionRecord* runtime = nullptr;
    for (const auto& r : source.cases) {
      if (r.instance_id == record.instance_id) {
        runtime = &r;
        break;
      }
    }
    out +=
        render_case_section_html(CaseSectionInput{view, view.evidence, record, runtime, i, std::nullopt, folder, ""});
  }
  return out;
}

}  // namespace

// Each finding names the two sides, their states and the rule's reason. A finding without a
// variant name is labelled as belonging to this run. No findings give an empty string, so the
// caller must supply the text for that case, as render_compatibility does.
std::string render_compatibility_findings(std::span<const model::CompatibilityFinding> findings) {
  std::string out;
  for (const auto& f : findings) {
    out += fmt::format(
        "<article class=\"compatibility-finding\"><strong>{}：{} ↔ {}</strong><span>{} · {}</span><p>{}</p></article>",
        escape_html(f.variant_name ? *f.variant_name : "本次运行"), escape_html(f.left_name), escape_html(f.right_name),
        escape_html(f.left_state), escape_html(f.right_state), escape_html(f.rule.reason));
  }
  return out;
}

std::string render_case_list_html(const model::ExecutionSnapshot& view, const model::ExecutionSnapshot& page_source,
                                  const fs::path& execution_folder) {
  return case_blocks(view, page_source, execution_folder, false);
}

// An empty result can mean that there are no cases at all or that none of them needs attention.
std::string render_issue_case_list_html(const model::ExecutionSnapshot& view,
                                        const model::ExecutionSnapshot& page_source, const fs::path& execution_folder) {
  return case_blocks(view, page_source, execution_folder, true);
}

// Both snapshots must describe the same execution, since their cases are matched by instance id.
// Texts and counts are prepared first because several are used in more than one block.
std::string render_execution_report_html(const model::ExecutionSnapshot& view,
                                         const model::ExecutionSnapshot& page_source,
                                         const fs::path& execution_folder) {
  const auto& scenario = view.scenario.scenario;
  const Headline head = headline_of(view);
  // Blank details give an empty string, so the overview has no empty paragraph. Otherwise the
  // fragment brings its own markup and is already escaped.
  const std::string details = view.conclusion && !is_blank(view.conclusion->details)
                                  ? "<p class=\"overview-details\">" + escape_html(view.conclusion->details) + "</p>"
                                  : "";
  // The serial is taken only if the entry exists and holds a string; another type of value leaves
  // the placeholder.
  std::string device = "未指定设备";
  if (auto it = view.device_context.find("device_serial"); it != view.device_context.end() && it->second.if_string())
    device = *it->second.if_string();
  // Built from the raw scenario name because the whole summary is escaped once when it enters the
  // button's attribute. With the escaped name, an ampersand would be escaped twice and the copied
  // text would show the entity.
  const std::string copy_summary =
      fmt::format("测试报告：{}；结论：{}；状态：{}；检查：{} 项；证据：{} 项；设备：{}", scenario.name, head.text,
                  head.label, view.cases.size(), view.evidence.size(), device);
  // Both texts start with the wording for a run without a baseline and are replaced together. A
  // selection source other than Detected is shown as chosen by hand.
  std::string baseline = "未使用项目基线";
  std::string market = "不适用";
  if (view.project_baseline) {
    const auto& b = *view.project_baseline;
    baseline = fmt::format("{} · {}", b.snapshot.baseline.name, b.snapshot.baseline.version);
    market = fmt::format("{} · {}", b.variant_name,
                         b.selection_source == model::VariantSelectionSource::Detected ? "自动识别" : "人工选择");
  }
  // A snapshot without a generation time falls back to its last update, so the header and footer
  // still have a time to show.
  const std::string generated =
      format_report_time(view.report.generated_at ? *view.report.generated_at : view.updated_at);
  // Measured from the start to the last update, so for an unfinished run it is the time covered so
  // far. If no difference can be computed, the duration reads as unknown.
  const auto elapsed = elapsed_ms(view.started_at, view.updated_at);
  const std::string duration = elapsed ? format_duration_ms(*elapsed) : "未知";

  std::size_t counts[4] = {0, 0, 0, 0};  // pass, attention, fail, not applicable
  std::size_t issues = 0;
  for (const auto& record : view.cases) {
    // Slots 1 and 2 below cover the same four statuses as needs_attention, so issues equals their
    // sum. A status moved in one place has to be moved in the other.
    if (needs_attention(record)) ++issues;
    // A case without a conclusion enters no slot, so the slots may add up to less than the total
    // tile. Ten cases with 7 passes, 1 warning, 1 failure and 1 still open give 7, 1, 1, 0 beside
    // a total of 10.
    if (!record.conclusion) continue;
    switch (record.conclusion->status) {
      case ConclusionStatus::Pass:
        ++counts[0];
        break;
      case ConclusionStatus::Blocked:
      case ConclusionStatus::Warning:
        ++counts[1];
        break;
      case ConclusionStatus::Fail:
      case ConclusionStatus::Error:
        ++counts[2];
        break;
      case ConclusionStatus::NotApplicable:
        ++counts[3];
        break;
    }
  }
  std::string all_cases = render_case_list_html(view, page_source, execution_folder);
  if (all_cases.empty()) all_cases = "<div class=\"empty\">暂无检查结果</div>";
  std::string issue_cases = render_issue_case_list_html(view, page_source, execution_folder);
  if (issue_cases.empty())
    issue_cases = "<div class=\"empty issue-empty\">本次没有未通过、异常、阻塞或需关注的检查项。</div>";

  // Escaped once here and used in the title, the overview and the run section, which must not
  // escape it again.
  const std::string name = escape_html(scenario.name);
  // The first block opens the main element and the last one closes it, so these two have to stay
  // at the ends. The blocks between them are complete elements, but their section numbers are
  // fixed text and need changing when one is moved.
  std::vector<std::string> blocks;
  // The style sheets go in as arguments, not as part of the format string, so their braces need no
  // doubling. Their order matters because the detail sheet has to win ties.
  blocks.push_back(fmt::format(
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>{} · Vessamond 测试报告</title><style>{}{}</style></head>"
      "<body><main class=\"report-page\">",
      name, REPORT_CSS, REPORT_DETAIL_CSS));
  // The summary sits in a double-quoted attribute, so its escaping has to cover quotes as well.
  // The script finds the button by its class and reads data-summary; rename either one and copying
  // stops working.
  blocks.push_back(fmt::format(
      "<header class=\"report-header\"><div class=\"brand\"><span>VN</span><div><strong>Vessamond</strong><small>"
      "自动化检查与结果归档</small></div></div><div class=\"document\"><strong>正式测试报告</strong><small>生成于 {}"
      "</small></div></header><div class=\"report-toolbar\"><button type=\"button\" class=\"copy-summary\" "
      "data-summary=\"{}\">复制结论摘要</button><button type=\"button\" onclick=\"window.print()\">打印 / 保存 PDF"
      "</button></div>",
      escape_html(generated), escape_html(copy_summary)));
  blocks.push_back(
      fmt::format("<section class=\"overview tone-{}\"><span "
                  "class=\"status-symbol\">{}</span><div><small>最终检查结论</small><h1>{}"
                  "</h1><p class=\"scenario\">{}</p>{}</div><strong class=\"status-badge\">{}</strong></section>",
                  head.tone, head.symbol, escape_html(head.text), name, details, head.label));
  blocks.push_back(fmt::format(
      "<section class=\"report-section\"><header class=\"section-title\"><div><span>01</span><h2>本次运行</h2></div><p>"
      "以下信息均在执行开始时冻结。</p></header><dl "
      "class=\"context-grid\"><div><dt>测试场景</dt><dd>{}</dd><small>版本 {}"
      "</small></div><div><dt>项目基线</dt><dd>{}</dd><small>市场：{}</small></div><div><dt>目标设备</dt><dd>{}</dd>"
      "<small>本次执行使用的设备标识</small></div><div><dt>执行时间</dt><dd>{}</dd><small>总耗时 {}</small></div></dl>"
      "</section>",
      name, escape_html(scenario.version), escape_html(baseline), escape_html(market), escape_html(device),
      escape_html(format_report_time(view.started_at)), duration));
  blocks.push_back(fmt::format(
      "<section class=\"report-section\"><header class=\"section-title\"><div><span>02</span><h2>设备环境</h2></div><p>"
      "固定白名单快照；不保存完整 getprop 或高敏设备信息。</p></header>{}</section>",
      render_device_environment_html(view)));
  blocks.push_back(fmt::format(
      "<section class=\"report-section\"><header class=\"section-title\"><div><span>03</span><h2>证据边界</h2></div><p>"
      "区分技术事实、业务结论和仍需确认的范围。</p></header>{}</section>",
      render_boundary(view)));
  blocks.push_back(
      fmt::format("<section class=\"report-section\"><header "
                  "class=\"section-title\"><div><span>04</span><h2>核例执行链路</h2></div>"
                  "<p>按核例、步骤和 attempt 展示关键过程；详细日志在下方步骤中展开。</p></header>{}</section>",
                  render_trace(view)));
  // The six arguments follow the order of the tiles: total, passed, attention, failed, not
  // applicable and evidence. They are all plain numbers, so swapping two of them would go
  // unnoticed by the compiler.
  blocks.push_back(fmt::format(
      "<section class=\"report-section\"><header class=\"section-title\"><div><span>05</span><h2>结果概览</h2></div><p>"
      "先看结论分布，再查看需要关注的检查项。</p></header><div class=\"metrics\"><div><strong>{}</strong><span>全部检查"
      "</span></div><div class=\"pass\"><strong>{}</strong><span>通过</span></div><div class=\"attention\"><strong>{}"
      "</strong><span>需关注 / 阻塞</span></div><div class=\"fail\"><strong>{}</strong><span>未通过 / 异常</span></div>"
      "<div><strong>{}</strong><span>不适用</span></div><div><strong>{}</strong><span>证据附件</span></div></div>"
      "</section>",
      view.cases.size(), counts[0], counts[1], counts[2], counts[3], view.evidence.size()));
  blocks.push_back(
      fmt::format("<section class=\"report-section\"><header "
                  "class=\"section-title\"><div><span>06</span><h2>项目兼容性</h2></div><p>"
                  "业务兼容性告警独立于检查结论，不计入通过或未通过聚合。</p></header>{}</section>",
                  render_compatibility(view)));
  // The number matches the blocks listed below it because both come from needs_attention over the
  // same cases.
  blocks.push_back(fmt::format(
      "<section class=\"report-section issue-section\"><header class=\"section-title\"><div><span>07</span><h2>需要处理"
      "</h2></div><p>{} 项；折叠状态直接显示原因，展开查看完整细节。</p></header><div class=\"case-list\">{}</div>"
      "</section>",
      issues, issue_cases));
  blocks.push_back(fmt::format(
      "<section class=\"report-section\"><header "
      "class=\"section-title\"><div><span>08</span><h2>全部结果与步骤日志</h2>"
      "</div><p>按原始执行顺序保留全部检查结论、执行过程和关联证据。</p></header><div class=\"case-list\">{}</div>"
      "</section>",
      all_cases));
  // The result file's name is fixed text here, separate from the kResultFileName constant used for
  // writing, so a renamed file needs a change in both places.
  blocks.push_back(fmt::format(
      "<footer "
      "class=\"report-footer\"><div><strong>报告信息</strong><span>执行记录编号：{}</span><span>报告生成时间：{}"
      "</span></div><div><strong>归档说明</strong><span>本页面用于阅读与打印；完整结构化快照保存在同目录的 "
      "result.json。"
      "</span></div></footer>",
      view.id.to_string(), escape_html(generated)));
  // The script stands at the end of the body because it looks for the copy button as soon as it
  // runs; in the head it would find none and attach no handler.
  blocks.push_back(fmt::format("</main>{}</body></html>", kReportPageScript));

  return join_page_blocks(blocks);
}

}  // namespace vessamond::archive
