// State of a condition node's rules: the rules as shown (each resolved against the steps before
// it), writing them back, and storing fixed-choice rules as shown.

import { useEffect } from "react";
import {
  expectedEmptyValue,
  expectedText,
  OPERATORS_BY_TYPE,
  operationOutputSchemas,
  OUTCOME_CHOICES,
  readRules,
  writeRule,
  writeRules,
  type Rule,
} from "../../lib/editor/conditionRules";
import type { CaseNode, OperationDescriptor, RuntimeCondition, ValueSchema } from "../../lib/types";

/** The expression with every shown fixed-choice rule written as shown, or null when that changes nothing. */
function normaliseFixedRules(
  expression: RuntimeCondition,
  shown: { fixed: boolean; operator: string; step: CaseNode; output: [string, ValueSchema]; expected: unknown }[],
  storedCount: number,
): RuntimeCondition | null {
  if (storedCount === 0 || !shown.some((s) => s.fixed)) return null;
  const write = (condition: RuntimeCondition, i: number) => {
    const s = shown[i]!;
    return s.fixed
      ? writeRule({ operator: s.operator, nodeId: s.step.id, key: s.output[0], expected: s.expected }, s.step.id)
      : condition;
  };
  const next: RuntimeCondition =
    expression.type === "all" || expression.type === "any"
      ? { type: expression.type, conditions: expression.conditions.map(write) }
      : write(expression, 0);
  return JSON.stringify(next) === JSON.stringify(expression) ? null : next;
}

export function useConditionRules(props: {
  node: CaseNode;
  expression: RuntimeCondition;
  steps: CaseNode[];
  catalogue: readonly OperationDescriptor[];
  readOnly: boolean;
  onChangeNode: (node: CaseNode) => void;
}) {
  const { node, readOnly: ro, catalogue, steps } = props;
  const { mode, rules: stored } = readRules(props.expression);
  const defaultRule = (): Rule => {
    const [key, schema] = operationOutputSchemas(steps[0]!, catalogue)[0]!;
    return {
      operator: OPERATORS_BY_TYPE[schema.value_type][0]!,
      nodeId: steps[0]!.id,
      key,
      expected: expectedEmptyValue(schema.value_type),
    };
  };
  const rules = stored.length > 0 ? stored : [defaultRule()];
  const shown = rules.map((rule) => {
    const step = steps.find((s) => s.id === rule.nodeId) ?? steps[0]!;
    const outputs = operationOutputSchemas(step, catalogue);
    const output = outputs.find(([k]) => k === rule.key) ?? outputs[0]!;
    const type = output[1].value_type;
    const operators = OPERATORS_BY_TYPE[type];
    const operator = operators.includes(rule.operator) ? rule.operator : operators[0]!;
    const manual = step.kind.type === "operation" && step.kind.operation.operation_id === "manual.task";
    const forbidden = manual && rule.nodeId === step.id && rule.key !== "outcome" ? rule.key : null;
    const fixed = manual && output[0] === "outcome" && forbidden === null;
    let expected = rule.expected;
    if (fixed && !OUTCOME_CHOICES.some(([v]) => v === expectedText(expected))) expected = "PASS";
    return { step, outputs, output, type, operators, operator, expected, fixed, forbidden };
  });
  const write = (nextRules: Rule[], nextMode = mode) =>
    props.onChangeNode({
      ...node,
      kind: {
        type: "condition",
        expression: writeRules(
          nextMode,
          nextRules.map((r) => writeRule(r, r.nodeId ?? steps[0]!.id)),
        ),
      },
    });
  const asRules = (): Rule[] =>
    shown.map((s) => ({ operator: s.operator, nodeId: s.step.id, key: s.output[0], expected: s.expected }));
  // Rules on a fixed-choice output are stored as shown: a manual task's outcome always expects one of its four values.
  const normalised = normaliseFixedRules(props.expression, shown, stored.length);
  useEffect(() => {
    if (!ro && normalised) props.onChangeNode({ ...node, kind: { type: "condition", expression: normalised } });
  }, [normalised ? JSON.stringify(normalised) : ""]); // eslint-disable-line react-hooks/exhaustive-deps
  const update = (index: number, patch: Partial<Rule>) =>
    write(asRules().map((r, i) => (i === index ? { ...r, ...patch } : r)));
  return { mode, shown, write, asRules, update, defaultRule };
}
