import { describe, expect, it } from "vitest";
import {
  hasCompleteLayout,
  layoutCaseGraph,
  layoutFocusNodeIds,
  sharedTerminalExitIds,
  type LayoutGraph,
} from "./caseGraphLayout";

const node = (id: string, type = "operation") => ({ id, kind: { type } });
const edge = (from: string, to: string, branch: boolean | null = null) => ({ from, to, branch });
const graph = (nodes: LayoutGraph["nodes"], edges: LayoutGraph["edges"] = [], layout: LayoutGraph["layout"] = {}) => ({
  nodes,
  edges,
  layout,
});

describe("layoutCaseGraph", () => {
  it("places a lone start at (30, 30) and lays out nothing for an empty graph", () => {
    expect(layoutCaseGraph(graph([node("start", "start")]), { force: true })).toEqual({ start: { x: 30, y: 30 } });
    expect(layoutCaseGraph(graph([]), { force: true })).toEqual({});
    expect(layoutFocusNodeIds(graph([]))).toEqual([]);
  });

  it("puts a chain on one x, normalised to the margin and to hundredths", () => {
    const g = graph(
      [node("start", "start"), node("op"), node("wait", "wait"), node("end", "conclusion")],
      [edge("start", "op"), edge("op", "wait"), edge("wait", "end")],
    );
    const layout = layoutCaseGraph(g, { force: true });
    const xs = new Set(Object.values(layout).map((p) => p.x));
    expect(xs.size).toBe(1);
    expect(Math.min(...Object.values(layout).map((p) => p.y))).toBe(30);
    expect([...xs][0]).toBe(30);
    for (const p of Object.values(layout)) {
      expect(Math.round(p.x * 100) / 100).toBe(p.x);
      expect(Math.round(p.y * 100) / 100).toBe(p.y);
    }
    expect(layout.op!.y).toBeLessThan(layout.wait!.y);
  });

  it("puts the true target left of the false target, whatever their ids", () => {
    for (const [yes, no] of [
      ["a-yes", "z-no"],
      ["z-yes", "a-no"],
    ] as const) {
      const g = graph(
        [node("start", "start"), node("cond", "condition"), node(yes, "conclusion"), node(no, "conclusion")],
        [edge("start", "cond"), edge("cond", no, false), edge("cond", yes, true)],
      );
      const layout = layoutCaseGraph(g, { force: true });
      expect(layout[yes]!.y).toBe(layout[no]!.y);
      expect(layout[yes]!.x).toBeLessThan(layout[no]!.x);
    }
  });

  it("keeps a complete saved layout as it is, even with overlaps, and drops keys of deleted nodes", () => {
    const saved = { a: { x: 5, y: 5 }, b: { x: 5, y: 5 } };
    const complete = graph([node("a", "start"), node("b")], [edge("a", "b")], saved);
    const copy = layoutCaseGraph(complete);
    expect(copy).toEqual(saved);
    expect(copy).not.toBe(saved);
    expect(hasCompleteLayout(complete)).toBe(true);

    const stale = graph([node("a", "start"), node("b")], [edge("a", "b")], { ...saved, gone: { x: 1, y: 1 } });
    expect(hasCompleteLayout(stale)).toBe(false);
    expect(layoutCaseGraph(stale)).toEqual(saved);
  });

  it("treats invalid saved positions as missing and gives new nodes an open position", () => {
    for (const bad of [
      { x: 1000001, y: 0 },
      { x: Number.NaN, y: 0 },
      { x: 0, y: Number.POSITIVE_INFINITY },
    ]) {
      const g = graph([node("a", "start"), node("b")], [edge("a", "b")], { a: { x: 30, y: 30 }, b: bad });
      const layout = layoutCaseGraph(g);
      expect(layout.a).toEqual({ x: 30, y: 30 });
      expect(Number.isFinite(layout.b!.x) && Math.abs(layout.b!.x) <= 1_000_000).toBe(true);
    }
    // The automatic spot of the new node is taken: it moves right in steps of 260.
    const auto = layoutCaseGraph(graph([node("a", "start"), node("b")], [edge("a", "b")]), { force: true });
    const crowded = graph([node("a", "start"), node("b"), node("c")], [edge("a", "b")], {
      a: auto.a!,
      c: auto.b!,
    });
    const merged = layoutCaseGraph(crowded);
    expect(merged.a).toEqual(auto.a);
    expect(merged.c).toEqual(auto.b);
    const dx = Math.abs(merged.b!.x - merged.c!.x);
    const dy = Math.abs(merged.b!.y - merged.c!.y);
    expect(dx >= 225 || dy >= 125).toBe(true);
  });

  it("gives the full automatic layout for an empty saved layout", () => {
    const g = graph([node("s", "start"), node("o")], [edge("s", "o")]);
    expect(layoutCaseGraph(g)).toEqual(layoutCaseGraph(g, { force: true }));
  });

  it("places a conclusion reached by three false branches right of the graph", () => {
    const nodes = [node("start", "start"), node("c1", "condition"), node("c2", "condition"), node("c3", "condition")];
    nodes.push(node("ok", "conclusion"), node("fail", "conclusion"));
    const edges = [
      edge("start", "c1"),
      edge("c1", "c2", true),
      edge("c2", "c3", true),
      edge("c3", "ok", true),
      edge("c1", "fail", false),
      edge("c2", "fail", false),
      edge("c3", "fail", false),
    ];
    const g = graph(nodes, edges);
    expect(sharedTerminalExitIds(g)).toEqual(["fail"]);
    const layout = layoutCaseGraph(g, { force: true });
    const right = Math.max(...["start", "c1", "c2", "c3", "ok"].map((id) => layout[id]!.x + 190));
    expect(layout.fail!.x).toBeCloseTo(right + 70, 2);

    const two = graph(
      nodes.filter((n) => n.id !== "c3"),
      [
        edge("start", "c1"),
        edge("c1", "c2", true),
        edge("c2", "ok", true),
        edge("c1", "fail", false),
        edge("c2", "fail", false),
      ],
    );
    expect(sharedTerminalExitIds(two)).toEqual([]);
  });

  it("focuses on the top four rows of a tall graph only", () => {
    const ids = Array.from({ length: 20 }, (_, i) => `n${String(i).padStart(2, "0")}`);
    const tall = (step: number) =>
      graph(
        ids.map((id) => node(id)),
        [],
        Object.fromEntries(ids.map((id, i) => [id, { x: 30, y: 30 + i * step }])),
      );
    // 19 steps of 74.74 plus a box of 80 make 1500; 19 steps of 69.47 make 1400.
    expect(layoutFocusNodeIds(tall(1420 / 19))).toEqual(ids.slice(0, 4));
    expect(layoutFocusNodeIds(tall(1320 / 19))).toEqual(ids);
  });

  it("keeps layers free of overlaps and the branch order when the first order has a crossing", () => {
    // From a, the targets c and d must stay in code-unit order; b into c crosses a into d.
    const g = graph(
      [
        node("start", "start"),
        node("a"),
        node("b"),
        node("c"),
        node("d"),
        node("cond", "condition"),
        node("t"),
        node("f"),
      ],
      [
        edge("start", "a"),
        edge("start", "b"),
        edge("a", "c"),
        edge("a", "d"),
        edge("b", "c"),
        edge("d", "cond"),
        edge("cond", "t", true),
        edge("cond", "f", false),
      ],
    );
    const layout = layoutCaseGraph(g, { force: true });
    expect(layout.c!.x).toBeLessThan(layout.d!.x);
    expect(layout.t!.x).toBeLessThan(layout.f!.x);
    const boxes = Object.values(layout);
    for (const [i, p] of boxes.entries()) {
      for (const q of boxes.slice(i + 1)) if (p.y === q.y) expect(Math.abs(p.x - q.x)).toBeGreaterThanOrEqual(190);
    }
  });
});
