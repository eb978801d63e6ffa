import { ClipboardList, FlaskConical, Network, Wrench, PanelLeftClose, PanelLeftOpen, Play, RefreshCw, Settings, Smartphone } from "lucide-react";
import { ArrowLeftRight, Layers, Library, Puzzle } from "lucide-react";
import { TransferCenterDialog, type TransferMode } from "./transfer/TransferCenterDialog";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { railDeviceStatus, deviceRefreshNotice } from "../lib/devices";
import { failureText } from "../lib/errors";
import { isExecutionActive, isSessionActive } from "../lib/follow";
import {
  NAVIGATION_COLLAPSED_WIDTH,
  NAVIGATION_DEFAULT_WIDTH,
  readNavigationWidth,
  writeNavigationWidth,
} from "../lib/navigationWidth";
import { perfMeasure } from "../lib/perf";
import type { ArchiveSettingsView, ExecutionSnapshot, RunTarget, TestSessionSnapshot, WorkspaceBootstrap } from "../lib/types";
import { workspaceBackend } from "../lib/workspaceBackend";
import { useWorkspaceFeedback, WorkspaceFeedbackProvider } from "./feedback/WorkspaceFeedback";
import { ExecutionLibrary } from "./run/ExecutionLibrary";
import { BuildArea, type BuildLibrary, type EditorReturnTarget } from "./workspace/BuildArea";
import type { BaselineSectionId } from "../lib/baselines/baselineEditor";
import { ArchiveSettingsDialog } from "./workspace/ArchiveSettingsDialog";
import { SkippedRecordsNotice, useSkippedRecordDelete } from "./workspace/SkippedRecordsNotice";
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

export function VessamondWorkspace() {
  return (
    <WorkspaceFeedbackProvider>
      <WorkspaceWindow />
    </WorkspaceFeedbackProvider>
  );
}

