import { Camera, ChevronDown, Paperclip } from "lucide-react";
import { useEffect, useState } from "react";
import { evidenceKindLabel } from "../../lib/displayLabels";
import { failureText } from "../../lib/errors";
import {
  addEvidenceFiles,
  initialManualAnswer,
  MANUAL_OUTCOME_LABELS,
  MANUAL_OUTCOMES,
  manualResponseValue,
  manualTaskNavigation,
  submitEnabled,
  taskRequirements,
  type ManualAnswer,
} from "../../lib/manualTask";
import type { ExecutionSnapshot, ManualOutcome } from "../../lib/types";
import { evidenceFileArgs, workspaceBackend } from "../../lib/workspaceBackend";
import { VessamondSelect } from "../feedback/VessamondSelect";

const TASK_TYPE_EYEBROW: Record<string, string> = { action: "人工操作", data_entry: "人工录入" };

export function ManualTaskPanel(props: {
  execution: ExecutionSnapshot;
  onError: (text: string) => void;
  onCancel: () => Promise<void>;
  onExecutionChanged: (execution: ExecutionSnapshot) => Promise<void> | void;
  onSubmitted: (execution: ExecutionSnapshot) => Promise<void> | void;
}) {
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

  if (!task) {
    return (
      <section className="card manual-panel empty-panel">
        <h2>人工任务已经处理</h2>
        <p className="muted">刷新执行状态以查看后续结果。</p>
      </section>
    );
  }

  const requirements = taskRequirements(held, task, answer.outcome);
  const navigation = manualTaskNavigation(held);
  const policy = task.evidence_policy;
  const schema = task.response_schema;
  const canSubmit = submitEnabled(busy, answer, task, requirements);
  const hints = [
    requirements.commentRequired ? "需备注" : "",
    requirements.attachmentsRequired ? `需 ${policy.minimum_attachments} 个附件` : policy.minimum_attachments > 0 ? "阻塞/不适用可不附附件" : "",
  ].filter(Boolean);
  const kinds = policy.allowed_kinds.map((k) => (k === "screenshot" ? "截图" : "文件"));
  const onlyImages = policy.allowed_kinds.length === 1 && policy.allowed_kinds[0] === "screenshot";

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (failure) {
      props.onError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const addFiles = async (files: File[]) => {
    if (files.length === 0) return;
    setBusy(true);
    try {
      const result = await addEvidenceFiles(files, { execution: held, evidenceIds: answer.evidenceIds }, task, async (args) =>
        workspaceBackend.addManualEvidence({ ...args, ...(await evidenceFileArgs(args.file)) }),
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
      const result = await workspaceBackend.captureManualScreenshot({ executionId: held.id, expectedSequence: held.sequence, taskId: task.id });
      setHeld(result.execution);
      setAnswer((a) => ({ ...a, evidenceIds: [...a.evidenceIds, result.artifact.id] }));
      await props.onExecutionChanged(result.execution);
    });

  const submit = () => {
    const outcome = answer.outcome;
    if (!outcome) return;
    return run(async () => {
      const next = await workspaceBackend.submitManualTask({
        executionId: held.id,
        expectedSequence: held.sequence,
        submission: {
          task_id: task.id,
          outcome,
          value: manualResponseValue(schema, answer.valueText),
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
      const args = { executionId: held.id, expectedSequence: held.sequence, taskId: task.id };
      const next = kind === "previous" ? await workspaceBackend.goToPreviousManualTask(args) : await workspaceBackend.deferManualTask(args);
      await props.onSubmitted(next);
    });

  const held_ids = answer.evidenceIds;
  const heldEvidence = held.evidence.filter((e) => held_ids.includes(e.id));

  const evidenceBody = (
    <div className="evidence-body">
      <p className="muted">
        {requirements.attachmentsRequired ? `至少上传 ${policy.minimum_attachments} 个附件` : "按需补充现场证据"}
        {kinds.length > 0 && ` · 支持${kinds.join("、")}`}
      </p>
      <div className="evidence-actions">
        <label className={`button file-button ${busy ? "disabled" : ""}`}>
          <Paperclip size={16} />
          选择证据文件
          <input
            type="file"
            multiple
            aria-label="人工任务证据附件"
            accept={onlyImages ? "image/*" : undefined}
            disabled={busy}
            onChange={(e) => {
              const files = [...(e.target.files ?? [])];
              e.target.value = "";
              void addFiles(files);
            }}
          />
        </label>
        {requirements.screenshotAllowed && (
          <button
            type="button"
            className="button"
            disabled={busy || !requirements.screenshotPossible}
            title={requirements.screenshotPossible ? "从当前 Android 设备截图并添加到证据附件" : "当前执行没有绑定 Android 设备"}
            onClick={() => void screenshot()}
          >
            <Camera size={16} />
            从设备截图
          </button>
        )}
      </div>
      <p className="evidence-count">{held_ids.length > 0 ? `已添加 ${held_ids.length} 个附件` : "尚未添加附件"}</p>
      {heldEvidence.length > 0 && (
        <ul className="evidence-list">
          {heldEvidence.map((e) => (
            <li key={e.id}>
              <Paperclip size={14} aria-hidden="true" />
              <span>{e.label}</span>
              <span className="muted">{evidenceKindLabel(e.kind)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );

  return (
    <section className="card manual-panel">
      <header className="manual-header">
        <div>
          <span className="eyebrow">{TASK_TYPE_EYEBROW[task.task_type] ?? "人工确认"}</span>
          <h2>{task.instructions}</h2>
          <p className="muted">{task.criteria || "确认实际情况后选择结果。"}</p>
        </div>
        <span className="chip tone-warning">等待处理</span>
      </header>

      <div className="manual-section">
        <div className="section-title">
          <h3>选择结果</h3>
          <span className="muted">新测试项默认不选择；返回已确认项时保留原结果</span>
        </div>
        {hints.length > 0 && <p className="manual-hint">{hints.join(" · ")}</p>}
        <div className="outcome-grid" role="group" aria-label="选择结果">
          {MANUAL_OUTCOMES.map((outcome: ManualOutcome) => (
            <button
              key={outcome}
              type="button"
              className={`outcome-button outcome-${outcome.toLowerCase()} ${answer.outcome === outcome ? "chosen" : ""}`}
              aria-pressed={answer.outcome === outcome}
              onClick={() => setAnswer((a) => ({ ...a, outcome }))}
            >
              {MANUAL_OUTCOME_LABELS[outcome]}
            </button>
          ))}
        </div>
      </div>

      {schema && (
        <label className="field manual-section">
          <span className="field-label">{schema.title || "提交值"}</span>
          {schema.value_type === "boolean" ? (
            <VessamondSelect aria-label="人工任务提交值" disabled={busy} value={answer.valueText} onChange={(e) => setAnswer((a) => ({ ...a, valueText: e.target.value }))}>
              <option value="">请选择</option>
              <option value="true">是</option>
              <option value="false">否</option>
            </VessamondSelect>
          ) : schema.value_type === "object" || schema.value_type === "list" ? (
            <textarea
              rows={3}
              aria-label="人工任务提交值"
              disabled={busy}
              placeholder={schema.value_type === "object" ? "{}" : "[]"}
              value={answer.valueText}
              onChange={(e) => setAnswer((a) => ({ ...a, valueText: e.target.value }))}
            />
          ) : (
            <input
              type={schema.value_type === "number" ? "number" : "text"}
              aria-label="人工任务提交值"
              disabled={busy}
              value={answer.valueText}
              onChange={(e) => setAnswer((a) => ({ ...a, valueText: e.target.value }))}
            />
          )}
        </label>
      )}

      {requirements.commentRequired ? (
        <label className="field manual-section">
          <span className="field-label">
            备注 <em className="required-mark">必填</em>
          </span>
          <textarea
            rows={3}
            aria-label="人工任务备注"
            disabled={busy}
            placeholder="填写本次操作、现象或判断依据"
            value={answer.comment}
            onChange={(e) => setAnswer((a) => ({ ...a, comment: e.target.value }))}
          />
        </label>
      ) : (
        <details className="manual-section collapsible">
          <summary>
            <ChevronDown size={16} aria-hidden="true" />
            添加备注 <em className="optional-mark">可选</em>
          </summary>
          <textarea
            rows={3}
            aria-label="人工任务备注"
            disabled={busy}
            placeholder="补充实际现象或判断依据"
            value={answer.comment}
            onChange={(e) => setAnswer((a) => ({ ...a, comment: e.target.value }))}
          />
        </details>
      )}

      {requirements.attachmentsRequired ? (
        <div className="manual-section evidence-block">
          <h3>
            证据附件 <em className="required-mark">必填</em>
          </h3>
          {evidenceBody}
        </div>
      ) : (
        <details className="manual-section collapsible">
          <summary>
            <ChevronDown size={16} aria-hidden="true" />
            添加证据附件 <em className="optional-mark">可选</em>
            {held_ids.length > 0 && <span className="count-badge">{held_ids.length}</span>}
          </summary>
          {evidenceBody}
        </details>
      )}

      <footer className="panel-footer manual-footer">
        <span className="muted">
          {answer.outcome ? (
            <>
              已选择：<strong>{MANUAL_OUTCOME_LABELS[answer.outcome]}</strong>
            </>
          ) : (
            "尚未选择结果"
          )}
        </span>
        <div className="footer-buttons">
          {navigation.canGoBack && (
            <button type="button" className="button" disabled={busy} onClick={() => void step("previous")}>
              上一个测试项
            </button>
          )}
          {navigation.canDefer && (
            <button type="button" className="button" disabled={busy} onClick={() => void step("defer")}>
              稍后测试
            </button>
          )}
          <button
            type="button"
            className="button"
            disabled={busy}
            onClick={() => void props.onCancel().catch((failure: unknown) => props.onError(failureText(failure)))}
          >
            取消执行
          </button>
          <button type="button" className="button primary" disabled={!canSubmit} onClick={() => void submit()}>
            {busy ? "正在处理…" : "提交并继续执行"}
          </button>
        </div>
      </footer>
    </section>
  );
}
