// The build area of the main window: a library list, or the editor of its selected asset.

import { useState } from "react";
import type { RunTarget } from "../../lib/types";
import { CaseEditor } from "../editor/CaseEditor";
import { ScenarioGraphEditor } from "../editor/ScenarioEditor";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { AssetLibrary } from "../library/AssetLibrary";
import { OperationCatalog } from "../catalogue/OperationCatalog";
import { AiCaseGenerator } from "../ai/AiCaseGenerator";
import { ProjectFeatureLibrary } from "../libraries/ProjectFeatureLibrary";
import { SfLibrary } from "../libraries/SfLibrary";
import type { TransferMode } from "../transfer/TransferCenterDialog";
import type { BaselineSectionId } from "../../lib/baselines/baselineEditor";
import { BaselineDetail } from "./BaselineDetail";
import { useBuildArea } from "./useBuildArea";
import { useWorkspace } from "./WorkspaceContext";

export type BuildLibrary = "cases" | "scenarios" | "baselines" | "features" | "sf" | "operations";

/** Where closing an editor returns to after a referenced asset was created from it. */
export interface EditorReturnTarget {
  library: Exclude<BuildLibrary, "operations">;
  id: string;
  baselineSection?: BaselineSectionId | null;
}

export function BuildArea(props: {
  library: BuildLibrary;
  selection: string | null;
  baselineSection: BaselineSectionId | null;
  /** Whether closing an editor returns along the trail rather than to its list. */
  canReturn: boolean;
  onSelect: (id: string | null) => void;
  onCloseEditor: () => void;
  onCreateReferencedCase: (origin: EditorReturnTarget) => Promise<void>;
  onCreateReferencedFeature: (origin: EditorReturnTarget) => Promise<void>;
  onRun: (target: RunTarget) => void;
  onOpenTransfer?: (mode: TransferMode) => void;
}) {
  const { library: shown, selection } = props;
  const { workspace, refresh } = useWorkspace();
  const [aiOpen, setAiOpen] = useState(false);
  const feedback = useWorkspaceFeedback();
  const calls = useBuildArea(props.onSelect);
  const closeEditor = props.onCloseEditor;

  if (shown === "operations") return <OperationCatalog />;

  const importButton = props.onOpenTransfer && (
    <button type="button" className="button" onClick={() => props.onOpenTransfer?.("import")}>
      导入
    </button>
  );

  if (shown === "features") {
    return (
      <ProjectFeatureLibrary
        key={selection ?? ""}
        initialKey={selection}
        onBack={props.canReturn ? closeEditor : undefined}
      />
    );
  }

  if (shown === "sf") return <SfLibrary />;

  if (shown === "baselines") {
    if (selection && workspace.project_baselines.some((b) => b.id === selection)) {
      return (
        <BaselineDetail
          baselineId={selection}
          section={props.baselineSection}
          onBack={closeEditor}
          onCreateFeature={(section) =>
            props.onCreateReferencedFeature({ library: "baselines", id: selection, baselineSection: section })
          }
        />
      );
    }
    return (
      <AssetLibrary
        title="项目基线"
        description="版本化记录项目特性以及每个 SF 的支持状态；运行时选择已发布版本并冻结快照。"
        assets={workspace.project_baselines}
        onOpen={(id) => props.onSelect(id)}
        secondaryActions={importButton}
        onCreate={calls.createBaseline}
      />
    );
  }

  if (shown === "cases") {
    const asset = selection ? workspace.cases.find((c) => c.id === selection) : undefined;
    if (asset) {
      return <CaseEditor key={asset.id} asset={asset} onBack={closeEditor} />;
    }
    return (
      <>
        <AssetLibrary
          title="核例库"
          description="核例把多个执行步骤、判断条件和检查结论组合成一套可重复使用的检查。"
          assets={workspace.cases}
          sfDefinitions={workspace.sf_definitions}
          onOpen={(id) => props.onSelect(id)}
          secondaryActions={
            <>
              {importButton}
              <button type="button" className="button" onClick={() => setAiOpen(true)}>
                AI 生成 Case
              </button>
            </>
          }
          onCreate={calls.createCase}
          onDeleteMany={calls.deleteCases}
          detailActions={(a) => (
            <RunLatestButton
              version={
                (a.versions[0] as { case_definition?: { version: string } } | undefined)?.case_definition?.version
              }
              label="去运行"
              onRun={(version) => props.onRun({ type: "case", id: a.id, version })}
            />
          )}
        />
        {aiOpen && (
          <AiCaseGenerator
            onCancel={() => setAiOpen(false)}
            onSaved={async (definition) => {
              await refresh();
              setAiOpen(false);
              props.onSelect(definition.id);
            }}
          />
        )}
      </>
    );
  }

  const scenario = selection ? workspace.scenarios.find((s) => s.id === selection) : undefined;
  if (scenario) {
    return (
      <ScenarioGraphEditor
        key={scenario.id}
        asset={scenario}
        onBack={closeEditor}
        onExecute={(id, version) => void feedback.guardNavigation(() => props.onRun({ type: "scenario", id, version }))}
        onCreateCase={() => void props.onCreateReferencedCase({ library: "scenarios", id: scenario.id })}
      />
    );
  }
  return (
    <AssetLibrary
      title="测试场景库"
      description="测试场景按顺序组合已发布的核例，不直接配置底层检查能力。"
      assets={workspace.scenarios}
      onOpen={(id) => props.onSelect(id)}
      onCreate={calls.createScenario}
      detailActions={(a) => (
        <RunLatestButton
          version={(a.versions[0] as { scenario?: { version: string } } | undefined)?.scenario?.version}
          label="运行最新版本"
          onRun={(version) => props.onRun({ type: "scenario", id: a.id, version })}
        />
      )}
    />
  );
}

/** Runs an asset's newest published version; disabled while it has none. */
function RunLatestButton(props: { version: string | undefined; label: string; onRun: (version: string) => void }) {
  const { version } = props;
  return (
    <button
      type="button"
      className="button primary"
      disabled={!version}
      title={version ? undefined : "尚无可运行版本"}
      onClick={() => version && props.onRun(version)}
    >
      {version ? props.label : "尚无可运行版本"}
    </button>
  );
}
