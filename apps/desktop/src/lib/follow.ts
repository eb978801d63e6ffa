// Following a started execution: the progress subscription with its sequence rule, the
// resynchronising reads, the retried test session reads and the one follow per test session.

import { failureText } from "./errors";
import type {
  ExecutionProgressDelta,
  ExecutionSnapshot,
  ExecutionStage,
  ExecutionStatus,
  TestSessionSnapshot,
  TestSessionStatus,
} from "./types";
import type { WorkspaceBackend } from "./workspaceBackend";

export const PROGRESS_SILENCE_MS = 400;
export const SESSION_RETRY_FIRST_MS = 250;
export const SESSION_RETRY_MAX_MS = 2000;

const ACTIVE_EXECUTION = new Set<ExecutionStatus>(["preparing", "running", "pause_requested", "cleaning_up"]);

export function isExecutionActive(status: ExecutionStatus): boolean {
  return ACTIVE_EXECUTION.has(status);
}

export function isSessionActive(status: TestSessionStatus): boolean {
  return status === "running" || status === "pause_requested";
}

const SESSION_STATUS_OF_EXECUTION: Record<ExecutionStatus, TestSessionStatus> = {
  pause_requested: "pause_requested",
  paused: "paused",
  waiting_manual: "waiting_manual",
  paused_disconnected: "recovery_required",
  completed: "completed",
  error: "completed",
  cancelled: "closed_incomplete",
  preparing: "running",
  running: "running",
  cleaning_up: "running",
};

export function sessionStatusOfExecution(status: ExecutionStatus): TestSessionStatus {
  return SESSION_STATUS_OF_EXECUTION[status];
}

export function stageOfSessionStatus(status: TestSessionStatus): ExecutionStage {
  switch (status) {
    case "running":
    case "pause_requested":
      return "running";
    case "waiting_manual":
      return "manual";
    case "paused":
    case "recovery_required":
      return "paused";
    default:
      return "result";
  }
}

export function lastRoundExecution(session: TestSessionSnapshot): ExecutionSnapshot | null {
  return session.rounds[session.rounds.length - 1]?.execution ?? null;
}

/** The test session as the given execution implies it, before the back end says so. */
export function optimisticTestSession(session: TestSessionSnapshot, execution: ExecutionSnapshot): TestSessionSnapshot {
  if (session.rounds.length === 0) return session;
  const rounds = session.rounds.slice();
  const last = rounds[rounds.length - 1]!;
  rounds[rounds.length - 1] = {
    ...last,
    execution,
    completed_at: execution.status === "completed" ? execution.updated_at : last.completed_at,
  };
  return { ...session, status: sessionStatusOfExecution(execution.status), rounds, updated_at: execution.updated_at };
}

/** Deltas applied in order; a changed case replaces its record, moved to the end. */
export function applyDeltas(execution: ExecutionSnapshot, deltas: ExecutionProgressDelta[]): ExecutionSnapshot {
  let next = execution;
  for (const delta of deltas) {
    let cases = next.cases;
    if (delta.changed_case) {
      const changed = delta.changed_case;
      cases = [...cases.filter((c) => c.instance_id !== changed.instance_id), changed];
    }
    next = {
      ...next,
      sequence: delta.sequence,
      status: delta.status,
      cursor: delta.cursor,
      pending_manual_task: delta.pending_manual_task,
      updated_at: delta.updated_at,
      cases,
    };
  }
  return next;
}

/** The queued deltas newer than `sequence`, in order, when they are exactly the next ones. */
export function consecutiveDeltas(sequence: number, queued: ExecutionProgressDelta[]): ExecutionProgressDelta[] | null {
  const newer = queued.filter((d) => d.sequence > sequence).sort((a, b) => a.sequence - b.sequence);
  if (newer.length === 0) return null;
  return newer.every((d, i) => d.sequence === sequence + i + 1) ? newer : null;
}

export type FollowBackend = Pick<
  WorkspaceBackend,
  "getExecution" | "getExecutionProgress" | "subscribeExecutionProgress" | "getTestSession"
>;

