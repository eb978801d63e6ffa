// State of a pending manual task: the answer being written, the execution as evidence is added,
// and the actions that add evidence, submit, go back or defer.

import { useEffect, useState } from "react";
import { attempt, failureText } from "../../lib/errors";
import { addEvidenceFiles, initialManualAnswer, manualResponseValue, type ManualAnswer } from "../../lib/manualTask";
import type { ExecutionSnapshot } from "../../lib/types";
import { evidenceFileArgs, workspaceBackend } from "../../lib/workspaceBackend";

export interface ManualTaskInput {
  execution: ExecutionSnapshot;
  onError: (text: string) => void;
  onExecutionChanged: (execution: ExecutionSnapshot) => Promise<void> | void;
  onSubmitted: (execution: ExecutionSnapshot) => Promise<void> | void;
}

export function useManualTask(props: ManualTaskInput) {
  const task = props.execution.pending_manual_task;
  const [held, setHeld] = useState(props.execution);
  const [answer, setAnswer] = useState<ManualAnswer>(() =>
    task ? initialManualAnswer(props.execution, task) : { outcome: null, valueText: "", comment: "", evidenceIds: [] },
  );
  const [answeredTask, setAnsweredTask] = useState(task?.id);
  const [busy, setBusy] = useState(false);
  useEffect(() => setHeld(props.execution), [props.execution]);
  // Another task (after going back or deferring): its saved answer, or an empty form.
  if (task && task.id !== answeredTask) {
    setAnsweredTask(task.id);
    setAnswer(initialManualAnswer(props.execution, task));
  }

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    await attempt(work, props.onError);
    setBusy(false);
  };

  const addFiles = async (files: File[]) => {
    if (!task || files.length === 0) return;
    setBusy(true);
    try {
      const result = await addEvidenceFiles(
        files,
        { execution: held, evidenceIds: answer.evidenceIds },
        task,
        async (args) => workspaceBackend.addManualEvidence({ ...args, ...(await evidenceFileArgs(args.file)) }),
      );
      setHeld(result.execution);
      setAnswer((a) => ({ ...a, evidenceIds: result.evidenceIds }));
      if (result.failure) props.onError(failureText(result.failure));
      if (result.execution !== held) await props.onExecutionChanged(result.execution);
    } finally {
      setBusy(false);
    }
  };

  const screenshot = () =>
    run(async () => {
      if (!task) return;
      const result = await workspaceBackend.captureManualScreenshot({
        executionId: held.id,
        expectedSequence: held.sequence,
        taskId: task.id,
      });
      setHeld(result.execution);
      setAnswer((a) => ({ ...a, evidenceIds: [...a.evidenceIds, result.artifact.id] }));
      await props.onExecutionChanged(result.execution);
    });

  const submit = () => {
    const outcome = answer.outcome;
    if (!task || !outcome) return;
    return run(async () => {
      const next = await workspaceBackend.submitManualTask({
        executionId: held.id,
        expectedSequence: held.sequence,
        submission: {
          task_id: task.id,
          outcome,
          value: manualResponseValue(task.response_schema, answer.valueText),
          comment: answer.comment,
          evidence_ids: answer.evidenceIds,
          submitted_at: new Date().toISOString(),
        },
      });
      await props.onSubmitted(next);
    });
  };

  const step = (kind: "previous" | "defer") =>
    run(async () => {
      if (!task) return;
      const args = { executionId: held.id, expectedSequence: held.sequence, taskId: task.id };
      const next =
        kind === "previous"
          ? await workspaceBackend.goToPreviousManualTask(args)
          : await workspaceBackend.deferManualTask(args);
      await props.onSubmitted(next);
    });

  /** Changes part of the answer. */
  const edit = (patch: Partial<ManualAnswer>) => setAnswer((a) => ({ ...a, ...patch }));

  return { task, held, answer, edit, busy, addFiles, screenshot, submit, step };
}
