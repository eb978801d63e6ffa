import { describe, expect, it } from "vitest";
import { attempt, failureTo } from "./errors";

describe("attempt", () => {
  it.each([
    ["a command error", { code: "conflict", message: "已被修改", retryable: false }, "已被修改"],
    ["an Error", new Error("断开"), "断开"],
    ["a bare string", "超时", "超时"],
  ])("shows the text of %s and answers false", async (_name, failure, text) => {
    const shown: string[] = [];
    expect(
      await attempt(
        () => Promise.reject(failure),
        (t) => shown.push(t),
      ),
    ).toBe(false);
    expect(shown).toEqual([text]);
  });

  it("answers true and shows nothing when the work finishes", async () => {
    const shown: string[] = [];
    expect(
      await attempt(
        async () => "done",
        (t) => shown.push(t),
      ),
    ).toBe(true);
    expect(shown).toEqual([]);
  });

  it("catches a failure thrown before the work's first await", async () => {
    const shown: string[] = [];
    const work = () => {
      throw new Error("参数错误");
    };
    expect(await attempt(work, (t) => shown.push(t))).toBe(false);
    expect(shown).toEqual(["参数错误"]);
  });
});

describe("failureTo", () => {
  it("hands a rejected promise's text to the sink", async () => {
    const shown: string[] = [];
    await Promise.reject({ code: "io", message: "无法读取", retryable: true }).catch(failureTo((t) => shown.push(t)));
    expect(shown).toEqual(["无法读取"]);
  });
});
