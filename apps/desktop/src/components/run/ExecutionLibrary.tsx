import { ArrowLeft, CheckCircle2, Layers, Loader2, Play, Search } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { sessionStatusLabel } from "../../lib/displayLabels";
import { failureText } from "../../lib/errors";
import {
  FollowRegistry,
  isExecutionActive,
  lastRoundExecution,
  optimisticTestSession,
  readTestSessionWithRetry,
  stageOfSessionStatus,
  sessionStatusOfExecution,
  followExecution,
  type FollowContext,
} from "../../lib/follow";
import {
  blockingReason,
  eligibleProjects,
  initialTargetKeys,
  matchesQuery,
  projectGaps,
  publishedBaselines,
  publishedCases,
  publishedScenarios,
  requiredSfIds,
  requiresProject,
  runNodes,
  targetInputSchemas,
  targetName,
  type SelectedTarget,
} from "../../lib/runArea";
import { initialRuntimeInputs, type RuntimeInputs } from "../../lib/runtimeValues";
import type {
  ExecutionSnapshot,
  ExecutionStage,
  MarketResolutionPreview,
  RunContextPreview,
  RunTarget,
  TestSessionSnapshot,
  WorkspaceBootstrap,
} from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { SessionRecordsView } from "../records/SessionRecordsView";
import { SessionResumePanel } from "../records/SessionResumePanel";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { WorkspacePage, WorkspaceSearch } from "../feedback/WorkspacePage";
import { ExecutionProgressPanel } from "./ExecutionProgressPanel";
import { ExecutionResultPanel } from "./ExecutionResultPanel";
import { ManualTaskPanel } from "./ManualTaskPanel";
import { RuntimeInputsEditor } from "./RuntimeInputsEditor";
import { DeviceField, MarketField } from "./RunContextFields";

const REMEMBERED_SESSION_STATUSES = new Set(["running", "pause_requested", "waiting_manual", "paused", "recovery_required"]);

export interface ExecutionLibraryProps {
  view: "run" | "records";
  workspace: WorkspaceBootstrap;
  initialTarget: RunTarget | null;
  initialExecutionId: string | null;
  onExecutionStarted: (id: string | null) => void;
  onOpenScenarios: () => void;
  onCreateScenario: () => void;
  onCreateBaseline: () => void;
  onChanged: () => Promise<void>;
  onError: (text: string) => void;
}

function orNull(text: string): string | null {
  return text === "" ? null : text;
}

