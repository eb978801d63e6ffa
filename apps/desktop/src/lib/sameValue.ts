// Comparing JSON-like values by content: object keys in any order, array order kept.

import { entryOf, putEntry } from "./keyedMap";

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((item) => (item === undefined ? null : canonical(item)));
  if (value === null || typeof value !== "object") return value;
  const plain = value as Record<string, unknown>;
  const sorted: Record<string, unknown> = {};
  for (const key of Object.keys(plain).sort()) {
    if (plain[key] !== undefined) putEntry(sorted, key, canonical(plain[key]));
  }
  return sorted;
}

/** The JSON text of a value with the keys of every object sorted; equal for equal content. */
export function canonicalJson(value: unknown): string {
  return JSON.stringify(canonical(value)) ?? "";
}

const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === "object";

/**
 * Whether the two have the same canonical JSON text, found without writing it: the walk stops at
 * the first difference and skips parts the two share, as a copy with one field edited does.
 */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, i) => sameValue(item ?? null, b[i] ?? null));
  }
  if (!isObject(a) || !isObject(b)) return canonicalJson(a) === canonicalJson(b);
  const keys = Object.keys(a).filter((key) => a[key] !== undefined);
  if (keys.length !== Object.keys(b).filter((key) => b[key] !== undefined).length) return false;
  return keys.every((key) => {
    const other = entryOf(b, key);
    return other !== undefined && sameValue(a[key], other);
  });
}
