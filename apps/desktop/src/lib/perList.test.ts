import { describe, expect, it, vi } from "vitest";
import { perList } from "./perList";

describe("perList", () => {
  it("derives once per list, again for a list that replaced it", () => {
    const derive = vi.fn((list: number[]) => list.map((n) => n * 2));
    const doubled = perList(derive);
    const first = [1, 2];
    expect(doubled(first)).toBe(doubled(first));
    expect(derive).toHaveBeenCalledTimes(1);
    const next = [...first, 3];
    expect(doubled(next)).toEqual([2, 4, 6]);
    expect(derive).toHaveBeenCalledTimes(2);
  });

  it("keeps a derived value that is falsy", () => {
    const derive = vi.fn((list: number[]) => (list.length > 0 ? list[0] : undefined));
    const first = perList(derive);
    const empty: number[] = [];
    first(empty);
    first(empty);
    expect(derive).toHaveBeenCalledTimes(1);
  });
});
