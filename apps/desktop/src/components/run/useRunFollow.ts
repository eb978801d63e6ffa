// The stage of the run area and the test session it follows: picking up where the workspace
// left off, following a session to its next stop, and the actions of each stage.

import { useCallback, useEffect, useRef, useState } from "react";
import { attempt, failureTo } from "../../lib/errors";
import {
  FollowRegistry,
  followExecution,
  isExecutionActive,
  lastRoundExecution,
  optimisticTestSession,
  sessionStatusOfExecution,
  stageOfSessionStatus,
  type FollowContext,
} from "../../lib/follow";
import type { ExecutionSnapshot, ExecutionStage, TestSessionSnapshot, WorkspaceBootstrap } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";

const REMEMBERED_SESSION_STATUSES = new Set([
  "running",
  "pause_requested",
  "waiting_manual",
  "paused",
  "recovery_required",
]);

export interface RunFollowInput {
  view: "run" | "records";
  workspace: WorkspaceBootstrap;
  initialExecutionId: string | null;
  onExecutionStarted: (id: string | null) => void;
  onChanged: () => Promise<void>;
  onError: (text: string) => void;
  /** Sets the running flag shown by the run area. */
  setRunning: (running: boolean) => void;
  /** Whether a start is under way (the stage is then the start's to set). */
  starting: () => boolean;
}

/** Whether the component is still shown: answers arriving later are then dropped. */
function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** The "waiting for a person" notice's dismissal, run once the manual stage is left. */
function useDismissedOutsideManual(stage: ExecutionStage) {
  const dismiss = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (stage === "manual" || !dismiss.current) return;
    dismiss.current();
    dismiss.current = null;
  }, [stage]);
  return dismiss;
}

/** Where the run area picks up: the execution and session asked for, else ones still under way. */
function remembered(workspace: WorkspaceBootstrap, initialId: string | null) {
  const execution =
    workspace.executions.find((e) => e.id === initialId) ??
    workspace.executions.find((e) => isExecutionActive(e.status) || e.status === "waiting_manual") ??
    null;
  const session =
    workspace.sessions.find((s) => s.id === initialId) ??
    workspace.sessions.find((s) => REMEMBERED_SESSION_STATUSES.has(s.status)) ??
    null;
  return { execution, session };
}

/** The stage a remembered execution shows; null keeps the one shown (a settled execution not asked for). */
function rememberedExecutionStage(e: ExecutionSnapshot, initialId: string | null): ExecutionStage | null {
  if (isExecutionActive(e.status)) return "running";
  if (e.status === "waiting_manual") return "manual";
  if (e.id === initialId) return "result";
  return null;
}

/** What the run area shows: its stage, the execution shown and the session followed. */
function useRunStage(workspace: WorkspaceBootstrap, initialExecutionId: string | null) {
  const [stage, setStage] = useState<ExecutionStage>("setup");
  const [completed, setCompleted] = useState<ExecutionSnapshot[]>([]);
  const [currentSession, setCurrentSession] = useState<TestSessionSnapshot | null>(null);
  const [selectedSessionId, setSelectedSessionId] = useState(() => {
    const byId = workspace.sessions.find((s) => s.id === initialExecutionId);
    return byId?.id ?? workspace.sessions[0]?.id ?? "";
  });
  /** Shows a session with its last round's execution. */
  const applySession = (session: TestSessionSnapshot) => {
    setCurrentSession(session);
    const last = lastRoundExecution(session);
    setCompleted(last ? [last] : []);
  };
  return {
    stage,
    setStage,
    completed,
    setCompleted,
    currentSession,
    setCurrentSession,
    selectedSessionId,
    setSelectedSessionId,
    applySession,
  };
}

export function useRunFollow(props: RunFollowInput) {
  const { workspace, onError, onChanged, setRunning, starting } = props;
  const mounted = useMounted();
  const registry = useRef(new FollowRegistry());

  const { applySession, ...shown } = useRunStage(workspace, props.initialExecutionId);
  const { stage, setStage, completed, setCompleted, currentSession, setCurrentSession, setSelectedSessionId } = shown;
  const dismissWaitingNotice = useDismissedOutsideManual(stage);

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
    [onError, mounted, setCompleted, setCurrentSession, setSelectedSessionId],
  );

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
  const { execution: rememberedExecution, session: rememberedSession } = remembered(
    workspace,
    props.initialExecutionId,
  );

  useEffect(() => {
    if (props.view !== "run" || !rememberedExecution || starting()) return;
    setCompleted([rememberedExecution]);
    const shown = rememberedExecutionStage(rememberedExecution, props.initialExecutionId);
    if (shown) {
      setRunning(shown === "running");
      setStage(shown);
    }
    applyRememberedSession();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read again when the remembered execution moves on
  }, [
    props.view,
    props.initialExecutionId,
    rememberedExecution?.id,
    rememberedExecution?.sequence,
    rememberedExecution?.status,
  ]);

  const applyRememberedSession = () => {
    const s = rememberedSession;
    if (props.view !== "run" || !s || s.rounds.length === 0 || starting()) return;
    applySession(s);
    setSelectedSessionId(s.id);
    const stage = stageOfSessionStatus(s.status);
    if (stage === "result") return;
    setStage(stage);
    if (stage !== "running") return;
    setRunning(true);
    followToEnd(s, false).then(settleFollowed).catch(failureTo(onError));
  };

  useEffect(() => {
    applyRememberedSession();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read again when the remembered session moves on
  }, [props.view, rememberedSession?.id, rememberedSession?.revision, rememberedSession?.status]);

  // --- stage callbacks -------------------------------------------------------------------------
  const safePause = async () => {
    const session = currentSession;
    if (!session) return;
    await attempt(async () => {
      const paused = await workspaceBackend.pauseTestSession({
        sessionId: session.id,
        expectedRevision: session.revision,
        operator: session.operator,
      });
      const follow = followToEnd(paused, false);
      await onChanged();
      void follow.then(settleFollowed).catch(failureTo(onError));
    }, onError);
  };

  const cancelManual = async () => {
    const session = currentSession;
    if (!session) return;
    const paused = await workspaceBackend.pauseTestSession({
      sessionId: session.id,
      expectedRevision: session.revision,
      operator: session.operator,
    });
    applySession(paused);
    setStage(stageOfSessionStatus(paused.status));
    await onChanged();
  };

  const manualChanged = async (execution: ExecutionSnapshot) => {
    setCompleted([execution]);
    await onChanged();
  };

  const submitted = async (execution: ExecutionSnapshot) => {
    const firstRefresh = onChanged().catch(failureTo(onError));
    setCompleted([execution]);
    const active = isExecutionActive(execution.status);
    const session = currentSession;
    await attempt(async () => {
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
      await onChanged().catch(failureTo(onError));
    }, onError);
  };

  const resumeChanged = (session: TestSessionSnapshot) => {
    applySession(session);
    if (session.status === "running") {
      setRunning(true);
      setStage("running");
      followToEnd(session, false).then(settleFollowed).catch(failureTo(onError));
    } else setStage(stageOfSessionStatus(session.status));
  };

  /** From the result back to the setup form. */
  const runAnother = () => {
    props.onExecutionStarted(null);
    setStage("setup");
    setCompleted([]);
  };

  return {
    ...shown,
    mounted,
    currentExecution,
    dismissWaitingNotice,
    followContext,
    followToEnd,
    safePause,
    cancelManual,
    manualChanged,
    submitted,
    resumeChanged,
    runAnother,
  };
}
