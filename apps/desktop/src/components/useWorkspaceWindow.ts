// State of the main window: the workspace snapshot and its polling, the shown area, library and
// asset, the trail of editors to return to, and the dialogs.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { BaselineSectionId } from "../lib/baselines/baselineEditor";
import { deviceRefreshNotice } from "../lib/devices";
import { attempt, failureTo } from "../lib/errors";
import { isExecutionActive, isSessionActive } from "../lib/follow";
import { readNavigationWidth, writeNavigationWidth } from "../lib/navigationWidth";
import { perfMeasure } from "../lib/perf";
import { takeStartedRead } from "../lib/startupRead";
import type {
  ArchiveSettingsView,
  ExecutionSnapshot,
  RunTarget,
  TestSessionSnapshot,
  WorkspaceBootstrap,
} from "../lib/types";
import { workspaceBackend } from "../lib/workspaceBackend";
import { useWorkspaceFeedback } from "./feedback/WorkspaceFeedback";
import type { TransferMode } from "./transfer/TransferCenterDialog";
import type { BuildLibrary, EditorReturnTarget } from "./workspace/BuildArea";
import type { WorkspaceContextValue } from "./workspace/WorkspaceContext";
import { usePoll } from "./workspace/usePoll";

export type WorkspaceArea = "run" | "records" | "build";

/** Ids of active executions that belong to no test session, sorted and joined. */
export function standaloneExecutionKey(workspace: WorkspaceBootstrap | null): string {
  if (!workspace) return "";
  const inSessions = new Set(workspace.sessions.flatMap((s) => s.rounds.map((r) => r.execution.id)));
  return workspace.executions
    .filter((e) => isExecutionActive(e.status) && !inSessions.has(e.id))
    .map((e) => e.id)
    .sort()
    .join("|");
}

export function activeSessionKey(workspace: WorkspaceBootstrap | null, area: WorkspaceArea): string {
  if (!workspace || area === "run") return "";
  return workspace.sessions
    .filter((s) => isSessionActive(s.status))
    .map((s) => s.id)
    .sort()
    .join("|");
}

function replaceById<T extends { id: string }>(list: T[], updates: T[]): T[] {
  const byId = new Map(updates.map((u) => [u.id, u]));
  return list.map((item) => byId.get(item.id) ?? item);
}

type ReferencedLibrary = EditorReturnTarget["library"];

/** The workspace snapshot: read at start and on `refresh`, its active executions and sessions polled. */
function useWorkspaceSnapshot(area: WorkspaceArea) {
  const feedback = useWorkspaceFeedback();
  const [workspace, setWorkspace] = useState<WorkspaceBootstrap | null>(null);
  const reportError = useCallback(
    (text: string | null | undefined) => {
      if (text) feedback.notify(text, "error");
    },
    [feedback],
  );
  const showFailure = useMemo(() => failureTo(reportError), [reportError]);

  const refresh = useCallback(async () => {
    const next = await perfMeasure("workspace.load", () => takeStartedRead() ?? workspaceBackend.bootstrapWorkspace());
    setWorkspace(next);
    return next;
  }, []);

  useEffect(() => {
    refresh().catch(showFailure);
  }, [refresh, showFailure]);

  usePoll<ExecutionSnapshot>(
    standaloneExecutionKey(workspace),
    (id) => workspaceBackend.getExecution({ executionId: id }),
    (results) => setWorkspace((w) => (w ? { ...w, executions: replaceById(w.executions, results) } : w)),
    showFailure,
  );
  usePoll<TestSessionSnapshot>(
    activeSessionKey(workspace, area),
    (id) => workspaceBackend.getTestSession({ sessionId: id }),
    (results) => setWorkspace((w) => (w ? { ...w, sessions: replaceById(w.sessions, results) } : w)),
    showFailure,
  );

  const context = useMemo<WorkspaceContextValue | null>(
    () => (workspace ? { workspace, refresh, reportError } : null),
    [workspace, refresh, reportError],
  );
  return { workspace, setWorkspace, refresh, reportError, context };
}

