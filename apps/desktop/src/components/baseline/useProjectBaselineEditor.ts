// The project baseline editor's working copy and its back-end calls: save, the live compatibility
// preview, publish, a new draft, the save before an SPD import, export and deletion.

import { useMemo, useState } from "react";
import { deepCopy, nextPatch } from "../../lib/editor/caseEditorState";
import { afterPaint } from "../../lib/afterPaint";
import { attempt } from "../../lib/errors";
import type { CompatibilityFinding, ProjectBaselineAsset, ProjectBaselineDefinition } from "../../lib/types";
import { keepAlways, useKeyedRequest } from "../../lib/useKeyedRequest";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { assetMenuItems } from "../editor/assetActions";
import { useVersionedAsset } from "../editor/useVersionedAsset";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";

function workingCopyOf(asset: ProjectBaselineAsset): ProjectBaselineDefinition {
  return deepCopy(asset.draft ?? asset.versions[0]!.baseline);
}

const noFindings: CompatibilityFinding[] = [];

export function useProjectBaselineEditor(
  asset: ProjectBaselineAsset,
  callbacks: { onChanged: () => Promise<unknown>; onError: (text: string) => void; onBack: () => void },
) {
  const feedback = useWorkspaceFeedback();
  const [definition, setDefinition] = useState(() => workingCopyOf(asset));
  const draft = asset.draft !== null;
  const versioned = useVersionedAsset({
    definition,
    editable: draft,
    save: async (value) => {
      const saved = await workspaceBackend.saveProjectBaseline({ definition: value });
      await callbacks.onChanged();
      return saved;
    },
    adopt: setDefinition,
    savedMessage: "项目基线草稿已保存",
    onChanged: callbacks.onChanged,
    onError: callbacks.onError,
  });
  const { safety, publishing, report } = versioned;

  // The findings of the newest working copy; the last ones stay shown while it is evaluated.
  const fingerprint = useMemo(() => JSON.stringify(definition), [definition]);
  const findings =
    useKeyedRequest(
      fingerprint,
      // The key and this call come from the same render: `definition` is the copy the key names.
      // Sent once the page is drawn: writing a baseline of thousands of SFs takes a while.
      () => afterPaint().then(() => workspaceBackend.previewProjectCompatibility({ definition })),
      { keep: keepAlways, onError: report },
    ).data ?? noFindings;

  const patch = (next: Partial<ProjectBaselineDefinition>) => setDefinition((d) => ({ ...d, ...next }));

  const publish = async () => {
    let acknowledge = false;
    await versioned.publish({
      confirm:
        findings.length > 0
          ? async () =>
              (acknowledge = await feedback.confirm({
                title: "发现项目兼容性告警",
                message: findings
                  .map((f) => `${f.variant_name}：${f.left_name} ↔ ${f.right_name}（${f.rule.reason}）`)
                  .join("；"),
                confirmLabel: "仍然发布",
                tone: "warning",
              }))
          : undefined,
      publish: () => workspaceBackend.publishProjectBaseline({ definition, acknowledgeCompatibility: acknowledge }),
      message: "项目基线版本已发布",
    });
  };

  const newDraft = async () => {
    const copy = deepCopy(asset.versions[0]!.baseline);
    copy.version = nextPatch(copy.version);
    await versioned.startDraft(
      () => workspaceBackend.saveProjectBaseline({ definition: copy }),
      setDefinition,
      "已从发布版本创建新草稿",
    );
  };

  /** Stores the working copy before an SPD import, which reads the stored draft. */
  const saveBeforeImport = () =>
    attempt(
      async () => safety.markSaved(await workspaceBackend.saveProjectBaseline({ definition })),
      callbacks.onError,
    );

  const menuItems = assetMenuItems({
    feedback,
    deleteTitle: "删除项目基线？",
    name: asset.name,
    exportAsset: () => workspaceBackend.exportProjectBaseline({ baselineId: asset.id }),
    deleteAsset: () => workspaceBackend.deleteProjectBaseline({ baselineId: asset.id }),
    markSaved: () => safety.markSaved(),
    onChanged: callbacks.onChanged,
    onBack: callbacks.onBack,
    onError: callbacks.onError,
  });
  return {
    definition,
    setDefinition,
    findings,
    draft,
    safety,
    publishing,
    patch,
    publish,
    newDraft,
    saveBeforeImport,
    menuItems,
  };
}
