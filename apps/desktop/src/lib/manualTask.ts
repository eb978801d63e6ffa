// The manual task panel's rules: the saved answer, where it may go back or defer, the
// response value and when a submission is complete.

import { parseJsonValue, UNDEFINED } from "./runtimeValues";
import type {
  CaseGraph,
  EvidenceKind,
  ExecutionSnapshot,
  ManualOutcome,
  PendingManualTask,
  RuntimeValue,
  ScenarioGraph,
  ValueSchema,
} from "./types";

export const MANUAL_OUTCOMES: ManualOutcome[] = ["PASS", "FAIL", "BLOCKED", "NOT_APPLICABLE"];
export const MANUAL_OUTCOME_LABELS: Record<ManualOutcome, string> = {
  PASS: "通过",
  FAIL: "未通过",
  BLOCKED: "阻塞",
  NOT_APPLICABLE: "不适用",
};

export interface ManualAnswer {
  outcome: ManualOutcome | null;
  valueText: string;
  comment: string;
  evidenceIds: string[];
}

function valueText(value: RuntimeValue): string {
  switch (value.type) {
    case "string":
      return value.value;
    case "number":
    case "boolean":
      return String(value.value);
    case "list":
    case "object":
      return JSON.stringify(toPlain(value), null, 2);
    default:
      return "";
  }
}

function toPlain(value: RuntimeValue): unknown {
  if (value.type === "list") return value.value.map(toPlain);
  if (value.type === "object") return Object.fromEntries(Object.entries(value.value).map(([k, v]) => [k, toPlain(v)]));
  if (value.type === "undefined") return undefined;
  if (value.type === "null") return null;
  return value.value;
}

export function savedManualAnswer(execution: ExecutionSnapshot, task: PendingManualTask): ManualAnswer | null {
  const record = execution.cases.find((c) => c.instance_id === task.case_instance_id);
  const op = record?.operations.find((o) => o.node_id === task.node_id && o.manual_task_id === task.id);
  if (!op) return null;
  const outcome = op.result.outputs.outcome;
  const comment = op.result.outputs.comment;
  return {
    outcome:
      outcome?.type === "string" && (MANUAL_OUTCOMES as string[]).includes(outcome.value)
        ? (outcome.value as ManualOutcome)
        : null,
    valueText: valueText(op.result.value),
    comment: comment?.type === "string" ? comment.value : "",
    evidenceIds: [...op.result.evidence_ids],
  };
}

export function initialManualAnswer(execution: ExecutionSnapshot, task: PendingManualTask): ManualAnswer {
  return (
    savedManualAnswer(execution, task) ?? {
      outcome: null,
      valueText: "",
      comment: "",
      evidenceIds: execution.evidence
        .filter((e) => e.case_instance_id === task.case_instance_id && e.node_id === task.node_id)
        .map((e) => e.id),
    }
  );
}

/** The nodes from the start in order when the graph is one unbranched line, else empty. */
export function linearWorkflowOrder(graph: CaseGraph | ScenarioGraph): string[] {
  if (graph.edges.some((e) => e.branch !== null && e.branch !== undefined)) return [];
  const start = graph.nodes.find((n) => n.kind.type === "start");
  if (!start) return [];
  const order = [start.id];
  for (;;) {
    const last = order[order.length - 1];
    const leaving = graph.edges.filter((e) => e.from === last);
    if (leaving.length === 0) break;
    if (leaving.length > 1 || order.includes(leaving[0]!.to)) return [];
    order.push(leaving[0]!.to);
  }
  return order.length === graph.nodes.length ? order : [];
}

function neighbours(order: string[], id: string): { previous?: string | undefined; next?: string | undefined } {
  const index = order.indexOf(id);
  if (index < 0) return {};
  return { previous: order[index - 1], next: order[index + 1] };
}

export function manualTaskNavigation(execution: ExecutionSnapshot): { canGoBack: boolean; canDefer: boolean } {
  const task = execution.pending_manual_task;
  if (!task) return { canGoBack: false, canDefer: false };
  const isManualStep = (graph: CaseGraph, id: string | undefined) => {
    const node = graph.nodes.find((n) => n.id === id);
    return node?.kind.type === "operation" && node.kind.operation.operation_id === "manual.task";
  };
  const frozen = execution.scenario.cases[task.case_instance_id];
  const record = execution.cases.find((c) => c.instance_id === task.case_instance_id);
  if (frozen) {
    const graph = frozen.case_definition.graph;
    const { previous, next } = neighbours(linearWorkflowOrder(graph), task.node_id);
    const previousSubmitted =
      isManualStep(graph, previous) &&
      !!record?.operations.some((o) => o.node_id === previous && o.operation_id === "manual.task");
    const nextManual = isManualStep(graph, next);
    if (previousSubmitted || nextManual) return { canGoBack: previousSubmitted, canDefer: nextManual };
  }
  const scenarioGraph = execution.scenario.scenario.graph;
  const callNode = scenarioGraph.nodes.find(
    (n) => n.kind.type === "case_call" && n.kind.instance_id === task.case_instance_id,
  );
  if (!callNode) return { canGoBack: false, canDefer: false };
  const { previous, next } = neighbours(linearWorkflowOrder(scenarioGraph), callNode.id);
  const instanceOfNode = (id: string | undefined) => {
    const node = scenarioGraph.nodes.find((n) => n.id === id);
    return node?.kind.type === "case_call" ? node.kind.instance_id : null;
  };
  const isManualCase = (instance: string | null) => {
    const ops = (instance ? execution.scenario.cases[instance] : undefined)?.case_definition.graph.nodes.filter(
      (n) => n.kind.type === "operation",
    );
    return (
      !!ops &&
      ops.length > 0 &&
      ops.every((n) => n.kind.type === "operation" && n.kind.operation.operation_id === "manual.task")
    );
  };
  const current = isManualCase(task.case_instance_id);
  const previousInstance = instanceOfNode(previous);
  const nextInstance = instanceOfNode(next);
  const canGoBack =
    current &&
    isManualCase(previousInstance) &&
    !!execution.cases
      .find((c) => c.instance_id === previousInstance)
      ?.operations.some((o) => o.operation_id === "manual.task");
  const canDefer = current && isManualCase(nextInstance);
  return { canGoBack, canDefer };
}

