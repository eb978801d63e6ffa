// The project baseline editor's working copy and its back-end calls: save, the live compatibility
// preview, publish, a new draft, the save before an SPD import, export and deletion.

import { useState } from "react";
import { copyBaseline } from "../../lib/baselines/baselineEditor";
import { nextPatch } from "../../lib/editor/caseEditorState";
import { attempt } from "../../lib/errors";
import type { CompatibilityFinding, ProjectBaselineAsset, ProjectBaselineDefinition } from "../../lib/types";
import { keepAlways, useKeyedRequest } from "../../lib/useKeyedRequest";
import { useSettled } from "../../lib/useSettled";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { assetMenuItems } from "../editor/assetActions";
import { useVersionedAsset } from "../editor/useVersionedAsset";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";

function workingCopyOf(asset: ProjectBaselineAsset): ProjectBaselineDefinition {
  return copyBaseline(asset.draft ?? asset.versions[0]!.baseline);
}

const noFindings: CompatibilityFinding[] = [];

// How long the working copy rests before it is checked.
export const CHECK_AFTER_MS = 300;

// A key per working copy: copies are replaced, never changed in place, so a copy names its
// content, and writing out thousands of SFs only to compare them is not needed.
const copyKeys = new WeakMap<ProjectBaselineDefinition, string>();
let copies = 0;
function keyOf(copy: ProjectBaselineDefinition): string {
  let key = copyKeys.get(copy);
  if (key === undefined) copyKeys.set(copy, (key = `copy ${++copies}`));
  return key;
}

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

  // The findings of the working copy once it has rested; the last ones stay shown while it is
  // evaluated. A check writes the whole baseline (thousands of SFs in a large one), so it waits
  // for the user to pause rather than following every keystroke or the editor's opening.
  const checked = useSettled(definition, CHECK_AFTER_MS);
  const check = useKeyedRequest(
    checked === null ? null : keyOf(checked),
    // The key and this call come from the same render: `checked` is the copy the key names.
    () => workspaceBackend.previewProjectCompatibility({ definition: checked! }),
    { keep: keepAlways, onError: report },
  );
  const findings = check.data ?? noFindings;

  // The findings of this very copy: those held, or asked now when they answer an older one.
  const currentFindings = async () => {
    if (checked === definition && check.fresh) return findings;
    try {
      return await workspaceBackend.previewProjectCompatibility({ definition });
    } catch {
      // The back end still refuses a version whose findings were not acknowledged.
      return findings;
    }
  };

  const patch = (next: Partial<ProjectBaselineDefinition>) => setDefinition((d) => ({ ...d, ...next }));

  const publish = async () => {
    let acknowledge = false;
    await versioned.publish({
      confirm: async () => {
        const found = await currentFindings();
        if (found.length === 0) return true;
        return (acknowledge = await feedback.confirm({
          title: "发现项目兼容性告警",
          message: found
            .map((f) => `${f.variant_name}：${f.left_name} ↔ ${f.right_name}（${f.rule.reason}）`)
            .join("；"),
          confirmLabel: "仍然发布",
          tone: "warning",
        }));
      },
      publish: () => workspaceBackend.publishProjectBaseline({ definition, acknowledgeCompatibility: acknowledge }),
      message: "项目基线版本已发布",
    });
  };

  const newDraft = async () => {
    const copy = copyBaseline(asset.versions[0]!.baseline);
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
