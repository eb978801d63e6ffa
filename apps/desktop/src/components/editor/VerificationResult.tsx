// The outcome of one direct verification run: its conclusion, its operation records and the report.

import { FileText, FolderOpen } from "lucide-react";
import { conclusionStatusLabel, executionStatusLabel } from "../../lib/displayLabels";
import { operationRecordText, operationRecords } from "../../lib/editor/caseVerification";
import { formatDateTime } from "../../lib/format";
import type { ExecutionSnapshot } from "../../lib/types";
import { useExecutionFiles } from "../run/useExecutionResult";

export function VerificationResult({
  execution,
  onError,
}: {
  execution: ExecutionSnapshot;
  onError: (text: string) => void;
}) {
  const statusText = execution.conclusion
    ? conclusionStatusLabel(execution.conclusion.status)
    : executionStatusLabel(execution.status);
  const summary = execution.conclusion?.summary || executionStatusLabel(execution.status);
  const tone = `tone-${(execution.conclusion?.status ?? execution.status).toLowerCase()}`;
  const files = useExecutionFiles(execution.id, onError);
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
        <button type="button" className="button" onClick={() => void files.openReport()}>
          <FileText size={15} aria-hidden="true" />
          查看完整报告
        </button>
        <button type="button" className="button ghost" onClick={() => void files.revealArchive()}>
          <FolderOpen size={15} aria-hidden="true" />
          打开归档目录
        </button>
      </div>
    </div>
  );
}
