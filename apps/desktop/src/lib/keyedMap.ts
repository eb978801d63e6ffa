// Maps keyed by what the user types or imports (input and output keys, schema fields, bindings,
// SF and variant ids): every text is an ordinary own key, "__proto__" and "constructor" included.
// An assignment `map[key] = value` would set the prototype for "__proto__", and `key in map` or
// `map[key]` would find what every object inherits; these helpers look at own entries only.

export type KeyedMap<T> = { [key: string]: T };

export const hasKey = (map: object, key: string): boolean => Object.prototype.hasOwnProperty.call(map, key);

/** The own entry under the key, else undefined. */
export function entryOf<T>(map: Readonly<KeyedMap<T>>, key: string): T | undefined {
  return hasKey(map, key) ? map[key] : undefined;
}

/** Sets an own entry in place (never the prototype). */
export function putEntry<T>(map: KeyedMap<T>, key: string, value: T): void {
  Object.defineProperty(map, key, { value, writable: true, enumerable: true, configurable: true });
}

/** A copy with the entry set; a new key comes last. */
export function withEntry<T>(map: Readonly<KeyedMap<T>>, key: string, value: T): KeyedMap<T> {
  const copy = { ...map };
  putEntry(copy, key, value);
  return copy;
}

export function withoutEntry<T>(map: Readonly<KeyedMap<T>>, key: string): KeyedMap<T> {
  return Object.fromEntries(Object.entries(map).filter(([k]) => k !== key));
}

/** The key first free among `base`, `base_1`, `base_2`, ... */
export function uniqueKey(map: object, base: string): string {
  if (!hasKey(map, base)) return base;
  for (let i = 1; ; i += 1) if (!hasKey(map, `${base}_${i}`)) return `${base}_${i}`;
}

/** The map with `from` renamed to `to` in its place, keeping the entry and the order. */
export function renamedEntry<T>(map: Readonly<KeyedMap<T>>, from: string, to: string): KeyedMap<T> {
  return Object.fromEntries(Object.entries(map).map(([key, value]) => [key === from ? to : key, value]));
}
