/*
 * Renders the device context of an execution as an HTML panel with a status, the basic fields, and
 * further fields by group in a collapsible part. Only keys listed in DEVICE_REPORT_FIELDS become
 * field rows, and that table also sets their order. Both field lists go through fields_where and
 * render_device_field, which leaves out keys the context lacks; the panel then drops groups that
 * came out empty.
 */
#include "vessamond/archive/device_section.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vessamond/archive/report_text.hpp"

namespace vessamond::archive {

namespace {

// Only membership matters here; the order of these keys has no effect on the page.
constexpr std::array<std::string_view, 9> kBasicKeys = {
    "device_model",       "device_serial",      "device_build_id",      "device_platform",       "device_soc_model",
    "device_market_name", "device_android_sdk", "device_build_display", "device_android_release"};

std::string field_value_text(std::string_view key, const model::RuntimeValue& value) {
  // The value is in KiB, and 1048576 KiB make one GiB: 8388608 is shown as 8.00 GiB (8388608 KiB).
  // A memory size stored as text skips this and is shown unchanged.
  if (const double* n = value.if_number(); n && (key == "device_memory_total_kib" || key == "device_swap_total_kib"))
    return fmt::format("{:.2f} GiB ({:.0f} KiB)", *n / 1048576.0, std::round(*n));
  if (const std::string* s = value.if_string()) {
    // Only these four spellings are translated. Another string is shown as it is, and a value that
    // is not a string goes to the general display text below.
    if (key == "device_low_ram") {
      if (*s == "true" || *s == "1") return "已启用";
      if (*s == "false" || *s == "0") return "未启用";
    }
    return *s;
  }
  return runtime_value_display_text(value);
}

std::string fields_where(const model::ExecutionSnapshot& view, auto&& keep) {
  std::string out;
  for (const auto& field : DEVICE_REPORT_FIELDS) {
    if (keep(field)) out += render_device_field(view, field);
  }
  return out;
}

}  // namespace

bool is_basic_device_field(const DeviceReportField& field) {
  return std::find(kBasicKeys.begin(), kBasicKeys.end(), field.key) != kBasicKeys.end();
}

std::string render_device_field(const model::ExecutionSnapshot& view, const DeviceReportField& field) {
  auto it = view.device_context.find(field.key);
  if (it == view.device_context.end()) return {};
  return fmt::format("<div class=\"device-field{}\"><dt>{}</dt><dd>{}</dd></div>",
                     field.wide ? " device-field-wide" : "", escape_html(field.label),
                     escape_html(field_value_text(field.key, it->second)));
}

std::string render_device_basic_fields(const model::ExecutionSnapshot& view) {
  return fields_where(view, [](const DeviceReportField& f) { return is_basic_device_field(f); });
}

std::string render_device_group_fields(const model::ExecutionSnapshot& view, std::string_view group) {
  return fields_where(view, [&](const DeviceReportField& f) { return f.group == group && !is_basic_device_field(f); });
}

std::string render_device_environment_html(const model::ExecutionSnapshot& view) {
  // The serial alone tells whether a device was used, so it is left out of the captured count: a
  // record holding only the serial gets the warning that no details were captured.
  const bool bound = device_context_text(view, "device_serial").has_value();
  std::size_t captured = 0;
  std::size_t detailed = 0;
  for (const auto& field : DEVICE_REPORT_FIELDS) {
    if (!view.device_context.contains(field.key)) continue;
    if (field.key != "device_serial") ++captured;
    if (!is_basic_device_field(field)) ++detailed;
  }
  std::string_view tone = "pass";
  std::string_view status = "设备信息已采集";
  // The order matters, as the first match wins: a missing device hides any capture status, and a
  // partial capture is reported only when at least one field besides the serial is present.
  if (!bound) {
    tone = "neutral";
    status = "未使用设备";
  } else if (captured == 0) {
    tone = "warning";
    status = "历史记录未采集设备详情";
  } else if (device_context_text(view, "device_info_status") == "partial") {
    tone = "warning";
    status = "设备信息部分采集";
  }
  const std::string_view description =
      bound ? "测试开始时采集的固定白名单字段，供复现和跨轮次对比。" : "本次执行未绑定设备。";
  const auto source = device_context_text(view, "device_info_source");
  const auto captured_at = device_context_text(view, "device_info_captured_at");

  const std::string basic = render_device_basic_fields(view);
  const std::string basic_block =
      basic.empty() ? "<div class=\"empty compact\">该执行没有可展示的设备详情；旧记录不会伪造采集结果。</div>"
                    : "<dl class=\"device-basic-fields\">" + basic + "</dl>";
  std::string groups;
  // The detailed count in the summary covers every present field that is not basic, but rows
  // appear only for groups named in kDeviceGroups. A new field needs its group listed there, or it
  // is counted without being shown.
  for (std::string_view group : kDeviceGroups) {
    const std::string fields = render_device_group_fields(view, group);
    if (!fields.empty())
      groups += fmt::format("<section class=\"device-group\"><h3>{}</h3><dl>{}</dl></section>", group, fields);
  }
  const std::string details =
      groups.empty() ? std::string()
                     : fmt::format(
                           "<details class=\"device-details\"><summary>查看详细设备信息 · {} 项</summary><div "
                           "class=\"device-detail-groups\">{}</div></details>",
                           detailed, groups);
  const auto error = device_context_text(view, "device_info_error");
  const std::string note = error ? "<p class=\"device-capture-error\">采集说明：" + escape_html(*error) + "</p>" : "";

  return fmt::format(
      "<div class=\"device-environment tone-{}\"><header><div><strong>设备环境快照</strong><p>{}</p></div><span "
      "class=\"device-status\">{}</span></header><div "
      "class=\"device-meta\"><span>来源：{}</span><span>采集时间：{}</span>"
      "</div>{}{}{}</div>",
      tone, description, status, escape_html(source ? *source : "未记录采集来源"),
      escape_html(captured_at ? format_report_time(*captured_at) : "未记录采集时间"), basic_block, details, note);
}

}  // namespace vessamond::archive
