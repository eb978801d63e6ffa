// The load/save/publish state shared by the editors of versioned assets (cases, scenarios, project
// baselines, custom operations): the unsaved-changes guard of the working copy, publishing a
// version and starting a new draft from the newest published one.

import { useState } from "react";
import { attempt, failureTo } from "../../lib/errors";
import { useEditorSafety, type AdoptAnswer } from "../feedback/useEditorSafety";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";

export interface PublishStep<T> {
  /** Asked first; publishing stops when it answers false. */
  confirm?: (() => Promise<boolean>) | undefined;
  publish: () => Promise<unknown>;
  /** The published definition, marked as saved; the working copy when left out. */
  published?: T | undefined;
  /** Runs once the version is published, before the notice. */
  after?: (() => void) | undefined;
  message: string;
}

export function useVersionedAsset<T>(options: {
  definition: T;
  /** Whether the working copy is a draft that may be saved. */
  editable: boolean;
  /** Answers the stored definition, which becomes the saved state. */
  save: (definition: T) => Promise<T>;
  /** Takes the stored definition into the working copy, under the edits made since the save was sent. */
  adopt: AdoptAnswer<T>;
  savedMessage: string;
  onChanged: () => Promise<unknown>;
  onError: (text: string) => void;
  /** An edit the working copy cannot hold yet; saving and publishing are refused meanwhile. */
  blocked?: string | null;
}) {
  const { onChanged, onError } = options;
  const feedback = useWorkspaceFeedback();
  const [publishing, setPublishing] = useState(false);
  const report = failureTo(onError);
  const safety = useEditorSafety(
    options.definition,
    options.editable,
    options.save,
    options.savedMessage,
    report,
    options.adopt,
    options.blocked ?? null,
  );

  const publish = async (step: PublishStep<T>) => {
    if (options.blocked) {
      onError(`${options.blocked}，修改后才能发布`);
      return;
    }
    if (step.confirm && !(await step.confirm())) return;
    setPublishing(true);
    await attempt(async () => {
      await step.publish();
      safety.markSaved(step.published);
      step.after?.();
      feedback.notify(step.message, "success");
      await onChanged();
    }, onError);
    setPublishing(false);
  };

  /** Stores a new draft; `store` answers the definition the editor then shows. */
  const startDraft = async (store: () => Promise<T>, show: (definition: T) => void, message: string) => {
    await attempt(async () => {
      const stored = await store();
      show(stored);
      safety.markSaved(stored);
      feedback.notify(message, "success");
      await onChanged();
    }, onError);
  };

  return { safety, publishing, publish, startDraft, report };
}
