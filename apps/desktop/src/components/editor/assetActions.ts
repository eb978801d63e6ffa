// The actions an asset editor's hook offers: the notice after an export, and the "更多操作"
// entries of export and deletion.

import { attempt, failureTo } from "../../lib/errors";
import { isDesktopShell } from "../../lib/ipc";
import { workspaceBackend } from "../../lib/workspaceBackend";
import type { WorkspaceFeedback } from "../feedback/WorkspaceFeedback";

export function notifyExportSuccess(feedback: WorkspaceFeedback, path: string, onError: (text: string) => void) {
  if (isDesktopShell()) {
    feedback.notify(`已导出到 ${path}`, "success", {
      label: "打开导出目录",
      run: () => void workspaceBackend.openExportDirectory().catch(failureTo(onError)),
    });
  } else {
    feedback.notify(`已触发浏览器下载：${path}`, "success");
  }
}

/** The "更多操作" entries of an asset editor: export, and deletion of all versions after a danger confirmation. */
export function assetMenuItems(options: {
  feedback: WorkspaceFeedback;
  deleteTitle: string;
  name: string;
  exportAsset: () => Promise<{ path: string }>;
  deleteAsset: () => Promise<unknown>;
  /** After deletion: forget unsaved changes, read the workspace again and leave the editor. */
  markSaved: () => void;
  onChanged: () => Promise<unknown>;
  onBack: () => void;
  onError: (text: string) => void;
}): { label: string; danger?: boolean; run: () => void }[] {
  const { feedback, onError } = options;
  const exportIt = () =>
    attempt(async () => {
      const result = await options.exportAsset();
      notifyExportSuccess(feedback, result.path, onError);
    }, onError);
  const remove = async () => {
    const ok = await feedback.confirm({
      title: options.deleteTitle,
      message: `“${options.name}”及其全部版本将被永久删除，此操作无法恢复。`,
      confirmLabel: "永久删除",
      tone: "danger",
    });
    if (!ok) return;
    await attempt(async () => {
      await options.deleteAsset();
      options.markSaved();
      await options.onChanged();
      options.onBack();
    }, onError);
  };
  return [
    { label: "导出", run: () => void exportIt() },
    { label: "删除全部版本", danger: true, run: () => void remove() },
  ];
}
