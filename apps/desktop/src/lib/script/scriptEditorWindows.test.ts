import { afterEach, describe, expect, it, vi } from "vitest";
import { emitShellEvent, installShell as installCommandShell, removeShell, type ShellCall } from "../../test/fakeShell";
import { scriptEditorChannelName, scriptEditorWindows, type ScriptEditorWindowMessage } from "./scriptEditorWindows";

function installShell(fail: (call: ShellCall) => unknown = () => undefined) {
  return installCommandShell((call) => {
    const error = fail(call);
    return error === undefined ? { ok: true, value: null } : { ok: false, error };
  });
}

// Waits until the check passes: messages and shell calls arrive asynchronously.
const until = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 5 });
const created = (calls: ShellCall[]) =>
  until(() => expect(calls.some((c) => c.cmd === "plugin:webview|create_webview_window")).toBe(true));

afterEach(removeShell);

const document = { content: "echo hi", interpreter: "shell" as const, disabled: false };

describe("script editor windows in the desktop shell", () => {
  it("creates a second web-view window and forgets it when the shell destroys it", async () => {
    const calls = installShell();
    const onClosed = vi.fn();
    const handle = scriptEditorWindows.open({
      title: "编辑脚本 · script.sh",
      loadDocument: () => document,
      onApply: vi.fn(),
      onClosed,
      onError: vi.fn(),
    });
    await created(calls);
    const create = calls.find((c) => c.cmd === "plugin:webview|create_webview_window")!;
    const label = create.args!.label as string;
    expect(label).toMatch(/^script-editor-[0-9a-f-]{36}$/);
    const session = label.slice("script-editor-".length);
    expect(create.args).toEqual({
      label,
      url: `index.html?surface=script-editor&session=${session}`,
      title: "编辑脚本 · script.sh",
      width: 1120,
      height: 760,
      minWidth: 760,
      minHeight: 520,
      center: true,
      resizable: true,
    });

    // The editor page asks for its document over the session's channel.
    const editor = new BroadcastChannel(scriptEditorChannelName(session));
    const received: ScriptEditorWindowMessage[] = [];
    editor.onmessage = (e: MessageEvent<ScriptEditorWindowMessage>) => received.push(e.data);
    editor.postMessage({ type: "ready" });
    await until(() => expect(received).toEqual([{ type: "initialize", document }]));

    handle.focus();
    await until(() => expect(calls.at(-1)).toEqual({ cmd: "plugin:window|set_focus", args: { label } }));

    emitShellEvent("window-destroyed", { label: "script-editor-other" });
    // Gives a wrong close the time to happen; a positive check waits with until().
    await new Promise((done) => setTimeout(done, 20));
    expect(onClosed).not.toHaveBeenCalled();
    emitShellEvent("window-destroyed", { label });
    await until(() => expect(onClosed).toHaveBeenCalledTimes(1));
    editor.close();
  });

  it("dismisses the editor and closes its window on close", async () => {
    const calls = installShell();
    const onClosed = vi.fn();
    const handle = scriptEditorWindows.open({
      title: "t",
      loadDocument: () => document,
      onApply: vi.fn(),
      onClosed,
      onError: vi.fn(),
    });
    await created(calls);
    const label = calls[0]!.args!.label as string;
    const editor = new BroadcastChannel(scriptEditorChannelName(label.slice("script-editor-".length)));
    const received: ScriptEditorWindowMessage[] = [];
    editor.onmessage = (e: MessageEvent<ScriptEditorWindowMessage>) => received.push(e.data);
    handle.close();
    await until(() => expect(received).toEqual([{ type: "dismiss" }]));
    expect(calls.at(-1)).toEqual({ cmd: "plugin:window|close", args: { label } });
    await until(() => expect(onClosed).toHaveBeenCalledTimes(1));
    editor.close();
  });

  it("reports the shell's refusal to create the window", async () => {
    installShell((call) =>
      call.cmd === "plugin:webview|create_webview_window" ? "a window with the label `x` already exists" : undefined,
    );
    const onError = vi.fn();
    const onClosed = vi.fn();
    scriptEditorWindows.open({ title: "t", loadDocument: () => document, onApply: vi.fn(), onClosed, onError });
    await until(() => expect(onError).toHaveBeenCalledWith("a window with the label `x` already exists"));
    // onClosed comes in a task of its own after the error.
    await until(() => expect(onClosed).toHaveBeenCalledTimes(1));

    installShell((call) => (call.cmd === "plugin:webview|create_webview_window" ? "" : undefined));
    const onEmpty = vi.fn();
    scriptEditorWindows.open({ title: "t", loadDocument: () => document, onApply: vi.fn(), onError: onEmpty });
    await until(() => expect(onEmpty).toHaveBeenCalledWith("无法创建脚本编辑窗口"));
  });
});
