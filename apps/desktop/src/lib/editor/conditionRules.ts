// Condition rules as the inspector shows them: one step output, an operator and an expected value.

import { runtimeValueFromJson, runtimeValueToJson } from "../runtimeValues";
import type { CaseNode, OperationDescriptor, RuntimeCondition, ValueSchema, ValueType, WorkflowEdge } from "../types";

export const VALUE_TYPE_LABELS: Record<ValueType, string> = {
  any: "任意类型",
  null: "没有值",
  boolean: "是或否",
  number: "数字",
  string: "文本",
  list: "列表",
  object: "对象",
};

const BASE = ["is_null", "is_undefined", "is_defined"];
export const OPERATORS_BY_TYPE: Record<ValueType, string[]> = {
  any: ["equals", "not_equals", ...BASE],
  null: BASE,
  boolean: ["boolean", "equals", "not_equals", ...BASE],
  number: ["equals", "not_equals", "greater_than", "greater_than_or_equal", "less_than", "less_than_or_equal", ...BASE],
  string: [
    "equals",
    "not_equals",
    "contains",
    "not_contains",
    "starts_with",
    "ends_with",
    "regex",
    "regex_not_match",
    "empty",
    "not_empty",
    ...BASE,
  ],
  list: ["equals", "not_equals", "empty", "not_empty", ...BASE],
  object: ["equals", "not_equals", "empty", "not_empty", ...BASE],
};

const OPERATOR_LABELS: Record<string, string> = {
  equals: "等于",
  not_equals: "不等于",
  is_null: "没有值",
  is_undefined: "未定义",
  is_defined: "已定义",
  boolean: "布尔值为",
  greater_than: "大于",
  greater_than_or_equal: "大于等于",
  less_than: "小于",
  less_than_or_equal: "小于等于",
  contains: "包含",
  not_contains: "不包含",
  starts_with: "开头是",
  ends_with: "结尾是",
  regex: "匹配正则",
  regex_not_match: "不匹配正则",
  empty: "为空",
  not_empty: "非空",
};

export function operatorLabel(operator: string, type?: ValueType): string {
  if (operator === "empty" && type === "list") return "为空数组";
  if (operator === "not_empty" && type === "list") return "非空数组";
  if (operator === "empty" && type === "object") return "为空对象";
  if (operator === "not_empty" && type === "object") return "非空对象";
  return OPERATOR_LABELS[operator] ?? operator;
}

export const UNARY = new Set(["empty", "not_empty", "is_null", "is_undefined", "is_defined"]);

export const OUTCOME_CHOICES: [string, string][] = [
  ["PASS", "通过"],
  ["FAIL", "未通过"],
  ["BLOCKED", "阻塞"],
  ["NOT_APPLICABLE", "不适用"],
];

