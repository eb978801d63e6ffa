#pragma once

// Text helpers shared by the result view and the report pages. Pure, never failing: input
// that cannot be read falls back to a fixed text or to the input itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vessamond/json/value.hpp"
#include "vessamond/model/case_graph.hpp"
#include "vessamond/model/evidence.hpp"
#include "vessamond/model/execution.hpp"
#include "vessamond/model/runtime_value.hpp"

namespace vessamond::archive {

// & < > " ' as entities, the ampersand first.
std::string escape_html(std::string_view text);

inline constexpr std::string_view kRedactionMarker = "[已脱敏]";

// Replaces every occurrence of each value (in list order, each on the previous result) by
// kRedactionMarker; values shorter than 3 bytes are skipped.
std::string redact_sensitive_values(std::string_view text, std::span<const std::string> values);

// "2024-03-05 16:48:00 +08:00" in the text's own offset; a text that is not RFC 3339 comes
// back unchanged.
std::string format_report_time(std::string_view text);

// Milliseconds from `start` to `end` (0 when negative), or none when either is not RFC 3339.
std::optional<std::uint64_t> elapsed_ms(std::string_view start, std::string_view end);

// "999 毫秒", "59 秒", "1 分 0 秒", "2 小时 3 分".
std::string format_duration_ms(std::uint64_t ms);

// "1023 B", "1.0 KB", "2.5 MB".
std::string format_byte_size(std::uint64_t bytes);

struct ConclusionBadge {
  std::string_view label;
  std::string_view tone;  // CSS class suffix: tone-{tone}
  std::string_view symbol;
};

// The badge of a status; none is the row of a missing conclusion ("未形成结论").
ConclusionBadge conclusion_badge(std::optional<model::ConclusionStatus> status);

std::string_view evidence_kind_label(model::EvidenceKind kind);

// The plain text of a value (not escaped): "未记录", "空值", "是"/"否", the number without
// exponent, the string, or the compact tagged JSON of a list or object.
std::string runtime_value_display_text(const model::RuntimeValue& value);

// <strong>…</strong> for scalars, <ul class="structured"> and <dl class="structured"> for
// lists and objects.
std::string render_runtime_value_html(const model::RuntimeValue& value);
// The same shapes with <span> for a generic JSON value.
std::string render_json_value_html(const json::Value& value);

// A tagged runtime value or a JSON value in a div, other text in a paragraph; empty for a
// blank summary.
std::string render_step_summary_html(std::string_view summary);

// Model, else platform, else serial (or "未使用设备"), with the remaining details in <small>.
std::string format_device_label(const model::ExecutionSnapshot& execution);

// The device-context value of `key` when it is a string that is not blank (untrimmed).
std::optional<std::string_view> device_context_text(const model::ExecutionSnapshot& execution, std::string_view key);

// The blocks of a page joined by single line feeds.
std::string join_page_blocks(std::span<const std::string> blocks);

}  // namespace vessamond::archive
