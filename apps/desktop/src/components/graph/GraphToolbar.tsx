// The canvas toolbar: the outline toggle, undo and redo, arranging, and the add actions.

import { LayoutGrid, ListTree, Redo2, Undo2 } from "lucide-react";
import type { ReactNode } from "react";
import type { AddAction } from "./useGraphCanvas";

export function GraphToolbar<N>(props: {
  disabled: boolean;
  outlineOpen: boolean;
  outlineTitle: string | undefined;
  onToggleOutline: () => void;
  canUndo: boolean | undefined;
  canRedo: boolean | undefined;
  onUndo: (() => void) | undefined;
  onRedo: (() => void) | undefined;
  onArrange: () => void;
  extraTools: ReactNode;
  addActions: AddAction<N>[];
  onAdd: (action: AddAction<N>) => void;
}) {
  const { disabled, outlineOpen } = props;
  return (
    <div className="builder-toolbar" role="toolbar" aria-label="画布工具">
      <button
        type="button"
        className="icon-button"
        aria-label={outlineOpen ? `折叠${props.outlineTitle ?? "流程节点"}` : `展开${props.outlineTitle ?? "流程节点"}`}
        title={outlineOpen ? `折叠${props.outlineTitle ?? "流程节点"}` : `展开${props.outlineTitle ?? "流程节点"}`}
        aria-pressed={outlineOpen}
        onClick={props.onToggleOutline}
      >
        <ListTree size={16} />
      </button>
      {disabled ? (
        <span className="builder-readonly-note">只读版本 · 拖拽、连线和编排工具已关闭</span>
      ) : (
        <>
          {props.onUndo && (
            <div className="builder-tool-group" role="group" aria-label="编排历史">
              <button
                type="button"
                className="icon-button"
                aria-label="撤回画布编排"
                title="撤回（快捷键：Command 或 Ctrl 加 Z）"
                disabled={!props.canUndo}
                onClick={props.onUndo}
              >
                <Undo2 size={16} />
              </button>
              <button
                type="button"
                className="icon-button"
                aria-label="还原画布编排"
                title="还原（快捷键：Command 或 Ctrl 加 Shift 加 Z，也可用 Ctrl 加 Y）"
                disabled={!props.canRedo}
                onClick={props.onRedo}
              >
                <Redo2 size={16} />
              </button>
            </div>
          )}
          <button type="button" className="button ghost compact" aria-label="自动整理画布" onClick={props.onArrange}>
            <LayoutGrid size={15} aria-hidden="true" />
            自动整理
          </button>
          <span className="builder-toolbar-divider" aria-hidden="true" />
          {props.extraTools}
          {props.addActions.map((action) => (
            <button
              key={action.label}
              type="button"
              className="button ghost compact"
              disabled={action.disabled}
              onClick={() => props.onAdd(action)}
            >
              {action.icon}
              {action.label}
            </button>
          ))}
        </>
      )}
    </div>
  );
}
