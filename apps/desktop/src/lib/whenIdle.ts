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
