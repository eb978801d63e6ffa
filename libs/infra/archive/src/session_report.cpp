/*
 * Turns a test session of several rounds into two archive files: a JSON result and an HTML report.
 * The writer first builds a public view, a copy with secret inputs and text-bearing values
 * removed, and both files are made from that view. The page renderer assembles its blocks in
 * reading order and calls the smaller renderers for the device, case, timeline and event parts.
 * Those depend on two lookups: effective results name their source round by id, and the paths map
 * gives the report link for a round id.
 */
#include "vessamond/archive/session_report.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "vessamond/archive/case_section.hpp"
#include "vessamond/archive/files.hpp"
#include "vessamond/archive/report_page.hpp"
#include "vessamond/archive/report_text.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/json/sink.hpp"

namespace vessamond::archive {
namespace fs = std::filesystem;

namespace {

using model::ConclusionStatus;
using model::RuntimeValue;

// Clears the kinds that can carry free text, directly or nested inside a list or object. Values of
// other kinds stay as they are.
void hide(RuntimeValue& v) {
  using K = RuntimeValue::Kind;
  if (v.kind() == K::String || v.kind() == K::List || v.kind() == K::Object) v = RuntimeValue::undefined();
}
void hide(std::optional<RuntimeValue>& v) {
  if (v) hide(*v);
}

// The pointer refers into `s.rounds`, so it is good only while that vector is left unchanged. Null
// means that no round has the id, and callers have to handle it.
const model::TestSessionRoundSnapshot* round_by_id(const model::TestSessionSnapshot& s, const Uuid& id) {
  for (const auto& r : s.rounds) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Components without the empty ones a repeated or trailing separator leaves.
std::vector<fs::path> parts_of(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// A root such as "/" equals its own root path. An ordinary name has an empty root path, which the
// second test excludes.
bool is_root_part(const fs::path& part) { return part == part.root_path() && !part.root_path().empty(); }

std::string_view status_label(model::TestSessionStatus s) {
  using S = model::TestSessionStatus;
  switch (s) {
    case S::Running:
      return "进行中";
    case S::PauseRequested:
      return "正在安全暂停";
    case S::Paused:
      return "已暂停";
    case S::WaitingManual:
      return "等待人工";
    case S::RecoveryRequired:
      return "恢复前需确认";
    case S::Completed:
      return "已完成";
    case S::ClosedIncomplete:
      return "未完整完成";
  }
  // Reached only by a value outside the enumerators above; it reads as still running.
  return "进行中";
}

// Every kind other than Initial is labelled as a retest.
std::string_view kind_label(model::SessionRoundKind k) {
  return k == model::SessionRoundKind::Initial ? "初测" : "复测";
}

// The result is already escaped, so callers put it into markup as it is. A round without an end
// time gets a fixed text.
std::string finish_text(const model::TestSessionRoundSnapshot& r) {
  return r.completed_at ? escape_html(*r.completed_at) : "未完整结束";
}

struct RoundCounts {
  std::size_t steps = 0, failed = 0, evidence = 0;
};
// Steps and failures are summed over the operations of all cases, while evidence is counted once
// for the whole execution. Two cases with 3 and 2 operations give 5 steps.
RoundCounts counts_of(const model::ExecutionSnapshot& e) {
  RoundCounts c;
  for (const auto& record : e.cases) {
    for (const auto& op : record.operations) {
      ++c.steps;
      if (!op.result.success) ++c.failed;
    }
  }
  c.evidence = e.evidence.size();
  return c;
}

// A record without a conclusion is not an issue. Warning counts as one, so the issue list holds
// more than outright failures.
bool is_issue(const model::CaseExecutionRecord& r) {
  if (!r.conclusion) return false;
  const auto s = r.conclusion->status;
  return s == ConclusionStatus::Fail || s == ConclusionStatus::Blocked || s == ConclusionStatus::Error ||
         s == ConclusionStatus::Warning;
}

// Gives the results in scenario order: graph nodes first, then whatever no node led to. The
// pointers refer into `view.effective_results`, so the view must outlive the returned list and
// keep its map unchanged. Callers share this order, which keeps the issue list and the full list
// consistent.
std::vector<const model::EffectiveCaseResult*> ordered_results(const model::TestSessionSnapshot& view) {
  std::vector<const model::EffectiveCaseResult*> out;
  const auto listed = [&](std::string_view id) {
    for (const auto* r : out) {
      if (r->case_instance_id == id) return true;
    }
    return false;
  };
  for (const auto& node : view.scenario.scenario.graph.nodes) {
    const auto* call = std::get_if<model::ScenarioNodeKind::CaseCall>(&node.kind.value);
    if (call == nullptr) continue;
    auto it = view.effective_results.find(call->instance_id);
    // A case instance called by two nodes is listed once, at its first node. Nodes without an
    // effective result are passed over.
    if (it != view.effective_results.end() && !listed(it->second.case_instance_id)) out.push_back(&it->second);
  }
  // Results that the graph did not reach are still shown, after the others, in the map's own
  // order.
  for (const auto& [key, result] : view.effective_results) {
    if (!listed(result.case_instance_id)) out.push_back(&result);
  }
  return out;
}

// Names each contributing round once, in the order the results map first meets it, not sorted by
// number. Results from rounds 2, 1, 2 give "第 2 轮、第 1 轮".
std::string conclusion_source(const model::TestSessionSnapshot& view) {
  std::vector<std::uint32_t> ordinals;
  for (const auto& [key, result] : view.effective_results) {
    const auto* round = round_by_id(view, result.round_id);
    // A result whose round cannot be found adds no source. If that holds for all of them, the text
    // is the same as for a session without results.
    if (round == nullptr) continue;
    if (std::find(ordinals.begin(), ordinals.end(), round->ordinal) == ordinals.end())
      ordinals.push_back(round->ordinal);
  }
  if (ordinals.empty()) return "暂无有效轮次";
  std::string out;
  for (std::uint32_t o : ordinals) {
    if (!out.empty()) out += "、";
    out += fmt::format("第 {} 轮", o);
  }
  return out;
}

}  // namespace

// Works on a copy, so the caller's session keeps its values. The steps depend on their order:
// secrets are collected before they are cleared, and rounds are reduced before the effective
// results copy from them.
model::TestSessionSnapshot build_public_session_view(const model::TestSessionSnapshot& session) {
  model::TestSessionSnapshot view = session;
  std::vector<std::string> sensitive;
  for (const auto& [key, schema] : view.scenario.scenario.inputs) {
    if (!schema.secret) continue;
    auto it = view.scenario_inputs.find(key);
    if (it == view.scenario_inputs.end()) continue;
    // The text must be taken before the input is overwritten below, because the conclusion's free
    // text is later searched for it. Only non-empty strings are collected; a secret of another
    // kind is just cleared.
    if (const std::string* s = it->second.if_string(); s != nullptr && !s->empty()) sensitive.push_back(*s);
    it->second = RuntimeValue::undefined();
  }
  // Has to run before the loop below, which copies case records out of these executions. In the
  // other order the effective results would take over the unreduced records.
  for (auto& round : view.rounds) round.execution = build_execution_result_view(round.execution);
  for (auto& [key, result] : view.effective_results) {
    const model::CaseExecutionRecord* found = nullptr;
    if (const auto* round = round_by_id(view, result.round_id)) {
      for (const auto& record : round->execution.cases) {
        if (record.instance_id == result.case_instance_id) {
          found = &record;
          break;
        }
      }
    }
    if (found != nullptr) {
      // Takes the record from the round's reduced execution, so a case reads the same in the
      // session as in its round.
      result.record = *found;
      continue;
    }
    // Without a matching record in the round there is no reduced version to copy, so the result's
    // own outputs and compared values are cleared here by kind.
    for (auto& [name, value] : result.record.outputs) hide(value);
    if (result.record.conclusion) {
      hide(result.record.conclusion->actual);
      hide(result.record.conclusion->expected);
    }
  }
  if (view.conclusion) {
    // Summary and details remain readable, with the collected secrets passed along for redaction.
    // The compared values below are cleared by kind instead.
    view.conclusion->summary = redact_sensitive_values(view.conclusion->summary, sensitive);
    view.conclusion->details = redact_sensitive_values(view.conclusion->details, sensitive);
    hide(view.conclusion->actual);
    hide(view.conclusion->expected);
  }
  return view;
}

// Compares component by component without touching the disk. "/a//b/" equals "/a/b", but symbolic
// links and "." are not resolved, so two spellings of one folder can differ.
bool same_archive_root(const fs::path& a, const fs::path& b) { return parts_of(a) == parts_of(b); }

// Builds a "/"-separated link from a folder to a target by text alone. From "/r/a" to
// "/r/b/x.html" the shared parts are "/" and "r", one ".." leaves "a", and the result is
// "../b/x.html".
std::optional<std::string> relative_report_path(const fs::path& base_dir, const fs::path& target) {
  const auto base = parts_of(base_dir);
  const auto to = parts_of(target);
  std::size_t common = 0;
  while (common < base.size() && common < to.size() && base[common] == to[common]) ++common;
  // Nothing in common, as between an absolute and a relative path, means no link can be formed.
  if (common == 0) return std::nullopt;
  std::vector<std::string> parts;
  for (std::size_t i = common; i < base.size(); ++i) {
    if (base[i] == ".") continue;
    if (is_root_part(base[i])) return std::nullopt;
    parts.emplace_back("..");
  }
  for (std::size_t i = common; i < to.size(); ++i) {
    if (to[i] == ".") continue;
    if (is_root_part(to[i])) return std::nullopt;
    parts.push_back(to[i] == ".." ? std::string("..") : utf8_lossy(to[i].native()));
  }
  // Target and folder are the same place, so there is no relative path to give.
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// One card per round, in the order the view stores them. A session without rounds gives an empty
// string.
std::string render_round_device_cards(const model::TestSessionSnapshot& view) {
  std::string out;
  for (const auto& r : view.rounds) {
    const RoundCounts c = counts_of(r.execution);
    out += fmt::format(
        "<article><strong>第 {} 轮 · {}</strong><div class=\"round-device\">{}</div><small>{} · {} 项步骤 · "
        "{} 项证据</small></article>",
        r.ordinal, kind_label(r.kind), format_device_label(r.execution), finish_text(r), c.steps, c.evidence);
  }
  return out;
}

// Returns a table of only those device fields that differ between rounds, or an empty string when
// there are fewer than two rounds or no differences.
std::string render_round_device_diff(const model::TestSessionSnapshot& view) {
  if (view.rounds.size() < 2) return {};
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> fields = {
      {{"device_model", "型号"},
       {"device_platform", "平台"},
       {"device_build_display", "Build"},
       {"device_android_release", "Android"},
       {"device_serial", "序列号"}}};
  std::string rows;
  for (const auto& [key, label] : fields) {
    std::vector<std::string> values;
    for (const auto& r : view.rounds) {
      auto text = device_context_text(r.execution, key);
      // The placeholder takes part in the comparison, so a field recorded in one round and absent
      // in another counts as a difference.
      values.emplace_back(text ? std::string(*text) : "未记录");
    }
    // A field with one value across all rounds gets no row. With "A", "A", "B" the row is kept and
    // shows all three.
    if (std::all_of(values.begin(), values.end(), [&](const std::string& v) { return v == values.front(); })) continue;
    std::string cells;
    for (std::size_t i = 0; i < values.size(); ++i)
      cells += fmt::format("<td>第 {} 轮：{}</td>", i + 1, escape_html(values[i]));
    rows += fmt::format("<tr><th>{}</th>{}</tr>", label, cells);
  }
  if (rows.empty()) return {};
  std::string heads;
  for (std::size_t i = 0; i < view.rounds.size(); ++i) heads += fmt::format("<th>第 {} 轮</th>", i + 1);
  return fmt::format(
      "<section class=\"report-section device-diff-section\"><header class=\"section-title\"><div><span>02</span><h2>"
      "轮次设备差异</h2></div><p>用于确认复测是否更换了测试环境。</p></header><table "
      "class=\"session-table\"><thead><tr><th>字段</th>{}</tr>"
      "</thead><tbody>{}</tbody></table></section>",
      heads, rows);
}

// Renders each effective result as a case section, or only the issues among them. `paths` maps
// round ids to report links; a round without an entry leaves the prefix empty.
std::string render_session_case_list(const model::TestSessionSnapshot& view, const RoundReportPaths& paths,
                                     bool issues_only) {
  // Stands in when a result's round is not found. Being static, it outlives any reference taken to
  // it.
  static const std::vector<model::EvidenceArtifact> kNoEvidence;
  // The case sections read only the scenario's cases of the execution they are given.
  model::ExecutionSnapshot names;
  names.scenario = view.scenario;
  std::string out;
  std::size_t position = 0;
  for (const auto* result : ordered_results(view)) {
    // Advances before the filter, so a case has the same index in both lists. If only the third
    // case is an issue, it still gets index 2 in the issue list.
    const std::size_t index = position++;
    if (issues_only && !is_issue(result->record)) continue;
    const auto* round = round_by_id(view, result->round_id);
    const std::string origin =
        round ? fmt::format("当前结论来源第 {} 轮", round->ordinal) : std::string("当前结论来源轮次不可用");
    std::string prefix;
    if (auto it = paths.find(result->round_id); it != paths.end()) {
      prefix = it->second;
      // Cuts the file name off and leaves the folder with its slash: "run-2/" followed by
      // kReportFileName becomes "run-2/". A path that ends otherwise is passed on whole.
      if (prefix.ends_with(kReportFileName)) prefix.resize(prefix.size() - std::string_view(kReportFileName).size());
    }
    out += render_case_section_html(CaseSectionInput{names, round ? round->execution.evidence : kNoEvidence,
                                                     result->record, nullptr, index, origin, std::nullopt, prefix});
  }
  if (!out.empty()) return out;
  return issues_only ? "<div class=\"empty issue-empty\">当前没有未通过、异常、阻塞或需关注的检查项。</div>"
                     : "<div class=\"empty\">当前还没有有效检查结果。</div>";
}

// Shows every round, including those without a report path, which get a plain note in place of the
// link.
std::string render_round_timeline_rows(const model::TestSessionSnapshot& view, const RoundReportPaths& paths) {
  std::string out;
  for (const auto& r : view.rounds) {
    const RoundCounts c = counts_of(r.execution);
    auto it = paths.find(r.id);
    const std::string link =
        it != paths.end() ? "<a class=\"round-report-link\" href=\"" + escape_html(it->second) + "\">查看本轮报告</a>"
                          : "<span class=\"round-report-missing\">报告不可用</span>";
    out += fmt::format(
        "<tr><td data-label=\"轮次\">#{}</td><td data-label=\"类型\">{}</td><td data-label=\"操作人\">{}</td><td "
        "data-label=\"设备\"><div class=\"round-device\">{}</div></td><td data-label=\"结束时间\">{}</td><td "
        "data-label=\"执行概览\">{} 个步骤 · {} 个异常 · {} 项证据</td><td data-label=\"报告\">{}</td></tr>",
        r.ordinal, kind_label(r.kind), escape_html(r.operator_name ? *r.operator_name : "未填写"),
        format_device_label(r.execution), finish_text(r), c.steps, c.failed, c.evidence, link);
  }
  return out;
}

std::string render_session_event_rows(std::span<const model::SessionEvent> events) {
  std::string out;
  for (const auto& e : events) {
    std::string details;
    for (const auto& [key, value] : e.details) {
      if (!details.empty()) details += "；";
      // Details are joined as raw text and escaped once in the row below. Escaping here as well
      // would show entities to the reader.
      details += key + ": " + runtime_value_display_text(value);
    }
    out += fmt::format(
        "<tr><td data-label=\"序号\">{}</td><td data-label=\"事件\">{}</td><td data-label=\"时间\">{}</td><td "
        "data-label=\"操作人\">{}</td><td data-label=\"详细信息\">{}</td></tr>",
        e.sequence, escape_html(e.event_type), escape_html(e.created_at),
        escape_html(e.operator_name ? *e.operator_name : "系统"), escape_html(details));
  }
  return out;
}

// Expects the public view, since it removes no values itself. Labels and totals are worked out
// first because the copyable summary and the visible blocks both use them.
std::string render_session_report_html(const model::TestSessionSnapshot& view,
                                       std::span<const model::SessionEvent> events, const RoundReportPaths& paths) {
  const auto& scenario = view.scenario.scenario;
  const std::string_view status = status_label(view.status);
  const std::string_view conclusion =
      view.conclusion ? conclusion_badge(view.conclusion->status).label : "尚无业务结论";
  const std::string source = conclusion_source(view);
  // Counted with the same order and test as the issue list, so the number in its heading matches
  // the sections shown there.
  std::size_t issues = 0;
  for (const auto* result : ordered_results(view)) {
    if (is_issue(result->record)) ++issues;
  }
  // Kept as raw text and escaped where it enters the data-summary attribute.
  const std::string summary =
      fmt::format("测试会话：{}；状态：{}；当前有效结论：{}；结论来源：{}；轮次：{}；覆盖：{}/{}", scenario.name,
                  status, conclusion, source, view.rounds.size(), view.coverage.completed, view.coverage.total);
  const auto& cov = view.coverage;

  // In the format strings below, literal CSS braces are doubled because fmt reads single ones as
  // placeholders. The shared style constants go in as arguments, so their own braces need no
  // doubling.
  std::vector<std::string> blocks;
  // The page's own rules: free texts (operators, devices, event details, the header's operator)
  // wrap inside their boxes at every width; the column names stay on one line.
  blocks.push_back(fmt::format(
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width\"><title>{}</title><style>{}{}table{{width:100%;border-collapse:collapse}}th,td{{"
      "padding:10px;border-bottom:1px solid #e5e8ee;text-align:left}}td[data-label=\"操作人\"],td[data-label=\"设备\"],"
      "td[data-label=\"详细信息\"],.document{{min-width:0;overflow-wrap:anywhere}}thead "
      "th{{white-space:nowrap}}</style></head><body><main class=\"report-page\">",
      kSessionReportPageTitle, REPORT_CSS, REPORT_DETAIL_CSS));
  blocks.push_back(fmt::format(
      "<header class=\"report-header\"><div class=\"brand\"><span>VN</span><div><strong>Vessamond 测试会话报告</strong>"
      "<small>{}</small></div></div><div class=\"document\"><strong>{}</strong><small>{}</small></div></header><div "
      "class=\"report-toolbar\"><button type=\"button\" class=\"copy-summary\" "
      "data-summary=\"{}\">复制结论摘要</button>"
      "<button type=\"button\" onclick=\"window.print()\">打印 / 保存 PDF</button></div>",
      view.id.to_string(), escape_html(view.updated_at),
      escape_html(view.operator_name ? *view.operator_name : "未填写操作人"), escape_html(summary)));
  blocks.push_back(fmt::format(
      "<section class=\"overview tone-neutral\"><div "
      "class=\"status-symbol\">{}</div><div><small>{}</small><h1>{}</h1><p "
      "class=\"scenario\">当前有效结论：{}<br>结论来源：{}</p></div><span class=\"status-badge\">覆盖 {}/{}</span>"
      "</section>",
      view.status == model::TestSessionStatus::Completed ? "✓" : "…", status, escape_html(scenario.name), conclusion,
      escape_html(source), cov.completed, cov.total));
  blocks.push_back(fmt::format(
      "<section class=\"report-section\"><div class=\"section-title\"><div><span>01</span><h2>完成覆盖</h2></div></div>"
      "<div class=\"metrics\"><div><strong>{}</strong><span>应执行</span></div><div class=\"pass\"><strong>{}</strong>"
      "<span>已完成</span></div><div class=\"attention\"><strong>{}</strong><span>未完成</span></div><div><strong>{}"
      "</strong><span>未进入路径</span></div><div><strong>{}</strong><span>不适用</span></div><div><strong>{}</strong>"
      "<span>轮次</span></div></div></section>",
      cov.total, cov.completed, cov.incomplete, cov.not_reached, cov.not_applicable, view.rounds.size()));
  blocks.push_back(fmt::format(
      "<section class=\"report-section session-device-summary\"><div class=\"section-title\"><div><span>02</span><h2>"
      "轮次设备环境</h2></div><p>每轮只展示环境摘要，完整字段进入对应轮次报告。</p></div><div "
      "class=\"session-device-cards\">{}</div></section>",
      render_round_device_cards(view)));
  // This block is an empty string when the rounds' devices do not differ, so the section then has
  // no heading either.
  blocks.push_back(render_round_device_diff(view));
  blocks.push_back(fmt::format(
      "<section class=\"report-section issue-section\"><div class=\"section-title\"><div><span>03</span><h2>需要处理"
      "</h2></div><p>{} 项；原因直接显示，展开查看来源轮次、执行过程和证据。</p></div><div class=\"case-list\">{}</div>"
      "</section>",
      issues, render_session_case_list(view, paths, true)));
  blocks.push_back(fmt::format(
      "<section class=\"report-section\"><div class=\"section-title\"><div><span>04</span><h2>全部结果</h2></div><p>"
      "当前有效结论按场景顺序展示，并保留结果来源。</p></div><div class=\"case-list\">{}</div></section>",
      render_session_case_list(view, paths, false)));
  blocks.push_back(fmt::format(
      "<section class=\"report-section\"><div class=\"section-title\"><div><span>05</span><h2>轮次时间线</h2></div><p>"
      "每轮报告包含该轮完整执行步骤和日志证据。</p></div><table "
      "class=\"session-table\"><thead><tr><th>轮次</th><th>类型</th><th>操作人</"
      "th><th>"
      "设备</th><th>结束时间</th><th>执行概览</th><th>报告</th></tr></thead><tbody>{}</tbody></table></section>",
      render_round_timeline_rows(view, paths)));
  blocks.push_back(fmt::format(
      "<section class=\"report-section\"><div class=\"section-title\"><div><span>06</span><h2>会话事件</h2></div><p>"
      "保留操作人和事件上下文，便于追踪暂停、恢复和复测。</p></div><table "
      "class=\"session-table\"><thead><tr><th>序号</th><th>事件</th><th>时间"
      "</th><th>操作人</th><th>详细信息</th></tr></thead><tbody>{}</tbody></table></section>",
      render_session_event_rows(events)));
  // Closes the main element and body opened by the first block, so it has to stay last.
  blocks.push_back(fmt::format(
      "<footer class=\"report-footer\"><div><strong>会话标识</strong><span>{}</span></div><div><strong>冻结场景版本"
      "</strong><span>{}</span></div></footer></main>{}</body></html>",
      view.id.to_string(), escape_html(scenario.version), kReportPageScript));

  return join_page_blocks(blocks);
}

// Stops at the first error and returns it. The result file is written before the page, so a failed
// page write leaves the new result file in place.
ArchiveResult<void> write_session_report_files(const ExecutionArchive& archive, const Uuid& first_execution_id,
                                               const model::TestSessionSnapshot& session,
                                               std::span<const model::SessionEvent> events,
                                               const RoundReportPaths& paths) {
  // Asked first so that an error for this execution is returned before any rendering or writing.
  if (auto ok = evidence_dir(archive, first_execution_id); !ok) return std::unexpected(std::move(ok.error()));
  const model::TestSessionSnapshot view = build_public_session_view(session);

  std::string result;
  {
    // The inner scope ends the sink's life before the text is handed to the file writer.
    json::PrettySink sink(result);
    // The file is an array of two elements, the session and then the array of events: [session,
    // [event, event]]. Without events the second element is still present, as an empty array.
    sink.begin_array();
    json::Codec<model::TestSessionSnapshot>::write(sink, view);
    sink.begin_array();
    for (const auto& e : events) json::Codec<model::SessionEvent>::write(sink, e);
    sink.end_array();
    sink.end_array();
  }
  if (auto ok = write_archive_file(archive, first_execution_id, kSessionResultFileName, result); !ok)
    return std::unexpected(std::move(ok.error()));
  const std::string page = render_session_report_html(view, events, paths);
  if (auto ok = write_archive_file(archive, first_execution_id, kSessionReportFileName, page); !ok)
    return std::unexpected(std::move(ok.error()));
  return {};
}

}  // namespace vessamond::archive
