import { AlertTriangle, CheckCircle2, ChevronRight, FileText, FolderOpen, RefreshCw } from "lucide-react";
import { conclusionStatusLabel, evidenceKindLabel, executionStatusLabel } from "../../lib/displayLabels";
import {
  caseCardDescription,
  caseCardName,
  frozenCaseOf,
  needsAttention,
  operationCapabilityLabel,
  operationSummary,
  operationTitle,
  resultCaseIssueReason,
  resultCounts,
} from "../../lib/executionView";
import { executionDuration, formatByteSize, formatDateTime } from "../../lib/format";
import type {
  CaseExecutionRecord,
  ExecutionSnapshot,
  OperationExecutionRecord,
  PublishedCaseSnapshot,
} from "../../lib/types";
import { RuntimeValueDisplay } from "./RuntimeValueDisplay";
import { useExecutionResult } from "./useExecutionResult";

function compatibilityStatus(status: string): string {
  if (status === "complete") return "完整评估";
  if (status === "partial") return "部分评估";
  return "不适用";
}

export function ExecutionResultPanel(props: { execution: ExecutionSnapshot }) {
  const { execution } = props;
  const { report, openReport, retryReport, revealArchive } = useExecutionResult(execution);
  const counts = resultCounts(execution.cases);
  const conclusion = execution.conclusion;
  const tone = conclusion ? conclusion.status.toLowerCase() : execution.status;
  const attention = execution.cases
    .map((c, i) => ({ record: c, position: i + 1 }))
    .filter((c) => needsAttention(c.record));
  const baseline = execution.project_baseline;
  const audit = execution.compatibility_audit;
  const scenarioName = execution.scenario.scenario.name;

  return (
    <article className={`card result-panel tone-${tone}`}>
      <header className="result-header">
        <span className={`result-mark tone-${tone}`} aria-hidden="true">
          {conclusion?.status === "PASS" ? <CheckCircle2 size={26} /> : <AlertTriangle size={26} />}
        </span>
        <div className="result-heading">
          <span className="eyebrow">运行结果</span>
          <h2>{conclusion?.summary || scenarioName}</h2>
          <p className="muted">{scenarioName}</p>
          <p className="context-line">
            <span>{baseline ? `${baseline.snapshot.baseline.name} · ${baseline.variant_name}` : "未使用项目基线"}</span>
            <span>{formatDateTime(execution.updated_at)}</span>
            <span>耗时 {executionDuration(execution.started_at, execution.updated_at)}</span>
          </p>
        </div>
        <span className={`chip tone-${tone}`}>
          {conclusion ? conclusionStatusLabel(conclusion.status) : executionStatusLabel(execution.status)}
        </span>
      </header>

      <div className="result-actions">
        {report.generated_at ? (
          <button type="button" className="button" onClick={() => void openReport()}>
            <FileText size={16} />
            完整报告
          </button>
        ) : (
          <button type="button" className="button primary" onClick={() => void retryReport()}>
            <RefreshCw size={16} />
            {report.error ? "重试生成报告" : "生成报告"}
          </button>
        )}
        <button type="button" className="button" onClick={() => void revealArchive()}>
          <FolderOpen size={16} />
          证据目录
        </button>
      </div>

      {!report.generated_at && (
        <div className="warning-block">
          <strong>测试已结束，报告待生成</strong>
          <span>{report.error ?? "报告在后台生成，不影响本次测试结论。"}</span>
        </div>
      )}
      {conclusion?.details && (
        <div className="info-block">
          <strong>结论说明</strong>
          <p>{conclusion.details}</p>
        </div>
      )}

      <div className="info-block compatibility-block">
        <strong>项目兼容性</strong>
        <span className="muted">
          {compatibilityStatus(audit.status)} · 冻结 {audit.rules.length} 条规则
        </span>
        {audit.unevaluated_reason && <span className="muted">{audit.unevaluated_reason}</span>}
        {audit.findings.length > 0 ? (
          <ul className="finding-list">
            {audit.findings.map((f, i) => (
              <li key={i}>
                <strong>
                  {f.left_name} ↔ {f.right_name}
                </strong>
                <span>{f.variant_name ?? "本次人工上下文"}</span>
                <span className="muted">{f.rule.reason}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">没有确定命中的业务兼容性冲突；该结果不改变下方检查结论。</p>
        )}
      </div>

      <div className="figures result-figures">
        <Figure value={execution.cases.length} label="全部检查" />
        <Figure value={counts.pass} label="通过" tone={counts.pass > 0 ? "pass" : undefined} />
        <Figure value={counts.attention} label="需关注 / 阻塞" tone={counts.attention > 0 ? "warning" : undefined} />
        <Figure value={counts.failure} label="未通过 / 异常" tone={counts.failure > 0 ? "fail" : undefined} />
        {counts.notApplicable > 0 && <Figure value={counts.notApplicable} label="不适用" />}
      </div>

      <section className="result-section">
        <div className="section-title">
          <h3>需要处理</h3>
          <span className="muted">{attention.length} 项 · 原因直接显示，展开查看完整细节</span>
        </div>
        {attention.length > 0 ? (
          attention.map(({ record, position }) => (
            <CaseCard key={`a-${record.instance_id}`} execution={execution} record={record} position={position} />
          ))
        ) : (
          <p className="empty-line">本次没有未通过、异常、阻塞或需关注的检查项。</p>
        )}
      </section>

      <section className="result-section">
        <div className="section-title">
          <h3>全部结果</h3>
          <span className="muted">{execution.cases.length} 项 · 点击检查项查看业务详情</span>
        </div>
        {execution.cases.map((record, index) => (
          <CaseCard key={record.instance_id} execution={execution} record={record} position={index + 1} />
        ))}
      </section>
    </article>
  );
}

function Figure(props: { value: number; label: string; tone?: string | undefined }) {
  return (
    <div className={`figure ${props.tone ? `tone-${props.tone}` : ""}`}>
      <strong>{props.value}</strong>
      <span>{props.label}</span>
    </div>
  );
}

function CaseCard(props: { execution: ExecutionSnapshot; record: CaseExecutionRecord; position: number }) {
  const { execution, record, position } = props;
  const frozen = frozenCaseOf(execution, record);
  const conclusion = record.conclusion;
  const attention = needsAttention(record);
  const stepEvidence = record.operations.reduce((n, o) => n + o.result.evidence_ids.length, 0);
  const caseEvidence = execution.evidence.filter((e) => e.case_instance_id === record.instance_id);
  const tone = conclusion ? conclusion.status.toLowerCase() : "running";
  return (
    <details className={`case-card tone-${tone}`}>
      <summary>
        <span className="case-position">{position}</span>
        <span className={`case-mark tone-${tone}`} aria-hidden="true">
          {conclusion?.status === "PASS" ? (
            <CheckCircle2 size={16} />
          ) : conclusion ? (
            <AlertTriangle size={16} />
          ) : (
            <ChevronRight size={16} />
          )}
        </span>
        <span className="case-main">
          <strong>{caseCardName(execution, record, position)}</strong>
          <span className="muted">
            {attention ? (
              <>
                原因 <span className="reason">{resultCaseIssueReason(record)}</span>
              </>
            ) : (
              caseCardDescription(execution, record)
            )}
          </span>
        </span>
        <span className="case-meta muted">
          {record.operations.length} 个步骤
          {stepEvidence > 0 && ` · ${stepEvidence} 项步骤证据`}
          {caseEvidence.length > 0 && ` · ${caseEvidence.length} 项证据`}
        </span>
        <span className={`chip tone-${tone}`}>{conclusion ? conclusionStatusLabel(conclusion.status) : "执行中"}</span>
      </summary>
      <div className="case-body">
        {conclusion && (
          <div className="case-block">
            <h4>业务结论</h4>
            <p>{conclusion.summary}</p>
            {conclusion.details && <p className="muted">{conclusion.details}</p>}
            {conclusion.actual && conclusion.actual.type !== "undefined" && conclusion.actual.type !== "null" && (
              <div className="kv">
                <span>实际结果</span>
                <RuntimeValueDisplay value={conclusion.actual} />
              </div>
            )}
            {conclusion.expected && conclusion.expected.type !== "undefined" && conclusion.expected.type !== "null" && (
              <div className="kv">
                <span>预期结果</span>
                <RuntimeValueDisplay value={conclusion.expected} />
              </div>
            )}
          </div>
        )}
        <div className="case-block">
          <h4>执行过程</h4>
          <p className="muted">
            {record.operations.length > 0
              ? `${record.operations.length} 个检查步骤 · ${stepEvidence} 项日志证据`
              : "没有底层执行步骤"}
          </p>
          {record.operations.length > 0 ? (
            record.operations.map((op, i) => (
              <OperationRow key={i} execution={execution} op={op} index={i + 1} frozen={frozen} />
            ))
          ) : (
            <p className="muted">该检查直接根据项目数据得出结论。</p>
          )}
        </div>
        {record.cleanup_errors.length > 0 && (
          <div className="case-block warning-block">
            <strong>清理未完全成功</strong>
            {record.cleanup_errors.map((e, i) => (
              <span key={i}>{e}</span>
            ))}
          </div>
        )}
        {caseEvidence.length > 0 && (
          <div className="case-block">
            <h4>
              关联证据 <span className="muted">{caseEvidence.length} 项</span>
            </h4>
            <ul className="evidence-list">
              {caseEvidence.map((e) => (
                <li key={e.id}>
                  <span>{e.label}</span>
                  <span className="muted">
                    {evidenceKindLabel(e.kind)} · {formatByteSize(e.byte_size)}
                  </span>
                </li>
              ))}
            </ul>
          </div>
        )}
        <details className="tech-info">
          <summary>技术信息</summary>
          <dl>
            <dt>固定版本</dt>
            <dd>{record.case_version}</dd>
            <dt>执行步骤</dt>
            <dd>{record.execution_path.length}</dd>
          </dl>
        </details>
      </div>
    </details>
  );
}

function OperationRow(props: {
  execution: ExecutionSnapshot;
  op: OperationExecutionRecord;
  index: number;
  frozen: PublishedCaseSnapshot | undefined;
}) {
  const { op, frozen } = props;
  const r = op.result;
  const summary = operationSummary(op);
  const evidence = props.execution.evidence.filter((e) => r.evidence_ids.includes(e.id));
  return (
    <div className={`operation-row ${r.success ? "ok" : "failed"}`}>
      <div className="operation-head">
        <strong>{operationTitle(op, frozen)}</strong>
        <span className={`chip ${r.success ? "tone-pass" : "tone-error"}`}>{r.success ? "完成" : "执行异常"}</span>
      </div>
      <div className="operation-summary">
        {"value" in summary ? <RuntimeValueDisplay value={summary.value} /> : summary.text}
      </div>
      <span className="muted operation-line">
        {r.duration_ms} ms · {formatDateTime(r.started_at)} → {formatDateTime(r.completed_at)}
        {op.attempt > 1 && ` · 第 ${op.attempt} 次尝试`}
      </span>
      <details className="tech-info">
        <summary>技术信息与日志证据</summary>
        <dl>
          <dt>检查能力</dt>
          <dd>{operationCapabilityLabel(op.operation_id, frozen)}</dd>
          <dt>步骤序号</dt>
          <dd>{props.index}</dd>
          <dt>开始时间</dt>
          <dd>{formatDateTime(r.started_at)}</dd>
          <dt>结束时间</dt>
          <dd>{formatDateTime(r.completed_at)}</dd>
          {r.exit_code !== null && (
            <>
              <dt>退出码</dt>
              <dd>{r.exit_code}</dd>
            </>
          )}
        </dl>
        {r.error && <p className="error-text">错误：{r.error.message}</p>}
        {evidence.length > 0 ? (
          <>
            <p className="muted">{evidence.length} 项日志/证据</p>
            <ul className="evidence-list">
              {evidence.map((e) => (
                <li key={e.id}>
                  {e.label} · {evidenceKindLabel(e.kind)} · {formatByteSize(e.byte_size)}
                </li>
              ))}
            </ul>
            <p className="muted">完整内容请进入轮次报告或打开报告附件。</p>
          </>
        ) : (
          <p className="muted">该步骤未采集日志证据。</p>
        )}
      </details>
    </div>
  );
}
