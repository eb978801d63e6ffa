// The state and back-end calls of the two SPD imports: into a baseline draft (with the market
// columns and the replace choice) and into the public SF library.

import { useState } from "react";
import { decodeUtf8Strict, spdFailureText } from "../../lib/baselines/baselineEditor";
import { failureText } from "../../lib/errors";
import type { ProjectBaselineDefinition, SfConflictResolution, SfDefinition, SpdImportPreview } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";

export type Resolutions = { [key: string]: SfConflictResolution };

function conflictsResolved(preview: SpdImportPreview, resolutions: Resolutions): boolean {
  return preview.sf_conflicts.every((c) => resolutions[c.sf_id]);
}

async function readCsvFile(file: File): Promise<string> {
  return decodeUtf8Strict(await file.arrayBuffer());
}

export function useBaselineSpdImport(baselineId: string, onImported: (draft: ProjectBaselineDefinition) => void) {
  const feedback = useWorkspaceFeedback();
  const [fileName, setFileName] = useState<string | null>(null);
  const [content, setContent] = useState<string | null>(null);
  const [preview, setPreview] = useState<SpdImportPreview | null>(null);
  const [markets, setMarkets] = useState<string[]>([]);
  const [replace, setReplace] = useState(false);
  const [skip, setSkip] = useState(false);
  const [resolutions, setResolutions] = useState<Resolutions>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const choose = async (file: File) => {
    setError(null);
    setPreview(null);
    setFileName(file.name);
    // A new file starts from the merge mode its preview is asked for.
    setReplace(false);
    setSkip(false);
    try {
      const text = await readCsvFile(file);
      const answer = await workspaceBackend.previewSpdImport({ baselineId: baselineId, content: text, marketColumns: [], replace: false });
      setContent(text);
      setPreview(answer);
      setMarkets(answer.market_columns);
      setResolutions({});
    } catch (failure) {
      setError(spdFailureText(failure, failureText));
    }
  };

  const again = async (nextMarkets: string[], nextReplace: boolean) => {
    if (content === null) return;
    setMarkets(nextMarkets);
    setReplace(nextReplace);
    setResolutions({});
    setError(null);
    try {
      setPreview(await workspaceBackend.previewSpdImport({ baselineId: baselineId, content, marketColumns: nextMarkets, replace: nextReplace }));
    } catch (failure) {
      // No preview of these choices: nothing to confirm.
      setPreview(null);
      setError(failureText(failure));
    }
  };

  const confirm = async () => {
    if (!preview || content === null) return;
    setBusy(true);
    setError(null);
    try {
      const draft = await workspaceBackend.confirmSpdImport({
        request: {
          baseline_id: baselineId,
          file_name: fileName ?? "",
          content,
          market_columns: markets,
          replace,
          skip_invalid: skip,
          expected_sha256: preview.sha256,
          sf_conflict_resolutions: resolutions,
        },
      });
      feedback.notify("SPD 数据已导入当前草稿", "success");
      onImported(draft);
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };

  const blocked =
    busy || !preview || markets.length === 0 || (preview.issues.length > 0 && !skip) || !conflictsResolved(preview, resolutions);
  return { fileName, preview, markets, replace, skip, setSkip, resolutions, setResolutions, error, busy, blocked, choose, again, confirm };
}

export function useSfCatalogSpdImport(onImported: (library: SfDefinition[]) => void) {
  const feedback = useWorkspaceFeedback();
  const [fileName, setFileName] = useState<string | null>(null);
  const [content, setContent] = useState<string | null>(null);
  const [preview, setPreview] = useState<SpdImportPreview | null>(null);
  const [skip, setSkip] = useState(false);
  const [resolutions, setResolutions] = useState<Resolutions>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const choose = async (file: File) => {
    setFileName(file.name);
    setPreview(null);
    setError(null);
    setSkip(false);
    setResolutions({});
    try {
      const text = await readCsvFile(file);
      const answer = await workspaceBackend.previewSfCatalogSpdImport({ content: text });
      setContent(text);
      setPreview(answer);
    } catch (failure) {
      setError(spdFailureText(failure, failureText));
    }
  };

  const confirm = async () => {
    if (!preview || content === null) return;
    setBusy(true);
    setError(null);
    try {
      const library = await workspaceBackend.confirmSfCatalogSpdImport({
        request: { content, skip_invalid: skip, expected_sha256: preview.sha256, sf_conflict_resolutions: resolutions },
      });
      feedback.notify(`已从 SPD 添加 ${preview.added} 个 SF${preview.updated !== 0 ? `，更新 ${preview.updated} 个` : ""}`, "success");
      onImported(library);
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };

  const blocked = busy || !preview || (preview.issues.length > 0 && !skip) || !conflictsResolved(preview, resolutions);
  return { fileName, preview, skip, setSkip, resolutions, setResolutions, error, busy, blocked, choose, confirm };
}
