// The state and back-end calls of the transfer center: the export of a chosen part of the
// workspace, and the import of a package with its preview, conflict choices and confirmation.

import { useEffect, useMemo, useReducer } from "react";
import { attempt, failureText } from "../../lib/errors";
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
import type { ImportResult, TransferSelection, VessamondTransferPackage } from "../../lib/types";
import { useKeyedRequest } from "../../lib/useKeyedRequest";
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

function choiceFor(
  pkg: VessamondTransferPackage,
  scope: TransferScope,
  types: TransferCategory[],
  items: TransferSelection,
): TransferSelection {
  if (scope === "all") return selectAllTransferItems(pkg);
  if (scope === "types") return selectTransferTypes(pkg, types);
  return items;
}

/** The state of either side; the export uses the choice, `busy` and `error` alone. */
interface TransferState {
  scope: TransferScope;
  types: TransferCategory[];
  /** The chosen items; on the import side null until the user picks, meaning all of the package. */
  items: TransferSelection | null;
  busy: boolean;
  error: string | null;
  /** The chosen package file; `id` tells two choices apart, even of the same file. */
  file: { id: number; file: File } | null;
  sfChoices: Resolutions;
  ruleChoices: Resolutions;
}

type TransferAction =
  | { type: "scope"; scope: TransferScope }
  | { type: "types"; types: TransferCategory[] }
  | { type: "items"; items: TransferSelection }
  | { type: "sf_choices"; choices: Resolutions }
  | { type: "rule_choices"; choices: Resolutions }
  /** A call is under way. */
  | { type: "sending" }
  /** The call failed: its text is shown and the form is free again. */
  | { type: "failed"; error: string }
  /** A file was chosen: the one before, its choice and its preview are dropped. */
  | { type: "file"; file: File }
  /** The text to import changed: its conflict choices start again. */
  | { type: "content" };

function initialTransferState(): TransferState {
  return {
    scope: "all",
    types: ALL_CATEGORIES,
    items: emptyTransferSelection(),
    busy: false,
    error: null,
    file: null,
    sfChoices: {},
    ruleChoices: {},
  };
}

function transferReducer(state: TransferState, action: TransferAction): TransferState {
  switch (action.type) {
    case "scope":
      return { ...state, scope: action.scope };
    case "types":
      return { ...state, types: action.types };
    case "items":
      return { ...state, items: action.items };
    case "sf_choices":
      return { ...state, sfChoices: action.choices };
    case "rule_choices":
      return { ...state, ruleChoices: action.choices };
    case "sending":
      return { ...state, busy: true, error: null };
    case "failed":
      return { ...state, busy: false, error: action.error };
    case "file":
      return {
        ...initialTransferState(),
        items: null,
        file: { id: (state.file?.id ?? 0) + 1, file: action.file },
      };
    case "content":
      return { ...state, sfChoices: {}, ruleChoices: {}, error: null };
  }
}

async function readTransferPackage(file: File): Promise<VessamondTransferPackage> {
  const parsed = JSON.parse(await file.text()) as VessamondTransferPackage;
  if (parsed.format_version !== 13 && parsed.format_version !== 14) {
    throw new Error(`不支持的传输包格式版本 ${String(parsed.format_version)}；仅支持 13 和 14`);
  }
  return parsed;
}

/** What the scope controls show and change. */
export interface TransferRange {
  scope: TransferScope;
  types: TransferCategory[];
  items: TransferSelection;
  setScope: (scope: TransferScope) => void;
  setTypes: (types: TransferCategory[]) => void;
  setItems: (items: TransferSelection) => void;
}

/** The setters a scope control and the conflict lists call, and the end of a failed call. */
function transferSetters(dispatch: (action: TransferAction) => void) {
  return {
    failed: (error: string) => dispatch({ type: "failed", error }),
    setScope: (scope: TransferScope) => dispatch({ type: "scope", scope }),
    setTypes: (types: TransferCategory[]) => dispatch({ type: "types", types }),
    setItems: (items: TransferSelection) => dispatch({ type: "items", items }),
    setSfChoices: (choices: Resolutions) => dispatch({ type: "sf_choices", choices }),
    setRuleChoices: (choices: Resolutions) => dispatch({ type: "rule_choices", choices }),
  };
}

