import { describe, expect, it } from "vitest";
import {
  deviceEnvironmentStatus,
  deviceRefreshNotice,
  deviceSummary,
  railDeviceStatus,
  sessionDeviceOptions,
} from "./devices";
import type { DeviceDescriptor, RuntimeValue } from "./types";

const device = (
  serial: string,
  state: DeviceDescriptor["state"],
  model: string | null = "Pixel 8",
): DeviceDescriptor => ({
  serial,
  state,
  model,
  product: null,
  transport_id: null,
});
const adb = (selected: boolean, errors: string[] = []) => ({
  selected: selected ? { path: "/usr/bin/adb", version: "35" } : null,
  candidates: [],
  errors,
});

describe("device refresh", () => {
  it.each([
    [
      "an available device wins",
      [device("a", "unauthorized"), device("b", "device")],
      adb(true),
      "已发现 1 台可用 Android 设备",
      "success",
    ],
    [
      "unauthorized",
      [device("a", "unauthorized"), device("b", "offline")],
      adb(true),
      "已找到设备，请在手机上允许 USB 调试后再次刷新",
      "error",
    ],
    [
      "offline beats a list error",
      [device("a", "offline")],
      adb(true, ["读取设备列表失败：超时"]),
      "已找到设备，但 ADB 连接已离线；请重新连接后刷新",
      "error",
    ],
    ["no adb", [], adb(false), "未找到可用 ADB，请确认 Android SDK platform-tools 已安装", "error"],
    ["a list error", [], adb(true, ["其他", "读取设备列表失败：超时"]), "读取设备列表失败：超时", "error"],
    ["ready without devices", [], adb(true), "ADB 已就绪，但未发现设备；请打开 USB 调试并确认 USB 连接", "info"],
  ] as const)("%s", (_name, devices, discovery, message, tone) => {
    expect(deviceRefreshNotice({ devices: [...devices], adb: discovery })).toEqual({ message, tone });
  });

  it("shows the connected device in the rail and names a device without a model", () => {
    const status = railDeviceStatus({
      devices: [device("u1", "unauthorized"), device("d1", "device", null)],
      adb: adb(true),
    });
    expect(status).toMatchObject({
      label: "Android 设备 d1，ADB 已连接",
      tooltip: "Android 设备 · d1 · ADB 已连接",
      className: "device",
      name: "Android 设备",
    });
    expect(railDeviceStatus({ devices: [], adb: adb(true) })).toMatchObject({
      name: "未连接设备",
      className: "ready",
      label: "ADB 已就绪，未发现设备",
    });
    expect(railDeviceStatus({ devices: [], adb: adb(false) })).toMatchObject({
      name: "ADB 不可用",
      className: "missing",
      label: "未找到 ADB",
    });
  });
});

describe("device facts of an execution", () => {
  const text = (value: string): RuntimeValue => ({ type: "string", value });
  it("lists model, platform, Android, build and serial once each", () => {
    const context = {
      device_model: text("Pixel 8"),
      device_platform: text("tensor"),
      device_android_release: text("15"),
      device_build_id: text("AP3A"),
      device_serial: text("S1"),
    };
    expect(deviceSummary(context)).toBe("Pixel 8 · tensor · Android 15 · AP3A · S1");
    expect(deviceSummary({ device_serial: text("S1"), device_model: text("  ") })).toBe("S1");
    expect(deviceSummary({})).toBe("未使用设备");
    expect(deviceEnvironmentStatus(context)).toEqual({ text: "设备信息已采集", tone: "pass" });
    expect(deviceEnvironmentStatus({ device_serial: text("S1") }).text).toBe("历史记录未采集设备详情");
  });

  it("offers a listed but offline default device neither as absent nor as connected", () => {
    const devices = [device("S1", "offline"), device("S2", "device")];
    expect(sessionDeviceOptions("S1", devices)).toEqual([{ value: "S2", label: "Pixel 8 · S2" }]);
    expect(sessionDeviceOptions("S9", devices)[0]).toEqual({ value: "S9", label: "原设备（当前未连接）· S9" });
    expect(sessionDeviceOptions(null, devices)[0]).toEqual({ value: "", label: "不使用设备" });
  });
});
