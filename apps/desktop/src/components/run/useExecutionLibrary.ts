// State of the run area: the setup form, the start of a run, and the stage it is in (running,
// waiting for a person, paused, result), followed through its test session.

import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../../lib/errors";
import {
  FollowRegistry,
  followExecution,
  isExecutionActive,
  lastRoundExecution,
  optimisticTestSession,
  readTestSessionWithRetry,
  sessionStatusOfExecution,
  stageOfSessionStatus,
  type FollowContext,
} from "../../lib/follow";
import type { ExecutionSnapshot, ExecutionStage, ProjectFeatureSpec, RunContextPreview, RunTarget, TestSessionSnapshot, WorkspaceBootstrap } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useRunSetup } from "./useRunSetup";
import { orNull, useRunStart } from "./useRunStart";

const REMEMBERED_SESSION_STATUSES = new Set(["running", "pause_requested", "waiting_manual", "paused", "recovery_required"]);

const featureQuestion = (features: ProjectFeatureSpec[], key: string) => {
  const feature = features.find((f) => f.key === key)?.name ?? key;
  return `本次运行是否具备“${feature}”？\n\n确定：具备；取消：不具备。`;
};

const compatibilityMessage = (plan: RunContextPreview) =>
  plan.compatibility_audit.findings.map((f) => `${f.variant_name ?? "本次上下文"}：${f.left_name} ↔ ${f.right_name}（${f.rule.reason}）`).join("；");

export interface ExecutionLibraryInput {
  view: "run" | "records";
  workspace: WorkspaceBootstrap;
  initialTarget: RunTarget | null;
  initialExecutionId: string | null;
  onExecutionStarted: (id: string | null) => void;
  onChanged: () => Promise<void>;
  onError: (text: string) => void;
}

export function useExecutionLibrary(props: ExecutionLibraryInput) {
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
  const setup = useRunSetup(workspace, props.initialTarget);
  const runStart = useRunStart(onError);
  const { running, setRunning } = runStart;

  const [recordQuery, setRecordQuery] = useState("");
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
  const [selectedSessionId, setSelectedSessionId] = useState(() => {
    const byId = workspace.sessions.find((s) => s.id === props.initialExecutionId);
    return byId?.id ?? workspace.sessions[0]?.id ?? "";
  });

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
    if (props.view !== "run" || !rememberedExecution || runStart.starting()) return;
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
  }, [props.view, props.initialExecutionId, rememberedExecution?.id, rememberedExecution?.sequence, rememberedExecution?.status]); // eslint-disable-line react-hooks/exhaustive-deps

  const applyRememberedSession = () => {
    const s = rememberedSession;
    if (props.view !== "run" || !s || s.rounds.length === 0 || runStart.starting()) return;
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
  }, [props.view, rememberedSession?.id, rememberedSession?.revision, rememberedSession?.status]); // eslint-disable-line react-hooks/exhaustive-deps

  // --- the run action -------------------------------------------------------------------------
  const followStarted = async (started: ExecutionSnapshot, name: string) => {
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
  };

  const run = async () => {
    const { selected, project, name, inputs } = setup;
    if (runStart.starting() || !selected) return;
    const operatorText = setup.operator.trim();
    const context = {
      deviceSerial: orNull(setup.deviceSerial),
      baselineId: project ? project.asset.id : null,
      baselineVersion: project ? project.latest.baseline.version : null,
      marketOverride: orNull(setup.marketOverride),
    };
    await runStart.start({
      preview: (manualFeatureValues) =>
        selected.type === "case"
          ? workspaceBackend.previewCaseRun({ definition: selected.item.latest.case_definition, ...context, manualFeatureValues, caseInputBindings: {} })
          : workspaceBackend.previewScenarioRun({
              scenarioId: selected.item.asset.id,
              version: selected.item.latest.scenario.version,
              ...context,
              manualFeatureValues,
            }),
      featureQuestion: (key) => featureQuestion(workspace.project_features, key),
      compatibilityMessage,
      execute: (plan, features, acknowledge) =>
        selected.type === "case"
          ? workspaceBackend.executeCase({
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
          : workspaceBackend.executeScenario({
              scenarioId: selected.item.asset.id,
              version: selected.item.latest.scenario.version,
              ...context,
              scenarioInputs: inputs,
              manualFeatureValues: features,
              requestId: plan.request_id,
              expectedPlanHash: plan.plan_hash,
              acknowledgeCompatibility: acknowledge,
              operator: orNull(operatorText),
            }),
      onStarting: () => setCompleted([]),
      onDeclined: () => setStage("setup"),
      onExecuting: () => setStage("running"),
      onStarted: (started) => followStarted(started, name),
      onFailed: () => setStage("setup"),
    });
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

  const manualChanged = async (execution: ExecutionSnapshot) => {
    setCompleted([execution]);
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

  /** From the result back to the setup form. */
  const runAnother = () => {
    props.onExecutionStarted(null);
    setStage("setup");
    setCompleted([]);
  };

  return {
    setup,
    running,
    run,
    stage,
    completed,
    currentExecution,
    currentSession,
    recordQuery,
    setRecordQuery,
    selectedSessionId,
    setSelectedSessionId,
    safePause,
    cancelManual,
    manualChanged,
    submitted,
    resumeChanged,
    runAnother,
  };
}