export function useWorkspaceWindow() {
  const feedback = useWorkspaceFeedback();
  const [navWidth, setNavWidth] = useState(() => readNavigationWidth());
  const [area, setArea] = useState<WorkspaceArea>("run");
  const [executionTarget, setExecutionTarget] = useState<RunTarget | null>(null);
  const [executionResultId, setExecutionResultId] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [library, setLibrary] = useState<BuildLibrary>("cases");
  const [selection, setSelection] = useState<string | null>(null);
  const [transfer, setTransfer] = useState<TransferMode | null>(null);
  const [trail, setTrail] = useState<EditorReturnTarget[]>([]);
  const [baselineSection, setBaselineSection] = useState<BaselineSectionId | null>(null);
  const main = useRef<HTMLDivElement>(null);
  // Another area opens at its top. The scroll is reset as the area is chosen, while the page laid
  // out is the old one: an effect after the new page's render would force its whole layout.
  const showArea = (next: WorkspaceArea) => {
    if (next !== area) main.current?.scrollTo?.({ top: 0 });
    setArea(next);
  };

  const { workspace, setWorkspace, refresh, reportError, context } = useWorkspaceSnapshot(area);
  useEffect(() => writeNavigationWidth(navWidth), [navWidth]);

  const refreshDevices = async () => {
    await attempt(async () => {
      const notice = deviceRefreshNotice(await refresh());
      feedback.notify(notice.message, notice.tone);
    }, reportError);
  };

  const navigate = (next: WorkspaceArea) =>
    feedback.guardNavigation(() => {
      showArea(next);
      setExecutionTarget(null);
      setSelection(null);
      setTrail([]);
      setBaselineSection(null);
    });

  // Shows one asset of a library in the build area; the trail is the caller's business.
  const showAsset = (next: BuildLibrary, id: string | null, section: BaselineSectionId | null = null) => {
    showArea("build");
    setLibrary(next);
    setSelection(id);
    setBaselineSection(section);
  };

  const openLibrary = (next: BuildLibrary) =>
    feedback.guardNavigation(() => {
      showAsset(next, null);
      setTrail([]);
    });

  const runTarget = (target: RunTarget) => {
    setExecutionTarget(target);
    setExecutionResultId(null);
    setSelection(null);
    setTrail([]);
    showArea("run");
  };

  const selectAsset = (id: string | null) => {
    setSelection(id);
    setBaselineSection(null);
  };

  const openCreatedReference = async (target: EditorReturnTarget, origin: EditorReturnTarget) => {
    await refresh();
    setTrail((t) => [...t, origin]);
    showAsset(target.library, target.id, target.baselineSection ?? null);
  };

  // Creates an asset that the editor at `origin` refers to and opens it; `create` gives its id.
  const createReferenced = async (
    origin: EditorReturnTarget,
    library: ReferencedLibrary,
    create: () => Promise<string>,
  ) => {
    await attempt(async () => openCreatedReference({ library, id: await create() }, origin), reportError);
  };
  const createReferencedCase = (origin: EditorReturnTarget) =>
    createReferenced(
      origin,
      "cases",
      async () => (await workspaceBackend.createCase({ name: "未命名核例", description: "" })).id,
    );
  const createReferencedFeature = (origin: EditorReturnTarget) =>
    createReferenced(
      origin,
      "features",
      async () => (await workspaceBackend.createProjectFeature({ name: "新项目特性" })).key,
    );

  const closeEditor = () =>
    feedback.guardNavigation(() => {
      const last = trail[trail.length - 1];
      if (!last) {
        setSelection(null);
        setBaselineSection(null);
        return;
      }
      setTrail(trail.slice(0, -1));
      showAsset(last.library, last.id, last.baselineSection ?? null);
    });

  // Creation from the run area is not guarded: nothing there holds unsaved edits.
  const createFromRun = async (next: "scenarios" | "baselines", create: () => Promise<{ id: string }>) => {
    await attempt(async () => {
      const created = await create();
      await refresh();
      setTrail([]);
      showAsset(next, created.id);
    }, reportError);
  };
  const createScenario = () =>
    createFromRun("scenarios", () => workspaceBackend.createScenario({ name: "未命名测试场景", description: "" }));
  const createBaseline = () =>
    createFromRun("baselines", () =>
      workspaceBackend.createProjectBaseline({ name: "未命名项目基线", description: "" }),
    );

  const onSettings = (settings: ArchiveSettingsView, optional: boolean) => {
    // A root chosen again replaces a stored setting that could not be read.
    setWorkspace((w) =>
      w
        ? {
            ...w,
            archive_settings: settings,
            skipped_records: w.skipped_records.filter((r) => r.list !== "archive_settings"),
          }
        : w,
    );
    if (optional) {
      setSettingsOpen(false);
      feedback.notify("证据目录已更新；已有执行记录保留原位置", "success");
    }
  };

  const unarchived = useMemo(() => workspace?.sessions.filter((s) => !s.archived_at).length ?? 0, [workspace]);

  return {
    workspace,
    context,
    main,
    navWidth,
    setNavWidth,
    area,
    library,
    selection,
    baselineSection,
    trail,
    executionTarget,
    executionResultId,
    setExecutionResultId,
    settingsOpen,
    setSettingsOpen,
    transfer,
    setTransfer,
    unarchived,
    refresh,
    reportError,
    refreshDevices,
    navigate,
    openLibrary,
    runTarget,
    selectAsset,
    createReferencedCase,
    createReferencedFeature,
    closeEditor,
    createScenario,
    createBaseline,
    onSettings,
  };
}
