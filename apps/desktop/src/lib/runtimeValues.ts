import type { RuntimeValue, ValueSchema } from "./types";
import { entryOf, putEntry } from "./keyedMap";

export const UNDEFINED: RuntimeValue = { type: "undefined" };

/** A plain JSON value as a runtime value, item by item. */
export function runtimeValueFromJson(value: unknown): RuntimeValue {
  if (value === undefined) return UNDEFINED;
  if (value === null) return { type: "null" };
  if (typeof value === "boolean") return { type: "boolean", value };
  if (typeof value === "number") return { type: "number", value };
  if (typeof value === "string") return { type: "string", value };
  if (Array.isArray(value)) return { type: "list", value: value.map(runtimeValueFromJson) };
  if (typeof value === "object") {
    return {
      type: "object",
      value: Object.fromEntries(Object.entries(value as object).map(([k, v]) => [k, runtimeValueFromJson(v)])),
    };
  }
  return UNDEFINED;
}

/** The plain JSON form of a runtime value; undefined for `undefined`. */
export function runtimeValueToJson(value: RuntimeValue | null | undefined): unknown {
  if (!value) return undefined;
  switch (value.type) {
    case "undefined":
      return undefined;
    case "null":
      return null;
    case "list":
      return value.value.map(runtimeValueToJson);
    case "object":
      return Object.fromEntries(Object.entries(value.value).map(([k, v]) => [k, runtimeValueToJson(v)]));
    default:
      return value.value;
  }
}

export function isPresent(value: RuntimeValue | null | undefined): value is RuntimeValue {
  return value !== undefined && value !== null && value.type !== "undefined" && value.type !== "null";
}

/** The text parsed as JSON, else undefined. */
export function parseJsonValue(text: string): RuntimeValue {
  try {
    return runtimeValueFromJson(JSON.parse(text));
  } catch {
    return UNDEFINED;
  }
}

export function stringValue(value: RuntimeValue | null | undefined): string | undefined {
  return value?.type === "string" ? value.value : undefined;
}

export type RuntimeInputs = { [key: string]: RuntimeValue };

/** A deep copy of every schema default under its key. */
export function initialRuntimeInputs(schemas: { [key: string]: ValueSchema }): RuntimeInputs {
  const out: RuntimeInputs = {};
  for (const [key, schema] of Object.entries(schemas)) {
    if (schema.default) putEntry(out, key, structuredClone(schema.default));
  }
  return out;
}

/** Every required schema has a value that is neither undefined, null nor the empty string. */
export function runtimeInputsValid(schemas: { [key: string]: ValueSchema }, values: RuntimeInputs): boolean {
  return Object.entries(schemas).every(([key, schema]) => {
    if (!schema.required) return true;
    const value = entryOf(values, key);
    if (!isPresent(value)) return false;
    return !(value.type === "string" && value.value === "");
  });
}
