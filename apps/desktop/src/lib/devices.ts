import { stringValue } from "./runtimeValues";
import type { DeviceDescriptor, RuntimeValue, WorkspaceBootstrap } from "./types";

export type NoticeTone = "success" | "info" | "error";

/** The one notice after a device refresh: the first rule that holds. */
export function deviceRefreshNotice(workspace: Pick<WorkspaceBootstrap, "devices" | "adb">): {
  message: string;
  tone: NoticeTone;
} {
  const ready = workspace.devices.filter((d) => d.state === "device").length;
  if (ready > 0) return { message: `已发现 ${ready} 台可用 Android 设备`, tone: "success" };
  if (workspace.devices.some((d) => d.state === "unauthorized")) {
    return { message: "已找到设备，请在手机上允许 USB 调试后再次刷新", tone: "error" };
  }
  if (workspace.devices.some((d) => d.state === "offline")) {
    return { message: "已找到设备，但 ADB 连接已离线；请重新连接后刷新", tone: "error" };
  }
  if (!workspace.adb.selected)
    return { message: "未找到可用 ADB，请确认 Android SDK platform-tools 已安装", tone: "error" };
  const listError = workspace.adb.errors.find((e) => e.startsWith("读取设备列表失败："));
  if (listError) return { message: listError, tone: "error" };
  return { message: "ADB 已就绪，但未发现设备；请打开 USB 调试并确认 USB 连接", tone: "info" };
}

const STATE_LABELS: Record<string, string> = {
  device: "ADB 已连接",
  unauthorized: "等待手机授权 USB 调试",
  offline: "ADB 设备离线",
};

export interface RailDeviceStatus {
  device: DeviceDescriptor | null;
  label: string;
  tooltip: string;
  className: string;
  name: string;
}

export function railDeviceStatus(workspace: Pick<WorkspaceBootstrap, "devices" | "adb">): RailDeviceStatus {
  const device = workspace.devices.find((d) => d.state === "device") ?? workspace.devices[0] ?? null;
  const adbReady = workspace.adb.selected !== null;
  if (!device) {
    const text = adbReady ? "ADB 已就绪，未发现设备" : "未找到 ADB";
    return {
      device,
      label: text,
      tooltip: text,
      className: adbReady ? "ready" : "missing",
      name: adbReady ? "未连接设备" : "ADB 不可用",
    };
  }
  const state = STATE_LABELS[device.state] ?? "ADB 状态异常";
  const model = device.model || "Android 设备";
  return {
    device,
    label: `${model} ${device.serial}，${state}`,
    tooltip: `${model} · ${device.serial} · ${state}`,
    className: device.state,
    name: model,
  };
}

export function deviceOptionLabel(device: DeviceDescriptor): string {
  return `${device.model || "Android 设备"} · ${device.serial}`;
}

type Context = { [key: string]: RuntimeValue };

function text(context: Context, key: string): string | undefined {
  const value = stringValue(context[key]);
  return value !== undefined && value.trim() !== "" ? value : undefined;
}

export function deviceSummary(context: Context): string {
  const model = text(context, "device_model") ?? text(context, "device_market_name");
  const platform = text(context, "device_platform") ?? text(context, "device_soc_model");
  const android = text(context, "device_android_release");
  const build = text(context, "device_build_display") ?? text(context, "device_build_id");
  const serial = text(context, "device_serial");
  const primary = model ?? platform ?? serial ?? "未使用设备";
  const extras: string[] = [];
  for (const extra of [platform, android && `Android ${android}`, build, serial]) {
    if (extra && extra !== primary && !extras.includes(extra)) extras.push(extra);
  }
  return extras.length > 0 ? `${primary} · ${extras.join(" · ")}` : primary;
}

export type EnvironmentTone = "neutral" | "warning" | "pass";

export function deviceEnvironmentStatus(context: Context): { text: string; tone: EnvironmentTone } {
  if (!text(context, "device_serial")) return { text: "未使用设备", tone: "neutral" };
  const keys = ["device_model", "device_android_release", "device_build_id", "device_platform", "device_kernel"];
  if (!keys.some((k) => text(context, k))) return { text: "历史记录未采集设备详情", tone: "warning" };
  if (stringValue(context.device_info_status) === "partial") return { text: "设备信息部分采集", tone: "warning" };
  return { text: "设备信息已采集", tone: "pass" };
}

const NOT_DETAILS = new Set([
  "device_serial",
  "device_info_status",
  "device_info_source",
  "device_info_error",
  "device_info_captured_at",
]);

export function deviceDetailCount(context: Context): number {
  return Object.keys(context).filter((k) => k.startsWith("device_") && !NOT_DETAILS.has(k)).length;
}

/** Devices offered for a retest or a resume of a session with the given default device. */
export function sessionDeviceOptions(
  defaultSerial: string | null,
  devices: DeviceDescriptor[],
): { value: string; label: string }[] {
  const options: { value: string; label: string }[] = [];
  if (!defaultSerial) options.push({ value: "", label: "不使用设备" });
  else if (!devices.some((d) => d.serial === defaultSerial)) {
    options.push({ value: defaultSerial, label: `原设备（当前未连接）· ${defaultSerial}` });
  }
  for (const device of devices.filter((d) => d.state === "device")) {
    options.push({ value: device.serial, label: deviceOptionLabel(device) });
  }
  return options;
}
