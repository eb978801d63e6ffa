import { invoke, isDesktopShell, listen, type InvokeArgs, type Unlisten } from "./ipc";
import type { ExecutionProgressDelta } from "./types";

export const EXECUTION_PROGRESS_EVENT = "execution-progress";

function call<T>(command: string, args?: InvokeArgs): Promise<T> {
  if (!isDesktopShell()) {
    return Promise.reject(new Error(`浏览器预览暂不支持命令 ${command}`));
  }
  return invoke<T>(command, args);
}

/** The front end's one gateway to the back end. */
export const workspaceBackend = {
  bootstrap(): Promise<unknown> {
    return call("bootstrap_workspace");
  },

  /** Delivers only the progress of the given execution; browser preview delivers nothing. */
  subscribeExecutionProgress(
    executionId: string,
    handler: (delta: ExecutionProgressDelta) => void,
  ): Unlisten {
    if (!isDesktopShell()) return () => {};
    return listen<ExecutionProgressDelta>(EXECUTION_PROGRESS_EVENT, (delta) => {
      if (delta.execution_id === executionId) handler(delta);
    });
  },

  canOpenExportDirectory(): boolean {
    return isDesktopShell();
  },
};

export type WorkspaceBackend = typeof workspaceBackend;