export interface FollowContext {
  backend: FollowBackend;
  isMounted: () => boolean;
  showExecution: (execution: ExecutionSnapshot) => void;
  showSession: (session: TestSessionSnapshot) => void;
  /** The test session the records view shows first. */
  selectSession: (sessionId: string) => void;
  error: (message: string) => void;
}

export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Resolves with the last execution read once it is no longer active or the view is gone. */
export async function followExecution(initial: ExecutionSnapshot, ctx: FollowContext): Promise<ExecutionSnapshot> {
  const { backend } = ctx;
  let current = initial;
  ctx.showExecution(current);
  const queue: ExecutionProgressDelta[] = [];
  let wake: (() => void) | null = null;
  const unsubscribe = backend.subscribeExecutionProgress(initial.id, (delta) => {
    queue.push(delta);
    wake?.();
  });
  try {
    current = await backend.getExecution({ executionId: initial.id });
    ctx.showExecution(current);
    while (isExecutionActive(current.status) && ctx.isMounted()) {
      if (queue.length === 0) {
        await new Promise<void>((resolve) => {
          const timer = setTimeout(() => {
            wake = null;
            resolve();
          }, PROGRESS_SILENCE_MS);
          wake = () => {
            clearTimeout(timer);
            wake = null;
            resolve();
          };
        });
      }
      if (!ctx.isMounted()) break;
      const deltas = consecutiveDeltas(current.sequence, queue.splice(0));
      if (deltas) {
        current = applyDeltas(current, deltas);
      } else {
        const progress = await backend.getExecutionProgress({ executionId: initial.id });
        queue.splice(0);
        current = {
          ...current,
          sequence: progress.sequence,
          status: progress.status,
          cursor: progress.cursor,
          cases: progress.cases,
          pending_manual_task: progress.pending_manual_task,
          updated_at: progress.updated_at,
        };
      }
      ctx.showExecution(current);
    }
    if (ctx.isMounted()) {
      current = await backend.getExecution({ executionId: initial.id });
      ctx.showExecution(current);
    }
    return current;
  } finally {
    unsubscribe();
  }
}

/** Retries with back-off while the view exists; only the first failure of a row is shown. */
export async function readTestSessionWithRetry(
  sessionId: string,
  ctx: FollowContext,
): Promise<TestSessionSnapshot | null> {
  let failures = 0;
  while (ctx.isMounted()) {
    try {
      return await ctx.backend.getTestSession({ sessionId });
    } catch (error) {
      failures += 1;
      if (failures === 1) ctx.error(failureText(error));
      await delay(Math.min(SESSION_RETRY_MAX_MS, SESSION_RETRY_FIRST_MS * 2 ** (failures - 1)));
    }
  }
  return null;
}

export async function followTestSession(
  session: TestSessionSnapshot,
  readImmediately: boolean,
  ctx: FollowContext,
): Promise<TestSessionSnapshot> {
  let latest = session;
  ctx.showSession(session);
  const execution = lastRoundExecution(session);
  if (execution) ctx.showExecution(execution);
  if (execution && isExecutionActive(execution.status) && ctx.isMounted()) {
    await followExecution(execution, ctx);
  } else if (readImmediately && ctx.isMounted()) {
    await delay(50);
  }
  if (ctx.isMounted()) {
    const read = await readTestSessionWithRetry(session.id, ctx);
    if (read) {
      latest = read;
      ctx.showSession(read);
      const last = lastRoundExecution(read);
      if (last) ctx.showExecution(last);
    }
  }
  ctx.selectSession(latest.id);
  return latest;
}

/** At most one follow per test session id; an ended follow leaves the registry. */
export class FollowRegistry {
  private readonly follows = new Map<string, Promise<TestSessionSnapshot>>();

  start(session: TestSessionSnapshot, readImmediately: boolean, ctx: FollowContext): Promise<TestSessionSnapshot> {
    const existing = this.follows.get(session.id);
    if (existing) return existing;
    const follow = followTestSession(session, readImmediately, ctx);
    this.follows.set(session.id, follow);
    const remove = () => {
      if (this.follows.get(session.id) === follow) this.follows.delete(session.id);
    };
    follow.then(remove, remove);
    return follow;
  }

  has(sessionId: string): boolean {
    return this.follows.has(sessionId);
  }
}
