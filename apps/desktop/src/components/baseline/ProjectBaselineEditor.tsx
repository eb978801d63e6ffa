// The project baseline editor: market variants, features per market, SF support states per
// market, import history; with publication, new drafts, export and the SPD import dialog.

import { useEffect, useState } from "react";
import { assignmentsFromPicked, versionSfIndex, type BaselineSectionId } from "../../lib/baselines/baselineEditor";
import { sfIndex } from "../../lib/sfFilters";
import type {
  ProjectBaselineAsset,
  ProjectBaselineDefinition,
  ProjectFeatureSpec,
  SfDefinition,
} from "../../lib/types";
import { VersionedAssetHeader } from "../editor/VersionedAssetHeader";
import { SfPickerDialog } from "../editor/SfControls";
import { CompatibilitySummary, HistorySection, ProjectBaselineInspector } from "./BaselineInspector";
import { FeaturesSection, VariantsSection } from "./MarketSections";
import { ProjectFeaturePickerDialog } from "./Pickers";
import { SfSection } from "./SfSupportSection";
import { SpdImportDialog } from "./SpdImport";
import { useProjectBaselineEditor } from "./useProjectBaselineEditor";

export const BASELINE_SECTIONS: { id: BaselineSectionId; tab: string; title: string; text: string }[] = [
  { id: "variants", tab: "市场变体", title: "市场变体", text: "配置设备属性识别方式，以及不同市场对应的匹配值。" },
  { id: "features", tab: "项目特性", title: "项目特性", text: "按市场维护项目实际具备的原子特性。" },
  { id: "sf", tab: "SF 支持", title: "SF 支持", text: "按市场维护每个 SF 的支持状态，并保留未配置语义。" },
  { id: "history", tab: "导入历史", title: "导入历史", text: "追踪 SPD 文件、内容哈希与每次导入的变更结果。" },
];

export function ProjectBaselineEditor(props: {
  asset: ProjectBaselineAsset;
  projectFeatures: ProjectFeatureSpec[];
  sfDefinitions: SfDefinition[];
  initialSection?: BaselineSectionId | null;
  onCreateFeature: (section: BaselineSectionId) => Promise<void>;
  onBack: () => void;
  onChanged: () => Promise<unknown>;
  onError: (text: string) => void;
}) {
  const { asset } = props;
  const {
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
  } = useProjectBaselineEditor(asset, props);
  const [tab, setTab] = useState<BaselineSectionId>(props.initialSection ?? "sf");
  const [featureMarket, setFeatureMarket] = useState(definition.variants[0]?.id ?? "");
  const [picker, setPicker] = useState<"features" | "sf" | "spd" | null>(null);

  const published = asset.versions[0]?.sf_definitions;
  const descriptors = draft || !published ? sfIndex(props.sfDefinitions) : versionSfIndex(published);

  useEffect(() => {
    if (!definition.variants.some((v) => v.id === featureMarket)) setFeatureMarket(definition.variants[0]?.id ?? "");
  }, [definition.variants, featureMarket]);

  const openSpd = async () => {
    if (await saveBeforeImport()) setPicker("spd");
  };

  const createFeature = async () => {
    if (safety.dirty && !(await safety.saveNow())) return;
    await props.onCreateFeature(tab);
  };

  const section = BASELINE_SECTIONS.find((s) => s.id === tab)!;
  return (
    <section className="workspace-page editor-page baseline-editor">
      <VersionedAssetHeader
        safety={safety}
        editable={draft}
        onBack={props.onBack}
        identity={{
          name: definition.name,
          description: definition.description,
          nameLabel: "项目基线名称",
          descriptionLabel: "项目基线说明",
          hint: "基线适用的项目、产品或版本",
          version: definition.version,
          onName: (name) => patch({ name }),
          onDescription: (description) => patch({ description }),
        }}
        onPublish={() => void publish()}
        publishDisabled={publishing}
        publishLabel="发布基线"
        onEdit={() => void newDraft()}
        menuItems={menuItems}
      />
      <div className="baseline-layout">
        <div className="baseline-main">
          <CompatibilitySummary findings={findings} />
          <div className="baseline-tabs" role="tablist" aria-label="项目基线内容">
            {BASELINE_SECTIONS.map((s) => (
              <button
                key={s.id}
                type="button"
                role="tab"
                aria-selected={tab === s.id}
                className={`baseline-tab ${tab === s.id ? "active" : ""}`}
                onClick={() => setTab(s.id)}
              >
                {s.tab}
              </button>
            ))}
          </div>
          <div className="card baseline-section" role="tabpanel" aria-label={section.tab}>
            {tab === "variants" && <VariantsSection definition={definition} draft={draft} onChange={setDefinition} />}
            {tab === "features" && (
              <FeaturesSection
                definition={definition}
                draft={draft}
                features={props.projectFeatures}
                market={featureMarket}
                onMarket={setFeatureMarket}
                onChange={setDefinition}
                onAdd={() => setPicker("features")}
                onCreate={() => void createFeature()}
              />
            )}
            {tab === "sf" && (
              <SfSection
                definition={definition}
                draft={draft}
                descriptors={descriptors}
                libraryEmpty={props.sfDefinitions.length === 0}
                onChange={setDefinition}
                onAdd={() => setPicker("sf")}
                onImport={() => void openSpd()}
              />
            )}
            {tab === "history" && <HistorySection definition={definition} />}
          </div>
        </div>
        <ProjectBaselineInspector definition={definition} draft={draft} section={section} />
      </div>
      <BaselinePickers
        picker={picker}
        baselineId={asset.id}
        definition={definition}
        featureMarket={featureMarket}
        projectFeatures={props.projectFeatures}
        sfDefinitions={props.sfDefinitions}
        onPatch={patch}
        onImported={(next) => {
          setDefinition(next);
          safety.markSaved(next);
          void props.onChanged();
        }}
        onClose={() => setPicker(null)}
      />
    </section>
  );
}

