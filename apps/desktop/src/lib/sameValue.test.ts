import { describe, expect, it } from "vitest";
import { canonicalJson, sameValue } from "./sameValue";

const shared = { id: "n1", kind: { type: "wait", duration_ms: 10 } };

describe("sameValue", () => {
  // Each pair: the answer is the comparison of the canonical JSON texts.
  it.each<[string, unknown, unknown]>([
    ["keys in another order", { a: 1, b: [1, 2] }, { b: [1, 2], a: 1 }],
    ["an undefined field and a missing one", { a: 1, b: undefined }, { a: 1 }],
    ["null and a missing field", { a: 1, b: null }, { a: 1 }],
    ["undefined and null in an array", [undefined, 1], [null, 1]],
    ["array order", [1, 2], [2, 1]],
    ["an array and an object with its indexes", [1], { 0: 1 }],
    ["arrays of other lengths", [1], [1, 1]],
    ["a number and its text", 1, "1"],
    ["NaN and null", [Number.NaN], [null]],
    ["undefined and null", undefined, null],
    ["a shared part and one field edited", { nodes: [shared, { ...shared, id: "n2" }] }, { nodes: [shared, shared] }],
    ["a copy", { nodes: [shared] }, JSON.parse(JSON.stringify({ nodes: [shared] }))],
  ])("%s: as the canonical JSON texts compare", (_, a, b) => {
    expect(sameValue(a, b)).toBe(canonicalJson(a) === canonicalJson(b));
    expect(sameValue(b, a)).toBe(canonicalJson(a) === canonicalJson(b));
  });
});
