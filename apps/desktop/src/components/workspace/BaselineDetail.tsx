// The baseline editor of the build area, on the asset that useBaselineDetail reads. A read of the
// same baseline hands the editor the new asset and keeps its working copy; another baseline opens a
// new editor.

import type { BaselineSectionId } from "../../lib/baselines/baselineEditor";
import { ProjectBaselineEditor } from "../baseline/ProjectBaselineEditor";
import { useBaselineDetail } from "./useBaselineDetail";

export function BaselineDetail(props: {
  baselineId: string;
  section: BaselineSectionId | null;
  onCreateFeature: (section: BaselineSectionId) => Promise<void>;
  onBack: () => void;
}) {
  const { workspace, refresh, reportError, asset } = useBaselineDetail(props.baselineId);
  if (!asset || asset.id !== props.baselineId) return <p className="loading-line muted">正在加载基线详情…</p>;
  return (
    <ProjectBaselineEditor
      key={asset.id}
      asset={asset}
      projectFeatures={workspace.project_features}
      sfDefinitions={workspace.sf_definitions}
      initialSection={props.section}
      onCreateFeature={props.onCreateFeature}
      onBack={props.onBack}
      onChanged={refresh}
      onError={reportError}
    />
  );
}
