import { invoke, isDesktopShell, listen, type InvokeArgs, type Unlisten } from "./ipc";
import type { ExecutionProgressDelta } from "./types";

export const EXECUTION_PROGRESS_EVENT = "execution-progress";
export const ARCHIVE_ROOT_DIALOG_TITLE = "选择 Vessamond 证据目录";
const BROWSER_PREVIEW_ARCHIVE_ROOT = "/tmp/Vessamond Evidence";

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

  /** The folder chosen in the native dialog, or null when the dialog was cancelled. */
  async chooseArchiveRoot(): Promise<string | null> {
    if (!isDesktopShell()) return BROWSER_PREVIEW_ARCHIVE_ROOT;
    const chosen = await invoke<unknown>("plugin:dialog|open", {
      directory: true,
      multiple: false,
      title: ARCHIVE_ROOT_DIALOG_TITLE,
    });
    return typeof chosen === "string" ? chosen : null;
  },
};

export type WorkspaceBackend = typeof workspaceBackend;
