// The compact stand-in for a script in the workspace: opens the script-editor window.

import { FileCode2 } from "lucide-react";
import { SCRIPT_REFERENCE_PREFIX } from "../../lib/script/scriptEditorWindows";
import { useScriptEditorLauncher, type ScriptEditorLauncherProps } from "./useScriptEditorLauncher";

export function scriptSummary(value: string): string {
  if (value.startsWith(SCRIPT_REFERENCE_PREFIX)) return "已保存为本地脚本文件";
  if (value.trim() === "") return "尚未填写脚本";
  return `已填写 ${value.split(/\r\n|\r|\n/).length} 行`;
}

export function ScriptEditorLauncher(props: ScriptEditorLauncherProps) {
  const { fileName, error, open } = useScriptEditorLauncher(props);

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
