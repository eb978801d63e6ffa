/** The one error record of every back-end command. */
export interface CommandError {
  code: string;
  message: string;
  retryable: boolean;
}

export function isCommandError(value: unknown): value is CommandError {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.code === "string" && typeof record.message === "string" && typeof record.retryable === "boolean";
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
  return (
    isCommandError(failure) && (failure.code === "archive_folder_kept" || failure.code === "session_delete_cleanup")
  );
}

/** Where a failed call's text goes: a notice (`reportError`), a form's error line, a callback. */
export type FailureSink = (text: string) => void;

/** A promise's failure handler: the failure's text goes to `show`. */
export function failureTo(show: FailureSink): (failure: unknown) => void {
  return (failure) => show(failureText(failure));
}

/** Runs `work`; a failure's text goes to `show` instead of on. Answers whether `work` finished. */
export async function attempt(work: () => Promise<unknown>, show: FailureSink): Promise<boolean> {
  try {
    await work();
    return true;
  } catch (failure) {
    show(failureText(failure));
    return false;
  }
}
