import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { delta, execution, fakeFollowBackend, followContext, session } from "../test/fixtures";
import {
  FollowRegistry,
  followExecution,
  optimisticTestSession,
  readTestSessionWithRetry,
  stageOfSessionStatus,
  sessionStatusOfExecution,
} from "./follow";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function progress(sequence: number, status: "running" | "completed" | "waiting_manual") {
  const e = execution({ sequence, status });
  return {
    execution_id: e.id,
    sequence,
    status,
    cursor: e.cursor,
    cases: [],
    pending_manual_task: null,
    updated_at: e.updated_at,
  };
}

describe("following an execution", () => {
  it("applies consecutive deltas in order without any read", async () => {
    const start = execution({ sequence: 4 });
    const fake = fakeFollowBackend(start);
    fake.backend.getExecution
      .mockResolvedValueOnce(start)
      .mockResolvedValueOnce(execution({ sequence: 7, status: "completed" }));
    const { ctx, shown } = followContext(fake.backend);
    const follow = followExecution(start, ctx);
    await vi.advanceTimersByTimeAsync(10);
    fake.send(delta(6));
    fake.send(delta(5));
    fake.send(delta(7, "completed"));
    const final = await follow;
    expect(fake.backend.getExecutionProgress).not.toHaveBeenCalled();
    expect(shown.map((e) => e.sequence)).toEqual([4, 4, 7, 7]);
    expect(final.status).toBe("completed");
    expect(fake.subscribed()).toBe(false);
  });

  it("reads the progress once after a gap and discards the queued delta", async () => {
    const start = execution({ sequence: 7 });
    const fake = fakeFollowBackend(start);
    fake.backend.getExecutionProgress.mockResolvedValueOnce(progress(8, "completed"));
    const { ctx, shown } = followContext(fake.backend);
    const follow = followExecution(start, ctx);
    await vi.advanceTimersByTimeAsync(10);
    fake.send(delta(9, "error"));
    await follow;
    expect(fake.backend.getExecutionProgress).toHaveBeenCalledTimes(1);
    expect(shown.some((e) => e.sequence === 9 || e.status === "error")).toBe(false);
  });

  it("ignores a delta that is not newer and resynchronises instead", async () => {
    const start = execution({ sequence: 4 });
    const fake = fakeFollowBackend(start);
    fake.backend.getExecutionProgress.mockResolvedValueOnce(progress(5, "completed"));
    const { ctx, shown } = followContext(fake.backend);
    const follow = followExecution(start, ctx);
    await vi.advanceTimersByTimeAsync(10);
    fake.send(delta(4, "error"));
    await follow;
    expect(shown.some((e) => e.status === "error")).toBe(false);
    expect(fake.backend.getExecutionProgress).toHaveBeenCalledTimes(1);
  });

  it("reads the progress after 400 ms without a delta, and not before", async () => {
    const start = execution({ sequence: 2 });
    const fake = fakeFollowBackend(start);
    fake.backend.getExecutionProgress
      .mockResolvedValueOnce(progress(2, "running"))
      .mockResolvedValueOnce(progress(3, "waiting_manual"));
    const { ctx } = followContext(fake.backend);
    const follow = followExecution(start, ctx);
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.backend.getExecutionProgress).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.backend.getExecutionProgress).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(400);
    await follow;
    expect(fake.backend.getExecutionProgress).toHaveBeenCalledTimes(2);
    // waiting_manual ends the follow with one more whole read.
    expect(fake.backend.getExecution).toHaveBeenCalledTimes(2);
  });

  it("unsubscribes when a read fails and passes the failure on", async () => {
    const start = execution();
    const fake = fakeFollowBackend(start);
    fake.backend.getExecutionProgress.mockRejectedValueOnce({ code: "storage", message: "读取失败", retryable: true });
    const { ctx } = followContext(fake.backend);
    const follow = followExecution(start, ctx);
    const settled = expect(follow).rejects.toMatchObject({ message: "读取失败" });
    await vi.advanceTimersByTimeAsync(400);
    await settled;
    expect(fake.subscribed()).toBe(false);
  });

  it("stops when the view goes away", async () => {
    const start = execution();
    const fake = fakeFollowBackend(start);
    let mounted = true;
    const { ctx } = followContext(fake.backend, { isMounted: () => mounted });
    const follow = followExecution(start, ctx);
    await vi.advanceTimersByTimeAsync(10);
    mounted = false;
    await vi.advanceTimersByTimeAsync(400);
    await follow;
    expect(fake.backend.getExecutionProgress).not.toHaveBeenCalled();
    expect(fake.subscribed()).toBe(false);
  });
});

describe("test session reads", () => {
  it("retries after 250, 500 and 1000 ms and shows only the first failure", async () => {
    const e = execution();
    const fake = fakeFollowBackend(e);
    const failure = new Error("会话读取失败");
    fake.backend.getTestSession
      .mockRejectedValueOnce(failure)
      .mockRejectedValueOnce(failure)
      .mockRejectedValueOnce(failure);
    const { ctx, errors } = followContext(fake.backend);
    const read = readTestSessionWithRetry(e.id, ctx);
    await vi.advanceTimersByTimeAsync(0);
    const calls = () => fake.backend.getTestSession.mock.calls.length;
    expect(calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(249);
    expect(calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls()).toBe(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(calls()).toBe(3);
    await vi.advanceTimersByTimeAsync(999);
    expect(calls()).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    await expect(read).resolves.toMatchObject({ id: e.id });
    expect(errors).toEqual(["会话读取失败"]);
  });

  it("shares one follow per test session and forgets it when it ends", async () => {
    const e = execution({ status: "waiting_manual" });
    const fake = fakeFollowBackend(e);
    const { ctx } = followContext(fake.backend);
    const registry = new FollowRegistry();
    const first = registry.start(session(e), false, ctx);
    expect(registry.start(session(e), true, ctx)).toBe(first);
    await first;
    expect(registry.has(e.id)).toBe(false);
    expect(fake.backend.getTestSession).toHaveBeenCalledTimes(1);
  });
});

describe("status tables", () => {
  it.each([
    ["pause_requested", "pause_requested", "running"],
    ["paused", "paused", "paused"],
    ["waiting_manual", "waiting_manual", "manual"],
    ["paused_disconnected", "recovery_required", "paused"],
    ["completed", "completed", "result"],
    ["error", "completed", "result"],
    ["cancelled", "closed_incomplete", "result"],
    ["cleaning_up", "running", "running"],
  ] as const)("%s → session %s → stage %s", (status, sessionStatus, stage) => {
    expect(sessionStatusOfExecution(status)).toBe(sessionStatus);
    expect(stageOfSessionStatus(sessionStatus)).toBe(stage);
  });

  it("builds the optimistic session from the returned execution", () => {
    const done = execution({ status: "completed", updated_at: "2026-01-01T00:05:00.000Z" });
    const next = optimisticTestSession(session(execution()), done);
    expect(next.status).toBe("completed");
    expect(next.rounds[0]?.execution).toBe(done);
    expect(next.rounds[0]?.completed_at).toBe(done.updated_at);
    expect(next.updated_at).toBe(done.updated_at);
    const empty = session(execution(), { rounds: [] });
    expect(optimisticTestSession(empty, done)).toBe(empty);
  });
});
