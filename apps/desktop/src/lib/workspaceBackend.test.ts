import { afterEach, describe, expect, it, vi } from "vitest";
import { EVENT_RECEIVER_NAME } from "./ipc";
import { EXECUTION_PROGRESS_EVENT, workspaceBackend } from "./workspaceBackend";

type Global = Record<string, unknown>;

function emit(event: string, payload: unknown) {
  ((globalThis as Global)[EVENT_RECEIVER_NAME] as { emit(e: string, p: unknown): void }).emit(event, payload);
}

afterEach(() => {
  delete (globalThis as Global).webkit;
});

describe("workspaceBackend", () => {
  it("passes on only the progress of the subscribed execution", () => {
    (globalThis as Global).webkit = { messageHandlers: { vessamond: { postMessage: vi.fn() } } };
    const seen: number[] = [];
    const stop = workspaceBackend.subscribeExecutionProgress("exec-a", (delta) => seen.push(delta.sequence));
    emit(EXECUTION_PROGRESS_EVENT, { execution_id: "exec-b", sequence: 1 });
    emit(EXECUTION_PROGRESS_EVENT, { execution_id: "exec-a", sequence: 2 });
    stop();
    emit(EXECUTION_PROGRESS_EVENT, { execution_id: "exec-a", sequence: 3 });
    expect(seen).toEqual([2]);
  });

  it("delivers nothing in the browser preview", () => {
    const handler = vi.fn();
    const stop = workspaceBackend.subscribeExecutionProgress("exec-a", handler);
    emit(EXECUTION_PROGRESS_EVENT, { execution_id: "exec-a", sequence: 1 });
    stop();
    expect(handler).not.toHaveBeenCalled();
    expect(workspaceBackend.canOpenExportDirectory()).toBe(false);
  });

  it("invokes bootstrap_workspace without arguments", async () => {
    const postMessage = vi.fn(async () => JSON.stringify({ ok: true, value: { cases: [] } }));
    (globalThis as Global).webkit = { messageHandlers: { vessamond: { postMessage } } };
    await expect(workspaceBackend.bootstrap()).resolves.toEqual({ cases: [] });
    expect(postMessage).toHaveBeenCalledWith(JSON.stringify({ cmd: "bootstrap_workspace" }));
  });

  it("chooses the archive root with the native folder dialog", async () => {
    const replies = [JSON.stringify({ ok: true, value: "/data/evidence" }), JSON.stringify({ ok: true, value: null })];
    const postMessage = vi.fn(async (_message: string) => replies.shift());
    (globalThis as Global).webkit = { messageHandlers: { vessamond: { postMessage } } };
    await expect(workspaceBackend.chooseArchiveRoot()).resolves.toBe("/data/evidence");
    await expect(workspaceBackend.chooseArchiveRoot()).resolves.toBeNull();
    expect(JSON.parse(postMessage.mock.calls[0]![0])).toEqual({
      cmd: "plugin:dialog|open",
      args: { directory: true, multiple: false, title: "选择 Vessamond 证据目录" },
    });
  });

  it("answers a fixed archive root in the browser preview", async () => {
    await expect(workspaceBackend.chooseArchiveRoot()).resolves.toBe("/tmp/Vessamond Evidence");
  });
});
