// The session detail's calls: the session report, its evidence folder and a round's report.

import { failureTo } from "../../lib/errors";
import type { TestSessionSnapshot } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspace } from "../workspace/WorkspaceContext";

export function useSessionDetail(session: TestSessionSnapshot) {
  const onError = useWorkspace().reportError;
  const fail = failureTo(onError);
  return {
    openReport: () => workspaceBackend.openTestSessionReport({ sessionId: session.id }).catch(fail),
    revealArchive: () => workspaceBackend.revealTestSessionArchive({ sessionId: session.id }).catch(fail),
    openRoundReport: (executionId: string) => workspaceBackend.openExecutionReport({ executionId }).catch(fail),
  };
}
