// "单 Case 验证": runs the case editor's working copy once, without saving it.

import { AlertTriangle, FileText, FolderOpen } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { conclusionStatusLabel, executionStatusLabel } from "../../lib/displayLabels";
import {
  compatibilityText,
  featureQuestion,
  followDeviceChoice,
  isUnsettled,
  operationRecordText,
  operationRecords,
  qualifyingBaselines,
} from "../../lib/editor/caseVerification";
import { failureText } from "../../lib/errors";
import { delay, lastRoundExecution } from "../../lib/follow";
import { formatDateTime } from "../../lib/format";
import { initialRuntimeInputs, runtimeInputsValid, type RuntimeInputs } from "../../lib/runtimeValues";
import type { CaseDefinition, DeviceDescriptor, ExecutionSnapshot, ProjectBaselineAsset } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { ManualTaskPanel } from "../run/ManualTaskPanel";
import { RuntimeInputsEditor } from "../run/RuntimeInputsEditor";
import { DeviceField, MarketField } from "../run/RunContextFields";

const POLL_MS = 400;
const orNull = (text: string) => (text === "" ? null : text);

async function settled(execution: ExecutionSnapshot): Promise<ExecutionSnapshot> {
  let current = execution;
  while (isUnsettled(current.status)) {
    await delay(POLL_MS);
    current = await workspaceBackend.getExecution({ executionId: current.id });
  }
  return current;
}

