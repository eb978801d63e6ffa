import { useCallback, useEffect, useRef, useState } from "react";
import { takeSaveAnswer } from "../../lib/editor/saveAnswer";
import { sameValue } from "../../lib/sameValue";
import { useWorkspaceFeedback } from "./WorkspaceFeedback";

// Key order plays no part: a definition read back from the back end equals the one sent. The
// walk stops at the first difference and skips what the two share, so an edit is compared in the
// time of the edit.
const same = <T>(a: T, b: { value: T }) => sameValue(a, b.value);

export interface EditorSafety<T> {
  dirty: boolean;
  saving: boolean;
  saveNow: () => Promise<boolean>;
  /** Saves as saveNow does; true only when the save succeeded and nothing was edited while it ran. */
  saveClean: () => Promise<boolean>;
  /** The value was stored by another write (a publication, a new draft): a running save's answer no longer counts. */
  markSaved: (value?: T) => void;
  /**
   * The working copy was put back to the stored value (a cancel). A save still running stores
   * its value all the same: its answer then becomes the working copy, under edits made since.
   */
  markReverted: (value?: T) => void;
}

/** Replaces the working copy with what the update makes of the newest one. */
export type AdoptAnswer<T> = (update: (current: T) => T) => void;

/**
 * Tracks unsaved changes of one editor's working copy and saves it with Ctrl+S or Cmd+S. A save
 * action that answers the stored value makes that the saved state; with `adopt` it also becomes
 * the working copy, under the edits made since the save was sent. While `blocked` names an edit
 * the working copy cannot hold yet (a typed key that is taken), the editor counts as unsaved and a
 * save is refused with that sentence, so what is stored never differs from what is shown.
 */
export function useEditorSafety<T>(
  value: T,
  enabled: boolean,
  save: (value: T) => Promise<T | void>,
  successMessage: string,
  onError: (failure: unknown) => void,
  adopt?: AdoptAnswer<T>,
  blocked: string | null = null,
): EditorSafety<T> {
  const feedback = useWorkspaceFeedback();
  const [saved, setSaved] = useState(() => ({ value }));
  const [saving, setSaving] = useState(false);
  const latest = useRef({ value, save, onError, successMessage, adopt, blocked, saving: false });
  latest.current = { ...latest.current, value, save, onError, successMessage, adopt, blocked };
  const savedRef = useRef(saved);
  savedRef.current = saved;
  // Counts markSaved calls: a value marked while a save ran (a publication, a new draft) wins.
  const marks = useRef(0);
  // The value the working copy was put back to while a save ran.
  const reverted = useRef<{ value: T } | null>(null);

  const dirty = enabled && (blocked !== null || !same(value, saved));

  useEffect(() => {
    feedback.setUnsavedChanges(dirty);
  }, [dirty, feedback]);
  useEffect(() => () => feedback.setUnsavedChanges(false), [feedback]);

  // "clean": nothing is left unsaved; "edited": saved, with edits made while the save ran.
  const runSave = useCallback(async (): Promise<"clean" | "edited" | "busy" | "failed"> => {
    const current = latest.current;
    if (!enabled) return "clean";
    if (current.blocked !== null) {
      current.onError(new Error(`${current.blocked}，修改后才能保存`));
      return "failed";
    }
    if (same(current.value, savedRef.current)) return "clean";
    if (current.saving) return "busy";
    const sent = current.value;
    latest.current.saving = true;
    setSaving(true);
    const marksBefore = marks.current;
    try {
      const answer = await current.save(sent);
      if (marks.current === marksBefore) {
        const stored = answer === undefined ? sent : answer;
        // After a revert, only what was edited since then is the user's; the rest is stored.
        const base = reverted.current ? reverted.current.value : sent;
        setSaved({ value: stored });
        if (answer !== undefined) latest.current.adopt?.((now) => takeSaveAnswer(base, stored, now));
      }
      feedback.notify(current.successMessage, "success");
      return sameValue(latest.current.value, sent) ? "clean" : "edited";
    } catch (failure) {
      current.onError(failure);
      return "failed";
    } finally {
      reverted.current = null;
      latest.current.saving = false;
      setSaving(false);
    }
  }, [enabled, feedback]);
  const saveNow = useCallback(async () => (await runSave()) !== "failed", [runSave]);
  const saveClean = useCallback(async () => (await runSave()) === "clean", [runSave]);

  const markSaved = useCallback((next?: T) => {
    marks.current += 1;
    setSaved({ value: next === undefined ? latest.current.value : next });
  }, []);
  const markReverted = useCallback((next?: T) => {
    const value = next === undefined ? latest.current.value : next;
    if (latest.current.saving) reverted.current = { value };
    setSaved({ value });
  }, []);

  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "s") {
        event.preventDefault();
        void saveNow();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [enabled, saveNow]);

  return { dirty, saving, saveNow, saveClean, markSaved, markReverted };
}
