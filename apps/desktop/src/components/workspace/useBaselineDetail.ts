// The asset behind the baseline editor: read with get_project_baseline, again whenever its
// updated_at in the workspace lists changes.

import { useEffect, useState } from "react";
import { failureTo } from "../../lib/errors";
import type { ProjectBaselineAsset } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspace } from "./WorkspaceContext";

export function useBaselineDetail(baselineId: string) {
  const { workspace, refresh, reportError } = useWorkspace();
  const [asset, setAsset] = useState<ProjectBaselineAsset | null>(null);
  const stamp = workspace.project_baselines.find((b) => b.id === baselineId)?.updated_at ?? "";
  useEffect(() => {
    let live = true;
    workspaceBackend
      .getProjectBaseline({ baselineId })
      .then((answer) => {
        if (live) setAsset(answer);
      })
      .catch(failureTo(reportError));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read again when the stored baseline changes, not when onError does
  }, [baselineId, stamp]);
  return { workspace, refresh, reportError, asset };
}
