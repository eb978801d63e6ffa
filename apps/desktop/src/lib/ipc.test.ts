import { afterEach, describe, expect, it, vi } from "vitest";
import { EVENT_RECEIVER_NAME, invoke, isDesktopShell, listen, parseEnvelope, ShellUnavailableError } from "./ipc";

type Global = Record<string, unknown>;

function installShell(reply: (message: string) => unknown) {
  const postMessage = vi.fn(async (message: string) => reply(message));
  (globalThis as Global).webkit = { messageHandlers: { vessamond: { postMessage } } };
  return postMessage;
}

function emit(event: string, payload: unknown) {
  const receiver = (globalThis as Global)[EVENT_RECEIVER_NAME] as {
    emit(event: string, payload: unknown): void;
  };
  receiver.emit(event, payload);
}

afterEach(() => {
  delete (globalThis as Global).webkit;
});

describe("invoke", () => {
  it("posts one JSON message and resolves with the value", async () => {
    const post = installShell(() => JSON.stringify({ ok: true, value: { answer: 42 } }));
    await expect(invoke("get_thing", { thingId: "a", operator: null })).resolves.toEqual({ answer: 42 });
    expect(JSON.parse(post.mock.calls[0]![0])).toEqual({
      cmd: "get_thing",
      args: { thingId: "a", operator: null },
    });
  });

  it("sends an argument left empty as null, not left out", async () => {
    const post = installShell(() => JSON.stringify({ ok: true, value: null }));
    await invoke("save_ai_settings", { provider: "deep_seek", apiKey: undefined, operator: null });
    expect(post.mock.calls[0]![0]).toBe(
      JSON.stringify({ cmd: "save_ai_settings", args: { provider: "deep_seek", apiKey: null, operator: null } }),
    );
  });

  it("sends a command without arguments without an argument object", async () => {
    const post = installShell(() => JSON.stringify({ ok: true, value: null }));
    await expect(invoke("bootstrap_workspace")).resolves.toBeNull();
    expect(JSON.parse(post.mock.calls[0]![0])).toEqual({ cmd: "bootstrap_workspace" });
  });

  it("rejects with the failure exactly as it arrived", async () => {
    const error = { code: "storage", message: "SQLite failed: busy", retryable: true };
    installShell(() => JSON.stringify({ ok: false, error }));
    await expect(invoke("save_case", {})).rejects.toEqual(error);

    installShell(() => JSON.stringify({ ok: false, error: "Command nope not found" }));
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("refuses without the shell and tests for it at every call", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("bootstrap_workspace")).rejects.toBeInstanceOf(ShellUnavailableError);
    installShell(() => JSON.stringify({ ok: true, value: 1 }));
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
    emit("execution-progress", { sequence: 1 });
    stop();
    emit("execution-progress", { sequence: 2 });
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
    emit("tick", 7);
    expect(seen).toEqual([7]);
    expect(spy).toHaveBeenCalled();
    stopBad();
    stopGood();
    spy.mockRestore();
  });
});
