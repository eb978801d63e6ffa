// Controls shared by the case, scenario and baseline editors.

import { ChevronLeft, MoreHorizontal } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";

export function EditorIdentityFields(props: {
  name: string;
  description: string;
  nameLabel: string;
  descriptionLabel: string;
  hint: string;
  editable: boolean;
  editableLabel?: string;
  version: string;
  dirty: boolean;
  onName: (value: string) => void;
  onDescription: (value: string) => void;
}) {
  const status = props.editable ? (props.editableLabel ?? "草稿") : "已发布";
  return (
    <div className="editor-identity">
      <div className="editor-identity-fields">
        <input
          className="editor-name"
          aria-label={props.nameLabel}
          value={props.name}
          title={props.name}
          readOnly={!props.editable}
          onChange={(e) => props.onName(e.target.value)}
        />
        <input
          className="editor-description"
          aria-label={props.descriptionLabel}
          value={props.description}
          title={props.description}
          placeholder={props.editable ? props.hint : "暂无备注"}
          readOnly={!props.editable}
          onChange={(e) => props.onDescription(e.target.value)}
        />
      </div>
      <span className={`pill editor-status ${props.editable ? "draft" : "published"}`}>
        {status} · {props.version}
        {props.dirty && <span className="editor-unsaved">未保存</span>}
      </span>
    </div>
  );
}

export function EditorBackButton(props: { onBack: () => void }) {
  return (
    <button type="button" className="button ghost compact editor-back" onClick={props.onBack}>
      <ChevronLeft size={16} aria-hidden="true" />
      返回
    </button>
  );
}

export function ModeSwitch(props: {
  mode: "structured" | "canvas";
  onMode: (mode: "structured" | "canvas") => void;
  label?: string;
}) {
  return (
    <div className="segmented" role="group" aria-label={props.label ?? "编辑模式"}>
      <button
        type="button"
        aria-label="结构化编辑"
        aria-pressed={props.mode === "structured"}
        className={props.mode === "structured" ? "active" : ""}
        onClick={() => props.onMode("structured")}
      >
        结构化
      </button>
      <button
        type="button"
        aria-label="画布编辑"
        aria-pressed={props.mode === "canvas"}
        className={props.mode === "canvas" ? "active" : ""}
        onClick={() => props.onMode("canvas")}
      >
        画布
      </button>
    </div>
  );
}

export function MoreMenu(props: { items: { label: string; danger?: boolean; run: () => void }[] }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [open]);
  return (
    <div className="more-menu" ref={root}>
      <button
        type="button"
        className="icon-button"
        aria-label="更多操作"
        title="更多操作"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <MoreHorizontal size={18} />
      </button>
      {open && (
        <div className="more-menu-list" role="menu">
          {props.items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              className={item.danger ? "danger" : ""}
              onClick={() => {
                setOpen(false);
                item.run();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function EditorHeader(props: { children: ReactNode; actions: ReactNode }) {
  return (
    <header className="editor-header">
      <div className="editor-header-main">{props.children}</div>
      <div className="editor-header-actions">{props.actions}</div>
    </header>
  );
}