export function manualResponseValue(schema: ValueSchema | null, text: string): RuntimeValue {
  if (!schema || schema.value_type === "any") return text !== "" ? { type: "string", value: text } : UNDEFINED;
  if (text === "") return UNDEFINED;
  switch (schema.value_type) {
    case "boolean":
      return { type: "boolean", value: text === "true" };
    case "number":
      return { type: "number", value: Number(text) };
    case "object":
    case "list":
      return parseJsonValue(text);
    default:
      return { type: "string", value: text };
  }
}

export function manualResponseReady(schema: ValueSchema | null, value: RuntimeValue): boolean {
  if (!schema || !schema.required) return true;
  if (value.type === "undefined" || value.type === "null") return false;
  if (value.type === "string" && value.value.trim() === "") return false;
  return !(value.type === "number" && !Number.isFinite(value.value));
}

export interface TaskRequirements {
  commentRequired: boolean;
  attachmentsRequired: boolean;
  screenshotAllowed: boolean;
  screenshotPossible: boolean;
  minimum: number;
}

export function taskRequirements(
  execution: ExecutionSnapshot,
  task: PendingManualTask,
  outcome: ManualOutcome | null,
): TaskRequirements {
  const policy = task.evidence_policy;
  const screenshotAllowed = policy.allowed_kinds.length === 0 || policy.allowed_kinds.includes("screenshot");
  const serial = execution.device_context.device_serial;
  return {
    commentRequired: policy.comment_required,
    attachmentsRequired: policy.minimum_attachments > 0 && outcome !== "BLOCKED" && outcome !== "NOT_APPLICABLE",
    screenshotAllowed,
    screenshotPossible: screenshotAllowed && serial?.type === "string" && serial.value !== "",
    minimum: policy.minimum_attachments,
  };
}

export function submitEnabled(
  busy: boolean,
  answer: ManualAnswer,
  task: PendingManualTask,
  requirements: TaskRequirements,
): boolean {
  if (busy || !answer.outcome) return false;
  if (!manualResponseReady(task.response_schema, manualResponseValue(task.response_schema, answer.valueText)))
    return false;
  if (requirements.commentRequired && answer.comment.trim() === "") return false;
  return !(requirements.attachmentsRequired && answer.evidenceIds.length < requirements.minimum);
}

export function evidenceKindOfFile(mediaType: string): EvidenceKind {
  return mediaType.startsWith("image/") ? "screenshot" : "file";
}

export interface EvidenceBatchResult {
  /** The ids to hold: the new batch, or the earlier ones when the batch failed. */
  evidenceIds: string[];
  /** The last execution the back end answered (its sequence counts the files stored). */
  execution: ExecutionSnapshot;
  failure: unknown;
}

/**
 * Adds the files one after the other. A failure stops the batch; the files stored before it
 * stay with the execution but are not held, and the last answered execution is still returned
 * so that the next add or submit names the current sequence.
 */
export async function addEvidenceFiles(
  files: File[],
  start: { execution: ExecutionSnapshot; evidenceIds: string[] },
  task: PendingManualTask,
  add: (args: {
    executionId: string;
    expectedSequence: number;
    taskId: string;
    kind: EvidenceKind;
    label: string;
    file: File;
  }) => Promise<{ artifact: { id: string }; execution: ExecutionSnapshot }>,
): Promise<EvidenceBatchResult> {
  let execution = start.execution;
  const ids = [...start.evidenceIds];
  for (const file of files) {
    try {
      const answer = await add({
        executionId: execution.id,
        expectedSequence: execution.sequence,
        taskId: task.id,
        kind: evidenceKindOfFile(file.type),
        label: file.name,
        file,
      });
      execution = answer.execution;
      ids.push(answer.artifact.id);
    } catch (failure) {
      return { evidenceIds: start.evidenceIds, execution, failure };
    }
  }
  return { evidenceIds: ids, execution, failure: null };
}
