// Pure edits of a case graph made by the builder's structured and canvas views.

import { operationCategoryLabel, conclusionStatusLabel } from "../displayLabels";
import { layoutCaseGraph } from "../graph/caseGraphLayout";
import { BUILTIN_OPERATIONS } from "../operations.generated";
import { runtimeValueFromJson, runtimeValueToJson } from "../runtimeValues";
import type {
  CaseGraph,
  CaseNode,
  ConclusionStatus,
  OperationDescriptor,
  RuntimeValue,
  RuntimeValueRef,
  ValueType,
  WorkflowEdge,
} from "../types";
import { entryOf, putEntry } from "../keyedMap";

type GraphLike = { nodes: { id: string; kind: { type: string } }[]; edges: WorkflowEdge[] };

export function newNodeId(graph: { nodes: { id: string }[] }, prefix: string, extra: string[] = []): string {
  const taken = new Set([...graph.nodes.map((n) => n.id), ...extra]);
  for (let i = 1; ; i += 1) if (!taken.has(`${prefix}_${i}`)) return `${prefix}_${i}`;
}

const INITIAL_INPUTS: ReadonlyMap<string, { readonly [key: string]: unknown }> = new Map(
  BUILTIN_OPERATIONS.map((o) => [o.descriptor.id, o.initial_inputs]),
);

export function emptyInputValue(type: ValueType): unknown {
  switch (type) {
    case "number":
      return 0;
    case "boolean":
      return false;
    case "list":
      return [];
    case "object":
      return {};
    case "null":
      return null;
    default:
      return "";
  }
}

export const constant = (value: unknown): RuntimeValueRef => ({
  source: "constant",
  value: runtimeValueFromJson(value),
});

export function operationNode(id: string, descriptor: OperationDescriptor): CaseNode {
  const initial = INITIAL_INPUTS.get(descriptor.id) ?? {};
  const inputs: { [key: string]: RuntimeValueRef } = {};
  for (const [key, schema] of Object.entries(descriptor.inputs)) {
    putEntry(inputs, key, constant(entryOf(initial, key) ?? emptyInputValue(schema.value_type)));
  }
  return {
    id,
    title: descriptor.title,
    kind: {
      type: "operation",
      operation: {
        operation_id: descriptor.id,
        version: descriptor.version,
        inputs,
        timeout_ms: null,
        on_failure: "continue",
        retry: null,
      },
    },
  };
}

export function conclusionNode(id: string, title: string, status: ConclusionStatus, summary: string): CaseNode {
  return {
    id,
    title,
    kind: { type: "conclusion", conclusion: { status, summary, details: "", actual: null, expected: null } },
  };
}

export function conditionNode(id: string, source: CaseNode | undefined): CaseNode {
  const manual = source?.kind.type === "operation" && source.kind.operation.operation_id === "manual.task";
  return {
    id,
    title: "判断是否符合预期",
    kind: {
      type: "condition",
      expression: {
        type: "equals",
        left: { source: "operation_output", node_id: source?.id ?? "operation_1", key: manual ? "outcome" : "value" },
        right: constant(manual ? "PASS" : ""),
      },
    },
  };
}

export const waitNode = (id: string): CaseNode => ({
  id,
  title: "固定等待",
  kind: { type: "wait", duration_ms: 1000 },
});

export function hasParallelTopology(graph: GraphLike): boolean {
  const conditions = new Set(graph.nodes.filter((n) => n.kind.type === "condition").map((n) => n.id));
  const out = new Map<string, number>();
  const inc = new Map<string, number>();
  for (const e of graph.edges) {
    out.set(e.from, (out.get(e.from) ?? 0) + 1);
    inc.set(e.to, (inc.get(e.to) ?? 0) + 1);
  }
  return graph.nodes.some((n) => (!conditions.has(n.id) && (out.get(n.id) ?? 0) > 1) || (inc.get(n.id) ?? 0) > 1);
}

export function caseHasParallelLines(graph: GraphLike): boolean {
  const conditions = new Set(graph.nodes.filter((n) => n.kind.type === "condition").map((n) => n.id));
  const out = new Map<string, number>();
  for (const e of graph.edges) out.set(e.from, (out.get(e.from) ?? 0) + 1);
  return graph.nodes.some((n) => !conditions.has(n.id) && (out.get(n.id) ?? 0) > 1);
}

