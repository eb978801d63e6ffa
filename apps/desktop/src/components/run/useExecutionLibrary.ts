// State of the run area: the setup form, the start of a run, and the stage it is in (running,
// waiting for a person, paused, result), followed through its test session.

import { useState } from "react";
import { lastRoundExecution, readTestSessionWithRetry } from "../../lib/follow";
import type {
  ExecutionSnapshot,
  ExecutionStage,
  ProjectFeatureSpec,
  RunContextPreview,
  RunTarget,
  TestSessionSnapshot,
} from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { useRunFollow } from "./useRunFollow";
import { useRunSetup } from "./useRunSetup";
import { orNull, useRunStart } from "./useRunStart";

const featureQuestion = (features: ProjectFeatureSpec[], key: string) => {
  const feature = features.find((f) => f.key === key)?.name ?? key;
  return `本次运行是否具备“${feature}”？\n\n确定：具备；取消：不具备。`;
};

const compatibilityMessage = (plan: RunContextPreview) =>
  plan.compatibility_audit.findings
    .map((f) => `${f.variant_name ?? "本次上下文"}：${f.left_name} ↔ ${f.right_name}（${f.rule.reason}）`)
    .join("；");

export interface ExecutionLibraryInput {
  view: "run" | "records";
  initialTarget: RunTarget | null;
  initialExecutionId: string | null;
  onExecutionStarted: (id: string | null) => void;
}

export function useExecutionLibrary(props: ExecutionLibraryInput) {
  const { workspace, refresh, reportError: onError } = useWorkspace();
  const onChanged = async () => {
    await refresh();
  };
  const feedback = useWorkspaceFeedback();
  const setup = useRunSetup(workspace, props.initialTarget);
  const runStart = useRunStart(onError);
  const follow = useRunFollow({
    ...props,
    workspace,
    onChanged,
    onError,
    setRunning: runStart.setRunning,
    starting: runStart.starting,
  });
  const [recordQuery, setRecordQuery] = useState("");

  // --- the run action -------------------------------------------------------------------------
  const followStarted = async (started: ExecutionSnapshot, name: string) => {
    props.onExecutionStarted(started.id);
    await onChanged();
    const sessions: TestSessionSnapshot[] = [];
    for (const execution of [started]) {
      const session = await readTestSessionWithRetry(execution.id, follow.followContext());
      if (!session || !follow.mounted.current) return;
      sessions.push(await follow.followToEnd(session, false));
    }
    if (!follow.mounted.current) return;
    follow.setCompleted(sessions.flatMap((s) => lastRoundExecution(s) ?? []));
    const first = sessions[0];
    if (first) follow.setCurrentSession(first);
    const stageNext: ExecutionStage = sessions.some((s) => s.status === "waiting_manual")
      ? "manual"
      : sessions.some((s) => s.status === "paused" || s.status === "recovery_required")
        ? "paused"
        : "result";
    follow.setStage(stageNext);
    const waiting = sessions.some((s) => s.status === "waiting_manual");
    const notice = waiting
      ? "测试会话正在等待人工处理"
      : sessions.some((s) => s.status === "paused")
        ? "测试会话已安全暂停"
        : `“${name}”测试会话已完成`;
    const dismiss = feedback.notify(
      notice,
      sessions.every((s) => s.conclusion?.status === "PASS") ? "success" : "info",
    );
    if (waiting) follow.dismissWaitingNotice.current = dismiss;
    await onChanged();
  };

  const run = async () => {
    const { selected, project, name, inputs } = setup;
    if (runStart.starting() || !selected) return;
    const operatorText = setup.operator.trim();
    const context = {
      deviceSerial: orNull(setup.deviceSerial),
      baselineId: project ? project.asset.id : null,
      baselineVersion: project ? project.latest.baseline.version : null,
      marketOverride: orNull(setup.marketOverride),
    };
    await runStart.start({
      preview: (manualFeatureValues) =>
        selected.type === "case"
          ? workspaceBackend.previewCaseRun({
              definition: selected.item.latest.case_definition,
              ...context,
              manualFeatureValues,
              caseInputBindings: {},
            })
          : workspaceBackend.previewScenarioRun({
              scenarioId: selected.item.asset.id,
              version: selected.item.latest.scenario.version,
              ...context,
              manualFeatureValues,
            }),
      featureQuestion: (key) => featureQuestion(workspace.project_features, key),
      compatibilityMessage,
      execute: (plan, _features, acknowledge) =>
        selected.type === "case"
          ? workspaceBackend.executeCase({
              definition: selected.item.latest.case_definition,
              ...context,
              confirmHighRisk: false,
              caseInputs: inputs,
              caseInputBindings: {},
              expectedPlanHash: plan.plan_hash,
              acknowledgeCompatibility: acknowledge,
              operator: orNull(operatorText),
              requestId: plan.request_id,
            })
          : workspaceBackend.executeScenario({
              scenarioId: selected.item.asset.id,
              version: selected.item.latest.scenario.version,
              ...context,
              scenarioInputs: inputs,
              requestId: plan.request_id,
              expectedPlanHash: plan.plan_hash,
              acknowledgeCompatibility: acknowledge,
              operator: orNull(operatorText),
            }),
      onStarting: () => follow.setCompleted([]),
      onDeclined: () => follow.setStage("setup"),
      onExecuting: () => follow.setStage("running"),
      onStarted: (started) => followStarted(started, name),
      onFailed: () => follow.setStage("setup"),
    });
  };

  return {
    setup,
    running: runStart.running,
    run,
    stage: follow.stage,
    completed: follow.completed,
    currentExecution: follow.currentExecution,
    currentSession: follow.currentSession,
    recordQuery,
    setRecordQuery,
    selectedSessionId: follow.selectedSessionId,
    setSelectedSessionId: follow.setSelectedSessionId,
    safePause: follow.safePause,
    cancelManual: follow.cancelManual,
    manualChanged: follow.manualChanged,
    submitted: follow.submitted,
    resumeChanged: follow.resumeChanged,
    runAnother: follow.runAnother,
  };
}