export function ExecutionLibrary(props: ExecutionLibraryProps) {
  const { workspace, onError, onChanged } = props;
  const feedback = useWorkspaceFeedback();
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const registry = useRef(new FollowRegistry());

  const scenarios = useMemo(() => publishedScenarios(workspace.scenarios), [workspace.scenarios]);
  const cases = useMemo(() => publishedCases(workspace.cases), [workspace.cases]);
  const baselines = useMemo(() => publishedBaselines(workspace.project_baselines), [workspace.project_baselines]);

  const [targetType, setTargetType] = useState<"scenario" | "case">(
    () => props.initialTarget?.type ?? (scenarios.length > 0 ? "scenario" : "case"),
  );
  const [targetKey, setTargetKey] = useState(() => {
    const keys = initialTargetKeys(props.initialTarget, scenarios, cases);
    if (props.initialTarget?.type === "case") return keys.caseKey;
    return keys.scenarioKey || keys.caseKey;
  });
  const [targetQuery, setTargetQuery] = useState("");
  const [recordQuery, setRecordQuery] = useState("");
  const [deviceSerial, setDeviceSerial] = useState(() => workspace.devices.find((d) => d.state === "device")?.serial ?? "");
  const [operator, setOperator] = useState("");
  const [projectKey, setProjectKey] = useState("");
  const [marketOverride, setMarketOverride] = useState("");
  const [marketPreview, setMarketPreview] = useState<MarketResolutionPreview | null>(null);
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);
  const [stage, setStage] = useState<ExecutionStage>("setup");
  // The "waiting for a person" notice goes once the manual stage is left.
  const dismissWaitingNotice = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (stage === "manual" || !dismissWaitingNotice.current) return;
    dismissWaitingNotice.current();
    dismissWaitingNotice.current = null;
  }, [stage]);
  const [completed, setCompleted] = useState<ExecutionSnapshot[]>([]);
  const [currentSession, setCurrentSession] = useState<TestSessionSnapshot | null>(null);
  const [inputs, setInputs] = useState<RuntimeInputs>({});
  const [selectedSessionId, setSelectedSessionId] = useState(() => {
    const byId = workspace.sessions.find((s) => s.id === props.initialExecutionId);
    return byId?.id ?? workspace.sessions[0]?.id ?? "";
  });

  // A new initial target (a "去运行" from a library) selects it.
  useEffect(() => {
    const target = props.initialTarget;
    if (!target) return;
    const keys = initialTargetKeys(target, scenarios, cases);
    setTargetType(target.type);
    setTargetKey(target.type === "case" ? keys.caseKey : keys.scenarioKey);
  }, [props.initialTarget]); // eslint-disable-line react-hooks/exhaustive-deps -- only a new target selects; the lists as they are then

  const selected: SelectedTarget = useMemo(() => {
    if (targetType === "scenario") {
      const item = scenarios.find((s) => s.key === targetKey) ?? scenarios[0];
      return item ? { type: "scenario", item } : null;
    }
    const item = cases.find((c) => c.key === targetKey) ?? cases[0];
    return item ? { type: "case", item } : null;
  }, [targetType, targetKey, scenarios, cases]);

  const name = targetName(selected);
  const required = requiredSfIds(selected);
  const eligible = eligibleProjects(baselines, required);
  const gaps = projectGaps(baselines, required);
  const needsProject = requiresProject(selected);
  const project = baselines.find((b) => b.asset.id === projectKey) ?? null;
  const schemas = targetInputSchemas(selected);
  const selectionKey = selected ? `${selected.type}:${selected.item.key}` : "";

  // Keep the chosen device while it is still connected.
  const readySerials = workspace.devices.filter((d) => d.state === "device").map((d) => d.serial).join("|");
  useEffect(() => {
    setDeviceSerial((current) => (readySerials.split("|").includes(current) && current ? current : (readySerials.split("|")[0] ?? "")));
  }, [readySerials]);

  // A new target: its initial inputs, its project and no market override.
  useEffect(() => {
    if (!selected) return;
    if (selected.type === "scenario") {
      const scenario = selected.item.latest.scenario;
      setInputs(initialRuntimeInputs(scenario.inputs));
      const own = eligible.find((b) => b.asset.id === scenario.project_baseline_id);
      setProjectKey(own?.asset.id ?? eligible[0]?.asset.id ?? "");
    } else {
      setInputs(initialRuntimeInputs(selected.item.latest.case_definition.inputs));
      setProjectKey("");
    }
    setMarketOverride("");
  }, [selectionKey]); // eslint-disable-line react-hooks/exhaustive-deps -- a new target's defaults; eligible is new each render

  // The market preview of the chosen project and device.
  useEffect(() => {
    setMarketPreview(null);
    if (!project || !deviceSerial) return;
    let live = true;
    workspaceBackend
      .previewMarketResolution({ baselineId: project.asset.id, baselineVersion: project.latest.baseline.version, deviceSerial })
      .then((preview) => live && setMarketPreview(preview))
      .catch(
        (failure: unknown) =>
          live &&
          setMarketPreview({
            market_property: project.latest.baseline.market_property,
            detected_value: null,
            matched_variant_id: null,
            matched_variant_name: null,
            issue: failureText(failure),
          }),
      );
    return () => {
      live = false;
    };
  }, [project?.asset.id, project?.latest.baseline.version, deviceSerial]); // eslint-disable-line react-hooks/exhaustive-deps -- the project by id and version

  const currentExecution = completed[0] ?? null;

  const followContext = useCallback(
    (): FollowContext => ({
      backend: workspaceBackend,
      isMounted: () => mounted.current,
      showExecution: (execution) => mounted.current && setCompleted([execution]),
      showSession: (session) => mounted.current && setCurrentSession(session),
      selectSession: (id) => mounted.current && setSelectedSessionId(id),
      error: onError,
    }),
    [onError],
  );

  const applySession = (session: TestSessionSnapshot) => {
    setCurrentSession(session);
    const last = lastRoundExecution(session);
    setCompleted(last ? [last] : []);
  };

  const followToEnd = (session: TestSessionSnapshot, readImmediately: boolean) =>
    registry.current.start(session, readImmediately, followContext());

  const settleFollowed = (final: TestSessionSnapshot) => {
    if (!mounted.current) return;
    applySession(final);
    const last = lastRoundExecution(final);
    const active = !!last && isExecutionActive(last.status);
    setRunning(active);
    setStage(stageOfSessionStatus(final.status));
  };

  // --- where the run area picks up ----------------------------------------------------------
  const rememberedExecution =
    workspace.executions.find((e) => e.id === props.initialExecutionId) ??
    workspace.executions.find((e) => isExecutionActive(e.status) || e.status === "waiting_manual") ??
    null;
  const rememberedSession =
    workspace.sessions.find((s) => s.id === props.initialExecutionId) ??
    workspace.sessions.find((s) => REMEMBERED_SESSION_STATUSES.has(s.status)) ??
    null;

  useEffect(() => {
    if (props.view !== "run" || !rememberedExecution || runningRef.current) return;
    const e = rememberedExecution;
    setCompleted([e]);
    if (isExecutionActive(e.status)) {
      setRunning(true);
      setStage("running");
    } else if (e.status === "waiting_manual") {
      setRunning(false);
      setStage("manual");
    } else if (e.id === props.initialExecutionId) {
      setRunning(false);
      setStage("result");
    }
    applyRememberedSession();
  }, [props.view, props.initialExecutionId, rememberedExecution?.id, rememberedExecution?.sequence, rememberedExecution?.status]); // eslint-disable-line react-hooks/exhaustive-deps -- the remembered run by identity and state

  const applyRememberedSession = () => {
    const s = rememberedSession;
    if (props.view !== "run" || !s || s.rounds.length === 0 || runningRef.current) return;
    applySession(s);
    setSelectedSessionId(s.id);
    if (s.status === "running" || s.status === "pause_requested") {
      setRunning(true);
      setStage("running");
      followToEnd(s, false)
        .then(settleFollowed)
        .catch((failure: unknown) => onError(failureText(failure)));
    } else if (s.status === "waiting_manual") setStage("manual");
    else if (s.status === "paused" || s.status === "recovery_required") setStage("paused");
  };

  useEffect(() => {
    applyRememberedSession();
  }, [props.view, rememberedSession?.id, rememberedSession?.revision, rememberedSession?.status]); // eslint-disable-line react-hooks/exhaustive-deps -- the remembered session by identity and state

  // --- the run action -------------------------------------------------------------------------
  const run = async () => {
    if (runningRef.current || !selected) return;
    const operatorText = operator.trim();
    runningRef.current = true;
    setRunning(true);
    setCompleted([]);
    try {
      const context = {
        deviceSerial: orNull(deviceSerial),
        baselineId: project ? project.asset.id : null,
        baselineVersion: project ? project.latest.baseline.version : null,
        marketOverride: orNull(marketOverride),
      };
      const preview = (manualFeatureValues: { [key: string]: boolean }): Promise<RunContextPreview> =>
        selected.type === "case"
          ? workspaceBackend.previewCaseRun({ definition: selected.item.latest.case_definition, ...context, manualFeatureValues, caseInputBindings: {} })
          : workspaceBackend.previewScenarioRun({
              scenarioId: selected.item.asset.id,
              version: selected.item.latest.scenario.version,
              ...context,
              manualFeatureValues,
            });
      const features: { [key: string]: boolean } = {};
      let plan = await preview(features);
      if (plan.missing_feature_keys.length > 0) {
        for (const key of plan.missing_feature_keys) {
          const feature = workspace.project_features.find((f) => f.key === key)?.name ?? key;
          features[key] = window.confirm(`本次运行是否具备“${feature}”？\n\n确定：具备；取消：不具备。`);
        }
        plan = await preview(features);
      }
      const findings = plan.compatibility_audit.findings;
      let acknowledge = false;
      if (findings.length > 0) {
        acknowledge = await feedback.confirm({
          title: "发现项目兼容性告警",
          message: findings
            .map((f) => `${f.variant_name ?? "本次上下文"}：${f.left_name} ↔ ${f.right_name}（${f.rule.reason}）`)
            .join("；"),
          confirmLabel: "仍然运行",
          tone: "warning",
        });
        if (!acknowledge) {
          setStage("setup");
          return;
        }
      }
      setStage("running");
      const started =
        selected.type === "case"
          ? await workspaceBackend.executeCase({
              definition: selected.item.latest.case_definition,
              ...context,
              confirmHighRisk: false,
              caseInputs: inputs,
              caseInputBindings: {},
              manualFeatureValues: features,
              expectedPlanHash: plan.plan_hash,
              acknowledgeCompatibility: acknowledge,
              operator: orNull(operatorText),
              requestId: plan.request_id,
            })
          : await workspaceBackend.executeScenario({
              scenarioId: selected.item.asset.id,
              version: selected.item.latest.scenario.version,
              ...context,
              scenarioInputs: inputs,
              manualFeatureValues: features,
              requestId: plan.request_id,
              expectedPlanHash: plan.plan_hash,
              acknowledgeCompatibility: acknowledge,
              operator: orNull(operatorText),
            });
      props.onExecutionStarted(started.id);
      await onChanged();
      const sessions: TestSessionSnapshot[] = [];
      for (const execution of [started]) {
        const session = await readTestSessionWithRetry(execution.id, followContext());
        if (!session || !mounted.current) return;
        sessions.push(await followToEnd(session, false));
      }
      if (!mounted.current) return;
      setCompleted(sessions.flatMap((s) => lastRoundExecution(s) ?? []));
      const first = sessions[0];
      if (first) setCurrentSession(first);
      const stageNext: ExecutionStage = sessions.some((s) => s.status === "waiting_manual")
        ? "manual"
        : sessions.some((s) => s.status === "paused" || s.status === "recovery_required")
          ? "paused"
          : "result";
      setStage(stageNext);
      const waiting = sessions.some((s) => s.status === "waiting_manual");
      const notice = waiting
        ? "测试会话正在等待人工处理"
        : sessions.some((s) => s.status === "paused")
          ? "测试会话已安全暂停"
          : `“${name}”测试会话已完成`;
      const dismiss = feedback.notify(notice, sessions.every((s) => s.conclusion?.status === "PASS") ? "success" : "info");
      if (waiting) dismissWaitingNotice.current = dismiss;
      await onChanged();
    } catch (failure) {
      onError(failureText(failure));
      setStage("setup");
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  // --- stage callbacks -------------------------------------------------------------------------
  const safePause = async () => {
    const session = currentSession;
    if (!session) return;
    try {
      const paused = await workspaceBackend.pauseTestSession({ sessionId: session.id, expectedRevision: session.revision, operator: session.operator });
      const follow = followToEnd(paused, false);
      await onChanged();
      void follow.then(settleFollowed).catch((f: unknown) => onError(failureText(f)));
    } catch (failure) {
      onError(failureText(failure));
    }
  };

  const cancelManual = async () => {
    const session = currentSession;
    if (!session) return;
    const paused = await workspaceBackend.pauseTestSession({ sessionId: session.id, expectedRevision: session.revision, operator: session.operator });
    applySession(paused);
    setStage(stageOfSessionStatus(paused.status));
    await onChanged();
  };

  const submitted = async (execution: ExecutionSnapshot) => {
    const firstRefresh = onChanged().catch((f: unknown) => onError(failureText(f)));
    setCompleted([execution]);
    const active = isExecutionActive(execution.status);
    const session = currentSession;
    try {
      if (session) {
        const optimistic = optimisticTestSession(session, execution);
        setCurrentSession(optimistic);
        setRunning(active);
        setStage(stageOfSessionStatus(optimistic.status));
        const final = await followToEnd(optimistic, true);
        if (!mounted.current) return;
        setCurrentSession(final);
        const last = lastRoundExecution(final) ?? execution;
        setCompleted([last]);
        setRunning(isExecutionActive(last.status));
        setStage(stageOfSessionStatus(final.status));
      } else {
        setRunning(active);
        setStage(execution.status === "waiting_manual" ? "manual" : active ? "running" : "result");
        if (active) {
          const final = await followExecution(execution, followContext());
          if (!mounted.current) return;
          setRunning(false);
          setStage(stageOfSessionStatus(sessionStatusOfExecution(final.status)));
        }
      }
      await firstRefresh;
      await onChanged().catch((f: unknown) => onError(failureText(f)));
    } catch (failure) {
      onError(failureText(failure));
    }
  };

  const resumeChanged = (session: TestSessionSnapshot) => {
    applySession(session);
    if (session.status === "running") {
      setRunning(true);
      setStage("running");
      followToEnd(session, false)
        .then(settleFollowed)
        .catch((f: unknown) => onError(failureText(f)));
    } else setStage(stageOfSessionStatus(session.status));
  };

  // --- what is shown -------------------------------------------------------------------------------
  if (props.view === "records") {
    return (
      <SessionRecordsView
        sessions={workspace.sessions}
        devices={workspace.devices}
        query={recordQuery}
        onQueryChange={setRecordQuery}
        selectedId={selectedSessionId}
        onSelect={setSelectedSessionId}
        onOpenScenarios={props.onOpenScenarios}
        onChanged={onChanged}
        onError={onError}
      />
    );
  }
  if (scenarios.length === 0 && cases.length === 0 && stage === "setup") {
    return (
      <WorkspacePage eyebrow="运行" title="运行检查">
        <div className="empty-state card">
          <Layers size={28} aria-hidden="true" />
          <h2>还没有可运行的内容</h2>
          <p className="muted">先发布一个测试场景或核例。</p>
          <div className="empty-actions">
            <button type="button" className="button" onClick={props.onOpenScenarios}>
              查看测试场景
            </button>
            <button type="button" className="button primary" onClick={props.onCreateScenario}>
              新建测试场景
            </button>
          </div>
        </div>
      </WorkspacePage>
    );
  }
  if (stage === "paused" && currentSession && currentExecution) {
    return (
      <section className="workspace-page">
        <SessionResumePanel
          session={currentSession}
          execution={currentExecution}
          devices={workspace.devices}
          onSessionChanged={resumeChanged}
          onChanged={onChanged}
          onError={onError}
        />
      </section>
    );
  }
  if (stage === "result" && completed.length > 0) {
    return (
      <WorkspacePage
        eyebrow="执行完成"
        title={`运行结果${completed.length > 1 ? ` · ${completed.length} 个市场` : ""}`}
        actions={
          <button
            type="button"
            className="button"
            onClick={() => {
              props.onExecutionStarted(null);
              setStage("setup");
              setCompleted([]);
            }}
          >
            <ArrowLeft size={16} />
            运行其他内容
          </button>
        }
      >
        <div className="result-stack">
          {completed.map((e) => (
            <ExecutionResultPanel key={e.id} execution={e} onError={onError} />
          ))}
        </div>
      </WorkspacePage>
    );
  }
  if (stage === "manual" && currentExecution) {
    return (
      <WorkspacePage
        eyebrow="等待人工任务"
        title={currentExecution.scenario.scenario.name}
        actions={<span className="chip tone-warning">等待提交</span>}
      >
        <ManualTaskPanel
          key={currentExecution.pending_manual_task?.id ?? "none"}
          execution={currentExecution}
          onError={onError}
          onCancel={cancelManual}
          onExecutionChanged={async (execution) => {
            setCompleted([execution]);
            await onChanged();
          }}
          onSubmitted={submitted}
        />
      </WorkspacePage>
    );
  }
  if (stage === "running" && currentExecution) {
    const label = currentSession ? sessionStatusLabel(currentSession.status) : null;
    return (
      <WorkspacePage
        eyebrow={label ?? "执行进行中"}
        title={currentExecution.scenario.scenario.name}
        actions={<span className="chip tone-running">{label ?? "执行中"}</span>}
      >
        <ExecutionProgressPanel execution={currentExecution} onSafePause={() => void safePause()} pauseDisabled={!currentSession} />
      </WorkspacePage>
    );
  }

  // --- setup form ------------------------------------------------------------------------------------
  const items = targetType === "scenario" ? scenarios : cases;
  const visible = items.filter((item) => matchesQuery(targetQuery, item.asset.name, item.asset.description));
  const nodes = runNodes(selected);
  const startingRun = stage === "running";
  const reason = blockingReason({
    targetName: name,
    requiresProject: needsProject,
    projectChosen: !!project,
    eligibleCount: eligible.length,
    gaps,
    requiredSfIds: required,
    schemas,
    inputs,
    deviceChosen: deviceSerial !== "",
    marketOverride: marketOverride !== "",
  });
  const projectFirstLabel = eligible.length > 0 ? "不使用项目" : required.length > 0 ? "没有包含全部关联 SF 的项目" : "尚无已发布项目";
  const version = selected ? (selected.type === "case" ? selected.item.latest.case_definition.version : selected.item.latest.scenario.version) : "";

  return (
    <WorkspacePage
      eyebrow={startingRun ? "执行进行中" : "统一运行入口"}
      title={startingRun ? "正在执行检查" : "组合项目与测试内容"}
      actions={startingRun ? <span className="chip tone-running">执行中</span> : undefined}
      className="run-page"
    >
      <div className="run-layout">
        <aside className="card run-targets">
          <div className="tabs" role="tablist">
            {(["scenario", "case"] as const).map((type) => {
              const count = type === "scenario" ? scenarios.length : cases.length;
              return (
                <button
                  key={type}
                  type="button"
                  role="tab"
                  aria-selected={targetType === type}
                  className={`tab ${targetType === type ? "active" : ""}`}
                  disabled={running || count === 0}
                  onClick={() => {
                    setTargetType(type);
                    setTargetQuery("");
                    setTargetKey((type === "scenario" ? scenarios[0]?.key : cases[0]?.key) ?? "");
                  }}
                >
                  {type === "scenario" ? "测试场景" : "核例"}
                </button>
              );
            })}
          </div>
          <WorkspaceSearch
            label={targetType === "scenario" ? "搜索测试场景" : "搜索核例"}
            placeholder={targetType === "scenario" ? "搜索测试场景" : "搜索核例"}
            value={targetQuery}
            onChange={setTargetQuery}
            count={`${visible.length}/${items.length}`}
            disabled={running}
          />
          <div className="list-rows">
            {visible.length === 0 ? (
              <div className="empty-line">
                <Search size={18} aria-hidden="true" />
                <strong>没有匹配内容</strong>
                <span className="muted">换一个名称或说明关键词试试。</span>
              </div>
            ) : (
              visible.map((item) => {
                const isScenario = targetType === "scenario";
                const snapshot = item.latest;
                const description = item.asset.description || (isScenario ? "暂无场景说明" : "暂无流程说明");
                const meta =
                  "scenario" in snapshot
                    ? `${snapshot.scenario.version} · ${Object.keys(snapshot.cases).length} 个核例`
                    : `${snapshot.case_definition.version} · ${snapshot.case_definition.graph.nodes.length} 个节点`;
                const active = selected?.item.key === item.key;
                return (
                  <button key={item.key} type="button" className={`list-row ${active ? "active" : ""}`} disabled={running} onClick={() => setTargetKey(item.key)}>
                    <strong>{item.asset.name}</strong>
                    <span className="muted clamp">{description}</span>
                    <span className="meta">{meta}</span>
                  </button>
                );
              })
            )}
          </div>
        </aside>

        <section className="card run-content">
          {startingRun ? (
            <>
              <span className="eyebrow">执行进行中</span>
              <h2>正在检查 {name}</h2>
              <p className="muted">项目、版本、市场、设备和测试内容已冻结到执行记录。</p>
              <div className="starting">
                <Loader2 className="spin" size={22} aria-hidden="true" />
              </div>
              <div className="section-title">
                <h3>执行队列</h3>
                <span className="pill">{nodes.length} 项</span>
              </div>
              <p className="muted">收到结构化结果后统一更新状态。</p>
            </>
          ) : (
            <>
              <span className="eyebrow">测试内容</span>
              <h2>{name || "请选择测试内容"}</h2>
              <p className="muted">
                {selected?.type === "case" ? "直接运行一个已发布核例。" : selected?.item.latest.scenario.description || "运行一个已发布测试场景。"}
              </p>
              <div className="node-count">
                <span className="pill">{nodes.length} 项</span>
              </div>
              <ol className="node-list">
                {nodes.map((node, index) => (
                  <li key={node.id}>
                    <span className="node-index">{index + 1}</span>
                    <span className="node-main">
                      <span className="node-title">{node.title}</span>
                      <span className="muted">固定已发布版本</span>
                    </span>
                    <span className="muted step">步骤 {index + 1}</span>
                  </li>
                ))}
              </ol>
            </>
          )}
        </section>

        <aside className="card run-context">
          <div className="section-title">
            <h3>运行上下文</h3>
            <span className="muted">从上到下确认</span>
          </div>
          <label className="field">
            <span className="field-label">{needsProject ? "项目" : "项目（可选）"}</span>
            <VessamondSelect
              aria-label={needsProject ? "项目" : "项目（可选）"}
              value={projectKey}
              disabled={running || eligible.length === 0}
              onChange={(e) => {
                setProjectKey(e.target.value);
                setMarketOverride("");
              }}
            >
              <option value="">{projectFirstLabel}</option>
              {eligible.map((b) => (
                <option key={b.asset.id} value={b.asset.id}>
                  {b.latest.baseline.name} · 最新 {b.latest.baseline.version}
                </option>
              ))}
            </VessamondSelect>
          </label>
          {needsProject && !project && (
            <button type="button" className="button small" onClick={props.onCreateBaseline}>
              新建项目
            </button>
          )}
          <RuntimeInputsEditor schemas={schemas} values={inputs} disabled={running} onChange={setInputs} />
          <label className="field">
            <span className="field-label">操作人（可选）</span>
            <input aria-label="操作人（可选）" placeholder="姓名或工号" value={operator} onChange={(e) => setOperator(e.target.value)} />
          </label>
          <DeviceField devices={workspace.devices} value={deviceSerial} disabled={running} noneLabel="不使用设备" onChange={setDeviceSerial} />
          {project && (
            <MarketField baseline={project.latest.baseline} value={marketOverride} disabled={running} ariaLabel="市场覆盖" onChange={setMarketOverride} />
          )}
          {project && !marketOverride && (
            <div className={`market-box ${marketPreview?.issue ? "issue" : ""}`}>
              <span className="field-label">市场识别</span>
              <span>
                {!deviceSerial
                  ? "请选择设备，或人工选择市场"
                  : !marketPreview
                    ? "正在读取设备属性…"
                    : (marketPreview.issue ?? `${marketPreview.detected_value ?? ""} → ${marketPreview.matched_variant_name ?? ""}`)}
              </span>
            </div>
          )}
          <div className="freeze-box">
            <span className="field-label">本次会冻结</span>
            <ul>
              <li>{project ? `项目 ${project.latest.baseline.version}` : "不使用项目"}</li>
              <li>{selected?.type === "scenario" ? `场景 ${version}` : `核例 ${version}`}</li>
              <li>执行报告与证据</li>
            </ul>
          </div>
          <button type="button" className="button primary run-button" disabled={running || reason !== null} onClick={() => void run()}>
            {running ? <Loader2 className="spin" size={16} /> : <Play size={16} />}
            {running ? "正在运行…" : "开始运行"}
          </button>
          <p className={reason ? "run-hint blocking" : "run-hint"}>
            {reason ?? (
              <>
                <CheckCircle2 size={14} aria-hidden="true" /> 运行不会修改草稿或已发布资产
              </>
            )}
          </p>
        </aside>
      </div>
    </WorkspacePage>
  );
}

