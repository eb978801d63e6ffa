// The case's cleanup steps, run in order after the case ends, fails or is cancelled.

import { ChevronDown, ChevronRight, Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { operationNode } from "../../lib/editor/caseBuilderOps";
import type {
  CaseDefinition,
  CleanupStep,
  OperationDescriptor,
  OperationSpec,
  ProjectFeatureSpec,
} from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { StepFields } from "./StepFields";

/** A new cleanup step: the first "execute" capability (else the first), under the smallest free id. */
export function newCleanupStep(
  cleanup: readonly CleanupStep[],
  catalogue: readonly OperationDescriptor[],
): CleanupStep | null {
  const descriptor = catalogue.find((d) => d.category === "execute") ?? catalogue[0];
  if (!descriptor) return null;
  const taken = new Set(cleanup.map((c) => c.id));
  let n = 1;
  while (taken.has(`cleanup_${n}`)) n += 1;
  const id = `cleanup_${n}`;
  const node = operationNode(id, descriptor);
  return { id, title: `清理：${descriptor.title}`, operation: (node.kind as { operation: OperationSpec }).operation };
}

export function CleanupEditor(props: {
  definition: CaseDefinition;
  catalogue: readonly OperationDescriptor[];
  projectFeatures: readonly ProjectFeatureSpec[];
  readOnly: boolean;
  compact: boolean;
  /** Changes the newest definition, never the one of this render. */
  onChange: (update: (definition: CaseDefinition) => CaseDefinition) => void;
}) {
  const { definition, catalogue, readOnly: ro } = props;
  const steps = definition.cleanup;
  const [open, setOpen] = useState(() => !props.compact && steps.length > 0);
  const setSteps = (update: (cleanup: CleanupStep[]) => CleanupStep[]) =>
    props.onChange((now) => ({ ...now, cleanup: update(now.cleanup) }));
  // A step is changed by its id, wherever it stands in the newest list.
  const change = (id: string, update: (step: CleanupStep) => CleanupStep) =>
    setSteps((now) => now.map((s) => (s.id === id ? update(s) : s)));
  const move = (id: string, by: -1 | 1) =>
    setSteps((now) => {
      const index = now.findIndex((s) => s.id === id);
      if (index < 0 || !now[index + by]) return now;
      const next = [...now];
      [next[index], next[index + by]] = [next[index + by]!, next[index]!];
      return next;
    });
  return (
    <section className={`cleanup-editor ${props.compact ? "compact" : ""} ${open ? "open" : ""}`}>
      <button type="button" className="editor-panel-bar" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
        <strong>收尾清理</strong>
        <span className="muted">正常结束、失败或取消后按顺序执行</span>
        <span className="muted editor-panel-count">{steps.length} 步</span>
      </button>
      {open && (
        <div className="cleanup-body">
          {steps.length === 0 && <p className="muted">没有清理步骤。适合无需恢复环境的只读检查。</p>}
          {steps.map((step, index) => {
            const n = index + 1;
            const descriptor = catalogue.find((d) => d.id === step.operation.operation_id) ?? catalogue[0];
            return (
              <div className="cleanup-step" key={step.id}>
                <div className="cleanup-step-head">
                  <span className="cleanup-step-number">{String(n).padStart(2, "0")}</span>
                  <input
                    aria-label={`清理步骤 ${n} 标题`}
                    value={step.title}
                    disabled={ro}
                    onChange={(e) => {
                      const title = e.target.value;
                      change(step.id, (now) => ({ ...now, title }));
                    }}
                  />
                  {!ro && (
                    <span className="cleanup-step-tools">
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={`上移清理步骤 ${n}`}
                        disabled={index === 0}
                        onClick={() => move(step.id, -1)}
                      >
                        ↑
                      </button>
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={`下移清理步骤 ${n}`}
                        disabled={index === steps.length - 1}
                        onClick={() => move(step.id, 1)}
                      >
                        ↓
                      </button>
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={`删除清理步骤 ${n}`}
                        onClick={() => setSteps((now) => now.filter((s) => s.id !== step.id))}
                      >
                        <Trash2 size={14} />
                      </button>
                    </span>
                  )}
                </div>
                <label className="field">
                  <span className="field-label">检查能力</span>
                  <VessamondSelect
                    aria-label={`清理步骤 ${n} 检查能力`}
                    value={step.operation.operation_id}
                    disabled={ro}
                    onChange={(e) => {
                      const next = catalogue.find((d) => d.id === e.target.value);
                      if (next)
                        change(step.id, (now) => ({
                          ...now,
                          operation: (operationNode(step.id, next).kind as { operation: OperationSpec }).operation,
                        }));
                    }}
                  >
                    {catalogue.map((d) => (
                      <option key={d.id} value={d.id}>
                        {d.title}
                      </option>
                    ))}
                  </VessamondSelect>
                </label>
                <StepFields
                  operation={step.operation}
                  descriptor={descriptor}
                  stepRef={`cleanup::${step.id}`}
                  title={step.title}
                  readOnly={ro}
                  projectFeatures={props.projectFeatures}
                  onOperation={(operation) => change(step.id, (now) => ({ ...now, operation }))}
                />
              </div>
            );
          })}
          {!ro && (
            <button
              type="button"
              className="button ghost compact"
              disabled={catalogue.length === 0}
              onClick={() => {
                setSteps((now) => {
                  const step = newCleanupStep(now, catalogue);
                  return step ? [...now, step] : now;
                });
              }}
            >
              <Plus size={15} aria-hidden="true" />
              添加清理步骤
            </button>
          )}
        </div>
      )}
    </section>
  );
}
