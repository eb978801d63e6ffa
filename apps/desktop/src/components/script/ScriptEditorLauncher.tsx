// The compact stand-in for a script in the workspace: opens the script-editor window.

import { FileCode2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  defaultScriptFileName,
  SCRIPT_REFERENCE_PREFIX,
  scriptEditorWindows,
  type ScriptEditorWindowHandle,
} from "../../lib/script/scriptEditorWindows";
import type { ScriptInterpreter } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";

export function scriptSummary(value: string): string {
  if (value.startsWith(SCRIPT_REFERENCE_PREFIX)) return "已保存为本地脚本文件";
  if (value.trim() === "") return "尚未填写脚本";
  return `已填写 ${value.split(/\r\n|\r|\n/).length} 行`;
}

export function ScriptEditorLauncher(props: {
  content: string;
  fileName?: string;
  interpreter: ScriptInterpreter;
  readOnly: boolean;
  title?: string;
  onChange: (content: string) => void;
  onInterpreterChange?: (interpreter: ScriptInterpreter) => void;
  onError?: (message: string) => void;
}) {
  const handle = useRef<ScriptEditorWindowHandle | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const fileName = props.fileName || defaultScriptFileName(props.interpreter);
  useEffect(() => () => handle.current?.close(), []);

  const open = () => {
    if (handle.current) return handle.current.focus();
    setError(null);
    const report = (message: string) => {
      setError(message);
      latest.current.onError?.(message);
    };
    handle.current = scriptEditorWindows.open({
      title: `${props.readOnly ? "查看" : "编辑"}脚本 · ${fileName}`,
      loadDocument: async () => {
        const p = latest.current;
        const content = p.content.startsWith(SCRIPT_REFERENCE_PREFIX)
          ? (await workspaceBackend.readScript({ reference: p.content })).content
          : p.content;
        return { content, fileName, interpreter: p.interpreter, disabled: p.readOnly };
      },
      onApply: (document) => {
        latest.current.onChange(document.content);
        if (document.interpreter !== latest.current.interpreter) latest.current.onInterpreterChange?.(document.interpreter);
      },
      onClosed: () => {
        handle.current = null;
      },
      onError: report,
    });
  };

  return (
    <div className="script-launcher">
      <FileCode2 size={18} aria-hidden="true" />
      <div className="script-launcher-text">
        <strong className="mono">{fileName}</strong>
        <span className="muted">{scriptSummary(props.content)}</span>
      </div>
      <button type="button" className="button compact" onClick={open}>
        {props.readOnly ? "查看脚本" : "打开脚本编辑器"}
      </button>
      {error && (
        <p role="alert" className="script-launcher-error">
          {error}
        </p>
      )}
    </div>
  );
}
