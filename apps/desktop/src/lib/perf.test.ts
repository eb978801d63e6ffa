import { afterEach, describe, expect, it, vi } from "vitest";
import { PERF_STORAGE_KEY, perfEvent, perfLine, perfMeasure, roundMilliseconds } from "./perf";

afterEach(() => {
  localStorage.removeItem(PERF_STORAGE_KEY);
  vi.restoreAllMocks();
});

describe("performance lines", () => {
  it("writes fields in order, leaves absent ones out and writes null as null", () => {
    expect(perfLine("workspace.load")).toBe("[PERF] operation=workspace.load");
    expect(perfLine("x", { a: 1, b: undefined, c: null, d: true, e: "text" })).toBe(
      "[PERF] operation=x a=1 c=null d=true e=text",
    );
    expect(roundMilliseconds(1.5)).toBe(1.5);
    expect(roundMilliseconds(12.34567)).toBe(12.346);
  });

  it("writes nothing while the switch is off and switches on without a reload", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    perfEvent("off");
    await expect(perfMeasure("off", async () => 7)).resolves.toBe(7);
    expect(info).not.toHaveBeenCalled();
    localStorage.setItem(PERF_STORAGE_KEY, "1");
    perfEvent("on", { n: 2 });
    expect(info).toHaveBeenCalledWith("[PERF] operation=on n=2");
  });
});
