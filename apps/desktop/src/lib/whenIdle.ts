import { useEffect } from "react";

/**
 * Runs `work` once the page has nothing else to do, or after `timeout` ms at the latest; the
 * function returned calls it off. Where idle callbacks are missing, a short timer stands in.
 */
export function whenIdle(work: () => void, timeout = 1000): () => void {
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback(work, { timeout });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(work, 100);
  return () => clearTimeout(id);
}

/**
 * Calls `prepare` on every item of `items` while the page is idle, again when the list is
 * replaced: caches filled ahead (a search's lower-cased texts) so that the first keystroke need
 * not. `prepare` should be a function of the module, not one made at each render.
 */
export function usePreparedWhenIdle<T>(items: readonly T[], prepare: (item: T) => unknown): void {
  useEffect(
    () =>
      whenIdle(() => {
        for (const item of items) prepare(item);
      }),
    [items, prepare],
  );
}
