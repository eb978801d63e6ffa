// Set updates for check lists: one id on or off, or many at once.

export function withIds<T>(current: Set<T>, ids: Iterable<T>, on: boolean): Set<T> {
  const next = new Set(current);
  for (const id of ids) {
    if (on) next.add(id);
    else next.delete(id);
  }
  return next;
}
