// What a drawn connection stores, and how stored edges become canvas edges.

import { flowNodeLabel } from "../displayLabels";
import type { ConclusionStatus, WorkflowEdge } from "../types";

export interface WorkflowGraphNode {
  id: string;
  title: string;
  kind: { type: string; conclusion?: { status: ConclusionStatus } };
}

/** The edge a connection from `from` to `to` stores, or null when it stores nothing. */
export function buildWorkflowEdge(
  nodes: readonly WorkflowGraphNode[],
  edges: readonly WorkflowEdge[],
  from: string | null | undefined,
  to: string | null | undefined,
  preferredBranch?: boolean | null,
): WorkflowEdge | null {
  if (!from || !to || from === to) return null;
  if (edges.some((e) => e.from === from && e.to === to)) return null;
  const source = nodes.find((n) => n.id === from);
  const target = nodes.find((n) => n.id === to);
  if (!source || !target) return null;
  if (source.kind.type === "conclusion" || target.kind.type === "start") return null;
  if (source.kind.type !== "condition") return { from, to, branch: null };
  const taken = new Set(edges.filter((e) => e.from === from).map((e) => e.branch));
  if (preferredBranch !== undefined && preferredBranch !== null && !taken.has(preferredBranch)) {
    return { from, to, branch: preferredBranch };
  }
  if (!taken.has(true)) return { from, to, branch: true };
  if (!taken.has(false)) return { from, to, branch: false };
  return null;
}

export function workflowEdgeId(edge: WorkflowEdge, index: number): string {
  const branch = edge.branch === null ? "next" : String(edge.branch);
  return `${edge.from}-${edge.to}-${branch}-${index}`;
}

export interface WorkflowCanvasNodeData {
  [key: string]: unknown;
  label: string;
  kind: string;
  conclusionStatus?: ConclusionStatus;
}

export function workflowCanvasNodeData(node: WorkflowGraphNode): WorkflowCanvasNodeData {
  const data: WorkflowCanvasNodeData = { label: flowNodeLabel(node.title, node.kind.type), kind: node.kind.type };
  if (node.kind.type === "conclusion" && node.kind.conclusion) data.conclusionStatus = node.kind.conclusion.status;
  return data;
}

/** Indexes of edges that leave a non-condition node together with at least one other edge. */
export function parallelEdgeIndexes(nodes: readonly WorkflowGraphNode[], edges: readonly WorkflowEdge[]): Set<number> {
  const conditions = new Set(nodes.filter((n) => n.kind.type === "condition").map((n) => n.id));
  const counts = new Map<string, number>();
  for (const e of edges) counts.set(e.from, (counts.get(e.from) ?? 0) + 1);
  const result = new Set<number>();
  edges.forEach((e, i) => {
    if (!conditions.has(e.from) && (counts.get(e.from) ?? 0) > 1) result.add(i);
  });
  return result;
}

/** Rail path of a branch edge into a shared terminal exit, or null when it is drawn as a curve. */
export function branchRailPath(
  sx: number,
  sy: number,
  tx: number,
  ty: number,
  sharedTerminal: boolean,
): { path: string; labelX: number; labelY: number } | null {
  if (!sharedTerminal || !(ty > sy + 64)) return null;
  const ry = sy + 28;
  const q = Math.min(12, Math.abs(tx - sx) / 2, (ty - ry) / 2);
  const d = tx >= sx ? 1 : -1;
  const path =
    `M ${sx} ${sy} L ${sx} ${ry - q} Q ${sx} ${ry} ${sx + d * q} ${ry} ` +
    `L ${tx - d * q} ${ry} Q ${tx} ${ry} ${tx} ${ry + q} L ${tx} ${ty}`;
  return { path, labelX: (sx + tx) / 2, labelY: ry };
}