/** The structured reading order of the graph's nodes. */
export function orderedGraphNodes<N extends { id: string; kind: { type: string } }>(graph: {
  nodes: N[];
  edges: WorkflowEdge[];
}): N[] {
  const byId = new Map(graph.nodes.map((n) => [n.id, n]));
  const listed = new Set<string>();
  const result: N[] = [];
  const ready = (id: string) =>
    graph.edges.filter((e) => e.to === id).every((e) => byId.has(e.from) && listed.has(e.from));
  const visit = (node: N) => {
    if (listed.has(node.id)) return;
    listed.add(node.id);
    result.push(node);
    for (const e of graph.edges.filter((edge) => edge.from === node.id)) {
      const target = byId.get(e.to);
      if (target && !listed.has(target.id) && ready(target.id)) visit(target);
    }
  };
  for (const node of graph.nodes) {
    if (node.kind.type === "start" || !graph.edges.some((e) => e.to === node.id)) visit(node);
  }
  for (let added = true; added;) {
    added = false;
    for (const node of graph.nodes) {
      if (!listed.has(node.id) && ready(node.id)) {
        visit(node);
        added = true;
      }
    }
  }
  for (const node of graph.nodes) visit(node);
  return result;
}

export function preferredNodeId(graph: { nodes: { id: string; kind: { type: string } }[] }): string | null {
  const node =
    graph.nodes.find((n) => n.kind.type === "condition") ??
    graph.nodes.find((n) => n.kind.type !== "start") ??
    graph.nodes[0];
  return node?.id ?? null;
}

const withLayout = (graph: CaseGraph): CaseGraph => ({ ...graph, layout: layoutCaseGraph(graph) });

/** Inserts an operation or wait step before the first decision; null when refused. */
export function insertStructuredStep(graph: CaseGraph, step: CaseNode): CaseGraph | null {
  if (hasParallelTopology(graph)) return null;
  const order = orderedGraphNodes(graph);
  const anchor = order.find((n) => n.kind.type === "condition") ?? order.find((n) => n.kind.type === "conclusion");
  if (!anchor) {
    const start = graph.nodes[0];
    if (graph.nodes.length !== 1 || start?.kind.type !== "start") return null;
    const end = conclusionNode(newNodeId(graph, "conclusion_complete", [step.id]), "操作完成", "PASS", "操作完成");
    return withLayout({
      ...graph,
      nodes: [...graph.nodes, step, end],
      edges: [
        { from: start.id, to: step.id, branch: null },
        { from: step.id, to: end.id, branch: null },
      ],
    });
  }
  const index = graph.edges.findIndex((e) => e.to === anchor.id && e.branch === null);
  if (index < 0) return null;
  const edges = graph.edges.map((e, i) => (i === index ? { ...e, to: step.id } : e));
  edges.push({ from: step.id, to: anchor.id, branch: null });
  return withLayout({ ...graph, nodes: [...graph.nodes, step], edges });
}

/** Inserts a condition on the tail of the flow; null when refused. */
export function insertStructuredCondition(graph: CaseGraph): CaseGraph | null {
  if (hasParallelTopology(graph)) return null;
  const order = orderedGraphNodes(graph);
  const source = [...order].reverse().find((n) => n.kind.type === "operation");
  if (!source) return null;
  const kinds = new Map(graph.nodes.map((n) => [n.id, n.kind.type]));
  const condition = conditionNode(newNodeId(graph, "condition"), source);
  const tail = [...order]
    .reverse()
    .find(
      (n) =>
        n.kind.type === "condition" &&
        graph.edges.some((e) => e.from === n.id && e.branch === false && kinds.get(e.to) === "conclusion"),
    );
  if (tail) {
    const index = graph.edges.findIndex((e) => e.from === tail.id && e.branch === false);
    const oldTarget = graph.edges[index]!.to;
    const pass = conclusionNode(
      newNodeId(graph, "conclusion_true", [condition.id]),
      "符合此条件",
      "PASS",
      "符合此条件",
    );
    const edges = graph.edges.map((e, i) => (i === index ? { ...e, to: condition.id } : e));
    edges.push({ from: condition.id, to: pass.id, branch: true }, { from: condition.id, to: oldTarget, branch: false });
    return withLayout({ ...graph, nodes: [...graph.nodes, condition, pass], edges });
  }
  const end = order.find((n) => n.kind.type === "conclusion");
  if (!end) return null;
  const index = graph.edges.findIndex((e) => e.to === end.id);
  if (index < 0) return null;
  const fail = conclusionNode(newNodeId(graph, "conclusion_else", [condition.id]), "不符合预期", "FAIL", "不符合预期");
  const edges = graph.edges.map((e, i) => (i === index ? { ...e, to: condition.id } : e));
  edges.push({ from: condition.id, to: end.id, branch: true }, { from: condition.id, to: fail.id, branch: false });
  return withLayout({ ...graph, nodes: [...graph.nodes, condition, fail], edges });
}

