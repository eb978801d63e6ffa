/*
 * Renders one case record of an execution as a collapsible HTML block: a header with badge and
 * reason, then conclusion, steps, evidence and a step log. render_case_section_html joins the
 * parts from the helpers, rewrites the evidence links for the page's location and only then
 * inserts the log, whose links already carry the prefix. The record supplies the shown results; an
 * optional runtime record supplies step times and a fallback summary. Log previews are read from
 * the archive folder during rendering.
 */
#include "vessamond/archive/case_section.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "folder_walk.hpp"
#include "vessamond/archive/report_text.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/unique_fd.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/model/evidence.hpp"

namespace vessamond::archive {
namespace fs = std::filesystem;

namespace {

using model::ConclusionStatus;

// Largest log, in bytes, that is previewed whole. It is twice kPreviewPart, so the head and tail
// of a longer log cannot overlap: at 8193 bytes they leave out a single byte.
constexpr std::size_t kPreviewWhole = 8192;
constexpr std::size_t kPreviewPart = 4096;
constexpr std::string_view kCleanupPrefix = "cleanup::";

const model::PublishedCaseSnapshot* published_case(const model::ExecutionSnapshot& execution, std::string_view id) {
  auto it = execution.scenario.cases.find(id);
  return it == execution.scenario.cases.end() ? nullptr : &it->second;
}

// Graph nodes are tried first, then cleanup steps, whose records carry the prefix: cleanup::close
// finds the cleanup step with id close. Without a match, or without a published case, the
// operation id serves as title.
std::string step_title(const model::PublishedCaseSnapshot* published, const model::OperationExecutionRecord& op) {
  if (published != nullptr) {
    for (const auto& node : published->case_definition.graph.nodes) {
      if (node.id == op.node_id) return node.title;
    }
    if (op.node_id.starts_with(kCleanupPrefix)) {
      const std::string_view id = std::string_view(op.node_id).substr(kCleanupPrefix.size());
      for (const auto& step : published->case_definition.cleanup) {
        if (step.id == id) return step.title;
      }
    }
  }
  return op.operation_id;
}

std::optional<std::string> non_blank_trimmed(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Picks the text for the header's reason line. Fail, Blocked and Warning use the conclusion's
// details, or its summary when the details are blank. Error prefers the text of the failing
// operation and falls back to the same rule. Pass and NotApplicable give none, which lets the
// header show the case description.
std::optional<std::string> reason_of(const model::CaseExecutionRecord& record) {
  if (!record.conclusion) return std::nullopt;
  const auto& c = *record.conclusion;
  const auto fail_rule = [&] {
    auto details = non_blank_trimmed(c.details);
    return details ? details : non_blank_trimmed(c.summary);
  };
  switch (c.status) {
    case ConclusionStatus::Fail:
    case ConclusionStatus::Blocked:
    case ConclusionStatus::Warning:
      return fail_rule();
    case ConclusionStatus::Error: {
      const model::OperationExecutionRecord* failing = nullptr;
      // The node named by the conclusion wins, even if its record says success; the first
      // unsuccessful operation is used only when no node is named or none matches.
      if (c.failed_node_id) {
        for (const auto& op : record.operations) {
          if (op.node_id == *c.failed_node_id) {
            failing = &op;
            break;
          }
        }
      }
      if (failing == nullptr) {
        for (const auto& op : record.operations) {
          if (!op.result.success) {
            failing = &op;
            break;
          }
        }
      }
      if (failing != nullptr) {
        if (auto s = non_blank_trimmed(failing->result.display_summary)) return s;
        if (failing->result.error) {
          if (auto m = non_blank_trimmed(failing->result.error->message)) return m;
        }
      }
      return fail_rule();
    }
    case ConclusionStatus::Pass:
    case ConclusionStatus::NotApplicable:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string exit_code_block(const model::OperationResult& result) {
  if (!result.exit_code) return {};
  return fmt::format("<div><dt>退出码</dt><dd>{}</dd></div>", *result.exit_code);
}

// The escaped href of an evidence reference, or none when its path fails the check.
std::optional<std::string> evidence_href(std::string_view prefix, std::string_view relative_path) {
  if (!model::check_evidence_relative_path(relative_path)) return std::nullopt;
  return escape_html(std::string(prefix) + std::string(relative_path));
}

// The step number counts records, so each attempt of a retried node gets its own number, and
// attempts from the second on carry a note. The summary is not escaped here because
// render_step_summary_html already returns markup.
std::string render_case_process_steps(const model::PublishedCaseSnapshot* published,
                                      const model::CaseExecutionRecord& record) {
  std::string out;
  std::size_t number = 0;
  for (const auto& op : record.operations) {
    ++number;
    const bool ok = op.result.success;
    const std::string note = op.attempt >= 2 ? fmt::format(" · 第 {} 次尝试", op.attempt) : "";
    out += fmt::format(
        "<article class=\"step tone-{}\"><span class=\"step-symbol\">{}</span><div><strong>{}</strong>{}<small>{}{}"
        "</small><details><summary>技术信息</summary><dl><div><dt>检查能力</dt><dd>{}</dd></div><div><dt>步骤序号</dt>"
        "<dd>{}</dd></div>{}</dl></details></div><em>{}</em></article>",
        ok ? "pass" : "fail", ok ? "✓" : "!", escape_html(step_title(published, op)),
        render_step_summary_html(op.result.display_summary), format_duration_ms(op.result.duration_ms), note,
        escape_html(op.operation_id), number, exit_code_block(op.result), ok ? "完成" : "执行异常");
  }
  return out;
}

// Links are written with an empty prefix; render_case_section_html adds the page's prefix
// afterwards. An artifact whose path is rejected becomes a span without a link, so the reader
// still sees that it exists.
std::string render_case_evidence_items(std::span<const model::EvidenceArtifact* const> artifacts) {
  std::string out;
  for (const auto* a : artifacts) {
    const std::string detail = fmt::format("{} · {}", evidence_kind_label(a->kind), format_byte_size(a->byte_size));
    if (auto href = evidence_href("", a->relative_path)) {
      out += fmt::format(
          "<a class=\"evidence\" href=\"{}\"><span>↗</span><span><strong>{}</strong><small>{}</small>"
          "</span></a>",
          *href, escape_html(a->label), detail);
    } else {
      out += fmt::format(
          "<span class=\"evidence\"><span>↗</span><span><strong>{}</strong><small>{} · {}</small>"
          "</span></span>",
          escape_html(a->label), detail, kInvalidEvidenceLink);
    }
  }
  return out;
}

std::string render_step_log_artifacts(std::span<const model::EvidenceArtifact* const> artifacts,
                                      const std::optional<fs::path>& folder, std::string_view prefix) {
  std::string out;
  for (const auto* a : artifacts) {
    auto href = evidence_href(prefix, a->relative_path);
    const std::string link = href ? fmt::format("<p><a href=\"{}\">查看完整附件</a></p>", *href)
                                  : fmt::format("<p>{}</p>", kInvalidEvidenceLink);
    out += fmt::format(
        "<details class=\"step-log-artifact\"><summary><span>{}</span><small>{} · {} · SHA-256 {}</small></summary>{}{}"
        "</details>",
        escape_html(a->label), evidence_kind_label(a->kind), format_byte_size(a->byte_size), escape_html(a->sha256),
        render_log_preview_html(*a, folder), link);
  }
  return out;
}

// The operator's answer to a manual task: outcome, value and comment as the record keeps them.
std::string render_manual_answer_html(const model::OperationExecutionRecord& op) {
  // The task id and the operation id must both mark a manual task, and outcome must be a string;
  // otherwise the step shows no answer. An outcome missing from the table below is displayed as
  // recorded.
  if (!op.manual_task_id || op.operation_id != model::kManualTaskOperationId) return "";
  const auto& outputs = op.result.outputs;
  const auto found = outputs.find("outcome");
  if (found == outputs.end() || found->second.if_string() == nullptr) return "";
  const std::string& name = *found->second.if_string();
  using S = model::ConclusionStatus;
  constexpr std::array<std::pair<std::string_view, S>, 4> kOutcomes{
      {{"PASS", S::Pass}, {"FAIL", S::Fail}, {"BLOCKED", S::Blocked}, {"NOT_APPLICABLE", S::NotApplicable}}};
  std::string label = name;
  for (const auto& [key, status] : kOutcomes) {
    if (key == name) label = std::string(conclusion_badge(status).label);
  }
  std::string entries = "<div><dt>结果</dt><dd>" + escape_html(label) + "</dd></div>";
  if (!op.result.value.is_undefined() && !op.result.value.is_null())
    entries += "<div><dt>提交值</dt><dd>" + render_runtime_value_html(op.result.value) + "</dd></div>";
  const auto comment = outputs.find("comment");
  if (comment != outputs.end() && comment->second.if_string() != nullptr && !is_blank(*comment->second.if_string()))
    entries += "<div><dt>备注</dt><dd>" + escape_html(*comment->second.if_string()) + "</dd></div>";
  return "<section class=\"step-inputs manual-answer\"><strong>人工任务答复</strong><dl>" + entries + "</dl></section>";
}

// Writes one log entry for each operation of the record, in order. The matching runtime operation,
// if there is one, supplies the start, end and duration; status, inputs, error and exit code stay
// those of the record.
std::string render_step_log_group(const CaseSectionInput& in, const model::PublishedCaseSnapshot* published) {
  std::string out;
  std::size_t number = 0;
  for (const auto& op : in.record.operations) {
    ++number;
    const model::OperationExecutionRecord* runtime = nullptr;
    if (in.runtime_record != nullptr) {
      for (const auto& r : in.runtime_record->operations) {
        // The node id alone is not enough: a retried node has one record for each attempt, and the
        // first would lend its times to the later ones.
        if (r.node_id == op.node_id && r.attempt == op.attempt) {
          runtime = &r;
          break;
        }
      }
    }
    const model::OperationResult& timing = runtime != nullptr ? runtime->result : op.result;
    const std::string start = format_report_time(timing.started_at);
    const std::string end = format_report_time(timing.completed_at);

    std::string summary = "未提供步骤摘要";
    if (!is_blank(op.result.display_summary)) {
      summary = op.result.display_summary;
    } else if (runtime != nullptr) {
      // The runtime summary may repeat input values, so the operation's string inputs are
      // collected for redaction before it is shown; inputs of other types are not collected. If
      // the result is blank, the placeholder stays.
      std::vector<std::string> values;
      for (const auto& [key, value] : runtime->resolved_inputs) {
        if (const std::string* s = value.if_string()) values.push_back(*s);
      }
      std::string redacted = redact_sensitive_values(runtime->result.display_summary, values);
      if (!is_blank(redacted)) summary = std::move(redacted);
    }
    const bool ok = op.result.success;
    const std::string error =
        op.result.error ? "<p class=\"step-log-error\">" + escape_html(op.result.error->message) + "</p>" : "";

    std::vector<const model::EvidenceArtifact*> linked;
    for (const auto& a : in.evidence) {
      // Walking the evidence instead of the ids keeps the evidence order, lists an artifact once
      // even if its id is repeated, and passes over ids that have no artifact.
      if (std::find(op.result.evidence_ids.begin(), op.result.evidence_ids.end(), a.id) != op.result.evidence_ids.end())
        linked.push_back(&a);
    }
    const std::string artifacts = linked.empty() ? "<p class=\"step-log-empty\">本步骤未关联日志或证据附件。</p>"
                                                 : render_step_log_artifacts(linked, in.archive_folder, in.path_prefix);
    out += fmt::format(
        "<article class=\"step-log-group\"><header><div><strong>{}. {}</strong><small>{} · {} · {}</small></div><em "
        "class=\"{}\">{}</em></header><p class=\"step-log-summary\">{}</p><dl "
        "class=\"step-log-meta\"><div><dt>开始</dt>"
        "<dd>{}</dd></div><div><dt>结束</dt><dd>{}</dd></div><div><dt>耗时</dt><dd>{}</dd></div><div><dt>尝试</"
        "dt><dd>{}"
        "</dd></div>{}</dl>{}{}{}{}</article>",
        number, escape_html(step_title(published, op)), escape_html(op.operation_id), escape_html(start),
        escape_html(end), ok ? "success" : "failed", ok ? "完成" : "执行异常", escape_html(summary), escape_html(start),
        escape_html(end), format_duration_ms(timing.duration_ms), op.attempt, exit_code_block(op.result),
        render_step_inputs_html(op.resolved_inputs), render_manual_answer_html(op), error, artifacts);
  }
  return out;
}

bool is_text_artifact(const model::EvidenceArtifact& a) {
  using K = model::EvidenceKind;
  return a.media_type.starts_with("text/") || a.media_type.find("json") != std::string::npos || a.kind == K::Logcat ||
         a.kind == K::Stdout || a.kind == K::Stderr || a.kind == K::Structured;
}

// A read may return fewer bytes than asked, so it repeats until the limit, the end of the file or
// an error other than EINTR. After an error the bytes read so far are returned, with no sign of it
// to the caller.
std::string read_at_most(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

// The heading tells readers that the values are redacted, but nothing is redacted here: callers
// must pass inputs whose secrets are already hidden.
std::string render_step_inputs_html(const model::RuntimeValueMap& inputs) {
  if (inputs.empty()) return "<p class=\"step-inputs-empty\">本步骤没有输入参数。</p>";
  std::string entries;
  for (const auto& [key, value] : inputs)
    entries += "<div><dt>" + escape_html(key) + "</dt><dd>" + render_runtime_value_html(value) + "</dd></div>";
  return "<section class=\"step-inputs\"><strong>输入参数（已脱敏）</strong><dl>" + entries + "</dl></section>";
}

std::string render_log_preview_html(const model::EvidenceArtifact& artifact, const std::optional<fs::path>& folder) {
  if (!is_text_artifact(artifact))
    return "<p class=\"step-log-empty\">该证据为二进制或图片附件，请打开完整文件查看。</p>";
  if (!folder) return "<p class=\"step-log-empty\">报告预览不可用，请打开完整附件查看。</p>";
  auto target = model::resolve_evidence_path(*folder, artifact.relative_path);
  if (!target) return fmt::format("<p class=\"step-log-empty\">{}</p>", kInvalidEvidenceLink);
  const std::string missing = "<p class=\"step-log-empty\">找不到该日志附件，请检查证据目录。</p>";
  // A link below the folder must not pull a file from elsewhere into the report.
  std::error_code ec;
  // Both sides are made canonical because the folder itself may be reached through a link; its
  // plain path compared with a resolved target would then reject files that do lie inside.
  const fs::path canonical_folder = fs::canonical(*folder, ec);
  if (ec) return missing;
  const fs::path canonical_target = fs::canonical(*target, ec);
  if (ec || !detail::path_within(canonical_folder, canonical_target)) return missing;
  // Opens the resolved path, not the stored one. O_NOFOLLOW makes the open fail if the last
  // component has become a link in the meantime.
  UniqueFd file(::open(canonical_target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return missing;
  const int fd = file.get();
  struct stat st {};
  // The size on disk decides between a whole and a cut preview, since the file may differ from the
  // recorded byte_size, which is used only when fstat fails.
  const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : artifact.byte_size;
  std::string text;
  if (size <= kPreviewWhole) {
    text = utf8_lossy(read_at_most(fd, kPreviewWhole));
  } else {
    // Reads the start, then seeks to 4096 bytes before the end: a log of 10240 bytes shows bytes 0
    // to 4095 and 6144 to 10239 and is labelled 10.0 KB. If the seek fails, the tail stays empty.
    // Each part is decoded by itself, as a cut may fall inside a multi-byte character.
    const std::string head = utf8_lossy(read_at_most(fd, kPreviewPart));
    std::string tail;
    if (::lseek(fd, -static_cast<off_t>(kPreviewPart), SEEK_END) >= 0)
      tail = utf8_lossy(read_at_most(fd, kPreviewPart));
    const std::string shown = size < 1048576 ? fmt::format("{:.1f} KB", static_cast<double>(size) / 1024.0)
                                             : fmt::format("{:.1f} MB", static_cast<double>(size) / 1048576.0);
    text = head + "\n\n[Vessamond: 日志预览已截断，完整大小 " + shown + "；以下为头尾片段，请打开完整附件]\n\n" + tail;
  }
  return "<pre class=\"step-log-preview\">" + escape_html(text) + "</pre>";
}

std::string render_case_section_html(const CaseSectionInput& in) {
  const model::CaseExecutionRecord& record = in.record;
  const model::PublishedCaseSnapshot* published = published_case(in.execution, record.instance_id);
  const std::string title = published ? published->case_definition.name : record.instance_id;
  const auto badge = conclusion_badge(record.conclusion ? std::optional(record.conclusion->status) : std::nullopt);

  std::string reason_line;
  // The description takes the reason's place for passed cases, for cases without a conclusion and
  // for failures whose texts are all blank.
  if (auto reason = reason_of(record)) {
    reason_line = "<p class=\"case-reason\"><strong>原因</strong>" + escape_html(*reason) + "</p>";
  } else if (published && !is_blank(published->case_definition.description)) {
    reason_line = "<p>" + escape_html(published->case_definition.description) + "</p>";
  }

  std::string body;
  if (record.conclusion) {
    const auto& c = *record.conclusion;
    const std::string details = is_blank(c.details) ? "" : "<p>" + escape_html(c.details) + "</p>";
    body += "<section class=\"business-result\"><span>业务结论</span><strong>" + escape_html(c.summary) + "</strong>" +
            details + "</section>";
    // An undefined value counts as absent, while a null one is still displayed. The comparison
    // appears as soon as one side is present.
    const auto shown = [](const std::optional<model::RuntimeValue>& v) { return v && !v->is_undefined(); };
    if (shown(c.actual) || shown(c.expected)) {
      body += "<section class=\"value-comparison\">";
      if (shown(c.actual)) body += "<div><span>实际结果</span>" + render_runtime_value_html(*c.actual) + "</div>";
      if (shown(c.expected)) body += "<div><span>预期结果</span>" + render_runtime_value_html(*c.expected) + "</div>";
      body += "</section>";
    }
  }
  const std::string steps =
      record.operations.empty()
          ? "<div class=\"empty compact\">该检查直接根据项目数据形成结论，没有底层执行步骤。</div>"
          : render_case_process_steps(published, record);
  body += fmt::format(
      "<section class=\"case-section\"><header><strong>执行过程</strong><span>{} 个检查步骤</span></header><div "
      "class=\"step-list\">{}</div></section>",
      record.operations.size(), steps);
  if (!record.cleanup_errors.empty()) {
    body += "<aside class=\"cleanup-warning\"><strong>清理未完全成功</strong><ul>";
    for (const auto& e : record.cleanup_errors) body += "<li>" + escape_html(e) + "</li>";
    body += "</ul></aside>";
  }
  std::vector<const model::EvidenceArtifact*> own;
  // Selected by case, whereas the step log selects by the ids each operation lists. An artifact
  // can therefore appear in both places, or only here when no operation lists it.
  for (const auto& a : in.evidence) {
    if (a.case_instance_id == record.instance_id) own.push_back(&a);
  }
  if (!own.empty()) {
    body += fmt::format(
        "<section class=\"case-section\"><header><strong>证据附件</strong><span>{} 项</span></header><div "
        "class=\"evidence-list\">{}</div></section>",
        own.size(), render_case_evidence_items(own));
  }
  const std::string origin = in.origin_label ? "<span>" + escape_html(*in.origin_label) + "</span>" : "";

  // The index starts at 0, so the first case is numbered 01 and index 99 gives 100. The closing
  // tags of this template also mark where the step log is inserted below.
  std::string block = fmt::format(
      "<details class=\"case tone-{}\"><summary class=\"case-header\"><span class=\"case-index\">{:02}</span><span "
      "class=\"case-symbol\">{}</span><div><h3>{}</h3>{}</div><strong class=\"case-badge\">{}</strong><span "
      "class=\"case-toggle\"><span>查看详情</span><span>收起详情</span></span></summary><div class=\"case-body\">{}"
      "<details class=\"record-info\"><summary>记录信息</summary><span>固定版本 {}</span>{}</details></div></details>",
      badge.tone, in.index + 1, badge.symbol, escape_html(title), reason_line, badge.label, body,
      escape_html(record.case_version), origin);

  // Evidence links in the block are still relative to the execution's own folder. With the prefix
  // ../b/, the link evidence/a.txt becomes ../b/evidence/a.txt. The search resumes behind the
  // replacement, so a prefix that itself starts with evidence/ is not matched again and the loop
  // ends.
  if (!in.path_prefix.empty()) {
    const std::string from = "href=\"evidence/";
    const std::string to = "href=\"" + std::string(in.path_prefix) + "evidence/";
    for (std::size_t at = block.find(from); at != std::string::npos; at = block.find(from, at + to.size()))
      block.replace(at, from.size(), to);
  }

  const std::string groups = record.operations.empty()
                                 ? "<p class=\"step-log-empty\">本检查没有可展示的底层执行步骤。</p>"
                                 : render_step_log_group(in, published);
  const std::string log = fmt::format(
      "<section class=\"step-log-section\"><header><strong>步骤日志与时间线</strong><span>{} 个步骤 · "
      "完整内容保存在证据附件</span></header>{}</section>",
      record.operations.size(), groups);
  // The last closing div and details pair ends the case body, so the log lands inside it, after
  // the record information. Keep the pair in step with the template: if it were not found, insert
  // would throw std::out_of_range.
  block.insert(block.rfind("</div></details>"), log);
  return block;
}

}  // namespace vessamond::archive