function WorkspaceWindow() {
  const feedback = useWorkspaceFeedback();
  const [navWidth, setNavWidth] = useState(() => readNavigationWidth());
  const [workspace, setWorkspace] = useState<WorkspaceBootstrap | null>(null);
  const [area, setArea] = useState<WorkspaceArea>("run");
  const [executionTarget, setExecutionTarget] = useState<RunTarget | null>(null);
  const [executionResultId, setExecutionResultId] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [library, setLibrary] = useState<BuildLibrary>("cases");
  const [selection, setSelection] = useState<string | null>(null);
  const [transfer, setTransfer] = useState<TransferMode | null>(null);
  const [trail, setTrail] = useState<EditorReturnTarget[]>([]);
  const [baselineSection, setBaselineSection] = useState<BaselineSectionId | null>(null);
  const main = useRef<HTMLElement>(null);
  // Chromium's scrollTo answers a promise, which must not become the effect's cleanup.
  useEffect(() => {
    main.current?.scrollTo?.({ top: 0 });
  }, [area]);

  const reportError = useCallback(
    (text: string | null | undefined) => {
      if (text) feedback.notify(text, "error");
    },
    [feedback],
  );
  const showFailure = useCallback((failure: unknown) => reportError(failureText(failure)), [reportError]);

  const refresh = useCallback(async () => {
    const next = await perfMeasure("workspace.load", () => workspaceBackend.bootstrap());
    setWorkspace(next);
    return next;
  }, []);

  useEffect(() => {
    refresh().catch(showFailure);
  }, [refresh, showFailure]);
  const deleteSkipped = useSkippedRecordDelete(refresh);

  useEffect(() => writeNavigationWidth(navWidth), [navWidth]);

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

  const refreshDevices = async () => {
    try {
      const next = await refresh();
      const notice = deviceRefreshNotice(next);
      feedback.notify(notice.message, notice.tone);
    } catch (failure) {
      showFailure(failure);
    }
  };

  const navigate = (next: WorkspaceArea) =>
    feedback.guardNavigation(() => {
      setArea(next);
      setExecutionTarget(null);
      setSelection(null);
      setTrail([]);
      setBaselineSection(null);
    });

  // Shows one asset of a library in the build area; the trail is the caller's business.
  const showAsset = (next: BuildLibrary, id: string | null, section: BaselineSectionId | null = null) => {
    setArea("build");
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
    setArea("run");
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

  const createReferencedCase = async (origin: EditorReturnTarget) => {
    try {
      const created = await workspaceBackend.createCase({ name: "未命名核例", description: "" });
      await openCreatedReference({ library: "cases", id: created.id }, origin);
    } catch (failure) {
      showFailure(failure);
    }
  };

  const createReferencedFeature = async (origin: EditorReturnTarget) => {
    try {
      const created = await workspaceBackend.createProjectFeature({ name: "新项目特性" });
      await openCreatedReference({ library: "features", id: created.key }, origin);
    } catch (failure) {
      showFailure(failure);
    }
  };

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
    try {
      const created = await create();
      await refresh();
      setTrail([]);
      showAsset(next, created.id);
    } catch (failure) {
      showFailure(failure);
    }
  };
  const createScenario = () =>
    createFromRun("scenarios", () => workspaceBackend.createScenario({ name: "未命名测试场景", description: "" }));
  const createBaseline = () =>
    createFromRun("baselines", () => workspaceBackend.createProjectBaseline({ name: "未命名项目基线", description: "" }));

  const onSettings = (settings: ArchiveSettingsView, optional: boolean) => {
    setWorkspace((w) => (w ? { ...w, archive_settings: settings } : w));
    if (optional) {
      setSettingsOpen(false);
      feedback.notify("证据目录已更新；已有执行记录保留原位置", "success");
    }
  };

  const unarchived = useMemo(() => workspace?.sessions.filter((s) => !s.archived_at).length ?? 0, [workspace]);

  if (!workspace) {
    return (
      <div className="startup-screen">
        <span className="brand-mark large">VN</span>
        <p>正在初始化工作区…</p>
      </div>
    );
  }
  if (!workspace.archive_settings.configured) {
    return <ArchiveSettingsDialog mode="required" settings={workspace.archive_settings} onSaved={(s) => onSettings(s, false)} />;
  }

  const collapsed = navWidth === NAVIGATION_COLLAPSED_WIDTH;
  const status = railDeviceStatus(workspace);
  const toggleLabel = collapsed ? "展开导航栏" : "收起导航栏";
  const libraryButton = (id: BuildLibrary, label: string, icon: React.ReactNode) => {
    const active = area === "build" && library === id;
    return (
      <button
        type="button"
        className={`rail-item ${active ? "active" : ""}`}
        aria-current={active ? "location" : undefined}
        aria-label={label}
        title={label}
        onClick={() => void openLibrary(id)}
      >
        {icon}
        {!collapsed && <span className="rail-text">{label}</span>}
      </button>
    );
  };
  const areaButton = (id: WorkspaceArea, label: string, icon: React.ReactNode, badge?: number) => (
    <button
      type="button"
      className={`rail-item ${area === id ? "active" : ""}`}
      aria-current={area === id ? "page" : undefined}
      aria-label={label}
      title={label}
      onClick={() => void navigate(id)}
    >
      {icon}
      {!collapsed && <span className="rail-text">{label}</span>}
      {badge !== undefined && badge > 0 && <span className="rail-badge">{badge}</span>}
    </button>
  );

  return (
    <div className="workspace-shell" style={{ gridTemplateColumns: `${navWidth}px minmax(0, 1fr)` }}>
      <nav className={`workspace-rail ${collapsed ? "collapsed" : ""}`} aria-label="工作区导航">
        <div className="rail-brand">
          <span className="brand-mark">VN</span>
          {!collapsed && (
            <span className="brand-text">
              <strong>Vessamond</strong>
              <small>Android 验证工作区</small>
            </span>
          )}
        </div>
        <button
          type="button"
          className="rail-toggle"
          aria-label={toggleLabel}
          title={toggleLabel}
          onClick={() => setNavWidth(collapsed ? NAVIGATION_DEFAULT_WIDTH : NAVIGATION_COLLAPSED_WIDTH)}
        >
          {collapsed ? <PanelLeftOpen size={18} /> : <PanelLeftClose size={18} />}
        </button>
        {!collapsed && <h2 className="rail-heading">工作区</h2>}
        <div className="rail-group">
          {areaButton("run", "运行", <Play size={18} />)}
          {areaButton("records", "记录", <ClipboardList size={18} />, unarchived)}
        </div>
        <div className="rail-divider" aria-hidden="true" />
        {!collapsed && <h2 className="rail-heading">构建资料库</h2>}
        <div className="rail-group">
          {libraryButton("cases", "核例", <FlaskConical size={18} />)}
          {libraryButton("scenarios", "测试场景", <Network size={18} />)}
          {libraryButton("baselines", "项目基线", <Layers size={18} />)}
          {libraryButton("features", "项目特性", <Puzzle size={18} />)}
          {libraryButton("sf", "SF 库", <Library size={18} />)}
          {libraryButton("operations", "检查能力", <Wrench size={18} />)}
        </div>
        <div className="rail-footer">
          <button type="button" className="rail-item" aria-label="应用设置" title="配置证据存储位置" onClick={() => setSettingsOpen(true)}>
            <Settings size={18} />
            {!collapsed && <span className="rail-text">应用设置</span>}
          </button>
          <button type="button" className="rail-item" aria-label="数据传输" title="分层导入或导出工作区资料" onClick={() => setTransfer("export")}>
            <ArrowLeftRight size={18} />
            {!collapsed && <span className="rail-text">数据传输</span>}
          </button>
          {collapsed ? (
            <button
              type="button"
              className={`rail-device compact ${status.className}`}
              aria-label="刷新设备状态"
              title={`${status.tooltip} · 点击刷新`}
              onClick={() => void refreshDevices()}
            >
              <Smartphone size={18} />
            </button>
          ) : (
            <div className={`rail-device ${status.className}`}>
              <span className="device-icon" role="img" aria-label={status.label} title={status.tooltip}>
                <Smartphone size={18} />
              </span>
              <span className="device-name" title={status.tooltip}>
                {status.name}
              </span>
              <button type="button" className="icon-button" aria-label="刷新设备状态" title="刷新设备状态" onClick={() => void refreshDevices()}>
                <RefreshCw size={15} />
              </button>
            </div>
          )}
        </div>
      </nav>
      <main ref={main} className="workspace-main">
        {workspace.incompatible_backup_path && (
          <div className="status-banner" role="status">
            <strong>无法识别的旧工作区已备份，并初始化为当前数据格式</strong>
            <span>
              旧数据未被删除，完整备份位于：<code>{workspace.incompatible_backup_path}</code>
            </span>
          </div>
        )}
        <SkippedRecordsNotice
          records={workspace.skipped_records}
          customOperations={workspace.custom_operations}
          onDelete={(record) => void deleteSkipped(record)}
        />
        {area === "build" ? (
          <BuildArea
            library={library}
            workspace={workspace}
            selection={selection}
            baselineSection={baselineSection}
            canReturn={trail.length > 0}
            onSelect={selectAsset}
            onCloseEditor={() => void closeEditor()}
            onCreateReferencedCase={createReferencedCase}
            onCreateReferencedFeature={createReferencedFeature}
            onRefresh={refresh}
            onRun={runTarget}
            onError={reportError}
            onOpenTransfer={setTransfer}
          />
        ) : (
          <ExecutionLibrary
            view={area}
            workspace={workspace}
            initialTarget={executionTarget}
            initialExecutionId={executionResultId}
            onExecutionStarted={setExecutionResultId}
            onOpenScenarios={() => void openLibrary("scenarios")}
            onCreateScenario={() => void createScenario()}
            onCreateBaseline={() => void createBaseline()}
            onChanged={async () => {
              await refresh();
            }}
            onError={reportError}
          />
        )}
      </main>
      {transfer && (
        <TransferCenterDialog mode={transfer} workspace={workspace} onClose={() => setTransfer(null)} onImported={refresh} onError={reportError} />
      )}
      {settingsOpen && (
        <ArchiveSettingsDialog
          mode="optional"
          settings={workspace.archive_settings}
          onSaved={(s) => onSettings(s, true)}
          onClose={() => setSettingsOpen(false)}
        />
      )}
    </div>
  );
}
