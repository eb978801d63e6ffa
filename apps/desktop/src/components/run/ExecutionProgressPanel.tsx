import { PauseCircle } from "lucide-react";
import {
  caseCallNodes,
  currentItemLabel,
  executionAutomationProgress,
  progressPercentage,
} from "../../lib/executionView";
import type { ExecutionSnapshot } from "../../lib/types";

export function ExecutionProgressPanel(props: {
  execution: ExecutionSnapshot;
  onSafePause: () => void;
  pauseDisabled?: boolean;
}) {
  const { execution } = props;
  const nodes = caseCallNodes(execution);
  const casesDone = execution.cases.filter((c) => c.conclusion).length;
  const { done, total } = executionAutomationProgress(execution);
  const percentage = progressPercentage(done, total);
  return (
    <section className="card progress-panel" aria-live="polite">
      <header className="progress-header">
        <div>
          <span className="eyebrow">实时进度</span>
          <h2>{execution.scenario.scenario.name}</h2>
          <p className="muted">切换到其他界面不会中断执行；每个可靠检查点都会自动保存。</p>
        </div>
        <strong className="progress-percentage">{percentage}%</strong>
      </header>
      <div
        className="progress-track"
        role="progressbar"
        aria-label="测试流程进度"
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={done}
      >
        <span className="progress-fill pulse" style={{ width: `${percentage}%` }} />
      </div>
      <div className="figures">
        <div className="figure">
          <strong>
            {casesDone} / {nodes.length}
          </strong>
          <span>核例已完成</span>
        </div>
        <div className="figure">
          <strong>
            自动化步骤 {done} / {total}
          </strong>
          <span>自动化步骤进度</span>
        </div>
        <div className="figure">
          <strong>{execution.evidence.length}</strong>
          <span>已归档证据</span>
        </div>
      </div>
      <div className="current-item">
        <span className="muted">当前项目</span>
        <strong>{currentItemLabel(execution)}</strong>
        {execution.cursor.case_node_id && <code>{execution.cursor.case_node_id}</code>}
      </div>
      <footer className="panel-footer">
        <span className="muted">当前核例完成并清理后暂停</span>
        <button type="button" className="button" disabled={props.pauseDisabled} onClick={props.onSafePause}>
          <PauseCircle size={16} />
          安全暂停
        </button>
      </footer>
    </section>
  );
}
