// The workspace window's first read of the workspace, sent as the first module runs: the back end
// answers while the pages' modules are evaluated and first rendered, and the first refresh takes
// the answer instead of asking again.

import { isDesktopShell } from "./ipc";
import { surfaceFromQuery } from "./surface";
import type { WorkspaceBootstrap } from "./types";
import { workspaceBackend } from "./workspaceBackend";

let started: Promise<WorkspaceBootstrap> | null = null;

/** Sends the read in the desktop shell's workspace window; elsewhere the first refresh sends it. */
export function startWorkspaceRead(search: string): void {
  if (!isDesktopShell() || surfaceFromQuery(search).kind !== "workspace") return;
  started = workspaceBackend.bootstrap();
  // A failure is told by whoever takes the read.
  started.catch(() => undefined);
}

/** The read sent at start, once; every later refresh reads anew. */
export function takeStartedRead(): Promise<WorkspaceBootstrap> | null {
  const read = started;
  started = null;
  return read;
}
