// The header of a versioned asset's editor: back, the name fields (or a title), the page's own
// actions, "保存" and "发布版本" on a draft or "编辑" on a published version, and "更多操作".

import type { ComponentProps, ReactNode } from "react";
import { EditorBackButton, EditorHeader, EditorIdentityFields, MoreMenu } from "./EditorControls";

type MenuItem = ComponentProps<typeof MoreMenu>["items"][number];

export function VersionedAssetHeader(props: {
  safety: { dirty: boolean; saving: boolean; saveNow: () => Promise<boolean> };
  /** A draft (or a local edit) that may be saved and published. */
  editable: boolean;
  onBack?: (() => void) | undefined;
  identity?: Omit<ComponentProps<typeof EditorIdentityFields>, "dirty" | "editable"> | undefined;
  /** Shown instead of the name fields. */
  title?: ReactNode;
  /** The page's own actions, before the others. */
  leading?: ReactNode;
  /** Shown before "保存" while editable. */
  editingActions?: ReactNode;
  /** Shown before "编辑" on a published version. */
  publishedActions?: ReactNode;
  onPublish: () => void;
  publishDisabled?: boolean | undefined;
  publishLabel?: string | undefined;
  onEdit: () => void;
  menuItems: MenuItem[];
}) {
  const { safety, editable } = props;
  return (
    <EditorHeader
      actions={
        <>
          {!props.identity && safety.dirty && <span className="editor-unsaved">未保存</span>}
          {props.leading}
          {editable ? (
            <>
              {props.editingActions}
              <button
                type="button"
                className="button"
                disabled={!safety.dirty || safety.saving}
                onClick={() => void safety.saveNow()}
              >
                {safety.saving ? "正在保存…" : "保存"}
              </button>
              <button
                type="button"
                className="button primary"
                aria-label={props.publishLabel}
                disabled={props.publishDisabled}
                onClick={props.onPublish}
              >
                发布版本
              </button>
            </>
          ) : (
            <>
              {props.publishedActions}
              <button type="button" className="button primary" onClick={props.onEdit}>
                编辑
              </button>
            </>
          )}
          <MoreMenu items={props.menuItems} />
        </>
      }
    >
      {props.onBack && <EditorBackButton onBack={props.onBack} />}
      {props.identity ? (
        <EditorIdentityFields {...props.identity} editable={editable} dirty={safety.dirty} />
      ) : (
        props.title
      )}
    </EditorHeader>
  );
}
