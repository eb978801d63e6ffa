// The workspace context for the front end's tests: a fixed snapshot, or the preview back end's
// workspace read again on each refresh. Both come with the notice provider.

import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { vi } from "vitest";
import type { WorkspaceBootstrap } from "../lib/types";
import { workspaceBackend } from "../lib/workspaceBackend";
import { WorkspaceFeedbackProvider } from "../components/feedback/WorkspaceFeedback";
import { WorkspaceProvider, type WorkspaceContextValue } from "../components/workspace/WorkspaceContext";
import { workspaceSnapshot } from "./fixtures";

type Calls = Partial<Pick<WorkspaceContextValue, "refresh" | "reportError">>;

/** `children` see `workspace` (an empty one unless given); refresh answers it unchanged. */
export function TestWorkspace(props: Calls & { workspace?: WorkspaceBootstrap; children: ReactNode }) {
  const [empty] = useState(() => workspaceSnapshot());
  const workspace = props.workspace ?? empty;
  const [refresh] = useState(() => props.refresh ?? vi.fn(async () => workspace));
  const [reportError] = useState(() => props.reportError ?? vi.fn());
  const value = useMemo(() => ({ workspace, refresh, reportError }), [workspace, refresh, reportError]);
  return (
    <WorkspaceFeedbackProvider>
      <WorkspaceProvider value={value}>{props.children}</WorkspaceProvider>
    </WorkspaceFeedbackProvider>
  );
}

/** `children` see the preview back end's workspace once it is read; refresh reads it again. */
export function LiveTestWorkspace(props: Pick<Calls, "reportError"> & { children: ReactNode }) {
  const [workspace, setWorkspace] = useState<WorkspaceBootstrap | null>(null);
  const [reportError] = useState(() => props.reportError ?? vi.fn());
  const refresh = useCallback(async () => {
    const next = await workspaceBackend.bootstrapWorkspace();
    setWorkspace(next);
    return next;
  }, []);
  useEffect(() => {
    void refresh();
  }, [refresh]);
  const value = useMemo(
    () => (workspace ? { workspace, refresh, reportError } : null),
    [workspace, refresh, reportError],
  );
  return (
    <WorkspaceFeedbackProvider>
      {value && <WorkspaceProvider value={value}>{props.children}</WorkspaceProvider>}
    </WorkspaceFeedbackProvider>
  );
}
