// The editing surface of a script: a code editor with the mode of its interpreter.

import { closeBrackets } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { javascript } from "@codemirror/lang-javascript";
import { python } from "@codemirror/lang-python";
import {
  bracketMatching,
  foldGutter,
  StreamLanguage,
  syntaxHighlighting,
  defaultHighlightStyle,
} from "@codemirror/language";
import { shell } from "@codemirror/legacy-modes/mode/shell";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from "@codemirror/view";
import { useEffect, useRef } from "react";
import type { ScriptInterpreter } from "../../lib/types";
import { useScriptEditor, type ScriptEditorProps } from "./useScriptEditor";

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

export function ScriptEditor(props: ScriptEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const language = useRef(new Compartment());
  const readOnly = useRef(new Compartment());
  const fileInput = useRef<HTMLInputElement>(null);
  const { latest, text, setText, token, fileName, emitted, importFile, externalEdit, reload } = useScriptEditor(
    props,
    () => view.current?.state.doc.toString(),
  );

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
          readOnly.current.of([
            EditorState.readOnly.of(latest.current.disabled),
            EditorView.editable.of(!latest.current.disabled),
          ]),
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
  }, [text, emitted]);
  useEffect(() => {
    view.current?.dispatch({ effects: language.current.reconfigure(languageOf(props.interpreter)) });
  }, [props.interpreter]);
  useEffect(() => {
    view.current?.dispatch({
      effects: readOnly.current.reconfigure([
        EditorState.readOnly.of(props.disabled),
        EditorView.editable.of(!props.disabled),
      ]),
    });
  }, [props.disabled]);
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
