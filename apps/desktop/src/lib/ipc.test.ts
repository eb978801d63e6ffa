import { afterEach, describe, expect, it, vi } from "vitest";
import { emitShellEvent, installShellHandler, removeShell } from "../test/fakeShell";
import { invoke, isDesktopShell, listen, parseEnvelope, ShellUnavailableError } from "./ipc";
import { SLICED_PARSE_CHARS } from "./sliceParse";

afterEach(removeShell);

describe("invoke", () => {
  it("posts one JSON message and resolves with the value", async () => {
    const post = installShellHandler(() => JSON.stringify({ ok: true, value: { answer: 42 } }));
    await expect(invoke("get_thing", { thingId: "a", operator: null })).resolves.toEqual({ answer: 42 });
    expect(JSON.parse(post.mock.calls[0]![0])).toEqual({
      cmd: "get_thing",
      args: { thingId: "a", operator: null },
    });
  });

  it("sends an argument left empty as null, not left out", async () => {
    const post = installShellHandler(() => JSON.stringify({ ok: true, value: null }));
    await invoke("save_ai_settings", { provider: "deep_seek", apiKey: undefined, operator: null });
    expect(post.mock.calls[0]![0]).toBe(
      JSON.stringify({ cmd: "save_ai_settings", args: { provider: "deep_seek", apiKey: null, operator: null } }),
    );
  });

  it("sends a command without arguments without an argument object", async () => {
    const post = installShellHandler(() => JSON.stringify({ ok: true, value: null }));
    await expect(invoke("bootstrap_workspace")).resolves.toBeNull();
    expect(JSON.parse(post.mock.calls[0]![0])).toEqual({ cmd: "bootstrap_workspace" });
  });

  it("resolves a reply of megabytes, parsed in slices, with every record of it", async () => {
    const cases = Array.from({ length: 25_000 }, (_, i) => ({
      id: `case-${i}`,
      name: `核例 ${i}`,
      tags: ["甲", "乙"],
    }));
    const value = { schema_version: 18, cases, scenarios: [], adb: { selected: null, errors: [] } };
    const reply = JSON.stringify({ ok: true, value });
    expect(reply.length).toBeGreaterThan(SLICED_PARSE_CHARS);
    installShellHandler(() => reply);
    const answer = await invoke<typeof value>("bootstrap_workspace");
    expect(answer).toStrictEqual(value);
    expect(answer.cases.at(-1)?.id).toBe("case-24999");
  });

  it("rejects with the failure exactly as it arrived", async () => {
    const error = { code: "storage", message: "SQLite failed: busy", retryable: true };
    installShellHandler(() => JSON.stringify({ ok: false, error }));
    await expect(invoke("save_case", {})).rejects.toEqual(error);

    installShellHandler(() => JSON.stringify({ ok: false, error: "Command nope not found" }));
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("refuses without the shell and tests for it at every call", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("bootstrap_workspace")).rejects.toBeInstanceOf(ShellUnavailableError);
    installShellHandler(() => JSON.stringify({ ok: true, value: 1 }));
    expect(isDesktopShell()).toBe(true);
  });

  it("refuses a malformed reply", () => {
    expect(() => parseEnvelope("{}")).toThrow("malformed IPC reply");
    expect(() => parseEnvelope(JSON.stringify({ ok: "yes" }))).toThrow("malformed IPC reply");
  });
});

describe("listen", () => {
  it("delivers events by name until unlistened", () => {
    const seen: unknown[] = [];
    const other: unknown[] = [];
    const stop = listen("execution-progress", (payload) => seen.push(payload));
    const stopOther = listen("something-else", (payload) => other.push(payload));
    emitShellEvent("execution-progress", { sequence: 1 });
    stop();
    emitShellEvent("execution-progress", { sequence: 2 });
    expect(seen).toEqual([{ sequence: 1 }]);
    expect(other).toEqual([]);
    stopOther();
  });

  it("keeps delivering to other handlers when one throws", () => {
    const seen: unknown[] = [];
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const stopBad = listen("tick", () => {
      throw new Error("boom");
    });
    const stopGood = listen("tick", (payload) => seen.push(payload));
    emitShellEvent("tick", 7);
    expect(seen).toEqual([7]);
    expect(spy).toHaveBeenCalled();
    stopBad();
    stopGood();
    spy.mockRestore();
  });
});
