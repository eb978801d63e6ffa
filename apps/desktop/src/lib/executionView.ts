// What the progress and result panels derive from an execution.

import { BUILTIN_OPERATIONS } from "./operations.generated";
import { runtimeValueFromJson } from "./runtimeValues";
import type {
  CaseExecutionRecord,
  CaseNode,
  ConclusionStatus,
  ExecutionSnapshot,
  OperationExecutionRecord,
  PublishedCaseSnapshot,
  RuntimeValue,
  ScenarioNode,
} from "./types";

export function caseCallNodes(execution: ExecutionSnapshot): ScenarioNode[] {
  return execution.scenario.scenario.graph.nodes.filter((n) => n.kind.type === "case_call");
}

function instanceOf(node: ScenarioNode): string {
  return node.kind.type === "case_call" ? node.kind.instance_id : node.id;
}

function isAutomationStep(node: CaseNode): boolean {
  return node.kind.type === "operation" && node.kind.operation.operation_id !== "manual.task";
}

export function executionAutomationProgress(execution: ExecutionSnapshot): { done: number; total: number } {
  let done = 0;
  let total = 0;
  for (const node of caseCallNodes(execution)) {
    const instance = instanceOf(node);
    const frozen = execution.scenario.cases[instance];
    const record = execution.cases.find((c) => c.instance_id === instance);
    const steps = new Set((frozen?.case_definition.graph.nodes ?? []).filter(isAutomationStep).map((n) => n.id));
    const doneSteps = new Set((record?.operations ?? []).map((o) => o.node_id).filter((id) => steps.has(id)));
    const amount = Math.max(steps.size, doneSteps.size, 1);
    total += amount;
    done += record?.conclusion ? amount : Math.min(amount, doneSteps.size);
  }
  return { done, total };
}

export function progressPercentage(done: number, total: number): number {
  return total === 0 ? 0 : Math.min(100, Math.round((done * 100) / total));
}

export function currentItemLabel(execution: ExecutionSnapshot): string {
  const { cursor } = execution;
  if (cursor.case_instance_id && cursor.case_node_id) {
    const node = execution.scenario.cases[cursor.case_instance_id]?.case_definition.graph.nodes.find(
      (n) => n.id === cursor.case_node_id,
    );
    if (node) return node.title;
  }
  if (cursor.scenario_node_id) {
    const node = caseCallNodes(execution).find((n) => n.id === cursor.scenario_node_id);
    if (node) return node.title;
  }
  if (cursor.case_instance_id) {
    const record = execution.cases.find((c) => c.instance_id === cursor.case_instance_id);
    return record?.instance_id ?? cursor.case_instance_id;
  }
  return "正在准备下一项检查";
}

// --- result panel ------------------------------------------------------------------------------

const ATTENTION: ConclusionStatus[] = ["FAIL", "ERROR", "BLOCKED", "WARNING"];

export function resultCounts(cases: CaseExecutionRecord[]) {
  const count = (...statuses: ConclusionStatus[]) =>
    cases.filter((c) => c.conclusion && statuses.includes(c.conclusion.status)).length;
  return {
    pass: count("PASS"),
    attention: count("WARNING", "BLOCKED"),
    failure: count("FAIL", "ERROR"),
    notApplicable: count("NOT_APPLICABLE"),
  };
}

export function needsAttention(record: CaseExecutionRecord): boolean {
  return !!record.conclusion && ATTENTION.includes(record.conclusion.status);
}

export function frozenCaseOf(
  execution: ExecutionSnapshot,
  record: CaseExecutionRecord,
): PublishedCaseSnapshot | undefined {
  return (
    execution.scenario.cases[record.instance_id] ??
    Object.values(execution.scenario.cases).find((c) => c.case_definition.id === record.case_id)
  );
}

export function caseCardName(execution: ExecutionSnapshot, record: CaseExecutionRecord, position: number): string {
  const frozen = frozenCaseOf(execution, record);
  if (frozen?.case_definition.name) return frozen.case_definition.name;
  const node = caseCallNodes(execution).find((n) => instanceOf(n) === record.instance_id);
  return node?.title || `检查项 ${position}`;
}

export function caseCardDescription(execution: ExecutionSnapshot, record: CaseExecutionRecord): string {
  return frozenCaseOf(execution, record)?.case_definition.description || record.conclusion?.summary || "检查已完成";
}

export function resultCaseIssueReason(record: CaseExecutionRecord): string {
  const conclusion = record.conclusion;
  if (conclusion?.status === "ERROR") {
    const failed =
      record.operations.find((o) => o.node_id === conclusion.failed_node_id) ??
      record.operations.find((o) => !o.result.success);
    const text = failed?.result.display_summary.trim() || failed?.result.error?.message.trim();
    if (text) return text;
  }
  return conclusion?.details.trim() || conclusion?.summary.trim() || "该检查没有提供具体原因";
}

const CAPABILITY_LABELS: ReadonlyMap<string, string> = new Map(
  BUILTIN_OPERATIONS.map((o) => [o.descriptor.id, o.label]),
);

export function operationCapabilityLabel(operationId: string, frozen?: PublishedCaseSnapshot): string {
  const custom = Object.values(frozen?.custom_operations ?? {}).find((c) => c.definition.operation_id === operationId);
  return custom?.definition.name ?? CAPABILITY_LABELS.get(operationId) ?? "自定义检查能力";
}

export function operationTitle(record: OperationExecutionRecord, frozen?: PublishedCaseSnapshot): string {
  const definition = frozen?.case_definition;
  const node = definition?.graph.nodes.find((n) => n.id === record.node_id);
  if (node) return node.title;
  if (record.node_id.startsWith("cleanup::")) {
    const step = definition?.cleanup.find((s) => s.id === record.node_id.slice("cleanup::".length));
    if (step) return step.title;
  }
  return operationCapabilityLabel(record.operation_id, frozen);
}

/** The step's summary: a JSON object or list text becomes a value, anything else stays text. */
export function operationSummary(record: OperationExecutionRecord): { text: string } | { value: RuntimeValue } {
  const r = record.result;
  const text =
    r.display_summary || r.stdout || r.stderr || (r.success ? "检查完成" : r.error?.message) || "没有补充说明";
  const trimmed = text.trim();
  if ((trimmed.startsWith("{") && trimmed.endsWith("}")) || (trimmed.startsWith("[") && trimmed.endsWith("]"))) {
    try {
      return { value: runtimeValueFromJson(JSON.parse(trimmed)) };
    } catch {
      // shown as text
    }
  }
  return { text };
}

const VALUE_KEY_LABELS: Record<string, string> = {
  value: "结果",
  actual: "实际值",
  expected: "预期值",
  exists: "是否存在",
  matches: "是否匹配",
  path: "路径",
  success: "执行成功",
  outcome: "人工结论",
  comment: "备注",
  submittedAt: "提交时间",
  byteLength: "文件大小",
  fileContent: "文件全部内容",
  fieldValue: "属性键值",
  fieldExists: "属性键是否存在",
};

export function valueKeyLabel(key: string): string {
  return VALUE_KEY_LABELS[key] ?? key.replaceAll("_", " ");
}
