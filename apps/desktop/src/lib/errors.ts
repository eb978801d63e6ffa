/** The one error record of every back-end command. */
export interface CommandError {
  code: string;
  message: string;
  retryable: boolean;
}

export function isCommandError(value: unknown): value is CommandError {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.code === "string" &&
    typeof record.message === "string" &&
    typeof record.retryable === "boolean"
  );
}

/** The text a screen shows for a failed call: its `message` when it has one. */
export function failureText(failure: unknown): string {
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(failure);
}

/** A delete's failure that came after its records were gone: an evidence folder kept or not cleaned up. */
export function deletedDespiteFailure(failure: unknown): boolean {
  return isCommandError(failure) && (failure.code === "archive_folder_kept" || failure.code === "session_delete_cleanup");
}
