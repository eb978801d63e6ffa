// Taking a save's answer into an editor whose working copy may have moved on while the save ran.

import { sameValue } from "../sameValue";

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

/**
 * The working copy once a save answers: the stored value, except for the fields edited since the
 * save was sent, which keep what the user typed (and so stay unsaved against the stored value).
 */
export function takeSaveAnswer<T>(sent: T, stored: T, current: T): T {
  if (sameValue(current, sent)) return sameValue(stored, current) ? current : stored;
  if (!isRecord(sent) || !isRecord(stored) || !isRecord(current)) return current;
  const merged: Record<string, unknown> = { ...stored };
  for (const [key, value] of Object.entries(current)) {
    if (!sameValue(value, sent[key])) merged[key] = value;
  }
  return merged as T;
}
