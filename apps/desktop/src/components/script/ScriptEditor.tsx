// The editing surface of a script: a code editor with the mode of its interpreter.

import { closeBrackets } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { javascript } from "@codemirror/lang-javascript";
import { python } from "@codemirror/lang-python";
import { bracketMatching, foldGutter, StreamLanguage, syntaxHighlighting, defaultHighlightStyle } from "@codemirror/language";
import { shell } from "@codemirror/legacy-modes/mode/shell";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from "@codemirror/view";
import { useEffect, useRef, useState } from "react";
import { failureText } from "../../lib/errors";
import {
  defaultScriptFileName,
  interpreterForFileName,
  MAX_SCRIPT_BYTES,
  SCRIPT_REFERENCE_PREFIX,
} from "../../lib/script/scriptEditorWindows";
import type { ScriptInterpreter } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";

const languageOf = (interpreter: ScriptInterpreter) =>
  interpreter === "python3" ? python() : interpreter === "node" ? javascript() : StreamLanguage.define(shell);

const darkTheme = EditorView.theme(
  {
    "&": { backgroundColor: "#171b26", color: "#dfe4ee", height: "100%" },
    ".cm-content": { caretColor: "#f5f7ff", fontFamily: "var(--font-mono)", fontSize: "13px" },
    ".cm-gutters": { backgroundColor: "#131721", color: "#6c7486", border: "none" },
    ".cm-activeLine": { backgroundColor: "#ffffff0a" },
    ".cm-activeLineGutter": { backgroundColor: "#ffffff0d" },
    "&.cm-focused .cm-cursor": { borderLeftColor: "#f5f7ff" },
    ".cm-selectionBackground, ::selection": { backgroundColor: "#3b4a8a !important" },
  },
  { dark: true },
);

const scriptOpFailure = (failure: unknown) => failureText(failure) || "脚本操作失败";

export function ScriptEditor(props: {
  value: string;
  fileName?: string | undefined;
  interpreter: ScriptInterpreter;
  disabled: boolean;
  fullHeight?: boolean;
  onChange: (value: string) => void;
  onInterpreterChange: (interpreter: ScriptInterpreter) => void;
  onError: (message: string) => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const language = useRef(new Compartment());
  const readOnly = useRef(new Compartment());
  const latest = useRef(props);
  latest.current = props;
  const [text, setText] = useState(props.value.startsWith(SCRIPT_REFERENCE_PREFIX) ? "" : props.value);
  const [token, setToken] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const fileName = props.fileName || defaultScriptFileName(props.interpreter);

  // The last text the editor itself reported: an owner echoing it back must not reset the editor.
  const emitted = useRef<string | null>(null);

  useEffect(() => {
    let current = true;
    if (props.value === emitted.current) return;
    if (props.value.startsWith(SCRIPT_REFERENCE_PREFIX)) {
      workspaceBackend.readScript({ reference: props.value }).then(
        (doc) => current && setText(doc.content),
        (failure) => current && latest.current.onError(scriptOpFailure(failure)),
      );
    } else setText(props.value);
    return () => {
      current = false;
    };
  }, [props.value]);

  useEffect(() => {
    if (!host.current) return;
    const editor = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: text,
        extensions: [
          lineNumbers(),
          foldGutter(),
          highlightActiveLine(),
          highlightActiveLineGutter(),
          history(),
          bracketMatching(),
          closeBrackets(),
          syntaxHighlighting(defaultHighlightStyle),
          keymap.of([...defaultKeymap, ...historyKeymap]),
          darkTheme,
          language.current.of(languageOf(latest.current.interpreter)),
          readOnly.current.of([EditorState.readOnly.of(latest.current.disabled), EditorView.editable.of(!latest.current.disabled)]),
          EditorView.updateListener.of((update) => {
            if (!update.docChanged) return;
            const next = update.state.doc.toString();
            emitted.current = next;
            setText(next);
            latest.current.onChange(next);
          }),
        ],
      }),
    });
    view.current = editor;
    return () => editor.destroy();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- made once; later changes reach it through the effects below
  }, []);

  useEffect(() => {
    const editor = view.current;
    if (editor && text !== emitted.current && editor.state.doc.toString() !== text) {
      editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } });
    }
  }, [text]);
  useEffect(() => {
    view.current?.dispatch({ effects: language.current.reconfigure(languageOf(props.interpreter)) });
  }, [props.interpreter]);
  useEffect(() => {
    view.current?.dispatch({
      effects: readOnly.current.reconfigure([EditorState.readOnly.of(props.disabled), EditorView.editable.of(!props.disabled)]),
    });
  }, [props.disabled]);
  useEffect(
    () => () => {
      if (token) void workspaceBackend.closeScriptExternal({ token }).catch(() => undefined);
    },
    [token],
  );

  const importFile = async (file: File) => {
    if (file.size > MAX_SCRIPT_BYTES) return props.onError("脚本文件不能超过 1 MiB");
    try {
      const content = new TextDecoder("utf-8", { fatal: true }).decode(await file.arrayBuffer());
      props.onChange(content);
      const next = interpreterForFileName(file.name, props.interpreter);
      if (next !== props.interpreter) props.onInterpreterChange(next);
    } catch (failure) {
      props.onError(scriptOpFailure(failure));
    }
  };
  const externalEdit = async () => {
    try {
      const stored = await workspaceBackend.storeScript({ content: view.current?.state.doc.toString() ?? text, fileName });
      props.onChange(stored.reference);
      const session = await workspaceBackend.openScriptExternal({ reference: stored.reference });
      setToken(session.token);
    } catch (failure) {
      props.onError(scriptOpFailure(failure));
    }
  };
  const reload = async () => {
    if (!token) return;
    try {
      const doc = await workspaceBackend.reloadScriptExternal({ token });
      setText(doc.content);
      props.onChange(doc.content);
      const next = interpreterForFileName(doc.file_name, props.interpreter);
      if (next !== props.interpreter) props.onInterpreterChange(next);
      await workspaceBackend.closeScriptExternal({ token });
      setToken(null);
    } catch (failure) {
      props.onError(scriptOpFailure(failure));
    }
  };

  return (
    <div className={`script-editor ${props.fullHeight ? "full-height" : ""}`}>
      <div className="script-editor-toolbar">
        <span className="mono">{fileName}</span>
        {props.disabled ? (
          <span className="muted">已发布版本只读</span>
        ) : (
          <span className="script-editor-actions">
            <button type="button" className="button ghost compact" onClick={() => fileInput.current?.click()}>
              导入文件
            </button>
            <button type="button" className="button ghost compact" onClick={() => void externalEdit()}>
              外部编辑
            </button>
            {token && (
              <button type="button" className="button ghost compact" onClick={() => void reload()}>
                重新载入更改
              </button>
            )}
            <input
              ref={fileInput}
              type="file"
              hidden
              accept=".sh,.bash,.py,.js,.mjs,.cjs,.txt"
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = "";
                if (file) void importFile(file);
              }}
            />
          </span>
        )}
      </div>
      <div className="script-editor-surface" ref={host} style={props.fullHeight ? undefined : { height: 260 }} />
      <textarea
        className="visually-hidden"
        aria-label="脚本内容"
        value={text}
        readOnly={props.disabled}
        onChange={(e) => {
          setText(e.target.value);
          props.onChange(e.target.value);
        }}
      />
      {!props.disabled && <p className="muted small">脚本保存为本地不可变文件对象；导出时会随核例一起打包。</p>}
    </div>
  );
}
