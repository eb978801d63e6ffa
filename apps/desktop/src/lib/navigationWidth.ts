export const NAVIGATION_COLLAPSED_WIDTH = 72;
export const NAVIGATION_DEFAULT_WIDTH = 246;
export const NAVIGATION_COLLAPSE_THRESHOLD = 132;
export const NAVIGATION_WIDTH_KEY = "vessamond.workspace-navigation-width";

/** The stored width clamped to one of the two widths; anything unreadable gives the default. */
export function navigationWidthFromText(text: string | null): number {
  if (text === null) return NAVIGATION_DEFAULT_WIDTH;
  const value = Number(text);
  if (text.trim() === "" || !Number.isFinite(value) || value <= 0) return NAVIGATION_DEFAULT_WIDTH;
  return value <= NAVIGATION_COLLAPSE_THRESHOLD ? NAVIGATION_COLLAPSED_WIDTH : NAVIGATION_DEFAULT_WIDTH;
}

export function readNavigationWidth(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): number {
  try {
    return navigationWidthFromText(storage?.getItem(NAVIGATION_WIDTH_KEY) ?? null);
  } catch {
    return NAVIGATION_DEFAULT_WIDTH;
  }
}

export function writeNavigationWidth(
  width: number,
  storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage,
): void {
  try {
    storage?.setItem(NAVIGATION_WIDTH_KEY, String(width));
  } catch {
    // A storage failure only loses the remembered width.
  }
}
