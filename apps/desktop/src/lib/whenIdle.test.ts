import { renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { usePreparedWhenIdle } from "./whenIdle";

afterEach(() => {
  vi.useRealTimers();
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
});
