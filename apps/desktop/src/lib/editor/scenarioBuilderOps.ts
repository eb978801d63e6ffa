// Pure edits of a scenario graph.

import { layoutCaseGraph } from "../graph/caseGraphLayout";
import type { CaseAsset, ScenarioGraph, ScenarioNode } from "../types";
import { newNodeId } from "./caseBuilderOps";

export function scenarioConclusion(
  id: string,
  title: string,
  mode: "fixed" | "aggregate_cases",
  status: "PASS" | "BLOCKED",
  summary: string,
): ScenarioNode {
  return {
    id,
    title,
    kind: { type: "conclusion", conclusion: { status, summary, details: "", actual: null, expected: null }, mode },
  };
}

export function caseCallNode(graph: ScenarioGraph, asset: CaseAsset): ScenarioNode | null {
  const latest = asset.versions[0]?.case_definition;
  if (!latest) return null;
  const id = newNodeId(graph, "case");
  return {
    id,
    title: latest.name,
    kind: {
      type: "case_call",
      case_ref: { case_id: asset.id, version: latest.version },
      instance_id: id,
      inputs: {},
      sf_checks: JSON.parse(JSON.stringify(latest.sf_coverage)),
    },
  };
}

export function scenarioConditionNode(graph: ScenarioGraph): ScenarioNode {
  const lastCall = [...graph.nodes].reverse().find((n) => n.kind.type === "case_call");
  const instance = lastCall?.kind.type === "case_call" ? lastCall.kind.instance_id : "";
  return {
    id: newNodeId(graph, "condition"),
    title: "判断执行条件",
    kind: {
      type: "condition",
      expression: {
        type: "equals",
        left: { source: "case_conclusion", instance_id: instance, key: "status" },
        right: { source: "constant", value: { type: "string", value: "PASS" } },
      },
    },
  };
}

/** Appends the node and links it in before the first conclusion when the flow is linear there. */
export function insertLinear(graph: ScenarioGraph, node: ScenarioNode): ScenarioGraph {
  let nodes = [...graph.nodes, node];
  let edges = [...graph.edges];
  let anchor = graph.nodes.find((n) => n.kind.type === "conclusion");
  if (!anchor) {
    anchor = scenarioConclusion(
      newNodeId({ nodes }, "complete"),
      "汇总核例结论",
      "aggregate_cases",
      "PASS",
      "场景执行完成",
    );
    nodes = [...nodes, anchor];
  }
  const incoming = edges.filter((e) => e.to === anchor!.id);
  if (incoming.length === 1 && incoming[0]!.branch === null) {
    const index = edges.indexOf(incoming[0]!);
    edges = edges.map((e, i) => (i === index ? { ...e, to: node.id } : e));
    edges.push({ from: node.id, to: anchor.id, branch: null });
  } else if (incoming.length === 0) {
    const start = nodes.find((n) => n.kind.type === "start");
    if (start) edges.push({ from: start.id, to: node.id, branch: null });
    edges.push({ from: node.id, to: anchor.id, branch: null });
  }
  const next = { nodes, edges, layout: graph.layout };
  return { ...next, layout: layoutCaseGraph(next) };
}

export function insertScenarioCondition(graph: ScenarioGraph): ScenarioGraph {
  const condition = scenarioConditionNode(graph);
  const next = insertLinear(graph, condition);
  const outIndex = next.edges.findIndex((e) => e.from === condition.id);
  if (outIndex < 0) return next;
  const fail = scenarioConclusion(
    newNodeId(next, "condition_not_met"),
    "判断条件不成立",
    "fixed",
    "BLOCKED",
    "判断条件不成立",
  );
  const withBranches = {
    nodes: [...next.nodes, fail],
    edges: [
      ...next.edges.map((e, i) => (i === outIndex ? { ...e, branch: true } : e)),
      { from: condition.id, to: fail.id, branch: false },
    ],
    layout: next.layout,
  };
  return { ...withBranches, layout: layoutCaseGraph(withBranches) };
}

