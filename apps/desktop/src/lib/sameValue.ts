// Comparing JSON-like values by content: object keys in any order, array order kept.

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((item) => (item === undefined ? null : canonical(item)));
  if (value === null || typeof value !== "object") return value;
  const plain = value as Record<string, unknown>;
  const sorted: Record<string, unknown> = {};
  for (const key of Object.keys(plain).sort()) {
    if (plain[key] !== undefined) sorted[key] = canonical(plain[key]);
  }
  return sorted;
}

/** The JSON text of a value with the keys of every object sorted; equal for equal content. */
export function canonicalJson(value: unknown): string {
  return JSON.stringify(canonical(value)) ?? "";
}

export function sameValue(a: unknown, b: unknown): boolean {
  return canonicalJson(a) === canonicalJson(b);
}
