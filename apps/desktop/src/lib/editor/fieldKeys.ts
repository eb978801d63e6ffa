// The keys of a custom operation's inputs and outputs as the user types them: which text may become
// a key, and which row is which while keys are renamed, added and deleted.

import { hasKey } from "../keyedMap";

/** Why a typed key cannot be stored; `field` is what the field itself shows. */
export interface KeyRefusal {
  field: string;
  /** The sentence that names the key, for a refused save or publication. */
  sentence: string;
}

const FIELD_IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/;

function invalidReason(text: string): string {
  if (!/^[A-Za-z0-9_]*$/.test(text)) return "仅限字母、数字和 _";
  if (/^[0-9]/.test(text)) return "不能以数字开头";
  return "最多 64 个字符";
}

/**
 * Null when `text` may replace the key `own` in the map: a field identifier (a letter or "_", then
 * up to 63 letters, digits or "_"), not reserved, and no other entry's key.
 */
export function keyRefusal(
  text: string,
  own: string,
  map: object,
  reserved: readonly string[] = [],
): KeyRefusal | null {
  if (text === own) return null;
  if (text === "") return { field: "请填写字段标识", sentence: "有字段标识未填写" };
  if (!FIELD_IDENTIFIER.test(text)) return { field: invalidReason(text), sentence: `字段标识“${text}”无效` };
  if (reserved.includes(text)) return { field: "该标识由系统提供", sentence: `字段标识“${text}”由系统提供` };
  if (hasKey(map, text)) return { field: "字段标识已存在", sentence: `字段标识“${text}”已存在` };
  return null;
}

/** Stable ids of a map's rows: a kept key keeps its row, a key renamed in its place too. */
export interface RowIds {
  keys: readonly string[];
  ids: readonly number[];
  next: number;
}

export const noRows: RowIds = { keys: [], ids: [], next: 0 };

export function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((key, i) => key === b[i]);
}

export function nextRowIds(prev: RowIds, keys: readonly string[]): RowIds {
  const used = new Set<number>();
  let next = prev.next;
  const ids = keys.map((key, i) => {
    const at = prev.keys.indexOf(key);
    const renamed = at < 0 && i < prev.keys.length && !keys.includes(prev.keys[i]!) ? i : -1;
    const id = at >= 0 ? prev.ids[at]! : renamed >= 0 ? prev.ids[renamed]! : -1;
    if (id >= 0 && !used.has(id)) {
      used.add(id);
      return id;
    }
    next += 1;
    return next;
  });
  return { keys, ids, next };
}
