import { describe, expect, it } from "vitest";
import { executionDuration, formatByteSize } from "./format";
import { navigationWidthFromText, readNavigationWidth } from "./navigationWidth";

describe("formatByteSize", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 104858, "5.1 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });
});

describe("executionDuration", () => {
  const start = "2026-01-01T00:00:00.000Z";
  const after = (ms: number) => new Date(Date.parse(start) + ms).toISOString();
  it.each([
    [-5000, "0 ms"],
    [0, "0 ms"],
    [999, "999 ms"],
    [1000, "1.0 秒"],
    [9950, "9.9 秒"],
    [10000, "10 秒"],
    [59999, "60 秒"],
    [60000, "1 分 0 秒"],
    [125500, "2 分 5 秒"],
  ])("%d ms reads %s", (ms, text) => {
    expect(executionDuration(start, after(ms))).toBe(text);
  });
});

describe("navigation width", () => {
  it.each([
    [null, 246],
    ["100", 72],
    ["132", 72],
    ["133", 246],
    ["72", 72],
    ["246", 246],
    ["-5", 246],
    ["0", 246],
    ["abc", 246],
    ["", 246],
    ["Infinity", 246],
  ])("stored %j starts at %d", (text, width) => {
    expect(navigationWidthFromText(text)).toBe(width);
  });

  it("falls back to the default when storage fails", () => {
    const failing = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(readNavigationWidth(failing)).toBe(246);
  });
});
