// The state and back-end calls of the two SPD imports: into a baseline draft (with the market
// columns and the replace choice) and into the public SF library. The preview is keyed by the
// file choice (and the baseline's market columns and merge mode): a new choice clears it, and only
// the answer for the choice now made is shown and confirmed.

import { useReducer } from "react";
import { decodeUtf8Strict, spdFailureText } from "../../lib/baselines/baselineEditor";
import { attempt, failureText } from "../../lib/errors";
import type { ProjectBaselineDefinition, SfConflictResolution, SfDefinition, SpdImportPreview } from "../../lib/types";
import { keepSameLead, requestKey, useKeyedRequest } from "../../lib/useKeyedRequest";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";

export type Resolutions = { [key: string]: SfConflictResolution };

function conflictsResolved(preview: SpdImportPreview, resolutions: Resolutions): boolean {
  return preview.sf_conflicts.every((c) => resolutions[c.sf_id]);
}

/** A file as chosen; `id` tells two choices apart, even of the same file. */
interface FileChoice {
  id: number;
  file: File;
}

/** The state of either import; the SF library's uses neither `markets` nor `replace`. */
interface SpdImportState {
  choice: FileChoice | null;
  /** The market columns the user set; null until then, so the back end picks them. */
  markets: string[] | null;
  replace: boolean;
  skip: boolean;
  resolutions: Resolutions;
  /** The failure of the confirmation. */
  error: string | null;
  busy: boolean;
}

type SpdImportAction =
  /** A file was chosen: everything about the one before goes, and its merge mode starts anew. */
  | { type: "file"; file: File }
  /** Other market columns or merge mode, whose preview is then asked for. */
  | { type: "choices"; markets: string[]; replace: boolean }
  | { type: "skip"; skip: boolean }
  | { type: "resolutions"; resolutions: Resolutions }
  /** The confirmation is under way. */
  | { type: "sending" }
  | { type: "failed"; error: string };

const initialSpdImportState: SpdImportState = {
  choice: null,
  markets: null,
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
        ...initialSpdImportState,
        choice: { id: (state.choice?.id ?? 0) + 1, file: action.file },
      };
    case "choices":
      return { ...state, markets: action.markets, replace: action.replace, resolutions: {}, error: null };
    case "skip":
      return { ...state, skip: action.skip };
    case "resolutions":
      return { ...state, resolutions: action.resolutions };
    case "sending":
      return { ...state, busy: true, error: null };
    case "failed":
      return { ...state, busy: false, error: action.error };
  }
}

/** A file's preview with the text it was asked for, which the confirmation sends. */
interface PreviewAnswer {
  fileName: string;
  content: string;
  preview: SpdImportPreview;
}

/**
 * The dialog's state with the preview of its current choice: `ask` previews a text under the
 * state's other choices, and `choices` names them.
 */
function useSpdImportState(
  ask: (content: string, state: SpdImportState) => Promise<SpdImportPreview>,
  choices: (state: SpdImportState) => unknown = () => null,
) {
  const [state, dispatch] = useReducer(spdImportReducer, initialSpdImportState);
  const { choice } = state;
  const request = useKeyedRequest<PreviewAnswer>(
    choice && requestKey(choice.id, choices(state)),
    async () => {
      const file = choice!.file;
      const content = decodeUtf8Strict(await file.arrayBuffer());
      return { fileName: file.name, content, preview: await ask(content, state) };
    },
    // Other choices for the same file: its earlier preview stays on screen meanwhile.
    { keep: keepSameLead },
  );
  const failure = request.error === null ? null : spdFailureText(request.error, failureText);
  const answer = request.data;
  // Confirming waits for the answer to the choice now made.
  const blocked =
    state.busy ||
    !request.fresh ||
    !answer ||
    (answer.preview.issues.length > 0 && !state.skip) ||
    !conflictsResolved(answer.preview, state.resolutions);
  /** Confirms the shown answer with `work`; its failure stays in the dialog. */
  const send = async (work: (answer: PreviewAnswer) => Promise<unknown>) => {
    if (blocked || !answer) return;
    dispatch({ type: "sending" });
    await attempt(
      () => work(answer),
      (error) => dispatch({ type: "failed", error }),
    );
  };
  return {
    state,
    dispatch,
    answer,
    send,
    /** What both dialogs show and change. */
    shared: {
      fileName: choice?.file.name ?? null,
      preview: answer?.preview ?? null,
      skip: state.skip,
      setSkip: (skip: boolean) => dispatch({ type: "skip", skip }),
      resolutions: state.resolutions,
      setResolutions: (resolutions: Resolutions) => dispatch({ type: "resolutions", resolutions }),
      error: state.error ?? failure,
      busy: state.busy,
      blocked,
      choose: (file: File) => dispatch({ type: "file", file }),
    },
  };
}

export function useBaselineSpdImport(baselineId: string, onImported: (draft: ProjectBaselineDefinition) => void) {
  const feedback = useWorkspaceFeedback();
  const spd = useSpdImportState(
    (content, state) =>
      workspaceBackend.previewSpdImport({
        baselineId,
        content,
        marketColumns: state.markets ?? [],
        replace: state.replace,
      }),
    (state) => [state.markets, state.replace],
  );
  const { state, dispatch, answer } = spd;
  const { replace } = state;
  // Until the user sets them, the columns the back end picked.
  const markets = state.markets ?? answer?.preview.market_columns ?? [];

  const again = (nextMarkets: string[], nextReplace: boolean) =>
    dispatch({ type: "choices", markets: nextMarkets, replace: nextReplace });

  const confirm = () =>
    spd.send(async ({ fileName, content, preview }) => {
      const draft = await workspaceBackend.confirmSpdImport({
        request: {
          baseline_id: baselineId,
          file_name: fileName,
          content,
          market_columns: markets,
          replace,
          skip_invalid: state.skip,
          expected_sha256: preview.sha256,
          sf_conflict_resolutions: state.resolutions,
        },
      });
      feedback.notify("SPD 数据已导入当前草稿", "success");
      onImported(draft);
    });

  return {
    ...spd.shared,
    markets,
    replace,
    blocked: spd.shared.blocked || markets.length === 0,
    again,
    confirm,
  };
}

export function useSfCatalogSpdImport(onImported: (library: SfDefinition[]) => void) {
  const feedback = useWorkspaceFeedback();
  const spd = useSpdImportState((content) => workspaceBackend.previewSfCatalogSpdImport({ content }));
  const { state } = spd;

  const confirm = () =>
    spd.send(async ({ content, preview }) => {
      const library = await workspaceBackend.confirmSfCatalogSpdImport({
        request: {
          content,
          skip_invalid: state.skip,
          expected_sha256: preview.sha256,
          sf_conflict_resolutions: state.resolutions,
        },
      });
      feedback.notify(
        `已从 SPD 添加 ${preview.added} 个 SF${preview.updated !== 0 ? `，更新 ${preview.updated} 个` : ""}`,
        "success",
      );
      onImported(library);
    });

  return { ...spd.shared, confirm };
}
