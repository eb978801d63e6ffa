/*
 * Turns execution data into the wording and HTML fragments of a report: times, durations, sizes,
 * status badges, device labels and nested values. Strings from the data pass through escape_html
 * before they join markup, while the plain-text helpers return them raw, so a caller that puts
 * those in a page has to escape them. The two value renderers walk lists and objects by recursion,
 * and the step summary picks between them by what its text parses as. No state is kept between
 * calls.
 */
#include "vessamond/archive/report_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "rfc3339.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/json/sink.hpp"

namespace vessamond::archive {

// Works in a single pass, so the ampersands it writes are not escaped a second time. Quotes are
// covered as well as angle brackets, which makes the result fit for quoted attribute values too.
// Multi-byte UTF-8 passes through unchanged, since its bytes never equal these ASCII characters.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Applies the values one after another, each to the result of the one before, so their order can
// matter when one value contains another.
std::string redact_sensitive_values(std::string_view text, std::span<const std::string> values) {
  std::string out(text);
  for (const std::string& value : values) {
    // The length is in bytes. An empty value must not get past this point: it would match at
    // position 0 without moving `from`, and the loop below would never end.
    if (value.size() < 3) continue;
    std::string next;
    std::size_t from = 0;
    // For "key=abcd;" and the value "abcd", the match at 4 copies "key=", adds the marker and
    // moves `from` to 8; the tail ";" is copied after the loop.
    for (std::size_t at = out.find(value); at != std::string::npos; at = out.find(value, from)) {
      next.append(out, from, at - from);
      next += kRedactionMarker;
      from = at + value.size();
    }
    // A match moves `from` forward by at least three, so zero means the value did not occur and
    // `out` can stay as it is.
    if (from == 0) continue;
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

// A text that does not parse as a timestamp is returned unchanged, so the report shows what was
// recorded rather than a blank.
std::string format_report_time(std::string_view text) {
  auto t = detail::parse_rfc3339(text);
  if (!t) return std::string(text);
  // The sign is printed separately, so the division needs the magnitude: -330 becomes 330 and
  // prints as -05:30, where dividing the negative number would put a minus sign in both parts.
  const int offset = t->offset_minutes < 0 ? -t->offset_minutes : t->offset_minutes;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", t->year, t->month, t->day, t->hour, t->minute,
                     t->second, t->offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

// No value means that a timestamp could not be parsed, which differs from a measured zero.
std::optional<std::uint64_t> elapsed_ms(std::string_view start, std::string_view end) {
  auto s = detail::parse_rfc3339(start);
  auto e = detail::parse_rfc3339(end);
  if (!s || !e) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e->instant - s->instant).count();
  // An end before the start counts as zero; the cast alone would turn the negative count into a
  // huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Shows at most two units and cuts off the rest without rounding: 59999 gives 59 秒, 3599999 gives
// 59 分 59 秒, and 3661000 gives 1 小时 1 分. Hours are the largest unit and keep counting past 24.
std::string format_duration_ms(std::uint64_t ms) {
  if (ms < 1000) return fmt::format("{} 毫秒", ms);
  if (ms < 60000) return fmt::format("{} 秒", ms / 1000);
  if (ms < 3600000) return fmt::format("{} 分 {} 秒", ms / 60000, (ms / 1000) % 60);
  return fmt::format("{} 小时 {} 分", ms / 3600000, (ms / 60000) % 60);
}

// Units step by 1024 and stop at MB: 1536 bytes print as 1.5 KB, and 1073741824 as 1024.0 MB.
std::string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

ConclusionBadge conclusion_badge(std::optional<model::ConclusionStatus> status) {
  using S = model::ConclusionStatus;
  // An absent status gets the same neutral badge as a value outside the enumerators at the end.
  if (!status) return {"未形成结论", "neutral", "…"};
  switch (*status) {
    case S::Pass:
      return {"通过", "pass", "✓"};
    case S::Fail:
      return {"未通过", "fail", "×"};
    case S::Blocked:
      return {"已阻塞", "blocked", "!"};
    case S::NotApplicable:
      return {"不适用", "neutral", "—"};
    case S::Error:
      return {"执行异常", "fail", "!"};
    case S::Warning:
      return {"需关注", "warning", "!"};
  }
  // Kept after the switch instead of in a default label, so that compilers with switch warnings on
  // can point out an enumerator without a case.
  return {"未形成结论", "neutral", "…"};
}

std::string_view evidence_kind_label(model::EvidenceKind kind) {
  using K = model::EvidenceKind;
  switch (kind) {
    case K::Screenshot:
      return "截图";
    case K::Logcat:
      return "系统日志";
    case K::File:
      return "文件";
    case K::Stdout:
      return "标准输出";
    case K::Stderr:
      return "错误输出";
    case K::Structured:
      return "结构化记录";
  }
  // A kind outside the enumerators is labelled as a plain file.
  return "文件";
}

namespace {

// The shortest decimal that reads back as the number, never in exponent form.
std::string plain_number(double d) {
  // Handled before to_chars so that the spelling of non-finite numbers is fixed here.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 characters after it. 400 holds either, with the sign.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", d);
  return std::string(buf, end);
}

}  // namespace

// Gives plain text, not HTML: strings come back unescaped, and lists and objects as JSON. An
// undefined value and a null get different words.
std::string runtime_value_display_text(const model::RuntimeValue& value) {
  using K = model::RuntimeValue::Kind;
  switch (value.kind()) {
    case K::Undefined:
      return "未记录";
    case K::Null:
      return "空值";
    case K::Boolean:
      return *value.if_boolean() ? "是" : "否";
    case K::Number:
      return plain_number(*value.if_number());
    case K::String:
      return *value.if_string();
    case K::List:
    case K::Object: {
      std::string out;
      model::write_runtime_value_json(value, out);
      return out.empty() ? "无法展示" : out;
    }
  }
  return "无法展示";
}

// Nested values are rendered by calling this function again, so each level escapes its own strings
// and keys and the markup from below is inserted as it is. Numbers and the fixed words need no
// escaping.
std::string render_runtime_value_html(const model::RuntimeValue& value) {
  using K = model::RuntimeValue::Kind;
  switch (value.kind()) {
    case K::Undefined:
      return "<strong>未记录</strong>";
    case K::Null:
      return "<strong>空值</strong>";
    case K::Boolean:
      return *value.if_boolean() ? "<strong>是</strong>" : "<strong>否</strong>";
    case K::Number:
      return "<strong>" + plain_number(*value.if_number()) + "</strong>";
    case K::String:
      return "<strong>" + escape_html(*value.if_string()) + "</strong>";
    case K::List: {
      std::string out = "<ul class=\"structured\">";
      for (const auto& item : *value.if_list()) out += "<li>" + render_runtime_value_html(item) + "</li>";
      return out + "</ul>";
    }
    case K::Object: {
      std::string out = "<dl class=\"structured\">";
      for (const auto& [key, item] : *value.if_object())
        out += "<div><dt>" + escape_html(key) + "</dt><dd>" + render_runtime_value_html(item) + "</dd></div>";
      return out + "</dl>";
    }
  }
  return {};
}

// The counterpart of render_runtime_value_html for generic JSON. std::visit needs an overload for
// every alternative of the storage, so an alternative that none of them accepts stops the build.
std::string render_json_value_html(const json::Value& value) {
  struct Visitor {
    std::string operator()(std::nullptr_t) const { return "<span>空值</span>"; }
    std::string operator()(bool b) const { return b ? "<span>是</span>" : "<span>否</span>"; }
    // Integers have their own overloads, so values above 2^53 keep their exact digits instead of
    // passing through a double.
    std::string operator()(std::uint64_t n) const { return fmt::format("<span>{}</span>", n); }
    std::string operator()(std::int64_t n) const { return fmt::format("<span>{}</span>", n); }
    std::string operator()(double d) const { return "<span>" + json::format_f64(d) + "</span>"; }
    std::string operator()(const std::string& s) const { return "<span>" + escape_html(s) + "</span>"; }
    std::string operator()(const json::Value::Array& items) const {
      std::string out = "<ul class=\"structured\">";
      for (const auto& item : items) out += "<li>" + render_json_value_html(item) + "</li>";
      return out + "</ul>";
    }
    std::string operator()(const json::Value::Object& entries) const {
      std::string out = "<dl class=\"structured\">";
      for (const auto& [key, item] : entries)
        out += "<div><dt>" + escape_html(key) + "</dt><dd>" + render_json_value_html(item) + "</dd></div>";
      return out + "</dl>";
    }
  };
  return std::visit(Visitor{}, value.storage());
}

// A blank summary yields an empty string, so the page gets no empty block.
std::string render_step_summary_html(std::string_view summary) {
  const std::string_view trimmed = trim_white_space(summary);
  if (trimmed.empty()) return {};
  // The order decides the rendering: text that reads as a runtime value is shown as one even if it
  // is also valid JSON, generic JSON comes next, and whatever parses as neither becomes an escaped
  // paragraph.
  if (auto value = json::from_json_text<model::RuntimeValue>(trimmed))
    return "<div class=\"step-summary\">" + render_runtime_value_html(*value) + "</div>";
  if (auto value = json::parse(trimmed))
    return "<div class=\"step-summary\">" + render_json_value_html(*value) + "</div>";
  return "<p class=\"step-summary\">" + escape_html(trimmed) + "</p>";
}

// The returned view borrows from `execution` and must not outlive it. A missing key, a value that
// is not a string and a blank string all count as absent, which lets callers fall through to
// another key.
std::optional<std::string_view> device_context_text(const model::ExecutionSnapshot& execution, std::string_view key) {
  auto it = execution.device_context.find(key);
  if (it == execution.device_context.end()) return std::nullopt;
  const std::string* text = it->second.if_string();
  if (text == nullptr || is_blank(*text)) return std::nullopt;
  return std::string_view(*text);
}

std::string format_device_label(const model::ExecutionSnapshot& execution) {
  const auto first = [&](std::string_view a, std::string_view b) {
    auto found = device_context_text(execution, a);
    return found ? found : device_context_text(execution, b);
  };
  const auto model_name = first("device_model", "device_market_name");
  auto platform = first("device_platform", "device_soc_model");
  const auto build = first("device_build_display", "device_build_id");
  auto serial = device_context_text(execution, "device_serial");
  // The first of model, platform and serial that is present becomes the heading; the build never
  // does.
  const std::string_view primary = model_name ? *model_name : platform ? *platform : serial ? *serial : "未使用设备";
  // Whatever serves as the heading is dropped from the details. With no model, platform "X", build
  // "B" and serial "S", the heading is X and the details are "B · S".
  if (platform && *platform == primary) platform.reset();
  if (serial && *serial == primary) serial.reset();
  std::string details;
  for (const auto& part : {platform, build, serial}) {
    if (!part) continue;
    if (!details.empty()) details += " · ";
    details += *part;
  }
  if (details.empty()) return escape_html(primary);
  return escape_html(primary) + "<small>" + escape_html(details) + "</small>";
}

// Newlines go between blocks only, so the page has none added at its end, and an empty block still
// takes its separator.
std::string join_page_blocks(std::span<const std::string> blocks) {
  std::string page;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) page += '\n';
    page += blocks[i];
  }
  return page;
}

}  // namespace vessamond::archive
