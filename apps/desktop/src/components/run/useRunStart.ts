// Starting a run: the plan preview, the answers for project features the context cannot tell,
// the confirmation of compatibility findings, then the execution itself.

import { useRef, useState } from "react";
import { attempt } from "../../lib/errors";
import type { RunContextPreview } from "../../lib/types";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { putEntry } from "../../lib/keyedMap";

export type FeatureValues = { [key: string]: boolean };

export const orNull = (text: string): string | null => (text === "" ? null : text);

export interface RunStartSteps<T> {
  /** Asked before anything else; the start stops on false (a high-risk authorisation). */
  authorise?: (() => Promise<boolean>) | undefined;
  preview: (manualFeatureValues: FeatureValues) => Promise<RunContextPreview>;
  /** The yes/no question for one project feature the context cannot tell. */
  featureQuestion: (key: string) => string;
  /** The text of the plan's compatibility findings, confirmed before the run goes on. */
  compatibilityMessage: (plan: RunContextPreview) => string;
  execute: (
    plan: RunContextPreview,
    manualFeatureValues: FeatureValues,
    acknowledgeCompatibility: boolean,
  ) => Promise<T>;
  /** Once the start is under way, before the first preview. */
  onStarting?: (() => void) | undefined;
  /** The compatibility findings were not accepted; nothing was executed. */
  onDeclined?: (() => void) | undefined;
  /** Just before the execution is asked for. */
  onExecuting?: (() => void) | undefined;
  /** With the started execution; a failure here is reported like one of the start. */
  onStarted: (started: T) => Promise<void>;
  /** After a failure has been reported. */
  onFailed?: (() => void) | undefined;
}

export function useRunStart(onError: (text: string) => void) {
  const feedback = useWorkspaceFeedback();
  const [running, setRunning] = useState(false);
  const inFlight = useRef(false);

  const start = async <T>(steps: RunStartSteps<T>) => {
    if (inFlight.current) return;
    if (steps.authorise && !(await steps.authorise())) return;
    inFlight.current = true;
    setRunning(true);
    steps.onStarting?.();
    const finished = await attempt(async () => {
      const features: FeatureValues = {};
      let plan = await steps.preview({ ...features });
      if (plan.missing_feature_keys.length > 0) {
        for (const key of plan.missing_feature_keys)
          putEntry(features, key, window.confirm(steps.featureQuestion(key)));
        plan = await steps.preview({ ...features });
      }
      let acknowledge = false;
      if (plan.compatibility_audit.findings.length > 0) {
        acknowledge = await feedback.confirm({
          title: "发现项目兼容性告警",
          message: steps.compatibilityMessage(plan),
          confirmLabel: "仍然运行",
          tone: "warning",
        });
        if (!acknowledge) {
          steps.onDeclined?.();
          return;
        }
      }
      steps.onExecuting?.();
      const started = await steps.execute(plan, features, acknowledge);
      await steps.onStarted(started);
    }, onError);
    if (!finished) steps.onFailed?.();
    inFlight.current = false;
    setRunning(false);
  };

  return {
    /** Whether a run is shown as running (a start under way, or what the caller sets). */
    running,
    setRunning,
    /** Whether a start is under way. */
    starting: () => inFlight.current,
    start,
  };
}
