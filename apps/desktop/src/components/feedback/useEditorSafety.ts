import { useCallback, useEffect, useRef, useState } from "react";
import { canonicalJson } from "../../lib/sameValue";
import { useWorkspaceFeedback } from "./WorkspaceFeedback";

// Key order plays no part: a definition read back from the back end equals the one sent.
const fingerprint = canonicalJson;

export interface EditorSafety<T> {
  dirty: boolean;
  saving: boolean;
  saveNow: () => Promise<boolean>;
  markSaved: (value?: T) => void;
}

/** Tracks unsaved changes of one editor's working copy and saves it with Ctrl+S or Cmd+S. */
export function useEditorSafety<T>(
  value: T,
  enabled: boolean,
  save: (value: T) => Promise<unknown>,
  successMessage: string,
  onError: (failure: unknown) => void,
): EditorSafety<T> {
  const feedback = useWorkspaceFeedback();
  const [saved, setSaved] = useState(() => fingerprint(value));
  const [saving, setSaving] = useState(false);
  const latest = useRef({ value, save, onError, successMessage, saving: false });
  latest.current = { ...latest.current, value, save, onError, successMessage };
  const savedRef = useRef(saved);
  savedRef.current = saved;
  // Counts markSaved calls, so that a save action that marks what the back end returned wins.
  const marks = useRef(0);

  const dirty = enabled && fingerprint(value) !== saved;

  useEffect(() => {
    feedback.setUnsavedChanges(dirty);
  }, [dirty, feedback]);
  useEffect(() => () => feedback.setUnsavedChanges(false), [feedback]);

  const saveNow = useCallback(async () => {
    const current = latest.current;
    if (!enabled || current.saving || fingerprint(current.value) === savedRef.current) return true;
    const saving = current.value;
    latest.current.saving = true;
    setSaving(true);
    const marksBefore = marks.current;
    try {
      await current.save(saving);
      if (marks.current === marksBefore) setSaved(fingerprint(saving));
      feedback.notify(current.successMessage, "success");
      return true;
    } catch (failure) {
      current.onError(failure);
      return false;
    } finally {
      latest.current.saving = false;
      setSaving(false);
    }
  }, [enabled, feedback]);

  const markSaved = useCallback((next?: T) => {
    marks.current += 1;
    setSaved(fingerprint(next === undefined ? latest.current.value : next));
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

  return { dirty, saving, saveNow, markSaved };
}