/** Edge i takes branch b; another edge of the same source that carried b takes edge i's old branch. */
export function setEdgeBranch(edges: WorkflowEdge[], index: number, branch: boolean | null): WorkflowEdge[] {
  const target = edges[index];
  if (!target) return edges;
  return edges.map((e, i) => {
    if (i === index) return { ...e, branch };
    if (branch !== null && e.from === target.from && e.branch === branch) return { ...e, branch: target.branch };
    return e;
  });
}

export function removeNodes(graph: CaseGraph, ids: Set<string>): CaseGraph {
  const nodes = graph.nodes.filter((n) => n.kind.type === "start" || !ids.has(n.id));
  const kept = new Set(nodes.map((n) => n.id));
  const layout = Object.fromEntries(Object.entries(graph.layout).filter(([id]) => kept.has(id)));
  const next = { nodes, edges: graph.edges.filter((e) => kept.has(e.from) && kept.has(e.to)), layout };
  return { ...next, layout: layoutCaseGraph(next) };
}

export const valueText = (runtime: RuntimeValue | undefined): string => {
  const value = runtimeValueToJson(runtime);
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
};

export interface NodePresentation {
  kindLabel: string;
  summary: string;
  detailLabel: string;
  detail: string;
  description: string;
}

export function nodePresentation(node: CaseNode, catalogue: readonly OperationDescriptor[]): NodePresentation {
  const kind = node.kind;
  switch (kind.type) {
    case "start":
      return {
        kindLabel: "开始",
        summary: "固定流程入口",
        detailLabel: "连接",
        detail: "从这里进入第一个步骤",
        description: "开始节点定义流程入口，不包含业务配置。",
      };
    case "wait":
      return {
        kindLabel: "等待",
        summary: `等待 ${kind.duration_ms} 毫秒`,
        detailLabel: "完成后",
        detail: "继续后续步骤",
        description: "等待指定时间后继续执行后续节点。",
      };
    case "condition": {
      const expr = kind.expression;
      const count = expr.type === "all" || expr.type === "any" ? expr.conditions.length : 1;
      return {
        kindLabel: "判断条件",
        summary: `${expr.type === "any" ? "任一满足" : "全部满足"} · ${count} 项判断`,
        detailLabel: "输出",
        detail: "条件成立 / 条件不成立",
        description: "配置这个节点使用哪些数据，以及何时判定条件成立。",
      };
    }
    case "conclusion":
      return {
        kindLabel: "检查结论",
        summary: conclusionStatusLabel(kind.conclusion.status),
        detailLabel: "摘要",
        detail: kind.conclusion.summary || "未填写结论摘要",
        description: "配置这条路径结束时输出的最终业务结论。",
      };
    case "unresolved":
      return {
        kindLabel: "未解决节点",
        summary: `来源 · ${kind.source_kind}`,
        detailLabel: "状态",
        detail: "禁止发布和运行",
        description: "该节点来自无法自动转换的步骤，需要在画布中重建。",
      };
    case "operation": {
      const descriptor = catalogue.find((d) => d.id === kind.operation.operation_id);
      const category = descriptor ? operationCategoryLabel(descriptor.category) : "检查能力";
      const firstInput = Object.values(kind.operation.inputs)
        .map((ref) => (ref.source === "constant" ? valueText(ref.value) : ""))
        .find((text) => text !== "");
      const outputs = descriptor ? Object.keys(descriptor.outputs).join("、") : "";
      return {
        kindLabel: "执行步骤",
        summary: `${category} · ${descriptor?.title ?? kind.operation.operation_id}`,
        detailLabel: "关键输入 / 输出",
        detail: `${firstInput ?? "使用默认输入"} · ${outputs || "结构化结果"}`,
        description: "选择检查能力并配置输入、输出引用、超时和执行失败策略。",
      };
    }
  }
}
