// The workspace snapshot of the main window and the two calls every build screen needs with it.

import { createContext, useContext, type ReactNode } from "react";
import type { WorkspaceBootstrap } from "../../lib/types";

export interface WorkspaceContextValue {
  workspace: WorkspaceBootstrap;
  /** Reads the workspace again; the answer replaces the snapshot. */
  refresh: () => Promise<WorkspaceBootstrap>;
  /** Shows a failure text as an error notice; empty texts are ignored. */
  reportError: (text: string | null | undefined) => void;
}

const WorkspaceContext = createContext<WorkspaceContextValue | null>(null);

export function WorkspaceProvider(props: { value: WorkspaceContextValue; children: ReactNode }) {
  return <WorkspaceContext.Provider value={props.value}>{props.children}</WorkspaceContext.Provider>;
}

export function useWorkspace(): WorkspaceContextValue {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error("useWorkspace needs a WorkspaceProvider");
  return value;
}
