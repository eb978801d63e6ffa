// The baseline editor of the build area: the asset is read with get_project_baseline, again
// whenever its updated_at in the workspace lists changes. A read of the same baseline hands the
// editor the new asset and keeps its working copy; another baseline opens a new editor.

import { useEffect, useState } from "react";
import type { BaselineSectionId } from "../../lib/baselines/baselineEditor";
import { failureText } from "../../lib/errors";
import type { ProjectBaselineAsset } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { ProjectBaselineEditor } from "../baseline/ProjectBaselineEditor";
import { useWorkspace } from "./WorkspaceContext";

export function BaselineDetail(props: {
  baselineId: string;
  section: BaselineSectionId | null;
  onCreateFeature: (section: BaselineSectionId) => Promise<void>;
  onBack: () => void;
}) {
  const { workspace, refresh, reportError } = useWorkspace();
  const [asset, setAsset] = useState<ProjectBaselineAsset | null>(null);
  const stamp = workspace.project_baselines.find((b) => b.id === props.baselineId)?.updated_at ?? "";
  useEffect(() => {
    let live = true;
    workspaceBackend
      .getProjectBaseline({ baselineId: props.baselineId })
      .then((answer) => {
        if (live) setAsset(answer);
      })
      .catch((failure) => reportError(failureText(failure)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read again when the stored baseline changes, not when onError does
  }, [props.baselineId, stamp]);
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
