// Rules of the case editor's direct verification run.

import { runtimeValueToJson } from "../runtimeValues";
import type {
  DeviceDescriptor,
  ExecutionSnapshot,
  OperationExecutionRecord,
  ProjectBaselineAsset,
  RunContextPreview,
} from "../types";
import type { PublishedBaseline } from "../runArea";
import { publishedBaselines } from "../runArea";
import { hasKey } from "../keyedMap";

/** Published baselines whose newest version assigns every covered SF. */
export function qualifyingBaselines(baselines: ProjectBaselineAsset[], coveredSfIds: string[]): PublishedBaseline[] {
  return publishedBaselines(baselines).filter((b) =>
    coveredSfIds.every((id) => hasKey(b.latest.baseline.sf_assignments, id)),
  );
}

/** The device choice after the device list changed: kept while still attached, else the first attached, else none. */
export function followDeviceChoice(current: string, devices: DeviceDescriptor[]): string {
  const attached = devices.filter((d) => d.state === "device");
  if (current && attached.some((d) => d.serial === current)) return current;
  return attached[0]?.serial ?? "";
}

/** The question the web view asks for one missing project feature. */
export const featureQuestion = (key: string) => `本次运行是否具备项目特性 ${key}？\n\n确定：具备；取消：不具备。`;

export const compatibilityText = (preview: RunContextPreview) =>
  preview.compatibility_audit.findings.map((f) => `${f.left_name} ↔ ${f.right_name}（${f.rule.reason}）`).join("；");

export const isUnsettled = (status: string) =>
  status === "preparing" || status === "running" || status === "cleaning_up";

/** The text block of one operation record: the first non-empty of summary, stdout, stderr and value. */
export function operationRecordText(record: OperationExecutionRecord): string {
  const result = record.result;
  for (const text of [result.display_summary, result.stdout, result.stderr]) if (text) return text;
  const value = runtimeValueToJson(result.value);
  if (value === undefined || value === null) return "";
  if (Array.isArray(value))
    return value.map((v) => (typeof v === "object" && v !== null ? JSON.stringify(v) : String(v))).join("\n");
  if (typeof value === "object") return JSON.stringify(value, null, 2);
  return String(value);
}

export const operationRecords = (execution: ExecutionSnapshot) => execution.cases.flatMap((c) => c.operations);
