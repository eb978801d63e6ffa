// The scenario editor's working copy and its back-end calls: save, publish, a new draft from the
// newest version, export and deletion.

import { useState } from "react";
import { deepCopy, nextPatch } from "../../lib/editor/caseEditorState";
import type { ScenarioAsset, ScenarioDefinition } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { assetMenuItems } from "./assetActions";
import { useVersionedAsset } from "./useVersionedAsset";

export function useScenarioEditor(asset: ScenarioAsset, onBack: () => void) {
  const { workspace, refresh, reportError } = useWorkspace();
  const feedback = useWorkspaceFeedback();
  const [definition, setDefinition] = useState<ScenarioDefinition>(() =>
    deepCopy(asset.draft ?? asset.versions[0]!.scenario),
  );
  const draft = asset.draft !== null;
  const versioned = useVersionedAsset({
    definition,
    editable: draft,
    save: async (value) => {
      const saved = await workspaceBackend.saveScenario({ definition: value });
      await refresh();
      return saved;
    },
    adopt: setDefinition,
    savedMessage: "测试场景草稿已保存",
    onChanged: refresh,
    onError: reportError,
  });
  const { safety } = versioned;

  const publish = () =>
    versioned.publish({
      publish: () => workspaceBackend.publishScenario({ definition }),
      published: definition,
      message: "测试场景版本已发布",
    });

  const newDraft = async () => {
    const latest = asset.versions[0];
    if (!latest) return;
    const copy = deepCopy(latest.scenario);
    copy.version = nextPatch(copy.version);
    await versioned.startDraft(
      async () => {
        await workspaceBackend.saveScenario({ definition: copy });
        return copy;
      },
      setDefinition,
      "已从发布版本创建新草稿",
    );
  };

  const menuItems = assetMenuItems({
    feedback,
    deleteTitle: "删除测试场景？",
    name: asset.name,
    exportAsset: () => workspaceBackend.exportScenario({ scenarioId: asset.id }),
    deleteAsset: () => workspaceBackend.deleteScenario({ scenarioId: asset.id }),
    markSaved: () => safety.markSaved(),
    onChanged: refresh,
    onBack,
    onError: reportError,
  });

  return { workspace, definition, setDefinition, draft, safety, publish, newDraft, menuItems };
}
