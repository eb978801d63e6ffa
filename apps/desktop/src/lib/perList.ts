// What the pages derive from a list of the workspace, computed once per list. A snapshot's lists
// are replaced when the workspace is read again or polled, never changed in place, so a list
// seen before has the same derived value: editors and pages that open do not derive it again.

export function perList<L extends object, R>(derive: (list: L) => R): (list: L) => R {
  const cache = new WeakMap<L, R>();
  return (list) => {
    const known = cache.get(list);
    if (known !== undefined || cache.has(list)) return known as R;
    const value = derive(list);
    cache.set(list, value);
    return value;
  };
}
