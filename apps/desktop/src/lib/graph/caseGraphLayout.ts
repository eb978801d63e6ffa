// Layered layout of case and scenario graphs: the `layout` map of node id to top-left corner.
// Pure: takes a graph, returns a new map.

import dagre from "@dagrejs/dagre";
import type { WorkflowEdge, WorkflowPosition } from "../types";

export const caseNodeWidth = 190;
export const caseNodeHeight = 80;
export const conditionNodeHeight = 112;

const RANK_SEP = 90;
const NODE_SEP = 70;
const MARGIN = 30;
const STEP = caseNodeWidth + NODE_SEP;
const FREE_X = caseNodeWidth + NODE_SEP / 2;
const FREE_Y = caseNodeHeight + RANK_SEP / 2;
const CANDIDATES = 256;
const POSITION_LIMIT = 1_000_000;
const FOCUS_HEIGHT = 1400;
const FOCUS_ROWS = 4;

export interface LayoutNode {
  id: string;
  kind: { type: string };
}

export interface LayoutGraph {
  nodes: LayoutNode[];
  edges: WorkflowEdge[];
  layout: { [key: string]: WorkflowPosition };
}

export type LayoutMap = { [key: string]: WorkflowPosition };

// A fixed locale, so that every web view orders ids the same way.
const collator = new Intl.Collator("en-US");
export const compareIds = (a: string, b: string) => collator.compare(a, b);
const codeUnitCompare = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

const branchRank = (branch: boolean | null) => (branch === true ? 0 : branch === null ? 1 : 2);
function compareEdges(a: WorkflowEdge, b: WorkflowEdge): number {
  return compareIds(a.from, b.from) || branchRank(a.branch) - branchRank(b.branch) || compareIds(a.to, b.to);
}

export function isValidPosition(position: WorkflowPosition | undefined | null): position is WorkflowPosition {
  return (
    !!position &&
    Number.isFinite(position.x) &&
    Number.isFinite(position.y) &&
    Math.abs(position.x) <= POSITION_LIMIT &&
    Math.abs(position.y) <= POSITION_LIMIT
  );
}

const nodeHeight = (node: LayoutNode) => (node.kind.type === "condition" ? conditionNodeHeight : caseNodeHeight);

export function hasCompleteLayout(graph: LayoutGraph): boolean {
  const ids = new Set(graph.nodes.map((n) => n.id));
  const keys = Object.keys(graph.layout);
  return keys.length === ids.size && keys.every((k) => ids.has(k) && isValidPosition(graph.layout[k]!));
}

export function sharedTerminalExitIds(graph: LayoutGraph): string[] {
  const kinds = new Map(graph.nodes.map((n) => [n.id, n.kind.type]));
  const result: string[] = [];
  for (const [id, kind] of kinds) {
    if (kind !== "conclusion") continue;
    if (graph.edges.some((e) => e.from === id)) continue;
    const incoming = graph.edges.filter((e) => e.to === id);
    if (incoming.length < 3) continue;
    if (incoming.every((e) => kinds.get(e.from) === "condition" && e.branch !== null)) result.push(id);
  }
  return result.sort(codeUnitCompare);
}

function openPosition(point: WorkflowPosition, placed: WorkflowPosition[]): WorkflowPosition {
  for (let i = 0; i < CANDIDATES; i += 1) {
    const candidate = { x: point.x + i * STEP, y: point.y };
    const taken = placed.some((p) => Math.abs(p.x - candidate.x) < FREE_X && Math.abs(p.y - candidate.y) < FREE_Y);
    if (!taken) return candidate;
  }
  return { x: point.x, y: point.y + caseNodeHeight + RANK_SEP };
}

const roundHundredth = (value: number) => Math.floor(value * 100 + 0.5) / 100;