export function useTransferExport(onClose: () => void) {
  const { workspace, reportError } = useWorkspace();
  const feedback = useWorkspaceFeedback();
  const source = useMemo(() => transferPackageFromWorkspace(workspace), [workspace]);
  const [state, dispatch] = useReducer(transferReducer, undefined, initialTransferState);
  const { scope, types, busy, error } = state;
  const items = state.items ?? emptyTransferSelection();
  const { setScope, setTypes, setItems, failed } = transferSetters(dispatch);
  const choice = choiceFor(source, scope, types, items);
  const resolved = resolveTransferPackage(source, choice);
  const total = ALL_CATEGORIES.reduce((sum, c) => sum + resolved.package[c].length, 0);
  const run = async () => {
    dispatch({ type: "sending" });
    await attempt(async () => {
      const result = await workspaceBackend.exportTransferSelection({ selection: choice });
      notifyExportSuccess(feedback, result.path, reportError);
      onClose();
    }, failed);
  };
  const range: TransferRange = { scope, types, items, setScope, setTypes, setItems };
  return { source, range, busy, error, choice, resolved, total, run };
}

export function useTransferImport(onImported: () => Promise<unknown>) {
  const feedback = useWorkspaceFeedback();
  const [state, dispatch] = useReducer(transferReducer, undefined, initialTransferState);
  const { file, scope, types, sfChoices, ruleChoices, busy } = state;
  const { setScope, setTypes, setItems, setSfChoices, setRuleChoices, failed } = transferSetters(dispatch);

  // The chosen file's package, then the preview of the part of it now chosen.
  const read = useKeyedRequest(file && String(file.id), () => readTransferPackage(file!.file));
  const pkg = read.data;
  const items = state.items ?? (pkg ? selectAllTransferItems(pkg) : emptyTransferSelection());
  const choice = pkg ? choiceFor(pkg, scope, types, items) : emptyTransferSelection();
  const resolved = pkg ? resolveTransferPackage(pkg, choice) : null;
  const text = resolved && transferSelectionCount(choice) > 0 ? JSON.stringify(resolved.package) : null;
  const previewed = useKeyedRequest(text, async () => ({
    content: text!,
    preview: await workspaceBackend.previewTransferImport({ content: text! }),
  }));
  useEffect(() => dispatch({ type: "content" }), [text]);
  const preview = previewed.data?.preview ?? null;
  const failure = read.error ?? previewed.error;
  const error = state.error ?? (failure === null ? null : failureText(failure));
  const choose = (chosen: File) => dispatch({ type: "file", file: chosen });

  const run = async () => {
    if (!previewed.data) return;
    const { content, preview } = previewed.data;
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
    dispatch({ type: "sending" });
    await attempt(async () => {
      const result = await workspaceBackend.importTransferPackage({
        content,
        confirmHighRisk: highRisk,
        sfConflictResolutions: sfChoices,
        compatibilityRuleResolutions: ruleChoices,
      });
      feedback.notify(importNotice(result, isDesktopShell()), isDesktopShell() ? "success" : "info");
      await onImported();
    }, failed);
  };

  const unresolved =
    !!preview &&
    (preview.sf_conflicts.some((c) => !sfChoices[c.sf_id]) ||
      preview.compatibility_rule_conflicts.some((c) => !ruleChoices[c.identity_key]));
  const range: TransferRange = { scope, types, items, setScope, setTypes, setItems };
  return {
    state: {
      pkg,
      fileName: file?.file.name ?? null,
      range,
      preview,
      sfChoices,
      ruleChoices,
      busy,
      error,
      choice,
      resolved,
      unresolved,
    },
    actions: { choose, run, setSfChoices, setRuleChoices },
  };
}
