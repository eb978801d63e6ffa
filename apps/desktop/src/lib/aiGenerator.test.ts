import { describe, expect, it } from "vitest";
import { byteText, elapsedText, generationFailureText, settingsCurrent, sizeReduction, tokenText } from "./aiGenerator";

describe("AI generator display rules", () => {
  const stored = {
    provider: "open_ai_compatible" as const,
    base_url: "http://127.0.0.1:9/v1",
    model: "m",
    has_api_key: true,
  };

  it.each([
    [{ provider: "open_ai_compatible" as const, baseUrl: " http://127.0.0.1:9/v1/ ", model: " m " }, true],
    [{ provider: "open_ai_compatible" as const, baseUrl: "http://127.0.0.1:9/v1//", model: "m" }, false],
    [{ provider: "deep_seek" as const, baseUrl: "http://127.0.0.1:9/v1", model: "m" }, false],
    [{ provider: "open_ai_compatible" as const, baseUrl: "http://127.0.0.1:9/v1", model: "n" }, false],
  ])("form %j is current: %s", (form, current) => expect(settingsCurrent(stored, form)).toBe(current));

  it("formats the wait, sizes, reduction and missing token counts", () => {
    expect([elapsedText(0), elapsedText(59), elapsedText(60), elapsedText(605)]).toEqual([
      "0 秒",
      "59 秒",
      "1 分 00 秒",
      "10 分 05 秒",
    ]);
    expect([byteText(1023), byteText(1024), byteText(1536)]).toEqual(["1023 B", "1.0 KiB", "1.5 KiB"]);
    expect([sizeReduction(224, 812), sizeReduction(10, 0)]).toEqual([72, 0]);
    expect([tokenText(undefined), tokenText(null), tokenText(0)]).toEqual(["服务未提供", "服务未提供", "0"]);
  });

  it("maps time-outs and manual aborts, other failures pass through", () => {
    expect(generationFailureText("AI 请求超时（120 秒）")).toMatch(/^AI 服务响应超时。/);
    expect(generationFailureText("已手动中止")).toBe("已手动中止 AI 生成，窗口仍保持打开。");
    expect(generationFailureText("模型返回无效 JSON")).toBe("模型返回无效 JSON");
  });
});
