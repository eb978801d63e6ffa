import { describe, expect, it } from "vitest";
import { renameSchemaKey } from "./editor/caseEditorState";
import { initialRuntimeInputs, runtimeInputsValid } from "./runtimeValues";
import { canonicalJson, sameValue } from "./sameValue";
import { entryOf, hasKey, renamedEntry, uniqueKey, withEntry, withoutEntry } from "./keyedMap";

// Keys every object inherits or that set the prototype on assignment.
const KEYS = ["__proto__", "constructor", "toString", "hasOwnProperty", "valueOf"];

describe.each(KEYS)("the typed key %s", (key) => {
  it("is an own entry when set, renamed, kept and removed", () => {
    const set = withEntry({ a: 1 }, key, 2);
    expect(Object.entries(set)).toEqual([
      ["a", 1],
      [key, 2],
    ]);
    expect(Object.getPrototypeOf(set)).toBe(Object.prototype);
    const renamed = renamedEntry({ a: 1, b: 2 }, "a", key);
    expect(Object.entries(renamed)).toEqual([
      [key, 1],
      ["b", 2],
    ]);
    expect(Object.keys(withoutEntry(renamed, key))).toEqual(["b"]);
    expect(JSON.parse(JSON.stringify(renamed))).toEqual(renamed);
  });

  it("is free in a map that lacks it, and found only when the map has it", () => {
    expect(hasKey({}, key)).toBe(false);
    expect(entryOf({}, key)).toBeUndefined();
    expect(uniqueKey({}, key)).toBe(key);
    expect(entryOf(withEntry({}, key, 3), key)).toBe(3);
    const renamed = renameSchemaKey({ a: 1 }, "a", key);
    expect(renamed.ok && Object.keys(renamed.map)).toEqual([key]);
  });

  it("counts in comparisons and in runtime inputs", () => {
    const a = withEntry({}, key, {});
    expect(sameValue(a, {})).toBe(false);
    expect(sameValue({}, a)).toBe(false);
    expect(canonicalJson(a)).toBe(JSON.stringify({ [key]: {} }));
    const schema = { value_type: "string" as const, title: "", description: "", secret: false };
    const schemas = { [key]: { ...schema, required: true, default: { type: "string" as const, value: "x" } } };
    expect(Object.keys(initialRuntimeInputs(schemas))).toEqual([key]);
    expect(runtimeInputsValid({ [key]: { ...schema, required: true, default: null } }, {})).toBe(false);
  });
});
