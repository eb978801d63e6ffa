import { useCallback, useEffect, useRef, useState } from "react";
import { useWorkspaceFeedback } from "./WorkspaceFeedback";

function fingerprint(value: unknown): string {
  return JSON.stringify(value) ?? "";
}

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
    try {
      await current.save(saving);
      setSaved(fingerprint(saving));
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
