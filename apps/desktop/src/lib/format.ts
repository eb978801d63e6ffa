export function formatByteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** Elapsed time between two RFC 3339 texts, at least zero. */
export function executionDuration(startedAt: string, updatedAt: string): string {
  const elapsed = Math.max(0, Date.parse(updatedAt) - Date.parse(startedAt)) || 0;
  if (elapsed < 1000) return `${elapsed} ms`;
  if (elapsed < 60000) return `${(elapsed / 1000).toFixed(elapsed < 10000 ? 1 : 0)} 秒`;
  const minutes = Math.floor(elapsed / 60000);
  const seconds = Math.floor((elapsed % 60000) / 1000);
  return `${minutes} 分 ${seconds} 秒`;
}

/** A time stamp in the local date-time format; the text itself when it is no time. */
export function formatDateTime(text: string | null | undefined): string {
  if (!text) return "";
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  return new Date(time).toLocaleString("zh-CN", { hour12: false });
}

// More than a two-line clamp of a list row shows at any width.
const PREVIEW_CHARS = 160;

/** The start of a long text for a clamped row; the full text stays in the record. */
export function previewText(text: string): string {
  return text.length > PREVIEW_CHARS ? `${text.slice(0, PREVIEW_CHARS)}…` : text;
}
