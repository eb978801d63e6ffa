/*
 * Pins the exact text and HTML that the report helpers return, down to spacing and Chinese
 * wording, so a changed label fails here. Tables pair an input with its expected output, and a
 * loop sends each row through the helper. Input a helper can't use is covered too: it yields the
 * given text, a fixed label or no value. The tests share only the num helper and no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vessamond/archive/report_text.hpp"
#include "vessamond/base/text.hpp"

namespace vessamond::archive {
namespace {

using model::RuntimeValue;

// Dereferences the result of RuntimeValue::number without a check, so pass only doubles that it
// accepts.
RuntimeValue num(double d) { return *RuntimeValue::number(d); }

// An ampersand is escaped even when it already starts an entity, so escaping a text twice changes
// it twice. The entities produced for other characters must not be escaped again within one call.
TEST(ReportText, EscapeHtml) {
  EXPECT_EQ(escape_html("a&b<c>"), "a&amp;b&lt;c&gt;");
  EXPECT_EQ(escape_html("\"'"), "&quot;&#39;");
  EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape_html("<script>alert('x')</script>"), "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;");
}

TEST(ReportText, RedactSensitiveValues) {
  // Values under three bytes are left alone: ab and aa stay, while 秘 is one character but three
  // bytes in UTF-8 and is replaced. Matches run left to right without overlap, so seven a's hold
  // aaa twice and leave one a.
  const struct {
    const char* text;
    std::vector<std::string> values;
    const char* redacted;
  } rows[] = {
      {"xabcx ab", {"ab", "abc"}, "x[已脱敏]x ab"}, {"abcdef", {"abc", "abcdef"}, "[已脱敏]def"},
      {"密码是秘", {"秘"}, "密码是[已脱敏]"},       {"token=aaaa", {"aa"}, "token=aaaa"},
      {"aaaaaaa", {"aaa"}, "[已脱敏][已脱敏]a"},    {"nothing", {}, "nothing"},
  };
  for (const auto& row : rows) EXPECT_EQ(redact_sensitive_values(row.text, row.values), row.redacted) << row.text;
}

TEST(ReportText, ReportTimes) {
  // A valid time keeps its own clock time and offset, loses its fraction, and has Z written as
  // +00:00. Text without an offset, with trailing characters or with an impossible date such as 30
  // February comes back unchanged.
  const struct {
    const char* text;
    const char* shown;
  } rows[] = {
      {"2024-03-05T08:48:00Z", "2024-03-05 08:48:00 +00:00"},
      {"2024-03-05T16:48:00.123+08:00", "2024-03-05 16:48:00 +08:00"},
      {"2024-03-05t16:48:00-05:30", "2024-03-05 16:48:00 -05:30"},
      {"2024-03-05 16:48:00+00:00", "2024-03-05 16:48:00 +00:00"},
      {"yesterday", "yesterday"},
      {"", ""},
      {"2024-02-30T00:00:00Z", "2024-02-30T00:00:00Z"},
      {"2024-03-05T16:48:00", "2024-03-05T16:48:00"},
      {"2024-03-05T16:48:00Zjunk", "2024-03-05T16:48:00Zjunk"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_report_time(row.text), row.shown) << row.text;

  // Offsets count: 16:00:01.5 at +08:00 is 08:00:01.5 UTC, 1500 ms after the start.
  EXPECT_EQ(elapsed_ms("2024-03-05T08:00:00Z", "2024-03-05T16:00:01.5+08:00"), 1500u);
  // An end before the start gives 0 instead of wrapping round as an unsigned difference would.
  EXPECT_EQ(elapsed_ms("2024-03-05T08:00:01Z", "2024-03-05T08:00:00Z"), 0u);
  EXPECT_EQ(elapsed_ms("soon", "2024-03-05T08:00:00Z"), std::nullopt);
}

TEST(ReportText, DurationsAndSizes) {
  // At most two units are shown and the rest is cut, not rounded: 7384000 ms is 2 h 3 min 4 s, and
  // the 4 s are dropped.
  const struct {
    std::uint64_t ms;
    const char* shown;
  } durations[] = {{0, "0 毫秒"},        {999, "999 毫秒"},        {1000, "1 秒"},           {59999, "59 秒"},
                   {60000, "1 分 0 秒"}, {3599999, "59 分 59 秒"}, {3600000, "1 小时 0 分"}, {7384000, "2 小时 3 分"}};
  for (const auto& row : durations) EXPECT_EQ(format_duration_ms(row.ms), row.shown) << row.ms;
  // The unit is chosen before rounding to one decimal, so 1048575 bytes, one short of the next
  // unit, shows as 1024.0 KB.
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } sizes[] = {{0, "0 B"},          {1023, "1023 B"},   {1024, "1.0 KB"}, {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {2621440, "2.5 MB"}};
  for (const auto& row : sizes) EXPECT_EQ(format_byte_size(row.bytes), row.shown) << row.bytes;
}

TEST(ReportText, BadgesAndKindLabels) {
  using S = model::ConclusionStatus;
  // Tone and symbol don't identify a status: Fail and Error share a tone, and Blocked, Error and
  // Warning share a symbol. Only the label is different in each row.
  const struct {
    std::optional<S> status;
    const char* label;
    const char* tone;
    const char* symbol;
  } rows[] = {
      {S::Pass, "通过", "pass", "✓"},
      {S::Fail, "未通过", "fail", "×"},
      {S::Blocked, "已阻塞", "blocked", "!"},
      {S::NotApplicable, "不适用", "neutral", "—"},
      {S::Error, "执行异常", "fail", "!"},
      {S::Warning, "需关注", "warning", "!"},
      {std::nullopt, "未形成结论", "neutral", "…"},
  };
  for (const auto& row : rows) {
    const auto badge = conclusion_badge(row.status);
    EXPECT_EQ(badge.label, row.label);
    EXPECT_EQ(badge.tone, row.tone);
    EXPECT_EQ(badge.symbol, row.symbol);
  }
  EXPECT_EQ(evidence_kind_label(model::EvidenceKind::Logcat), "系统日志");
  EXPECT_EQ(evidence_kind_label(model::EvidenceKind::Structured), "结构化记录");
}

TEST(ReportText, RuntimeValues) {
  // Inserted as b, then a, while the expected HTML lists a first: output follows key order, not
  // insertion order.
  model::RuntimeValueMap object;
  object.emplace("b", num(1));
  object.emplace("a", RuntimeValue::boolean(true));
  const struct {
    RuntimeValue value;
    const char* html;
    const char* text;
  } rows[] = {
      {RuntimeValue::undefined(), "<strong>未记录</strong>", "未记录"},
      {RuntimeValue::null(), "<strong>空值</strong>", "空值"},
      {RuntimeValue::boolean(false), "<strong>否</strong>", "否"},
      {num(2.0), "<strong>2</strong>", "2"},
      {num(2.5), "<strong>2.5</strong>", "2.5"},
      {num(1e16), "<strong>10000000000000000</strong>", "10000000000000000"},
      {num(0.000001), "<strong>0.000001</strong>", "0.000001"},
      {RuntimeValue::string("<b>"), "<strong>&lt;b&gt;</strong>", "<b>"},
      {RuntimeValue::list({}), "<ul class=\"structured\"></ul>", R"({"type":"list","value":[]})"},
      {RuntimeValue::list({RuntimeValue::string("a")}), "<ul class=\"structured\"><li><strong>a</strong></li></ul>",
       R"({"type":"list","value":[{"type":"string","value":"a"}]})"},
      {RuntimeValue::object({}), "<dl class=\"structured\"></dl>", R"({"type":"object","value":{}})"},
      {RuntimeValue::object(object),
       "<dl class=\"structured\"><div><dt>a</dt><dd><strong>是</strong></dd></div><div><dt>b</dt><dd><strong>1</strong>"
       "</dd></div></dl>",
       nullptr},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(render_runtime_value_html(row.value), row.html);
    // A null text marks a row whose display text is not checked.
    if (row.text != nullptr) {
      EXPECT_EQ(runtime_value_display_text(row.value), row.text);
    }
  }
}

TEST(ReportText, StepSummaries) {
  // Text that is JSON as a whole becomes a structure; anything else becomes a trimmed, escaped
  // paragraph. 42 43 is a paragraph because more text follows the first number, and 2.0 keeps its
  // spelling.
  const struct {
    const char* summary;
    const char* html;
  } rows[] = {
      {"   \n", ""},
      {"OK", "<p class=\"step-summary\">OK</p>"},
      {"  a <b> \n", "<p class=\"step-summary\">a &lt;b&gt;</p>"},
      {"42", "<div class=\"step-summary\"><span>42</span></div>"},
      {"2.0", "<div class=\"step-summary\"><span>2.0</span></div>"},
      {R"({"type":"string","value":"x"})", "<div class=\"step-summary\"><strong>x</strong></div>"},
      {R"({"b":[null,true],"a":"<"})",
       "<div class=\"step-summary\"><dl class=\"structured\"><div><dt>a</dt><dd><span>&lt;</span></dd></div><div><dt>b"
       "</dt><dd><ul "
       "class=\"structured\"><li><span>空值</span></li><li><span>是</span></li></ul></dd></div></dl></div>"},
      {"{ broken", "<p class=\"step-summary\">{ broken</p>"},
      {"42 43", "<p class=\"step-summary\">42 43</p>"},
  };
  for (const auto& row : rows) EXPECT_EQ(render_step_summary_html(row.summary), row.html) << row.summary;
}

TEST(ReportText, DeviceLabels) {
  const auto with = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
    model::ExecutionSnapshot e;
    for (const auto& [k, v] : entries) e.device_context.insert_or_assign(k, RuntimeValue::string(v));
    return format_device_label(e);
  };
  // M1 sits under two keys but is shown once; the remaining parts go into the small text.
  EXPECT_EQ(
      with({{"device_model", "M1"}, {"device_platform", "M1"}, {"device_build_id", "B7"}, {"device_serial", "S1"}}),
      "M1<small>B7 · S1</small>");
  EXPECT_EQ(with({{"device_serial", "S1"}}), "S1");
  // A blank model counts as absent, so the market name becomes the title.
  EXPECT_EQ(with({{"device_model", "  "}, {"device_market_name", "Phone <X>"}, {"device_soc_model", "SM8"}}),
            "Phone &lt;X&gt;<small>SM8</small>");
  EXPECT_EQ(with({}), "未使用设备");
  // A serial that is a number, not a string, is ignored as if no device were recorded.
  model::ExecutionSnapshot numeric;
  numeric.device_context.insert_or_assign("device_serial", num(5));
  EXPECT_EQ(format_device_label(numeric), "未使用设备");
}

TEST(ReportText, CollapseAndShorten) {
  EXPECT_EQ(collapse_and_shorten("  a \n\t b  ", 240), "a b");
  const std::string exact(240, 'x');
  EXPECT_EQ(collapse_and_shorten(exact, 240), exact);
  // The ellipsis comes on top of the limit, so a shortened text has 241 characters here.
  EXPECT_EQ(collapse_and_shorten(exact + "y", 240), exact + "…");
  // The limit counts characters, not bytes: each of these takes three bytes in UTF-8.
  EXPECT_EQ(collapse_and_shorten("日志日志", 2), "日志…");
}

}  // namespace
}  // namespace vessamond::archive
