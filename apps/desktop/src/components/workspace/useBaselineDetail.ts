// The asset behind the baseline editor: read with get_project_baseline, again whenever its
// updated_at in the workspace lists changes.

import { failureTo } from "../../lib/errors";
import { keepSameLead, requestKey, useKeyedRequest } from "../../lib/useKeyedRequest";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspace } from "./WorkspaceContext";

export function useBaselineDetail(baselineId: string) {
  const { workspace, refresh, reportError } = useWorkspace();
  const stamp = workspace.project_baselines.find((b) => b.id === baselineId)?.updated_at ?? "";
  // A new read of the same baseline keeps the asset shown until it answers.
  const asset = useKeyedRequest(
    requestKey(baselineId, stamp),
    () => workspaceBackend.getProjectBaseline({ baselineId }),
    { keep: keepSameLead, onError: failureTo(reportError) },
  ).data;
  return { workspace, refresh, reportError, asset };
}
