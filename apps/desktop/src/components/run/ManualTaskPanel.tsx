import { failureTo } from "../../lib/errors";
import { MANUAL_OUTCOME_LABELS, manualTaskNavigation, submitEnabled, taskRequirements } from "../../lib/manualTask";
import type { ExecutionSnapshot } from "../../lib/types";
import { ManualComment, ManualOutcomeChoice, ManualValueField } from "./ManualAnswerFields";
import { ManualEvidence } from "./ManualEvidence";
import { useManualTask } from "./useManualTask";

const TASK_TYPE_EYEBROW: Record<string, string> = { action: "人工操作", data_entry: "人工录入" };

export function ManualTaskPanel(props: {
  execution: ExecutionSnapshot;
  onError: (text: string) => void;
  onCancel: () => Promise<void>;
  onExecutionChanged: (execution: ExecutionSnapshot) => Promise<void> | void;
  onSubmitted: (execution: ExecutionSnapshot) => Promise<void> | void;
}) {
  const { task, held, answer, edit, busy, ...actions } = useManualTask(props);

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
    requirements.attachmentsRequired
      ? `需 ${policy.minimum_attachments} 个附件`
      : policy.minimum_attachments > 0
        ? "阻塞/不适用可不附附件"
        : "",
  ].filter(Boolean);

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

      <ManualOutcomeChoice answer={answer} hints={hints} edit={edit} />
      {schema && <ManualValueField schema={schema} answer={answer} busy={busy} edit={edit} />}
      <ManualComment required={requirements.commentRequired} answer={answer} busy={busy} edit={edit} />
      <ManualEvidence
        task={task}
        held={held}
        evidenceIds={answer.evidenceIds}
        requirements={requirements}
        busy={busy}
        onFiles={(files) => void actions.addFiles(files)}
        onScreenshot={() => void actions.screenshot()}
      />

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
            <button type="button" className="button" disabled={busy} onClick={() => void actions.step("previous")}>
              上一个测试项
            </button>
          )}
          {navigation.canDefer && (
            <button type="button" className="button" disabled={busy} onClick={() => void actions.step("defer")}>
              稍后测试
            </button>
          )}
          <button
            type="button"
            className="button"
            disabled={busy}
            onClick={() => void props.onCancel().catch(failureTo(props.onError))}
          >
            取消执行
          </button>
          <button type="button" className="button primary" disabled={!canSubmit} onClick={() => void actions.submit()}>
            {busy ? "正在处理…" : "提交并继续执行"}
          </button>
        </div>
      </footer>
    </section>
  );
}
