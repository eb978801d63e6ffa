/** Resolves once the page has drawn its next frame: work that can wait leaves that frame's task alone. */
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}