function automaticLayout(graph: LayoutGraph): LayoutMap {
  if (graph.nodes.length === 0) return {};
  const byId = new Map<string, LayoutNode>();
  for (const node of graph.nodes) if (!byId.has(node.id)) byId.set(node.id, node);
  const ids = [...byId.keys()].sort(compareIds);
  const exits = new Set(sharedTerminalExitIds(graph));
  const sortedEdges = graph.edges.filter((e) => byId.has(e.from) && byId.has(e.to)).sort(compareEdges);

  const g = new dagre.graphlib.Graph({ multigraph: false });
  g.setGraph({
    rankdir: "TB",
    ranker: "network-simplex",
    acyclicer: "greedy",
    nodesep: NODE_SEP,
    ranksep: RANK_SEP,
    marginx: MARGIN,
    marginy: MARGIN,
  });
  g.setDefaultEdgeLabel(() => ({}));
  for (const id of ids) g.setNode(id, { width: caseNodeWidth, height: nodeHeight(byId.get(id)!) });
  for (const edge of sortedEdges) {
    if (edge.from === edge.to) continue;
    const weight = exits.has(edge.to) ? 0 : edge.branch === null ? 2 : 3;
    g.setEdge(edge.from, edge.to, { minlen: 1, weight });
  }

  const constraints: { left: string; right: string }[] = [];
  for (const id of ids) {
    const out = graph.edges.filter((e) => e.from === id && byId.has(e.to));
    const trueEdge = out.find((e) => e.branch === true);
    const falseEdge = out.find((e) => e.branch === false);
    if (byId.get(id)!.kind.type === "condition" && trueEdge && falseEdge && trueEdge.to !== falseEdge.to) {
      constraints.push({ left: trueEdge.to, right: falseEdge.to });
      continue;
    }
    const targets = [...new Set(out.map((e) => e.to))].sort(codeUnitCompare);
    for (let i = 0; i + 1 < targets.length; i += 1) constraints.push({ left: targets[i]!, right: targets[i + 1]! });
  }

  dagre.layout(g, { constraints, customOrder: (layered, order) => orderLayers(layered, order, constraints) });

  const positions: LayoutMap = {};
  const ranks = new Map<string, number>();
  for (const id of ids) {
    const label = g.node(id) as { x?: number; y?: number; rank?: number } | undefined;
    const height = nodeHeight(byId.get(id)!);
    positions[id] = { x: (label?.x ?? 0) - caseNodeWidth / 2, y: (label?.y ?? 0) - height / 2 };
    ranks.set(id, label?.rank ?? 0);
  }
  enforceOrder(positions, ranks, constraints);
  straightenPrimaryFlow(ids, byId, exits, sortedEdges, positions, ranks);
  placeSharedExits(graph, exits, positions);

  const values = Object.values(positions);
  const minX = Math.min(...values.map((p) => p.x));
  const minY = Math.min(...values.map((p) => p.y));
  const result: LayoutMap = {};
  for (const id of ids) {
    result[id] = {
      x: roundHundredth(positions[id]!.x - minX + MARGIN),
      y: roundHundredth(positions[id]!.y - minY + MARGIN),
    };
  }
  return result;
}

type Layered = Parameters<NonNullable<Parameters<typeof dagre.layout>[1]>["customOrder"] & object>[0];
type OrderNode = { rank?: number; order?: number };

/**
 * The in-layer order: the depth-first order that the routine starts its crossing reduction from
 * (nodes by rank, successors in the order their edges were added), when it already has no
 * crossing and keeps every constraint; else the routine's full crossing reduction. Most flows
 * are drawn without crossings from the start, and the sweeps are the dearest part of a large layout.
 */
