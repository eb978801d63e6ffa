// The workspace window's first read of the workspace, sent by the page's entry before the pages'
// bundle is loaded: the back end answers while that bundle is fetched, evaluated and first
// rendered, and the first refresh takes the answer instead of asking again. It imports only the
// bridge, so that the entry stays small.

import { invoke, isDesktopShell } from "./ipc";
import { ipcPerfLabel, perfMeasure } from "./perf";
import { surfaceFromQuery } from "./surface";
import type { WorkspaceBootstrap } from "./types";

let started: Promise<WorkspaceBootstrap> | null = null;

/** Sends the read in the desktop shell's workspace window; elsewhere the first refresh sends it. */
export function startWorkspaceRead(search: string): void {
  if (!isDesktopShell() || surfaceFromQuery(search).kind !== "workspace") return;
  const command = "bootstrap_workspace";
  started = perfMeasure(ipcPerfLabel(command), () => invoke<WorkspaceBootstrap>(command));
  // A failure is told by whoever takes the read.
  started.catch(() => undefined);
}

/** The read sent at start, once; every later refresh reads anew. */
export function takeStartedRead(): Promise<WorkspaceBootstrap> | null {
  const read = started;
  started = null;
  return read;
}
