// The edited copy of one library record (an SF, a project feature). Showing another record starts
// a new copy; a stored change of the shown record replaces a copy without unsaved edits; a save's
// answer becomes the saved state, under the edits made while the save ran, also after a revert.

import { useEffect, useRef, useState } from "react";
import { useEditorSafety } from "../feedback/useEditorSafety";

export function useRecordCopy<R extends { updated_at: string }, T extends object>(options: {
  record: R | null;
  identity: (record: R) => string;
  /** The fields the user edits, whose changes count as unsaved. */
  tracked: (record: R) => T;
  save: (definition: R) => Promise<R>;
  savedMessage: string;
  onError: (failure: unknown) => void;
  /** Called when another record is shown. */
  onShown?: () => void;
}) {
  const { record, tracked } = options;
  const [copy, setCopy] = useState<R | null>(record && structuredClone(record));
  const stored = useRef<R | null>(record);
  // The last save's answer, taken as the stored record once the save counts.
  const answered = useRef<R | null>(null);
  const safety = useEditorSafety<T | null>(
    copy && tracked(copy),
    copy !== null,
    async (value) => {
      if (!value || !copy) return;
      const answer = await options.save({ ...copy, ...value });
      answered.current = answer;
      return tracked(answer);
    },
    options.savedMessage,
    options.onError,
    (update) => {
      const base = answered.current;
      stored.current = base;
      setCopy((current) => (current && base ? { ...base, ...update(tracked(current)) } : current));
    },
  );

  const showStored = (next: R | null) => {
    const fresh = next && structuredClone(next);
    stored.current = next;
    setCopy(fresh);
    return fresh && tracked(fresh);
  };
  /** Starts a copy of another record; a running save's answer is not shown on it. */
  const reset = (next: R | null) => safety.markSaved(showStored(next));
  /** Drops the edits: the copy is the stored record again, or what a running save stores. */
  const revert = () => safety.markReverted(showStored(record));
  const id = record && options.identity(record);
  useEffect(() => {
    reset(record);
    options.onShown?.();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new copy only when another record is shown
  }, [id]);
  useEffect(() => {
    // The copy already stands on this stored version (the answer of its own save): resetting it
    // would drop a keystroke made between that render and this effect.
    if (record?.updated_at === stored.current?.updated_at) return;
    if (!safety.dirty && !safety.saving) reset(record);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the stored time; unsaved edits are never replaced
  }, [record?.updated_at]);

  /** Changes fields of the newest copy (not of the one last rendered, which a save's answer may have replaced). */
  const edit = (patch: Partial<R>) => setCopy((current) => current && { ...current, ...patch });

  return { copy, edit, safety, revert };
}
