// Opt-in timing lines on the console: switched on by the build flag VITE_VESSAMOND_PERF=1 or by
// "1" under the local storage key "vessamond.performance", tested again on every call.

export const PERF_STORAGE_KEY = "vessamond.performance";

export type PerfFieldValue = number | string | boolean | null | undefined;
export type PerfFields = Record<string, PerfFieldValue>;

export function perfEnabled(): boolean {
  if (import.meta.env.VITE_VESSAMOND_PERF === "1") return true;
  try {
    return globalThis.localStorage?.getItem(PERF_STORAGE_KEY) === "1";
  } catch {
    return false;
  }
}

/** The console text of one operation; fields whose value is absent are left out. */
export function perfLine(label: string, fields: PerfFields = {}): string {
  const parts = Object.entries(fields)
    .filter(([, value]) => value !== undefined)
    .map(([name, value]) => `${name}=${value === null ? "null" : String(value)}`);
  return parts.length > 0 ? `[PERF] operation=${label} ${parts.join(" ")}` : `[PERF] operation=${label}`;
}

export function perfEvent(label: string, fields: PerfFields = {}): void {
  if (!perfEnabled()) return;
  console.info(perfLine(label, fields));
}

/** Milliseconds rounded to three decimals, written without trailing zeros. */
export function roundMilliseconds(ms: number): number {
  return Math.round(ms * 1000) / 1000;
}

/** The label of a measured command: the shell's IPC layer is a WebKit message handler. */
export function ipcPerfLabel(command: string): string {
  return `webkit.invoke.${command}`;
}

export async function perfMeasure<T>(label: string, work: () => Promise<T>, fields: PerfFields = {}): Promise<T> {
  if (!perfEnabled()) return work();
  const start = performance.now();
  try {
    return await work();
  } finally {
    perfEvent(label, { ...fields, duration_ms: roundMilliseconds(performance.now() - start) });
  }
}
