// The custom operation editor's working copy and its back-end calls: save, publish, a new draft
// version, export and deletion.

import { useCallback, useState } from "react";
import { deepCopy } from "../../lib/editor/caseEditorState";
import { attempt } from "../../lib/errors";
import type { CustomOperationAsset, CustomOperationDefinition } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { notifyExportSuccess } from "../editor/assetActions";
import { useVersionedAsset } from "../editor/useVersionedAsset";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";

export function useCustomOperationEditor(
  asset: CustomOperationAsset,
  callbacks: { onChanged: () => Promise<unknown>; onError: (text: string) => void; onDeleted: () => void },
) {
  const feedback = useWorkspaceFeedback();
  const [definition, setDefinition] = useState<CustomOperationDefinition>(() =>
    deepCopy(asset.draft ?? asset.versions[0]!.definition),
  );
  const draft = asset.draft !== null;
  // Key fields whose typed text is not stored yet, by row.
  const [pendingKeys, setPendingKeys] = useState<ReadonlyMap<string, string>>(() => new Map());
  const reportPendingKey = useCallback(
    (row: string, sentence: string | null) =>
      setPendingKeys((now) => {
        if ((now.get(row) ?? null) === sentence) return now;
        const next = new Map(now);
        if (sentence === null) next.delete(row);
        else next.set(row, sentence);
        return next;
      }),
    [],
  );
  const blocked = draft ? ([...pendingKeys.values()][0] ?? null) : null;
  const versioned = useVersionedAsset({
    definition,
    editable: draft,
    save: async (value) => {
      const saved = await workspaceBackend.saveCustomOperation({ definition: value });
      await callbacks.onChanged();
      return saved;
    },
    adopt: setDefinition,
    savedMessage: "自定义检查能力草稿已保存",
    onChanged: callbacks.onChanged,
    onError: callbacks.onError,
    blocked,
  });
  const { safety, report } = versioned;
  const publish = () =>
    versioned.publish({
      confirm: () =>
        feedback.confirm({
          title: "发布高风险检查能力？",
          message: "自定义脚本可以在本机或设备执行命令。发布后该版本不可修改，并可被核例引用。",
          confirmLabel: "确认发布",
          tone: "warning",
        }),
      publish: () => workspaceBackend.publishCustomOperation({ definition }),
      published: definition,
      message: "自定义检查能力版本已发布",
    });
  const newDraft = async () => {
    const latest = asset.versions[0];
    if (!latest) return;
    const copy = { ...deepCopy(latest.definition), version: latest.definition.version + 1 };
    await versioned.startDraft(
      async () => {
        await workspaceBackend.saveCustomOperation({ definition: copy });
        return copy;
      },
      setDefinition,
      "已创建新的能力草稿",
    );
  };
  const remove = async () => {
    const ok = await feedback.confirm({
      title: "删除自定义检查能力？",
      message: `“${asset.name}”及其全部版本将被永久删除。`,
      confirmLabel: "永久删除",
      tone: "danger",
    });
    if (!ok) return;
    await attempt(async () => {
      await workspaceBackend.deleteCustomOperation({ operationId: asset.id });
      safety.markSaved();
      callbacks.onDeleted();
      await callbacks.onChanged();
      feedback.notify("自定义检查能力已删除", "success");
    }, callbacks.onError);
  };
  const menuItems = [
    {
      label: "导出",
      run: () =>
        void workspaceBackend
          .exportCustomOperation({ operationId: asset.id })
          .then((r) => notifyExportSuccess(feedback, r.path, callbacks.onError), report),
    },
    { label: "删除全部版本", danger: true, run: () => void remove() },
  ];
  return { definition, setDefinition, draft, safety, publish, newDraft, menuItems, reportPendingKey };
}