function orderLayers(
  layered: Layered,
  order: (
    graph: Layered,
    opts: { constraints?: { left: string; right: string }[]; disableOptimalOrderHeuristic?: boolean },
  ) => void,
  constraints: { left: string; right: string }[],
) {
  const node = (id: string) => layered.node(id) as OrderNode | undefined;
  firstOrder(layered, node);
  const kept = constraints.every(({ left, right }) => {
    const l = node(left);
    const r = node(right);
    return !l || !r || l.rank !== r.rank || (l.order ?? 0) < (r.order ?? 0);
  });
  if (kept && !hasCrossing(layered, node)) return;
  order(layered, { constraints });
}

function firstOrder(layered: Layered, node: (id: string) => OrderNode | undefined) {
  const counts = new Map<number, number>();
  const visited = new Set<string>();
  const visit = (id: string) => {
    if (visited.has(id)) return;
    visited.add(id);
    const label = node(id)!;
    const rank = label.rank ?? 0;
    label.order = counts.get(rank) ?? 0;
    counts.set(rank, label.order + 1);
    for (const next of (layered.successors(id) as string[] | undefined) ?? []) visit(next);
  };
  const ids = (layered.nodes() as string[]).filter((id) => node(id) !== undefined);
  for (const id of [...ids].sort((a, b) => (node(a)!.rank ?? 0) - (node(b)!.rank ?? 0))) visit(id);
}

function hasCrossing(layered: Layered, node: (id: string) => OrderNode | undefined): boolean {
  const byRank = new Map<number, [number, number][]>();
  for (const e of layered.edges()) {
    const a = node(e.v);
    const b = node(e.w);
    if (a?.rank === undefined || b?.rank === undefined || a.rank === b.rank) continue;
    const [top, bottom] = a.rank < b.rank ? [a, b] : [b, a];
    const list = byRank.get(top.rank!) ?? [];
    list.push([top.order ?? 0, bottom.order ?? 0]);
    byRank.set(top.rank!, list);
  }
  for (const list of byRank.values()) {
    list.sort((x, y) => x[0] - y[0] || x[1] - y[1]);
    for (let i = 0; i < list.length; i += 1) {
      for (let j = i + 1; j < list.length; j += 1)
        if (list[j]![0] > list[i]![0] && list[j]![1] < list[i]![1]) return true;
    }
  }
  return false;
}

// Every box is equally wide, so swapping x within a layer keeps the layer free of overlaps.
function enforceOrder(
  positions: LayoutMap,
  ranks: Map<string, number>,
  constraints: { left: string; right: string }[],
) {
  for (let pass = 0; pass < 4; pass += 1) {
    let changed = false;
    for (const { left, right } of constraints) {
      if (ranks.get(left) !== ranks.get(right)) continue;
      if (positions[left]!.x > positions[right]!.x) {
        const x = positions[left]!.x;
        positions[left] = { ...positions[left]!, x: positions[right]!.x };
        positions[right] = { ...positions[right]!, x };
        changed = true;
      }
    }
    if (!changed) return;
  }
}

function straightenPrimaryFlow(
  ids: string[],
  byId: Map<string, LayoutNode>,
  exits: Set<string>,
  sortedEdges: WorkflowEdge[],
  positions: LayoutMap,
  ranks: Map<string, number>,
) {
  const start = ids.find((id) => byId.get(id)!.kind.type === "start");
  if (!start) return;
  const path: string[] = [];
  const onPath = new Set<string>();
  let current: string | undefined = start;
  while (current !== undefined && !onPath.has(current)) {
    path.push(current);
    onPath.add(current);
    const from: string = current;
    const out = sortedEdges.filter((e) => e.from === from && !exits.has(e.to));
    if (out.length === 0) break;
    if (byId.get(from)!.kind.type === "condition") {
      current = (out.find((e) => e.branch === true) ?? out[0]!).to;
    } else {
      current = out.length === 1 ? out[0]!.to : undefined;
    }
  }
  const perRank = new Map<number, number>();
  for (const id of ids) {
    if (exits.has(id)) continue;
    const rank = ranks.get(id) ?? 0;
    perRank.set(rank, (perRank.get(rank) ?? 0) + 1);
  }
  const aligned = path.filter((id) => perRank.get(ranks.get(id) ?? 0) === 1);
  if (aligned.length < 2) return;
  const xs = aligned.map((id) => positions[id]!.x).sort((a, b) => a - b);
  const x = xs[Math.floor(xs.length / 2)]!;
  for (const id of aligned) positions[id] = { ...positions[id]!, x };
}

