import { useEffect } from "react";
import { nextTask } from "./sliceParse";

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

// Preparation done in one task: a keystroke that comes meanwhile waits no longer than this.
const PREPARE_SLICE_MS = 4;
// The longest wait for an idle moment before the preparation starts: a page that is shown and
// left alone may not be given one for a while, and the first keystroke should find it done.
const PREPARE_START_MS = 100;

/**
 * Calls `prepare` on every item of `items` once the page is idle (or soon after it was shown),
 * again when the list is replaced: caches filled ahead (a search's lower-cased texts) so that the
 * first keystroke need not. The items are prepared a few milliseconds at a time, a task each, so
 * that input is handled between two slices. `prepare` should be a function of the module, not one
 * made at each render.
 */
export function usePreparedWhenIdle<T>(items: readonly T[], prepare: (item: T) => unknown): void {
  useEffect(() => {
    if (items.length === 0) return;
    let next = 0;
    let left = false;
    const slice = () => {
      if (left) return;
      const start = performance.now();
      do prepare(items[next++]!);
      while (next < items.length && performance.now() - start < PREPARE_SLICE_MS);
      if (next < items.length) void nextTask().then(slice);
    };
    const cancel = whenIdle(slice, PREPARE_START_MS);
    return () => {
      left = true;
      cancel();
    };
  }, [items, prepare]);
}
