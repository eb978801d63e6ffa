// The answer fields of a manual task: the outcome, the response value and the comment.

import { ChevronDown } from "lucide-react";
import { MANUAL_OUTCOME_LABELS, MANUAL_OUTCOMES, type ManualAnswer } from "../../lib/manualTask";
import type { ManualOutcome, ValueSchema } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";

type Edit = (patch: Partial<ManualAnswer>) => void;

export function ManualOutcomeChoice({ answer, hints, edit }: { answer: ManualAnswer; hints: string[]; edit: Edit }) {
  return (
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
            onClick={() => edit({ outcome })}
          >
            {MANUAL_OUTCOME_LABELS[outcome]}
          </button>
        ))}
      </div>
    </div>
  );
}

export function ManualValueField({
  schema,
  answer,
  busy,
  edit,
}: {
  schema: ValueSchema;
  answer: ManualAnswer;
  busy: boolean;
  edit: Edit;
}) {
  return (
    <label className="field manual-section">
      <span className="field-label">{schema.title || "提交值"}</span>
      {schema.value_type === "boolean" ? (
        <VessamondSelect
          aria-label="人工任务提交值"
          disabled={busy}
          value={answer.valueText}
          onChange={(e) => edit({ valueText: e.target.value })}
        >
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
          onChange={(e) => edit({ valueText: e.target.value })}
        />
      ) : (
        <input
          type={schema.value_type === "number" ? "number" : "text"}
          aria-label="人工任务提交值"
          disabled={busy}
          value={answer.valueText}
          onChange={(e) => edit({ valueText: e.target.value })}
        />
      )}
    </label>
  );
}

export function ManualComment({
  required,
  answer,
  busy,
  edit,
}: {
  required: boolean;
  answer: ManualAnswer;
  busy: boolean;
  edit: Edit;
}) {
  return required ? (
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
        onChange={(e) => edit({ comment: e.target.value })}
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
        onChange={(e) => edit({ comment: e.target.value })}
      />
    </details>
  );
}
