// The script-editor window behind a launcher: opened once, focused when open again, the stored
// script read for it, its applied text handed back.

import { useEffect, useRef, useState } from "react";
import {
  defaultScriptFileName,
  SCRIPT_REFERENCE_PREFIX,
  scriptEditorWindows,
  type ScriptEditorWindowHandle,
} from "../../lib/script/scriptEditorWindows";
import type { ScriptInterpreter } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";

export type ScriptEditorLauncherProps = {
  content: string;
  fileName?: string;
  interpreter: ScriptInterpreter;
  readOnly: boolean;
  title?: string;
  onChange: (content: string) => void;
  onInterpreterChange?: (interpreter: ScriptInterpreter) => void;
  onError?: (message: string) => void;
};

export function useScriptEditorLauncher(props: ScriptEditorLauncherProps) {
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
        if (document.interpreter !== latest.current.interpreter)
          latest.current.onInterpreterChange?.(document.interpreter);
      },
      onClosed: () => {
        handle.current = null;
      },
      onError: report,
    });
  };

  return { fileName, error, open };
}
