// Reading and writing the constant inputs of a step's operation as the inspector's fields show them.

import { valueText } from "../../lib/editor/caseBuilderOps";
import { runtimeValueFromJson, runtimeValueToJson } from "../../lib/runtimeValues";
import type { OperationSpec, RuntimeValueRef, ScriptInterpreter, ValueSchema } from "../../lib/types";

/** Inputs edited as a choice among fixed values, by operation and input key. */
export const FIXED_CHOICES: Record<string, Record<string, [string, string][]>> = {
  "script.execute": {
    interpreter: [
      ["shell", "Shell（Android 默认）"],
      ["bash", "Bash"],
      ["python3", "Python 3"],
      ["node", "Node.js"],
    ],
    target: [
      ["host", "本机"],
      ["device", "Android 设备"],
    ],
  },
};
for (const id of ["file.read", "path.exists", "shell.execute"])
  FIXED_CHOICES[id] = { target: FIXED_CHOICES["script.execute"]!.target! };

export function inputText(ref: RuntimeValueRef | undefined): string {
  if (!ref || ref.source !== "constant") return "";
  const v = ref.value;
  if (v.type === "list") return v.value.map((item) => valueText(item)).join("\n");
  if (v.type === "object")
    return JSON.stringify(
      JSON.parse(
        JSON.stringify(v.value ? Object.fromEntries(Object.entries(v.value).map(([k, x]) => [k, valueText(x)])) : {}),
      ),
      null,
      2,
    );
  return valueText(v);
}

export function parseInput(schema: ValueSchema, text: string): unknown {
  switch (schema.value_type) {
    case "number": {
      const n = Number(text);
      return Number.isFinite(n) && text.trim() !== "" ? n : 0;
    }
    case "boolean":
      return text === "true";
    case "list":
      return text.split(/\r?\n/).filter((line) => line !== "");
    case "object":
      try {
        const parsed: unknown = JSON.parse(text);
        return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
      } catch {
        return {};
      }
    default:
      return text;
  }
}

export const constantOf = (value: unknown): RuntimeValueRef => ({
  source: "constant",
  value: runtimeValueFromJson(value),
});

export function constantJson(ref: RuntimeValueRef | undefined): unknown {
  return ref?.source === "constant" ? runtimeValueToJson(ref.value) : undefined;
}

export function scriptInterpreter(operation: OperationSpec): ScriptInterpreter {
  const ref = operation.inputs.interpreter;
  const value = operation.operation_id === "script.execute" ? constantJson(ref) : undefined;
  return typeof value === "string" && ["shell", "bash", "python3", "node"].includes(value)
    ? (value as ScriptInterpreter)
    : "shell";
}