export function CaseVerificationPanel(props: {
  hidden?: boolean;
  definition: CaseDefinition;
  highRisk: boolean;
  devices: DeviceDescriptor[];
  baselines: ProjectBaselineAsset[];
  onChanged: () => Promise<unknown>;
  onError: (text: string) => void;
}) {
  const { definition } = props;
  const feedback = useWorkspaceFeedback();
  const covered = definition.sf_coverage.map((c) => c.sf_id);
  const coveredKey = covered.join("\n");
  const qualifying = qualifyingBaselines(props.baselines, covered);
  const [inputs, setInputs] = useState<RuntimeInputs>(() => initialRuntimeInputs(definition.inputs));
  const [baselineId, setBaselineId] = useState("");
  const [market, setMarket] = useState("");
  const [operator, setOperator] = useState("");
  const [device, setDevice] = useState(() => followDeviceChoice("", props.devices));
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<ExecutionSnapshot | null>(null);
  const runningRef = useRef(false);
  const resultRef = useRef<HTMLElement>(null);

  const deviceKey = props.devices.map((d) => `${d.serial}:${d.state}`).join(",");
  useEffect(() => setDevice((current) => followDeviceChoice(current, props.devices)), [deviceKey]); // eslint-disable-line react-hooks/exhaustive-deps -- follows the devices' content; the list is new each render
  const baselineKey = qualifying.map((b) => b.asset.id).join(",");
  useEffect(() => {
    setBaselineId((current) => (qualifying.some((b) => b.asset.id === current) ? current : ""));
    setMarket("");
  }, [coveredKey, baselineKey]); // eslint-disable-line react-hooks/exhaustive-deps -- the SFs and baselines by content, not array

  const baseline = qualifying.find((b) => b.asset.id === baselineId) ?? null;
  const needsMarket = baseline !== null && device === "" && market === "";
  const inputsMissing = !runtimeInputsValid(definition.inputs, inputs);

  const show = async (execution: ExecutionSnapshot) => {
    setResult(execution);
    await props.onChanged();
  };

  const resultId = result?.id;
  useEffect(() => {
    if (!resultId) return;
    resultRef.current?.scrollIntoView({ behavior: "smooth", block: "nearest" });
    resultRef.current?.focus();
  }, [resultId]);

  const start = async () => {
    if (runningRef.current) return;
    if (props.highRisk) {
      const ok = await feedback.confirm({
        title: "运行高风险验证？",
        message: "此核例包含高风险系统命令或脚本。本次授权只用于当前直接验证，不会自动发布内容。",
        confirmLabel: "授权本次运行",
        tone: "warning",
      });
      if (!ok) return;
    }
    runningRef.current = true;
    setRunning(true);
    try {
      const context = {
        deviceSerial: orNull(device),
        baselineId: baseline ? baseline.asset.id : null,
        baselineVersion: baseline ? baseline.latest.baseline.version : null,
        marketOverride: orNull(market),
      };
      const manualFeatureValues: { [key: string]: boolean } = {};
      const preview = () =>
        workspaceBackend.previewCaseRun({ definition, ...context, manualFeatureValues: { ...manualFeatureValues }, caseInputBindings: {} });
      let plan = await preview();
      if (plan.missing_feature_keys.length > 0) {
        for (const key of plan.missing_feature_keys) manualFeatureValues[key] = window.confirm(featureQuestion(key));
        plan = await preview();
      }
      let acknowledge = false;
      if (plan.compatibility_audit.findings.length > 0) {
        acknowledge = await feedback.confirm({ title: "发现项目兼容性告警", message: compatibilityText(plan), confirmLabel: "仍然运行", tone: "warning" });
        if (!acknowledge) return;
      }
      const started = await workspaceBackend.executeCase({
        definition,
        ...context,
        confirmHighRisk: props.highRisk,
        caseInputs: inputs,
        caseInputBindings: {},
        manualFeatureValues,
        expectedPlanHash: plan.plan_hash,
        requestId: plan.request_id,
        acknowledgeCompatibility: acknowledge,
        operator: orNull(operator.trim()),
      });
      const execution = await settled(started);
      feedback.notify(
        execution.status === "waiting_manual" ? "单核例正在等待人工任务" : "单核例验证已完成",
        execution.conclusion?.status === "PASS" ? "success" : "info",
      );
      await show(execution);
    } catch (failure) {
      props.onError(failureText(failure));
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  const cancelManual = async (execution: ExecutionSnapshot) => {
    const session = await workspaceBackend.getTestSession({ sessionId: execution.id });
    const paused = await workspaceBackend.pauseTestSession({ sessionId: session.id, expectedRevision: session.revision, operator: session.operator });
    await show(lastRoundExecution(paused) ?? execution);
  };

  return (
    <section className="editor-panel open case-verification" aria-label="单 Case 验证" hidden={props.hidden}>
      <div className="editor-panel-body">
        <div className="editor-panel-head">
          <div>
            <strong>单 Case 验证</strong>
            <span className="muted">直接运行当前编辑内容一次，不会保存或发布核例。</span>
          </div>
        </div>
        <div className="verification-grid">
          <RuntimeInputsEditor schemas={definition.inputs} values={inputs} disabled={running} onChange={setInputs} />
          {covered.length > 0 && (
            <label className="field">
              <span className="field-label">项目（可选）</span>
              <VessamondSelect
                aria-label="项目（可选）"
                value={baselineId}
                disabled={running || qualifying.length === 0}
                onChange={(e) => {
                  setBaselineId(e.target.value);
                  setMarket("");
                }}
              >
                <option value="">不使用项目，仅验证核例结论</option>
                {qualifying.map((b) => (
                  <option key={b.asset.id} value={b.asset.id}>
                    {b.latest.baseline.name} · {b.latest.baseline.version}
                  </option>
                ))}
              </VessamondSelect>
            </label>
          )}
          {baseline && <MarketField baseline={baseline.latest.baseline} value={market} disabled={running} ariaLabel="市场识别" onChange={setMarket} />}
          <label className="field">
            <span className="field-label">操作人（可选）</span>
            <input aria-label="操作人（可选）" placeholder="姓名或工号" value={operator} onChange={(e) => setOperator(e.target.value)} />
          </label>
          <DeviceField devices={props.devices} value={device} disabled={running} noneLabel="不使用设备（仅运行本机检查能力）" onChange={setDevice} />
        </div>
        {props.highRisk && (
          <div className="editor-banner warning" role="status">
            <AlertTriangle size={16} aria-hidden="true" />
            <strong>包含高风险检查能力</strong>
            <span>运行前需要确认，本次授权不会发布或修改核例。</span>
          </div>
        )}
        {covered.length > 0 && !baseline && <p className="muted verification-note">未选择项目时，只验证核例本身是否 PASS，不核对关联 SF 的项目预期。</p>}
        {needsMarket && <p className="verification-hint">请连接 Android 设备自动识别市场，或人工选择市场。</p>}
        <div className="verification-actions">
          <button type="button" className="button primary" disabled={running || needsMarket || inputsMissing} onClick={() => void start()}>
            {running ? "正在验证…" : "运行验证"}
          </button>
        </div>
      </div>
      {result && (
        <section className="verification-result" ref={resultRef} tabIndex={-1} aria-label="验证结果">
          {result.status === "waiting_manual" ? (
            <ManualTaskPanel
              execution={result}
              onError={props.onError}
              onCancel={() => cancelManual(result).catch((failure) => props.onError(failureText(failure)))}
              onExecutionChanged={(execution) => show(execution)}
              onSubmitted={async (execution) => {
                try {
                  await show(await settled(execution));
                } catch (failure) {
                  props.onError(failureText(failure));
                }
              }}
            />
          ) : (
            <VerificationResult execution={result} onError={props.onError} />
          )}
        </section>
      )}
    </section>
  );
}

function VerificationResult({ execution, onError }: { execution: ExecutionSnapshot; onError: (text: string) => void }) {
  const statusText = execution.conclusion ? conclusionStatusLabel(execution.conclusion.status) : executionStatusLabel(execution.status);
  const summary = execution.conclusion?.summary || executionStatusLabel(execution.status);
  const tone = `tone-${(execution.conclusion?.status ?? execution.status).toLowerCase()}`;
  const run = (action: Promise<unknown>) => void action.catch((failure) => onError(failureText(failure)));
  return (
    <div className="verification-outcome">
      <div className="verification-outcome-head">
        <div>
          <span className="eyebrow">本次尝试执行</span>
          <h3>{summary}</h3>
          <span className="muted">{formatDateTime(execution.updated_at)} · 尝试执行不会修改或保存当前编辑内容</span>
        </div>
        <span className={`pill ${tone}`}>{statusText}</span>
      </div>
      <ol className="verification-records">
        {operationRecords(execution).map((record, index) => {
          const text = operationRecordText(record);
          return (
            <li key={`${record.node_id}-${record.attempt}-${index}`}>
              <div className="verification-record-head">
                <code>{record.operation_id}</code>
                <span>执行成功：{record.result.success ? "是" : "否"}</span>
                {record.result.exit_code !== null && <span>退出码：{record.result.exit_code}</span>}
              </div>
              {text && <pre>{text}</pre>}
            </li>
          );
        })}
      </ol>
      <div className="verification-actions">
        <button type="button" className="button" onClick={() => run(workspaceBackend.openExecutionReport({ executionId: execution.id }))}>
          <FileText size={15} aria-hidden="true" />
          查看完整报告
        </button>
        <button type="button" className="button ghost" onClick={() => run(workspaceBackend.revealExecutionArchive({ executionId: execution.id }))}>
          <FolderOpen size={15} aria-hidden="true" />
          打开归档目录
        </button>
      </div>
    </div>
  );
}
