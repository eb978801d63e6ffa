// The result panel's report state and its calls: open the report, generate it again, reveal the
// evidence folder.

import { useEffect, useState } from "react";
import { attempt, failureTo } from "../../lib/errors";
import type { ExecutionSnapshot } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspace } from "../workspace/WorkspaceContext";

/** Opens an execution's report or its evidence folder; a failure goes to `onError`. */
export function useExecutionFiles(executionId: string, onError: (text: string) => void) {
  const run = (action: Promise<unknown>) => action.catch(failureTo(onError));
  return {
    openReport: () => run(workspaceBackend.openExecutionReport({ executionId })),
    revealArchive: () => run(workspaceBackend.revealExecutionArchive({ executionId })),
  };
}

export function useExecutionResult(execution: ExecutionSnapshot) {
  const { reportError } = useWorkspace();
  const [report, setReport] = useState(execution.report);
  useEffect(() => setReport(execution.report), [execution.report]);
  const files = useExecutionFiles(execution.id, reportError);

  const retryReport = async () => {
    await attempt(async () => {
      const next = await workspaceBackend.retryExecutionReport({ executionId: execution.id });
      setReport(next.report);
    }, reportError);
  };

  return { report, openReport: files.openReport, retryReport, revealArchive: files.revealArchive };
}
