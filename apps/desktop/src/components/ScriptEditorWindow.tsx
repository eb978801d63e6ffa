// The page of the script-editor window for one editing session.

import { useEffect, useRef, useState } from "react";
import {
  closeOwnWindow,
  defaultScriptFileName,
  scriptEditorChannelName,
  type ScriptEditorDocument,
  type ScriptEditorWindowMessage,
} from "../lib/script/scriptEditorWindows";
import type { ScriptInterpreter } from "../lib/types";
import { ScriptEditor } from "./script/ScriptEditor";

export default function ScriptEditorWindow({ session }: { session: string }) {
  const channel = useRef<BroadcastChannel | null>(null);
  const [document, setDocument] = useState<ScriptEditorDocument | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);

  useEffect(() => {
    const ch = new BroadcastChannel(scriptEditorChannelName(session));
    channel.current = ch;
    ch.onmessage = (event: MessageEvent<ScriptEditorWindowMessage>) => {
      const message = event.data;
      if (message.type === "initialize") setDocument(message.document);
      else if (message.type === "applied") setTimeout(closeOwnWindow, 0);
      else if (message.type === "error") {
        setApplying(false);
        setError(message.message);
      } else if (message.type === "dismiss") closeOwnWindow();
    };
    ch.postMessage({ type: "ready" } satisfies ScriptEditorWindowMessage);
    return () => ch.close();
  }, [session]);

  const closeByUser = () => {
    channel.current?.postMessage({ type: "closed" } satisfies ScriptEditorWindowMessage);
    setTimeout(closeOwnWindow, 0);
  };

  if (!document) {
    return (
      <div className="script-editor-window loading" data-session={session}>
        {error ? (
          <div role="alert" className="script-editor-window-error">
            <p>{error}</p>
            <button type="button" className="button" onClick={closeByUser}>
              关闭
            </button>
          </div>
        ) : (
          <p className="muted">正在载入脚本编辑器…</p>
        )}
      </div>
    );
  }
  const ro = document.disabled;
  return (
    <div className="script-editor-window" data-session={session}>
      <header className="script-editor-header">
        <div>
          <span className="eyebrow">独立脚本编辑器</span>
          <strong className="mono">{document.fileName || defaultScriptFileName(document.interpreter)}</strong>
        </div>
        <label className="script-editor-interpreter">
          <span className="field-label">解释器</span>
          <select
            aria-label="脚本解释器"
            value={document.interpreter}
            disabled={ro}
            onChange={(e) => setDocument({ ...document, interpreter: e.target.value as ScriptInterpreter })}
          >
            <option value="shell">Shell</option>
            <option value="bash">Bash</option>
            <option value="python3">Python 3</option>
            <option value="node">Node.js</option>
          </select>
        </label>
      </header>
      <main className="script-editor-main">
        <ScriptEditor
          value={document.content}
          fileName={document.fileName}
          interpreter={document.interpreter}
          disabled={ro}
          fullHeight
          onChange={(content) => setDocument((d) => (d ? { ...d, content } : d))}
          onInterpreterChange={(interpreter) => setDocument((d) => (d ? { ...d, interpreter } : d))}
          onError={setError}
        />
      </main>
      <footer className="script-editor-footer">
        {error ? (
          <span role="alert" className="tone-error">
            {error}
          </span>
        ) : (
          <span className="muted">{ro ? "当前脚本为只读版本" : "更改只会在点击“应用更改”后回传主窗口"}</span>
        )}
        <span className="footer-buttons">
          <button type="button" className="button" disabled={applying} onClick={closeByUser}>
            {ro ? "关闭" : "取消"}
          </button>
          {!ro && (
            <button
              type="button"
              className="button primary"
              disabled={applying}
              onClick={() => {
                setApplying(true);
                setError(null);
                channel.current?.postMessage({ type: "apply", document } satisfies ScriptEditorWindowMessage);
              }}
            >
              {applying ? "正在应用…" : "应用更改"}
            </button>
          )}
        </span>
      </footer>
    </div>
  );
}
