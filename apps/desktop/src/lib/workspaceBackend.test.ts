import { afterEach, describe, expect, it, vi } from "vitest";
import { emitShellEvent, installShellHandler, removeShell } from "../test/fakeShell";
import { EXECUTION_PROGRESS_EVENT, workspaceBackend } from "./workspaceBackend";

afterEach(removeShell);

describe("workspaceBackend", () => {
  it("passes on only the progress of the subscribed execution", () => {
    installShellHandler(() => undefined);
    const seen: number[] = [];
    const stop = workspaceBackend.subscribeExecutionProgress("exec-a", (delta) => seen.push(delta.sequence));
    emitShellEvent(EXECUTION_PROGRESS_EVENT, { execution_id: "exec-b", sequence: 1 });
    emitShellEvent(EXECUTION_PROGRESS_EVENT, { execution_id: "exec-a", sequence: 2 });
    stop();
    emitShellEvent(EXECUTION_PROGRESS_EVENT, { execution_id: "exec-a", sequence: 3 });
    expect(seen).toEqual([2]);
  });

  it("delivers nothing in the browser preview", () => {
    const handler = vi.fn();
    const stop = workspaceBackend.subscribeExecutionProgress("exec-a", handler);
    emitShellEvent(EXECUTION_PROGRESS_EVENT, { execution_id: "exec-a", sequence: 1 });
    stop();
    expect(handler).not.toHaveBeenCalled();
    expect(workspaceBackend.canOpenExportDirectory()).toBe(false);
  });

  it("invokes bootstrap_workspace without arguments", async () => {
    const postMessage = installShellHandler(() => JSON.stringify({ ok: true, value: { cases: [] } }));
    await expect(workspaceBackend.bootstrapWorkspace()).resolves.toEqual({ cases: [] });
    expect(postMessage).toHaveBeenCalledWith(JSON.stringify({ cmd: "bootstrap_workspace" }));
  });

  it("chooses the archive root with the native folder dialog", async () => {
    const replies = [JSON.stringify({ ok: true, value: "/data/evidence" }), JSON.stringify({ ok: true, value: null })];
    const postMessage = installShellHandler(() => replies.shift());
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
