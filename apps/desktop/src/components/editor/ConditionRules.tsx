// The rules of a condition node: which earlier step outputs it compares, how, and with what.

import { Trash2 } from "lucide-react";
import {
  availableOperations,
  expectedEmptyValue,
  expectedText,
  OPERATORS_BY_TYPE,
  operationOutputSchemas,
  operatorLabel,
  OUTCOME_CHOICES,
  UNARY,
  VALUE_TYPE_LABELS,
} from "../../lib/editor/conditionRules";
import type { CaseNode, RuntimeCondition } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { ExpectedValueEditor } from "./ExpectedValueEditor";
import { Section } from "./InspectorSection";
import type { NodeInspectorProps } from "./NodeInspector";
import { useConditionRules } from "./useConditionRules";

export function ConditionForm(props: NodeInspectorProps & { node: CaseNode }) {
  const { node } = props;
  if (node.kind.type !== "condition") return null;
  const steps = availableOperations(node.id, props.nodes, props.edges);
  if (steps.length === 0) {
    return (
      <Section title="判断规则" note="组合前序检查能力输出，表达关联或互斥规则">
        <div className="inspector-empty-box">没有可用的检查结果。请先在此判断前添加检查能力。</div>
      </Section>
    );
  }
  return <ConditionRules {...props} expression={node.kind.expression} steps={steps} />;
}

function ConditionRules(
  props: NodeInspectorProps & { node: CaseNode; expression: RuntimeCondition; steps: CaseNode[] },
) {
  const { node, readOnly: ro, catalogue, steps } = props;
  const { mode, shown, write, asRules, update, defaultRule } = useConditionRules({
    node,
    expression: props.expression,
    steps,
    catalogue,
    readOnly: ro,
    onChangeNode: props.onChangeNode,
  });
  return (
    <Section title="判断规则" note="组合前序检查能力输出，表达关联或互斥规则">
      {shown.length > 1 && (
        <VessamondSelect
          aria-label="多项判断方式"
          value={mode}
          disabled={ro}
          onChange={(e) => write(asRules(), e.target.value as "all" | "any")}
        >
          <option value="all">全部满足时条件成立</option>
          <option value="any">任一满足时条件成立</option>
        </VessamondSelect>
      )}
      {shown.map((s, index) => {
        const n = index + 1;
        const outputTitle = s.output[1].title || s.output[0];
        return (
          <div className="inspector-rule" key={index}>
            <div className="inspector-rule-head">
              <strong>判断 {n}</strong>
              {!ro && shown.length > 1 && (
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`删除判断项 ${n}`}
                  onClick={() => write(asRules().filter((_, i) => i !== index))}
                >
                  <Trash2 size={14} />
                </button>
              )}
            </div>
            <VessamondSelect
              aria-label={`判断项 ${n} 执行步骤`}
              value={s.step.id}
              disabled={ro}
              onChange={(e) => {
                const step = steps.find((x) => x.id === e.target.value)!;
                const outputs = operationOutputSchemas(step, catalogue);
                const out = outputs.find(([k]) => k === s.output[0]) ?? outputs[0]!;
                update(index, {
                  nodeId: step.id,
                  key: outputs[0]![0],
                  expected: expectedEmptyValue(out[1].value_type),
                });
              }}
            >
              {steps.map((step) => (
                <option key={step.id} value={step.id}>
                  {step.title || step.id}
                </option>
              ))}
            </VessamondSelect>
            <VessamondSelect
              aria-label={`${s.step.title} 输出字段`}
              value={s.forbidden ?? s.output[0]}
              disabled={ro}
              onChange={(e) => {
                const out = s.outputs.find(([k]) => k === e.target.value)!;
                update(index, {
                  key: out[0],
                  operator: OPERATORS_BY_TYPE[out[1].value_type][0]!,
                  expected: expectedEmptyValue(out[1].value_type),
                });
              }}
            >
              {s.forbidden !== null && (
                <option value={s.forbidden} disabled>
                  已禁止引用：{s.forbidden}
                </option>
              )}
              {s.outputs.map(([key, schema]) => (
                <option key={key} value={key}>
                  {schema.title || key} · {key} · {VALUE_TYPE_LABELS[schema.value_type]}
                </option>
              ))}
            </VessamondSelect>
            <VessamondSelect
              aria-label={`${s.step.title} 判断方式`}
              value={s.operator}
              disabled={ro}
              onChange={(e) => update(index, { operator: e.target.value })}
            >
              {s.operators.map((op) => (
                <option key={op} value={op}>
                  {operatorLabel(op, s.type)}
                </option>
              ))}
            </VessamondSelect>
            {!UNARY.has(s.operator) && (
              <ExpectedValueEditor
                title={s.step.title}
                type={s.type}
                value={s.expected}
                choices={s.fixed ? OUTCOME_CHOICES : undefined}
                readOnly={ro}
                onChange={(expected) => update(index, { expected })}
              />
            )}
            <p className="inspector-rule-sentence">
              “{s.step.title}”的“{outputTitle}”{operatorLabel(s.operator)}
              {UNARY.has(s.operator) ? "" : ` ${expectedText(s.expected) || "空值"}`} 时满足此项。
            </p>
            {s.forbidden !== null && (
              <p className="inspector-rule-warning" role="alert">
                人工任务条件只能引用人工任务结果；当前条件引用了旧的人工提交值，请改为 outcome。
              </p>
            )}
          </div>
        );
      })}
      {!ro && (
        <button type="button" className="button ghost compact" onClick={() => write([...asRules(), defaultRule()])}>
          添加判断项
        </button>
      )}
    </Section>
  );
}
