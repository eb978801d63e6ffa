// The evidence part of a manual task: files, a device screenshot and the attachments added so far.

import { Camera, ChevronDown, Paperclip } from "lucide-react";
import { evidenceKindLabel } from "../../lib/displayLabels";
import type { TaskRequirements } from "../../lib/manualTask";
import type { ExecutionSnapshot, PendingManualTask } from "../../lib/types";

export function ManualEvidence(props: {
  task: PendingManualTask;
  held: ExecutionSnapshot;
  evidenceIds: string[];
  requirements: TaskRequirements;
  busy: boolean;
  onFiles: (files: File[]) => void;
  onScreenshot: () => void;
}) {
  const { held, requirements, busy } = props;
  const policy = props.task.evidence_policy;
  const kinds = policy.allowed_kinds.map((k) => (k === "screenshot" ? "截图" : "文件"));
  const onlyImages = policy.allowed_kinds.length === 1 && policy.allowed_kinds[0] === "screenshot";
  const held_ids = props.evidenceIds;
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
              props.onFiles(files);
            }}
          />
        </label>
        {requirements.screenshotAllowed && (
          <button
            type="button"
            className="button"
            disabled={busy || !requirements.screenshotPossible}
            title={
              requirements.screenshotPossible
                ? "从当前 Android 设备截图并添加到证据附件"
                : "当前执行没有绑定 Android 设备"
            }
            onClick={props.onScreenshot}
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

  return requirements.attachmentsRequired ? (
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
  );
}
