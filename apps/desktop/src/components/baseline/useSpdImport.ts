// The state and back-end calls of the two SPD imports: into a baseline draft (with the market
// columns and the replace choice) and into the public SF library.

import { useReducer } from "react";
import { decodeUtf8Strict, spdFailureText } from "../../lib/baselines/baselineEditor";
import { attempt, failureText } from "../../lib/errors";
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

/** The state of either import; the SF library's uses neither `markets` nor `replace`. */
interface SpdImportState {
  fileName: string | null;
  content: string | null;
  preview: SpdImportPreview | null;
  markets: string[];
  replace: boolean;
  skip: boolean;
  resolutions: Resolutions;
  error: string | null;
  busy: boolean;
}

type SpdImportAction =
  /** A file was chosen: the preview before it goes, and its merge mode starts anew. */
  | { type: "file"; fileName: string }
  /** The file's preview; a baseline's also brings its market columns, with its conflict choices anew. */
  | { type: "read"; content: string; preview: SpdImportPreview; markets?: string[] }
  /** Other market columns or merge mode, whose preview is then asked for. */
  | { type: "choices"; markets: string[]; replace: boolean }
  | { type: "preview"; preview: SpdImportPreview }
  /** No preview of the chosen columns: nothing to confirm. */
  | { type: "preview_failed"; error: string }
  | { type: "skip"; skip: boolean }
  | { type: "resolutions"; resolutions: Resolutions }
  | { type: "error"; error: string }
  /** The confirmation is under way. */
  | { type: "sending" }
  | { type: "failed"; error: string };

const initialSpdImportState: SpdImportState = {
  fileName: null,
  content: null,
  preview: null,
  markets: [],
  replace: false,
  skip: false,
  resolutions: {},
  error: null,
  busy: false,
};

function spdImportReducer(state: SpdImportState, action: SpdImportAction): SpdImportState {
  switch (action.type) {
    case "file":
      return {
        ...state,
        fileName: action.fileName,
        preview: null,
        error: null,
        replace: false,
        skip: false,
        resolutions: {},
      };
    case "read":
      if (action.markets === undefined) return { ...state, content: action.content, preview: action.preview };
      return { ...state, content: action.content, preview: action.preview, markets: action.markets, resolutions: {} };
    case "choices":
      return { ...state, markets: action.markets, replace: action.replace, resolutions: {}, error: null };
    case "preview":
      return { ...state, preview: action.preview };
    case "preview_failed":
      return { ...state, preview: null, error: action.error };
    case "skip":
      return { ...state, skip: action.skip };
    case "resolutions":
      return { ...state, resolutions: action.resolutions };
    case "error":
      return { ...state, error: action.error };
    case "sending":
      return { ...state, busy: true, error: null };
    case "failed":
      return { ...state, busy: false, error: action.error };
  }
}

function useSpdImportState() {
  const [state, dispatch] = useReducer(spdImportReducer, initialSpdImportState);
  const setSkip = (skip: boolean) => dispatch({ type: "skip", skip });
  const setResolutions = (resolutions: Resolutions) => dispatch({ type: "resolutions", resolutions });
  /** The end of a failed confirmation. */
  const failed = (error: string) => dispatch({ type: "failed", error });
  return { state, dispatch, setSkip, setResolutions, failed };
}

export function useBaselineSpdImport(baselineId: string, onImported: (draft: ProjectBaselineDefinition) => void) {
  const feedback = useWorkspaceFeedback();
  const { state, dispatch, setSkip, setResolutions, failed } = useSpdImportState();
  const { fileName, content, preview, markets, replace, skip, resolutions, error, busy } = state;

  const choose = async (file: File) => {
    // A new file starts from the merge mode its preview is asked for.
    dispatch({ type: "file", fileName: file.name });
    try {
      const text = await readCsvFile(file);
      const answer = await workspaceBackend.previewSpdImport({
        baselineId: baselineId,
        content: text,
        marketColumns: [],
        replace: false,
      });
      dispatch({ type: "read", content: text, preview: answer, markets: answer.market_columns });
    } catch (failure) {
      dispatch({ type: "error", error: spdFailureText(failure, failureText) });
    }
  };

  const again = async (nextMarkets: string[], nextReplace: boolean) => {
    if (content === null) return;
    dispatch({ type: "choices", markets: nextMarkets, replace: nextReplace });
    await attempt(
      async () => {
        const answer = await workspaceBackend.previewSpdImport({
          baselineId: baselineId,
          content,
          marketColumns: nextMarkets,
          replace: nextReplace,
        });
        dispatch({ type: "preview", preview: answer });
      },
      (error) => dispatch({ type: "preview_failed", error }),
    );
  };

  const confirm = async () => {
    if (!preview || content === null) return;
    dispatch({ type: "sending" });
    await attempt(async () => {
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
    }, failed);
  };

  const blocked =
    busy ||
    !preview ||
    markets.length === 0 ||
    (preview.issues.length > 0 && !skip) ||
    !conflictsResolved(preview, resolutions);
  return {
    fileName,
    preview,
    markets,
    replace,
    skip,
    setSkip,
    resolutions,
    setResolutions,
    error,
    busy,
    blocked,
    choose,
    again,
    confirm,
  };
}

export function useSfCatalogSpdImport(onImported: (library: SfDefinition[]) => void) {
  const feedback = useWorkspaceFeedback();
  const { state, dispatch, setSkip, setResolutions, failed } = useSpdImportState();
  const { fileName, content, preview, skip, resolutions, error, busy } = state;

  const choose = async (file: File) => {
    dispatch({ type: "file", fileName: file.name });
    try {
      const text = await readCsvFile(file);
      const answer = await workspaceBackend.previewSfCatalogSpdImport({ content: text });
      dispatch({ type: "read", content: text, preview: answer });
    } catch (failure) {
      dispatch({ type: "error", error: spdFailureText(failure, failureText) });
    }
  };

  const confirm = async () => {
    if (!preview || content === null) return;
    dispatch({ type: "sending" });
    await attempt(async () => {
      const library = await workspaceBackend.confirmSfCatalogSpdImport({
        request: { content, skip_invalid: skip, expected_sha256: preview.sha256, sf_conflict_resolutions: resolutions },
      });
      feedback.notify(
        `已从 SPD 添加 ${preview.added} 个 SF${preview.updated !== 0 ? `，更新 ${preview.updated} 个` : ""}`,
        "success",
      );
      onImported(library);
    }, failed);
  };

  const blocked = busy || !preview || (preview.issues.length > 0 && !skip) || !conflictsResolved(preview, resolutions);
  return { fileName, preview, skip, setSkip, resolutions, setResolutions, error, busy, blocked, choose, confirm };
}
