// Opening a script editor in a second window and talking to it over a private broadcast channel.

import { invoke, isDesktopShell, listen } from "../ipc";
import type { ScriptInterpreter } from "../types";

export interface ScriptEditorDocument {
  content: string;
  fileName?: string;
  interpreter: ScriptInterpreter;
  disabled: boolean;
}

export type ScriptEditorWindowMessage =
  | { type: "ready" }
  | { type: "initialize"; document: ScriptEditorDocument }
  | { type: "apply"; document: ScriptEditorDocument }
  | { type: "applied" }
  | { type: "closed" }
  | { type: "error"; message: string }
  | { type: "dismiss" };

export interface ScriptEditorWindowHandle {
  close(): void;
  focus(): void;
}

export interface OpenScriptEditorOptions {
  title: string;
  loadDocument: () => ScriptEditorDocument | Promise<ScriptEditorDocument>;
  onApply: (document: ScriptEditorDocument) => void | Promise<void>;
  onClosed?: () => void;
  onError: (message: string) => void;
}

export const SCRIPT_REFERENCE_PREFIX = "@vessamond-script:";
export const MAX_SCRIPT_BYTES = 1_048_576;

export const scriptEditorChannelName = (session: string) => `vessamond-script-editor:${session}`;

export function defaultScriptFileName(interpreter: ScriptInterpreter): string {
  return { python3: "script.py", node: "script.js", bash: "script.bash", shell: "script.sh" }[interpreter];
}

export function interpreterForFileName(fileName: string, current: ScriptInterpreter): ScriptInterpreter {
  const dot = fileName.lastIndexOf(".");
  if (dot < 0) return current;
  const ending = fileName.slice(dot + 1).toLowerCase();
  if (ending === "py") return "python3";
  if (ending === "js" || ending === "mjs" || ending === "cjs") return "node";
  if (ending === "bash") return "bash";
  if (ending === "sh") return "shell";
  return current;
}

function messageOf(failure: unknown, fallback: string): string {
  if (typeof failure === "string" && failure !== "") return failure;
  if (failure && typeof failure === "object" && "message" in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return fallback;
}

function open(options: OpenScriptEditorOptions): ScriptEditorWindowHandle {
  const session = crypto.randomUUID();
  const label = `script-editor-${session}`;
  let channel: BroadcastChannel;
  try {
    channel = new BroadcastChannel(scriptEditorChannelName(session));
  } catch (failure) {
    options.onError(messageOf(failure, "当前系统不支持独立脚本编辑窗口"));
    return { close() {}, focus() {} };
  }
  let cleaned = false;
  let popup: Window | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;
  let unlisten: (() => void) | undefined;
  let loaded: Promise<ScriptEditorDocument> | undefined;
  const post = (message: ScriptEditorWindowMessage) => channel.postMessage(message);
  const cleanUp = () => {
    if (cleaned) return;
    cleaned = true;
    if (timer) clearInterval(timer);
    unlisten?.();
    channel.close();
    setTimeout(() => options.onClosed?.(), 0);
  };
  channel.onmessage = (event: MessageEvent<ScriptEditorWindowMessage>) => {
    const message = event.data;
    if (message.type === "ready") {
      loaded ??= Promise.resolve().then(options.loadDocument);
      loaded.then(
        (document) => post({ type: "initialize", document }),
        (failure) => {
          const text = messageOf(failure, "无法载入脚本内容");
          options.onError(text);
          post({ type: "error", message: text });
        },
      );
    } else if (message.type === "apply") {
      Promise.resolve()
        .then(() => options.onApply(message.document))
        .then(
          () => post({ type: "applied" }),
          (failure) => {
            const text = messageOf(failure, "无法应用脚本更改");
            options.onError(text);
            post({ type: "error", message: text });
          },
        );
    } else if (message.type === "closed") {
      cleanUp();
    }
  };
  if (isDesktopShell()) {
    unlisten = listen<{ label?: string }>("window-destroyed", (payload) => {
      if (payload?.label === label) cleanUp();
    });
    let native = false;
    void invoke("plugin:webview|create_webview_window", {
      label,
      url: `index.html?${new URLSearchParams({ surface: "script-editor", session }).toString()}`,
      title: options.title,
      width: 1120,
      height: 760,
      minWidth: 760,
      minHeight: 520,
      center: true,
      resizable: true,
    }).then(
      () => {
        native = true;
        // Closed while the shell was still creating it.
        if (cleaned) void invoke("plugin:window|close", { label }).catch(() => undefined);
      },
      (failure) => {
        options.onError(messageOf(failure, "无法创建脚本编辑窗口"));
        cleanUp();
      },
    );
    return {
      close() {
        if (cleaned) return;
        post({ type: "dismiss" });
        if (!native) return cleanUp();
        void invoke("plugin:window|close", { label }).finally(cleanUp);
      },
      focus() {
        void invoke("plugin:window|set_focus", { label }).catch(() => undefined);
      },
    };
  }
  const url = new URL(window.location.href);
  url.search = new URLSearchParams({ surface: "script-editor", session }).toString();
  popup = window.open(url.toString(), label, "width=1120,height=760,resizable=yes");
  if (!popup) {
    options.onError("浏览器阻止了脚本编辑窗口，请允许此站点打开新窗口");
    cleanUp();
  } else {
    timer = setInterval(() => {
      if (popup?.closed) cleanUp();
    }, 500);
  }
  return {
    close() {
      if (cleaned) return;
      post({ type: "dismiss" });
      popup?.close();
      cleanUp();
    },
    focus() {
      popup?.focus();
    },
  };
}

/** Closes the window this page runs in: the shell's web-view window, or the pop-up. */
export function closeOwnWindow(): void {
  if (isDesktopShell()) void invoke("plugin:window|close").catch(() => window.close());
  else window.close();
}

export const scriptEditorWindows = { open };