function placeSharedExits(graph: LayoutGraph, exits: Set<string>, positions: LayoutMap) {
  if (exits.size === 0) return;
  const others = Object.entries(positions).filter(([id]) => !exits.has(id));
  if (others.length === 0) return;
  const left = Math.min(...others.map(([, p]) => p.x));
  const right = Math.max(...others.map(([, p]) => p.x + caseNodeWidth));
  let k = 0;
  let m = 0;
  for (const id of [...exits].sort(codeUnitCompare)) {
    const incoming = graph.edges.filter((e) => e.to === id);
    const trues = incoming.filter((e) => e.branch === true).length;
    const falses = incoming.filter((e) => e.branch === false).length;
    if (trues > falses) {
      k += 1;
      positions[id] = { ...positions[id]!, x: left - k * STEP };
    } else {
      positions[id] = { ...positions[id]!, x: right + NODE_SEP + m * STEP };
      m += 1;
    }
  }
}

export function layoutCaseGraph(graph: LayoutGraph, options: { force?: boolean } = {}): LayoutMap {
  const force = options.force ?? false;
  if (!force && hasCompleteLayout(graph)) return copyLayout(graph.layout);
  const automatic = automaticLayout(graph);
  if (force || Object.keys(graph.layout).length === 0) return automatic;

  const ids = new Set(graph.nodes.map((n) => n.id));
  const result: LayoutMap = {};
  for (const [id, position] of Object.entries(graph.layout)) {
    if (ids.has(id) && isValidPosition(position)) result[id] = { x: position.x, y: position.y };
  }
  const missing = [...ids].filter((id) => !(id in result));
  missing.sort((a, b) => {
    const pa = automatic[a];
    const pb = automatic[b];
    if (pa && pb && (pa.y !== pb.y || pa.x !== pb.x)) return pa.y - pb.y || pa.x - pb.x;
    if (pa && !pb) return -1;
    if (!pa && pb) return 1;
    return compareIds(a, b);
  });
  const placed = Object.values(result);
  for (const id of missing) {
    const position = openPosition(automatic[id] ?? { x: MARGIN, y: MARGIN }, placed);
    result[id] = position;
    placed.push(position);
  }
  return result;
}

function copyLayout(layout: LayoutMap): LayoutMap {
  const result: LayoutMap = {};
  for (const [id, p] of Object.entries(layout)) result[id] = { x: p.x, y: p.y };
  return result;
}

export function layoutFocusNodeIds(graph: LayoutGraph): string[] {
  const layout = hasCompleteLayout(graph) ? graph.layout : layoutCaseGraph(graph);
  const kept = graph.nodes.filter((n) => isValidPosition(layout[n.id]!));
  if (kept.length === 0) return [];
  const top = Math.min(...kept.map((n) => layout[n.id]!.y));
  const bottom = Math.max(...kept.map((n) => layout[n.id]!.y + caseNodeHeight));
  if (bottom - top <= FOCUS_HEIGHT) return kept.map((n) => n.id);
  const ys = [...new Set(kept.map((n) => layout[n.id]!.y))].sort((a, b) => a - b);
  const cutoff = ys[Math.min(FOCUS_ROWS, ys.length) - 1]!;
  return kept
    .filter((n) => layout[n.id]!.y <= cutoff)
    .sort((a, b) => layout[a.id]!.y - layout[b.id]!.y || layout[a.id]!.x - layout[b.id]!.x || compareIds(a.id, b.id))
    .map((n) => n.id);
}
