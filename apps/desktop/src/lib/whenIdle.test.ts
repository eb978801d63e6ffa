import { renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { usePreparedWhenIdle } from "./whenIdle";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("usePreparedWhenIdle", () => {
  it("prepares the list shown once the page is idle, and never a list replaced or left before then", () => {
    vi.useFakeTimers();
    const prepare = vi.fn();
    const first = ["a", "b"];
    const second = ["c"];
    const { rerender, unmount } = renderHook(({ items }) => usePreparedWhenIdle(items, prepare), {
      initialProps: { items: first },
    });
    expect(prepare).not.toHaveBeenCalled();
    rerender({ items: second });
    vi.runAllTimers();
    expect(prepare.mock.calls.map(([item]) => item)).toEqual(["c"]);

    rerender({ items: first });
    unmount();
    vi.runAllTimers();
    expect(prepare).toHaveBeenCalledTimes(1);
  });

  it("prepares a long list a few milliseconds a task, in order, to its end, and stops once left", async () => {
    const idle: IdleRequestCallback[] = [];
    vi.stubGlobal("requestIdleCallback", (cb: IdleRequestCallback) => idle.push(cb));
    vi.stubGlobal("cancelIdleCallback", () => {});
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const prepared: number[] = [];
    const prepare = (item: number) => {
      prepared.push(item);
      now += 1;
    };
    const settle = async () => {
      for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    };
    const items = Array.from({ length: 10 }, (_, i) => i);
    renderHook(() => usePreparedWhenIdle(items, prepare));
    idle.shift()!({ didTimeout: false, timeRemaining: () => 50 });
    expect(prepared).toEqual([0, 1, 2, 3]);
    await settle();
    expect(prepared).toEqual(items);

    prepared.length = 0;
    const { unmount } = renderHook(() => usePreparedWhenIdle(items, prepare));
    idle.shift()!({ didTimeout: false, timeRemaining: () => 50 });
    unmount();
    await settle();
    expect(prepared).toEqual([0, 1, 2, 3]);
  });
});
