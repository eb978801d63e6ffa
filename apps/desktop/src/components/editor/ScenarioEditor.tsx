// The scenario editor page: one working copy of a test scenario.

import { useState } from "react";
import type { ScenarioAsset } from "../../lib/types";
import type { BuilderMode } from "./CaseBuilder";
import { ModeSwitch } from "./EditorControls";
import { ScenarioBuilder } from "./ScenarioBuilder";
import { useScenarioEditor } from "./useScenarioEditor";
import { VersionedAssetHeader } from "./VersionedAssetHeader";

export function ScenarioGraphEditor(props: {
  asset: ScenarioAsset;
  onCreateCase: () => void;
  onBack: () => void;
  onExecute: (scenarioId: string, version: string) => void;
}) {
  const { asset } = props;
  const { workspace, definition, setDefinition, draft, safety, publish, newDraft, menuItems } = useScenarioEditor(
    asset,
    props.onBack,
  );
  const [mode, setMode] = useState<BuilderMode>("structured");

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
