// The document behind a script editor: its text, read from the store for a script reference,
// the import of a local file and the edit in an external program.

import { useEffect, useRef, useState } from "react";
import { attempt, failureTo } from "../../lib/errors";
import {
  defaultScriptFileName,
  interpreterForFileName,
  MAX_SCRIPT_BYTES,
  SCRIPT_REFERENCE_PREFIX,
} from "../../lib/script/scriptEditorWindows";
import type { ScriptInterpreter } from "../../lib/types";
import { useKeyedRequest } from "../../lib/useKeyedRequest";
import { workspaceBackend } from "../../lib/workspaceBackend";

/** A failure without a text of its own still says what failed. */
const orScriptOpFailure = (show: (text: string) => void) => (text: string) => show(text || "脚本操作失败");

export type ScriptEditorProps = {
  value: string;
  fileName?: string | undefined;
  interpreter: ScriptInterpreter;
  disabled: boolean;
  fullHeight?: boolean;
  onChange: (value: string) => void;
  onInterpreterChange: (interpreter: ScriptInterpreter) => void;
  onError: (message: string) => void;
};

/** `currentText` reads the code editor's text, when it has one. */
export function useScriptEditor(props: ScriptEditorProps, currentText: () => string | undefined) {
  const latest = useRef(props);
  latest.current = props;
  const [text, setText] = useState(props.value.startsWith(SCRIPT_REFERENCE_PREFIX) ? "" : props.value);
  const [token, setToken] = useState<string | null>(null);
  const fileName = props.fileName || defaultScriptFileName(props.interpreter);

  // The last text the editor itself reported: an owner echoing it back must not reset the editor.
  const emitted = useRef<string | null>(null);

  // A script reference is read from the store; only the read of the value now given is shown.
  const reference = props.value.startsWith(SCRIPT_REFERENCE_PREFIX) ? props.value : null;
  const stored = useKeyedRequest(reference, () => workspaceBackend.readScript({ reference: reference! }), {
    onError: failureTo(orScriptOpFailure((text) => latest.current.onError(text))),
  }).data;
  useEffect(() => {
    if (stored) setText(stored.content);
  }, [stored]);
  useEffect(() => {
    if (props.value !== emitted.current && !props.value.startsWith(SCRIPT_REFERENCE_PREFIX)) setText(props.value);
  }, [props.value]);

  useEffect(
    () => () => {
      if (token) void workspaceBackend.closeScriptExternal({ token }).catch(() => undefined);
    },
    [token],
  );

  const importFile = async (file: File) => {
    if (file.size > MAX_SCRIPT_BYTES) return props.onError("脚本文件不能超过 1 MiB");
    await attempt(async () => {
      const content = new TextDecoder("utf-8", { fatal: true }).decode(await file.arrayBuffer());
      props.onChange(content);
      const next = interpreterForFileName(file.name, props.interpreter);
      if (next !== props.interpreter) props.onInterpreterChange(next);
    }, orScriptOpFailure(props.onError));
  };
  const externalEdit = async () => {
    await attempt(async () => {
      const stored = await workspaceBackend.storeScript({ content: currentText() ?? text, fileName });
      props.onChange(stored.reference);
      const session = await workspaceBackend.openScriptExternal({ reference: stored.reference });
      setToken(session.token);
    }, orScriptOpFailure(props.onError));
  };
  const reload = async () => {
    if (!token) return;
    await attempt(async () => {
      const doc = await workspaceBackend.reloadScriptExternal({ token });
      setText(doc.content);
      props.onChange(doc.content);
      const next = interpreterForFileName(doc.file_name, props.interpreter);
      if (next !== props.interpreter) props.onInterpreterChange(next);
      await workspaceBackend.closeScriptExternal({ token });
      setToken(null);
    }, orScriptOpFailure(props.onError));
  };

  return { latest, text, setText, token, fileName, emitted, importFile, externalEdit, reload };
}
