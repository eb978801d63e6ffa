// The result panel's report state and its calls: open the report, generate it again, reveal the
// evidence folder.

import { useEffect, useState } from "react";
import { failureText } from "../../lib/errors";
import type { ExecutionSnapshot } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspace } from "../workspace/WorkspaceContext";

export function useExecutionResult(execution: ExecutionSnapshot) {
  const { reportError } = useWorkspace();
  const [report, setReport] = useState(execution.report);
  useEffect(() => setReport(execution.report), [execution.report]);

  const act = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (failure) {
      reportError(failureText(failure));
    }
  };

  return {
    report,
    openReport: () => act(() => workspaceBackend.openExecutionReport({ executionId: execution.id })),
    retryReport: () =>
      act(async () => {
        const next = await workspaceBackend.retryExecutionReport({ executionId: execution.id });
        setReport(next.report);
      }),
    revealArchive: () => act(() => workspaceBackend.revealExecutionArchive({ executionId: execution.id })),
  };
}
