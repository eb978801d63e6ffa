// The case editor's working copy with the undo history of its graph, and its back-end calls:
// save, publish, a local edit of the newest version, export and deletion.

import { useMemo, useReducer, useState } from "react";
import { caseHasParallelLines } from "../../lib/editor/caseBuilderOps";
import { caseEditorReducer, deepCopy, initialCaseEditorState, nextPatch } from "../../lib/editor/caseEditorState";
import type { CaseAsset, CaseDefinition } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { assetMenuItems } from "./assetActions";
import { useVersionedAsset } from "./useVersionedAsset";

function workingCopyOf(asset: CaseAsset): CaseDefinition {
  return deepCopy(asset.draft ?? asset.versions[0]!.case_definition);
}

export function useCaseEditor(asset: CaseAsset, onBack: () => void) {
  const { workspace, refresh, reportError } = useWorkspace();
  const { operations } = workspace;
  const feedback = useWorkspaceFeedback();
  const [state, dispatch] = useReducer(caseEditorReducer, asset, (a) => initialCaseEditorState(workingCopyOf(a)));
  const definition = state.definition;
  const persistedDraft = asset.draft !== null;
  const [editing, setEditing] = useState(persistedDraft);
  const editable = persistedDraft || editing;
  const versioned = useVersionedAsset({
    definition,
    editable,
    save: async (value) => {
      const saved = await workspaceBackend.saveCase({ definition: value });
      await refresh();
      return saved;
    },
    adopt: (update) => dispatch({ type: "saved", update }),
    savedMessage: "核例草稿已保存",
    onChanged: refresh,
    onError: reportError,
  });
  const { safety, publishing } = versioned;
  const highRisk = useMemo(
    () =>
      definition.graph.nodes.some(
        (n) =>
          n.kind.type === "operation" &&
          operations.find((d) => d.id === (n.kind as { operation: { operation_id: string } }).operation.operation_id)
            ?.risk === "high",
      ),
    [definition.graph, operations],
  );
  const parallel = caseHasParallelLines(definition.graph);

  const publish = () =>
    versioned.publish({
      confirm: highRisk
        ? () =>
            feedback.confirm({
              title: "发布高风险核例？",
              message: "此核例包含高风险系统命令或脚本。确认后，授权将绑定当前内容；内容改变时必须重新授权。",
              confirmLabel: "授权并发布",
              tone: "warning",
            })
        : undefined,
      publish: () => workspaceBackend.publishCase({ definition, confirmHighRisk: true }),
      published: definition,
      after: () => setEditing(false),
      message: "核例版本已发布",
    });

  const startEditing = () => {
    const latest = asset.versions[0];
    if (!latest) return;
    const copy = deepCopy(latest.case_definition);
    copy.version = nextPatch(copy.version);
    dispatch({ type: "reset", definition: copy });
    safety.markSaved(initialCaseEditorState(copy).definition);
    setEditing(true);
  };

  const leaveEditing = async () => {
    if (safety.dirty) {
      const ok = await feedback.confirm({
        title: "放弃未保存的更改？",
        message: "当前修改尚未保存为草稿，退出编辑后将无法恢复。",
        confirmLabel: "放弃更改",
        tone: "danger",
      });
      if (!ok) return;
    }
    const latest = asset.versions[0];
    if (!latest) return;
    dispatch({ type: "reset", definition: latest.case_definition });
    safety.markReverted(initialCaseEditorState(latest.case_definition).definition);
    setEditing(false);
  };

  const menuItems = assetMenuItems({
    feedback,
    deleteTitle: "删除核例？",
    name: asset.name,
    exportAsset: () => workspaceBackend.exportCase({ caseId: asset.id }),
    deleteAsset: () => workspaceBackend.deleteCase({ caseId: asset.id }),
    markSaved: () => safety.markSaved(),
    onChanged: refresh,
    onBack,
    onError: reportError,
  });

  const localEditUnchanged = editing && !persistedDraft && !safety.dirty;
  return {
    state: {
      workspace,
      operations,
      definition,
      canUndo: state.past.length > 0,
      canRedo: state.future.length > 0,
      persistedDraft,
      editing,
      editable,
      safety,
      publishing,
      highRisk,
      parallel,
      menuItems,
      localEditUnchanged,
    },
    actions: { dispatch, publish, startEditing, leaveEditing },
  };
}