/** Depth-first order from the first start node, true branches first. */
export function orderedScenarioNodes(graph: ScenarioGraph): ScenarioNode[] {
  const byId = new Map(graph.nodes.map((n) => [n.id, n]));
  const listed = new Set<string>();
  const result: ScenarioNode[] = [];
  const walk = (id: string) => {
    const node = byId.get(id);
    if (!node || listed.has(id)) return;
    listed.add(id);
    result.push(node);
    const out = graph.edges.filter((e) => e.from === id);
    for (const e of [...out.filter((e) => e.branch === true), ...out.filter((e) => e.branch !== true)]) walk(e.to);
  };
  const start = graph.nodes.find((n) => n.kind.type === "start");
  if (start) walk(start.id);
  for (const n of graph.nodes) walk(n.id);
  return result;
}

/**
 * The case calls, in scenario node order, that every path from the start to the condition passes:
 * a search from the start that never enters the call does not reach the condition.
 */
export function dominatingCaseCalls(graph: ScenarioGraph, conditionId: string): ScenarioNode[] {
  const start = graph.nodes.find((n) => n.kind.type === "start");
  if (!start) return [];
  const reaches = (avoid: string | null) => {
    const seen = new Set<string>([start.id]);
    const queue = [start.id];
    while (queue.length > 0) {
      const id = queue.shift()!;
      if (id === conditionId) return true;
      for (const e of graph.edges) {
        if (e.from !== id || e.to === avoid || seen.has(e.to)) continue;
        seen.add(e.to);
        queue.push(e.to);
      }
    }
    return false;
  };
  return orderedScenarioNodes(graph).filter((n) => n.kind.type === "case_call" && n.id !== start.id && !reaches(n.id));
}

const nullEdge = (graph: ScenarioGraph, from: string | null, to: string | null) =>
  graph.edges.findIndex((e) => e.branch === null && (from === null || e.from === from) && (to === null || e.to === to));

/** The case calls in scenario node order. */
export function caseCallSequence(graph: ScenarioGraph): ScenarioNode[] {
  return orderedScenarioNodes(graph).filter((n) => n.kind.type === "case_call");
}

// The three null edges a swap moves: into the earlier call, between the two, out of the later.
function swapEdges(graph: ScenarioGraph, earlierId: string, laterId: string) {
  const into = nullEdge(graph, null, earlierId);
  const middle = nullEdge(graph, earlierId, laterId);
  const out = graph.edges.findIndex((e, i) => i !== middle && e.branch === null && e.from === laterId);
  return into < 0 || middle < 0 || out < 0 ? null : { into, middle, out };
}

/** Whether the two case calls can swap places (see swapCaseCalls). */
export function canSwapCaseCalls(
  graph: ScenarioGraph,
  earlier: ScenarioNode | undefined,
  later: ScenarioNode | undefined,
): boolean {
  return !!earlier && !!later && swapEdges(graph, earlier.id, later.id) !== null;
}

/**
 * Swaps two consecutive case calls joined by a null edge: the edge into the earlier call now
 * points to the later one, the middle edge is reversed and the edge out of the later call leaves
 * from the earlier one. Without those three null edges the graph stays as it is. The layout is redone.
 */
export function swapCaseCalls(graph: ScenarioGraph, earlierId: string, laterId: string): ScenarioGraph {
  const found = swapEdges(graph, earlierId, laterId);
  if (!found) return graph;
  const { into, middle, out } = found;
  const edges = graph.edges.map((e, i) => {
    if (i === into) return { ...e, to: laterId };
    if (i === middle) return { ...e, from: laterId, to: earlierId };
    if (i === out) return { ...e, from: earlierId };
    return e;
  });
  const next = { ...graph, edges };
  return { ...next, layout: layoutCaseGraph(next, { force: true }) };
}