/** The dialogs the editor opens: the feature picker of the shown market, the SF picker, the SPD import. */
function BaselinePickers(props: {
  picker: "features" | "sf" | "spd" | null;
  baselineId: string;
  definition: ProjectBaselineDefinition;
  featureMarket: string;
  projectFeatures: ProjectFeatureSpec[];
  sfDefinitions: SfDefinition[];
  onPatch: (next: Partial<ProjectBaselineDefinition>) => void;
  onImported: (next: ProjectBaselineDefinition) => void;
  onClose: () => void;
}) {
  const { definition, featureMarket } = props;
  if (props.picker === "features") {
    return (
      <ProjectFeaturePickerDialog
        market={definition.variants.find((v) => v.id === featureMarket)?.name ?? ""}
        features={props.projectFeatures}
        chosen={definition.features_by_variant[featureMarket] ?? []}
        onClose={props.onClose}
        onConfirm={(keys) => {
          props.onPatch({
            features_by_variant: { ...definition.features_by_variant, [featureMarket]: [...new Set(keys)].sort() },
          });
          props.onClose();
        }}
      />
    );
  }
  if (props.picker === "sf") {
    return (
      <SfPickerDialog
        title="添加项目 SF"
        text="从公共 SF 库选择当前项目包含的 SF；新增项的市场状态默认为未配置。"
        definitions={props.sfDefinitions}
        selected={Object.keys(definition.sf_assignments)}
        onClose={props.onClose}
        onConfirm={(ids) => {
          props.onPatch({ sf_assignments: assignmentsFromPicked(definition.sf_assignments, ids) });
          props.onClose();
        }}
      />
    );
  }
  if (props.picker === "spd") {
    return (
      <SpdImportDialog
        baselineId={props.baselineId}
        onClose={props.onClose}
        onImported={(next) => {
          props.onImported(next);
          props.onClose();
        }}
      />
    );
  }
  return null;
}
