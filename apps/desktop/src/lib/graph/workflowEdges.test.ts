import { describe, expect, it } from "vitest";
import type { WorkflowEdge } from "../types";
import { branchRailPath, buildWorkflowEdge, workflowCanvasNodeData, workflowEdgeId } from "./workflowEdges";

const n = (id: string, type: string) => ({ id, title: id, kind: { type } });
const nodes = [
  n("s", "start"),
  n("op", "operation"),
  n("c", "condition"),
  n("a", "operation"),
  n("b", "operation"),
  n("end", "conclusion"),
];

describe("buildWorkflowEdge", () => {
  it.each([
    ["self", "op", "op"],
    ["from a conclusion", "end", "op"],
    ["into a start", "op", "s"],
    ["unknown node", "op", "nope"],
    ["missing end", "op", ""],
  ])("stores nothing for %s", (_, from, to) => {
    expect(buildWorkflowEdge(nodes, [], from, to)).toBeNull();
  });

  it("refuses a second edge between the same two nodes, whatever the branch", () => {
    expect(buildWorkflowEdge(nodes, [{ from: "c", to: "a", branch: true }], "c", "a", false)).toBeNull();
    expect(buildWorkflowEdge(nodes, [{ from: "op", to: "a", branch: null }], "op", "a")).toBeNull();
  });

  it("gives a condition true, then false, then nothing", () => {
    const edges: WorkflowEdge[] = [];
    const first = buildWorkflowEdge(nodes, edges, "c", "a");
    expect(first).toEqual({ from: "c", to: "a", branch: true });
    edges.push(first!);
    const second = buildWorkflowEdge(nodes, edges, "c", "b");
    expect(second).toEqual({ from: "c", to: "b", branch: false });
    edges.push(second!);
    expect(buildWorkflowEdge(nodes, edges, "c", "op")).toBeNull();
    expect(buildWorkflowEdge(nodes, [{ from: "c", to: "b", branch: false }], "c", "a")).toEqual({
      from: "c",
      to: "a",
      branch: true,
    });
  });

  it("keeps the preferred branch on reconnect unless the target is already reached", () => {
    const others = [{ from: "c", to: "a", branch: true }];
    expect(buildWorkflowEdge(nodes, others, "c", "op", false)).toEqual({ from: "c", to: "op", branch: false });
    expect(buildWorkflowEdge(nodes, others, "c", "a", false)).toBeNull();
    expect(buildWorkflowEdge(nodes, [], "op", "a", true)).toEqual({ from: "op", to: "a", branch: null });
  });
});

describe("canvas edges and nodes", () => {
  it("names edges by their ends, branch and index", () => {
    expect(workflowEdgeId({ from: "a", to: "b", branch: null }, 3)).toBe("a-b-next-3");
    expect(workflowEdgeId({ from: "a", to: "b", branch: false }, 0)).toBe("a-b-false-0");
  });

  it("shows a wait titled as its kind on one line", () => {
    expect(workflowCanvasNodeData({ id: "w", title: " 等待 ", kind: { type: "wait" } }).label).toBe(" 等待 ");
    expect(workflowCanvasNodeData({ id: "w", title: "稍等", kind: { type: "wait" } }).label).toBe("稍等\n等待");
    const end = workflowCanvasNodeData({
      id: "e",
      title: "结论",
      kind: { type: "conclusion", conclusion: { status: "PASS" } },
    });
    expect(end.conclusionStatus).toBe("PASS");
  });

  it("draws a rail only into a shared exit well below the source", () => {
    expect(branchRailPath(0, 0, 100, 60, true)).toBeNull();
    expect(branchRailPath(0, 0, 100, 200, false)).toBeNull();
    const rail = branchRailPath(0, 0, 100, 200, true)!;
    expect(rail.path).toBe("M 0 0 L 0 16 Q 0 28 12 28 L 88 28 Q 100 28 100 40 L 100 200");
    expect([rail.labelX, rail.labelY]).toEqual([50, 28]);
  });
});
