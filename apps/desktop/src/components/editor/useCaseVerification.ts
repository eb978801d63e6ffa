// State of the case editor's direct verification: the run context, the start and the result.

import { useEffect, useRef, useState } from "react";
import {
  compatibilityText,
  featureQuestion,
  followDeviceChoice,
  isUnsettled,
  qualifyingBaselines,
} from "../../lib/editor/caseVerification";
import { attempt } from "../../lib/errors";
import { delay, lastRoundExecution } from "../../lib/follow";
import { initialRuntimeInputs, runtimeInputsValid, type RuntimeInputs } from "../../lib/runtimeValues";
import type { CaseDefinition, ExecutionSnapshot } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { orNull, useRunStart } from "../run/useRunStart";
import { useWorkspace } from "../workspace/WorkspaceContext";

const POLL_MS = 400;

async function settled(execution: ExecutionSnapshot): Promise<ExecutionSnapshot> {
  let current = execution;
  while (isUnsettled(current.status)) {
    await delay(POLL_MS);
    current = await workspaceBackend.getExecution({ executionId: current.id });
  }
  return current;
}

export interface CaseVerificationInput {
  definition: CaseDefinition;
  highRisk: boolean;
}

export function useCaseVerification(props: CaseVerificationInput) {
  const { definition } = props;
  const { workspace, refresh, reportError: onError } = useWorkspace();
  const { devices, project_baselines: baselines } = workspace;
  const feedback = useWorkspaceFeedback();
  const runStart = useRunStart(onError);
  const covered = definition.sf_coverage.map((c) => c.sf_id);
  const coveredKey = covered.join("\n");
  const qualifying = qualifyingBaselines(baselines, covered);
  const [inputs, setInputs] = useState<RuntimeInputs>(() => initialRuntimeInputs(definition.inputs));
  const [baselineId, setBaselineId] = useState("");
  const [market, setMarket] = useState("");
  const [operator, setOperator] = useState("");
  const [device, setDevice] = useState(() => followDeviceChoice("", devices));
  const [result, setResult] = useState<ExecutionSnapshot | null>(null);
  const resultRef = useRef<HTMLElement>(null);

  const deviceKey = devices.map((d) => `${d.serial}:${d.state}`).join(",");
  useEffect(() => setDevice((current) => followDeviceChoice(current, devices)), [deviceKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const baselineKey = qualifying.map((b) => b.asset.id).join(",");
  useEffect(() => {
    setBaselineId((current) => (qualifying.some((b) => b.asset.id === current) ? current : ""));
    setMarket("");
  }, [coveredKey, baselineKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const baseline = qualifying.find((b) => b.asset.id === baselineId) ?? null;
  const needsMarket = baseline !== null && device === "" && market === "";
  const inputsMissing = !runtimeInputsValid(definition.inputs, inputs);

  const show = async (execution: ExecutionSnapshot) => {
    setResult(execution);
    await refresh();
  };

  useEffect(() => {
    if (!result) return;
    resultRef.current?.scrollIntoView({ behavior: "smooth", block: "nearest" });
    resultRef.current?.focus();
  }, [result?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const start = () => {
    const context = {
      deviceSerial: orNull(device),
      baselineId: baseline ? baseline.asset.id : null,
      baselineVersion: baseline ? baseline.latest.baseline.version : null,
      marketOverride: orNull(market),
    };
    return runStart.start({
      authorise: props.highRisk
        ? () =>
            feedback.confirm({
              title: "运行高风险验证？",
              message: "此核例包含高风险系统命令或脚本。本次授权只用于当前直接验证，不会自动发布内容。",
              confirmLabel: "授权本次运行",
              tone: "warning",
            })
        : undefined,
      preview: (manualFeatureValues) =>
        workspaceBackend.previewCaseRun({ definition, ...context, manualFeatureValues, caseInputBindings: {} }),
      featureQuestion,
      compatibilityMessage: compatibilityText,
      execute: (plan, _manualFeatureValues, acknowledge) =>
        workspaceBackend.executeCase({
          definition,
          ...context,
          confirmHighRisk: props.highRisk,
          caseInputs: inputs,
          caseInputBindings: {},
          expectedPlanHash: plan.plan_hash,
          requestId: plan.request_id,
          acknowledgeCompatibility: acknowledge,
          operator: orNull(operator.trim()),
        }),
      onStarted: async (started) => {
        const execution = await settled(started);
        feedback.notify(
          execution.status === "waiting_manual" ? "单核例正在等待人工任务" : "单核例验证已完成",
          execution.conclusion?.status === "PASS" ? "success" : "info",
        );
        await show(execution);
      },
    });
  };

  const cancelManual = async (execution: ExecutionSnapshot) => {
    const session = await workspaceBackend.getTestSession({ sessionId: execution.id });
    const paused = await workspaceBackend.pauseTestSession({
      sessionId: session.id,
      expectedRevision: session.revision,
      operator: session.operator,
    });
    await show(lastRoundExecution(paused) ?? execution);
  };

  const submitted = async (execution: ExecutionSnapshot) => {
    await attempt(async () => show(await settled(execution)), onError);
  };

  return {
    covered,
    qualifying,
    baseline,
    inputs,
    setInputs,
    baselineId,
    chooseBaseline: (id: string) => {
      setBaselineId(id);
      setMarket("");
    },
    market,
    setMarket,
    operator,
    setOperator,
    device,
    setDevice,
    running: runStart.running,
    needsMarket,
    inputsMissing,
    start,
    result,
    resultRef,
    show,
    cancelManual,
    submitted,
  };
}
