// The scenario editor page: one working copy of a test scenario.

import { useState } from "react";
import { deepCopy, nextPatch } from "../../lib/editor/caseEditorState";
import type { ScenarioAsset, ScenarioDefinition } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import type { BuilderMode } from "./CaseBuilder";
import { assetMenuItems, ModeSwitch } from "./EditorControls";
import { ScenarioBuilder } from "./ScenarioBuilder";
import { useVersionedAsset } from "./useVersionedAsset";
import { VersionedAssetHeader } from "./VersionedAssetHeader";
import { useWorkspace } from "../workspace/WorkspaceContext";

export function ScenarioGraphEditor(props: {
  asset: ScenarioAsset;
  onCreateCase: () => void;
  onBack: () => void;
  onExecute: (scenarioId: string, version: string) => void;
}) {
  const { workspace, refresh, reportError } = useWorkspace();
  const { asset } = props;
  const feedback = useWorkspaceFeedback();
  const [definition, setDefinition] = useState<ScenarioDefinition>(() => deepCopy(asset.draft ?? asset.versions[0]!.scenario));
  const [mode, setMode] = useState<BuilderMode>("structured");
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
    versioned.publish({ publish: () => workspaceBackend.publishScenario({ definition }), published: definition, message: "测试场景版本已发布" });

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
    onBack: props.onBack,
    onError: reportError,
  });

  return (
    <section className="workspace-page editor-page scenario-editor">
      <VersionedAssetHeader
        safety={safety}
        editable={draft}
        onBack={props.onBack}
        identity={{
          name: definition.name,
          description: definition.description,
          nameLabel: "测试场景名称",
          descriptionLabel: "测试场景说明",
          hint: "这个测试场景要完成什么验收？",
          editableLabel: "草稿",
          version: definition.version,
          onName: (name) => setDefinition((d) => ({ ...d, name })),
          onDescription: (description) => setDefinition((d) => ({ ...d, description })),
        }}
        leading={<ModeSwitch mode={mode} onMode={setMode} label="测试场景编辑模式" />}
        publishedActions={
          <button type="button" className="button" onClick={() => props.onExecute(asset.id, definition.version)}>
            运行此版本
          </button>
        }
        onPublish={() => void publish()}
        onEdit={() => void newDraft()}
        menuItems={menuItems}
      />
      <div className={`editor-builder mode-${mode}`}>
        <ScenarioBuilder
          definition={definition}
          cases={workspace.cases}
          sfDefinitions={workspace.sf_definitions}
          disabled={!draft}
          mode={mode}
          onChange={setDefinition}
          onCreateCase={async () => {
            if (safety.dirty && !(await safety.saveNow())) return;
            props.onCreateCase();
          }}
        />
      </div>
    </section>
  );
}
