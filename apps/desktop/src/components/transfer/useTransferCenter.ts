// The state and back-end calls of the transfer center: the export of a chosen part of the
// workspace, and the import of a package with its preview, conflict choices and confirmation.

import { useEffect, useMemo, useRef, useState } from "react";
import { failureText } from "../../lib/errors";
import { isDesktopShell } from "../../lib/ipc";
import {
  ALL_CATEGORIES,
  emptyTransferSelection,
  resolveTransferPackage,
  selectAllTransferItems,
  selectTransferTypes,
  transferPackageFromWorkspace,
  transferSelectionCount,
  type TransferCategory,
  type TransferScope,
} from "../../lib/transferSelection";
import type { ImportPreview, ImportResult, TransferSelection, VessamondTransferPackage } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import type { Resolutions } from "../baseline/SpdImport";
import { notifyExportSuccess } from "../editor/assetActions";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useWorkspace } from "../workspace/WorkspaceContext";

/** The import notice; the browser preview stores nothing, so it says so instead of a count. */
export function importNotice(result: ImportResult, desktop: boolean): string {
  const total = Object.values(result).reduce((sum, n) => sum + n, 0);
  return desktop ? `已导入 ${total} 项内容` : `浏览器预览不会保存导入内容；已预检 ${total} 项，请在桌面应用中导入`;
}

function choiceFor(pkg: VessamondTransferPackage, scope: TransferScope, types: TransferCategory[], items: TransferSelection): TransferSelection {
  if (scope === "all") return selectAllTransferItems(pkg);
  if (scope === "types") return selectTransferTypes(pkg, types);
  return items;
}

export function useTransferExport(onClose: () => void) {
  const { workspace, reportError } = useWorkspace();
  const feedback = useWorkspaceFeedback();
  const source = useMemo(() => transferPackageFromWorkspace(workspace), [workspace]);
  const [scope, setScope] = useState<TransferScope>("all");
  const [types, setTypes] = useState<TransferCategory[]>(ALL_CATEGORIES);
  const [items, setItems] = useState<TransferSelection>(emptyTransferSelection);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const choice = choiceFor(source, scope, types, items);
  const resolved = resolveTransferPackage(source, choice);
  const total = ALL_CATEGORIES.reduce((sum, c) => sum + resolved.package[c].length, 0);
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      const result = await workspaceBackend.exportTransferSelection({ selection: choice });
      notifyExportSuccess(feedback, result.path, reportError);
      onClose();
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };
  return { source, scope, setScope, types, setTypes, items, setItems, busy, error, choice, resolved, total, run };
}

export function useTransferImport(onImported: () => Promise<unknown>) {
  const feedback = useWorkspaceFeedback();
  const [pkg, setPkg] = useState<VessamondTransferPackage | null>(null);
  const [fileName, setFileName] = useState<string | null>(null);
  const [scope, setScope] = useState<TransferScope>("all");
  const [types, setTypes] = useState<TransferCategory[]>(ALL_CATEGORIES);
  const [items, setItems] = useState<TransferSelection>(emptyTransferSelection);
  const [content, setContent] = useState<string | null>(null);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [sfChoices, setSfChoices] = useState<Resolutions>({});
  const [ruleChoices, setRuleChoices] = useState<Resolutions>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef<string | null>(null);

  const choice = pkg ? choiceFor(pkg, scope, types, items) : emptyTransferSelection();
  const resolved = pkg ? resolveTransferPackage(pkg, choice) : null;
  const text = resolved && transferSelectionCount(choice) > 0 ? JSON.stringify(resolved.package) : null;

  useEffect(() => {
    setPreview(null);
    setSfChoices({});
    setRuleChoices({});
    setError(null);
    latest.current = text;
    setContent(text);
    if (text === null) return;
    workspaceBackend
      .previewTransferImport({ content: text })
      .then((answer) => {
        if (latest.current === text) setPreview(answer);
      })
      .catch((failure) => {
        if (latest.current === text) setError(failureText(failure));
      });
  }, [text]);

  const choose = async (file: File) => {
    setFileName(file.name);
    setPkg(null);
    setPreview(null);
    setError(null);
    setScope("all");
    try {
      const parsed = JSON.parse(await file.text()) as VessamondTransferPackage;
      if (parsed.format_version !== 13 && parsed.format_version !== 14) {
        setError(`不支持的传输包格式版本 ${String(parsed.format_version)}；仅支持 13 和 14`);
        return;
      }
      setItems(selectAllTransferItems(parsed));
      setTypes(ALL_CATEGORIES);
      setPkg(parsed);
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const run = async () => {
    if (!preview || content === null) return;
    const highRisk = preview.high_risk_nodes.length > 0;
    if (highRisk) {
      const ok = await feedback.confirm({
        title: "重新授权高风险内容？",
        message: "所选内容包含已发布的高风险核例。确认后，授权将绑定导入包中的固定内容。",
        confirmLabel: "授权并导入",
        tone: "warning",
      });
      if (!ok) return;
    }
    setBusy(true);
    setError(null);
    try {
      const result = await workspaceBackend.importTransferPackage({
        content,
        confirmHighRisk: highRisk,
        sfConflictResolutions: sfChoices,
        compatibilityRuleResolutions: ruleChoices,
      });
      feedback.notify(importNotice(result, isDesktopShell()), isDesktopShell() ? "success" : "info");
      await onImported();
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };

  const unresolved =
    !!preview &&
    (preview.sf_conflicts.some((c) => !sfChoices[c.sf_id]) || preview.compatibility_rule_conflicts.some((c) => !ruleChoices[c.identity_key]));
  return {
    pkg,
    fileName,
    scope,
    setScope,
    types,
    setTypes,
    items,
    setItems,
    preview,
    sfChoices,
    setSfChoices,
    ruleChoices,
    setRuleChoices,
    busy,
    error,
    choice,
    resolved,
    unresolved,
    choose,
    run,
  };
}