export function expectedEmptyValue(type: ValueType): unknown {
  switch (type) {
    case "number":
      return 0;
    case "boolean":
      return true;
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

const schemaOf = (type: ValueType, title: string): ValueSchema => ({
  value_type: type,
  title,
  description: "",
  required: false,
  default: null,
  secret: false,
});

/** Outputs a rule may read from a step, in the order the form lists them. */
export function operationOutputSchemas(
  node: CaseNode,
  catalogue: readonly OperationDescriptor[],
): [string, ValueSchema][] {
  if (node.kind.type !== "operation") return [];
  const operationId = node.kind.operation.operation_id;
  const descriptor = catalogue.find((d) => d.id === operationId);
  const outputs = descriptor?.outputs ?? {};
  if (operationId === "manual.task") return [["outcome", outputs.outcome ?? schemaOf("string", "人工任务结果")]];
  const rest = Object.keys(outputs)
    .filter((k) => k !== "value" && k !== "success")
    .sort((a, b) => a.localeCompare(b, "zh-CN"));
  return [
    ["value", outputs.value ?? schemaOf("any", "主值")],
    ["success", outputs.success ?? schemaOf("boolean", "技术执行成功")],
    ...rest.map((k): [string, ValueSchema] => [k, outputs[k]!]),
  ];
}

interface Fork {
  node: string;
  members: string[];
  join: string;
}

/**
 * Parallel forks: a node (neither condition nor conclusion) with several outgoing edges whose
 * targets are all operation nodes with exactly one outgoing edge, all into the same join.
 */
function parallelForks(nodes: readonly CaseNode[], edges: readonly WorkflowEdge[]): Fork[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const outgoing = (id: string) => edges.filter((e) => e.from === id);
  const forks: Fork[] = [];
  for (const node of nodes) {
    if (node.kind.type === "condition" || node.kind.type === "conclusion") continue;
    const out = outgoing(node.id);
    if (out.length < 2) continue;
    const members = out.map((e) => e.to);
    const joins = members.map((m) => {
      const next = outgoing(m);
      return byId.get(m)?.kind.type === "operation" && next.length === 1 ? next[0]!.to : null;
    });
    const join = joins[0];
    if (join && joins.every((j) => j === join)) forks.push({ node: node.id, members, join });
  }
  return forks;
}

/** Dominator sets over the nodes in stored order: a node's dominators are those of all its predecessors, and itself. */
function dominatorSets(
  ids: string[],
  startId: string,
  edges: { from: string; to: string }[],
): Map<string, Set<string>> {
  const preds = new Map<string, string[]>(ids.map((id) => [id, []]));
  for (const e of edges) if (preds.has(e.to) && preds.has(e.from)) preds.get(e.to)!.push(e.from);
  const dom = new Map<string, Set<string>>(ids.map((id) => [id, id === startId ? new Set([id]) : new Set(ids)]));
  for (let changed = true; changed;) {
    changed = false;
    for (const id of ids) {
      if (id === startId) continue;
      const ps = preds.get(id)!;
      let next = new Set<string>();
      if (ps.length > 0) {
        next = new Set(dom.get(ps[0]!)!);
        for (const p of ps.slice(1)) for (const d of [...next]) if (!dom.get(p)!.has(d)) next.delete(d);
      }
      next.add(id);
      const before = dom.get(id)!;
      if (next.size !== before.size || [...next].some((d) => !before.has(d))) {
        dom.set(id, next);
        changed = true;
      }
    }
  }
  return dom;
}

/**
 * Operation nodes that surely ran before the condition. A parallel fork counts as one step: its
 * members leave the graph and the fork node joins straight to its join; a fork's members are
 * available where its node dominates, and so is a member that leads straight into the condition.
 */
export function availableOperations(
  conditionId: string,
  nodes: readonly CaseNode[],
  edges: readonly WorkflowEdge[],
): CaseNode[] {
  const start = nodes.find((n) => n.kind.type === "start");
  if (!start) return [];
  const forks = parallelForks(nodes, edges);
  const members = new Set(forks.flatMap((f) => f.members));
  if (members.has(conditionId)) return [];
  const kept = nodes.filter((n) => !members.has(n.id));
  const reduced = [
    ...edges.filter((e) => !members.has(e.from) && !members.has(e.to)),
    ...forks.map((f) => ({ from: f.node, to: f.join })),
  ];
  const dominators =
    dominatorSets(
      kept.map((n) => n.id),
      start.id,
      reduced,
    ).get(conditionId) ?? new Set<string>();
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const available = new Set<string>();
  for (const n of kept)
    if (n.kind.type === "operation" && n.id !== conditionId && dominators.has(n.id)) available.add(n.id);
  for (const f of forks) if (dominators.has(f.node)) for (const m of f.members) available.add(m);
  for (const e of edges) {
    if (e.to !== conditionId || byId.get(e.from)?.kind.type !== "operation") continue;
    const source = edges.find((x) => x.to === e.from)?.from;
    const kind = source === undefined ? undefined : byId.get(source)?.kind.type;
    if (kind && kind !== "condition" && kind !== "conclusion" && edges.filter((x) => x.from === source).length > 1)
      available.add(e.from);
  }
  return nodes.filter((n) => available.has(n.id));
}

export interface Rule {
  operator: string;
  nodeId: string | null;
  key: string;
  expected: unknown;
}

export function readRules(expression: RuntimeCondition): { mode: "all" | "any"; rules: Rule[] } {
  if (expression.type === "all" || expression.type === "any") {
    return { mode: expression.type, rules: expression.conditions.map(readRule) };
  }
  return { mode: "all", rules: [readRule(expression)] };
}

function readRule(condition: RuntimeCondition): Rule {
  const c = condition as unknown as Record<string, unknown>;
  const source = (c.left ?? c.value) as { source?: string; node_id?: string; key?: string } | undefined;
  const fromStep = source?.source === "operation_output";
  let expected: unknown = "";
  const right = c.right as { source?: string; value?: unknown } | undefined;
  const expectedRef = c.expected as { source?: string; value?: unknown } | boolean | string | undefined;
  if (right && right.source === "constant") expected = runtimeValueToJson(right.value as never);
  else if (expectedRef && typeof expectedRef === "object" && expectedRef.source === "constant")
    expected = runtimeValueToJson(expectedRef.value as never);
  else if (typeof expectedRef === "boolean") expected = expectedRef;
  else if (typeof expectedRef === "string") expected = expectedRef;
  else if (typeof c.pattern === "string") expected = c.pattern;
  return {
    operator: condition.type,
    nodeId: fromStep ? (source?.node_id ?? null) : null,
    key: fromStep ? (source?.key ?? "value") : "value",
    expected,
  };
}

const textOf = (value: unknown) =>
  value === null || value === undefined
    ? ""
    : typeof value === "string"
      ? value
      : typeof value === "object"
        ? JSON.stringify(value)
        : String(value);

export function writeRule(rule: Rule, nodeId: string): RuntimeCondition {
  const source = { source: "operation_output" as const, node_id: nodeId, key: rule.key };
  const constant = { source: "constant" as const, value: runtimeValueFromJson(rule.expected) };
  switch (rule.operator) {
    case "empty":
    case "not_empty":
    case "is_null":
    case "is_undefined":
    case "is_defined":
      return { type: rule.operator, value: source };
    case "boolean":
      return { type: "boolean", value: source, expected: typeof rule.expected === "boolean" ? rule.expected : false };
    case "starts_with":
    case "ends_with":
      return { type: rule.operator, value: source, expected: textOf(rule.expected) };
    case "regex":
    case "regex_not_match":
      return { type: rule.operator, value: source, pattern: textOf(rule.expected) };
    case "contains":
    case "not_contains":
      return { type: rule.operator, value: source, expected: constant };
    default:
      return { type: rule.operator as "equals", left: source, right: constant };
  }
}

export function writeRules(mode: "all" | "any", rules: RuntimeCondition[]): RuntimeCondition {
  return rules.length === 1 ? rules[0]! : { type: mode, conditions: rules };
}

export { textOf as expectedText };
