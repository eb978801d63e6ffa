// The execution policy of a step: timeout, failure handling, retries and polling on an output.

import { expectedEmptyValue } from "../../lib/editor/conditionRules";
import { runtimeValueToJson } from "../../lib/runtimeValues";
import type { OperationDescriptor, OperationSpec, RetryPolicy, RuntimeCondition } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { ExpectedValueEditor } from "./ExpectedValueEditor";
import { Section } from "./InspectorSection";
import { constantOf } from "./stepInputs";

/** The polling rule of a retry, when it has the form's shape: equals on one output of this step against a constant. */
function pollingRule(until: RuntimeCondition | null): { key: string; expected: unknown } | null {
  if (!until || until.type !== "equals") return null;
  if (until.left.source !== "operation_output" || until.right.source !== "constant") return null;
  return { key: until.left.key, expected: runtimeValueToJson(until.right.value) };
}

function pollingCondition(stepRef: string, key: string, expected: unknown): RuntimeCondition {
  return { type: "equals", left: { source: "operation_output", node_id: stepRef, key }, right: constantOf(expected) };
}

export function ExecutionPolicy(props: {
  operation: OperationSpec;
  descriptor: OperationDescriptor | undefined;
  stepRef: string;
  readOnly: boolean;
  onOperation: (operation: OperationSpec) => void;
}) {
  const { operation, readOnly: ro } = props;
  const retry = operation.retry;
  const setRetry = (patch: Partial<RetryPolicy>) => props.onOperation({ ...operation, retry: { ...retry!, ...patch } });
  const outputs = Object.entries(props.descriptor?.outputs ?? {});
  const rule = retry ? pollingRule(retry.until) : null;
  const ruleOutput = rule ? (outputs.find(([k]) => k === rule.key) ?? outputs[0]) : undefined;
  return (
    <Section title="执行策略" note="超时、重试、轮询和技术失败处理">
      <label className="field">
        <span className="field-label">步骤超时（毫秒）</span>
        <input
          value={operation.timeout_ms ?? ""}
          placeholder="使用能力默认值"
          disabled={ro}
          onChange={(e) => {
            const text = e.target.value.trim();
            const n = Number(text);
            props.onOperation({ ...operation, timeout_ms: text === "" || !Number.isFinite(n) ? null : n });
          }}
        />
      </label>
      <label className="field">
        <span className="field-label">执行失败后</span>
        <VessamondSelect
          aria-label="执行失败后"
          value={operation.on_failure}
          disabled={ro}
          onChange={(e) =>
            props.onOperation({ ...operation, on_failure: e.target.value as OperationSpec["on_failure"] })
          }
        >
          <option value="continue">保存结果并继续</option>
          <option value="stop_with_error">以“执行异常”结论停止</option>
        </VessamondSelect>
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={retry !== null}
          disabled={ro}
          onChange={(e) =>
            props.onOperation({
              ...operation,
              retry: e.target.checked
                ? { max_attempts: 3, interval_ms: 1000, backoff_multiplier: 1, until: null }
                : null,
            })
          }
        />
        启用受控重试
      </label>
      {retry && (
        <div className="inspector-grid">
          <label className="field">
            <span className="field-label">最多尝试次数</span>
            <input
              type="number"
              min={2}
              disabled={ro}
              value={retry.max_attempts}
              onChange={(e) => setRetry({ max_attempts: Math.max(2, Number(e.target.value) || 0) })}
            />
          </label>
          <label className="field">
            <span className="field-label">重试间隔（毫秒）</span>
            <input
              type="number"
              min={0}
              disabled={ro}
              value={retry.interval_ms}
              onChange={(e) => setRetry({ interval_ms: Math.max(0, Number(e.target.value) || 0) })}
            />
          </label>
          <label className="field">
            <span className="field-label">退避倍数</span>
            <input
              type="number"
              min={1}
              step={0.1}
              aria-label="重试退避倍数"
              disabled={ro}
              value={retry.backoff_multiplier}
              onChange={(e) => setRetry({ backoff_multiplier: Math.max(1, Number(e.target.value) || 0) })}
            />
          </label>
        </div>
      )}
      {retry && outputs.length > 0 && (
        <label className="check">
          <input
            type="checkbox"
            checked={retry.until !== null}
            disabled={ro}
            onChange={(e) => {
              const [key, schema] = outputs.find(([k]) => k === rule?.key) ?? outputs[0]!;
              setRetry({
                until: e.target.checked
                  ? pollingCondition(props.stepRef, key, expectedEmptyValue(schema.value_type))
                  : null,
              });
            }}
          />
          同时轮询输出条件
        </label>
      )}
      {retry && rule && ruleOutput && (
        <div className="inspector-polling">
          <label className="field">
            <span className="field-label">输出字段</span>
            <VessamondSelect
              aria-label="轮询输出字段"
              value={ruleOutput[0]}
              disabled={ro}
              onChange={(e) => {
                const [key, schema] = outputs.find(([k]) => k === e.target.value)!;
                setRetry({ until: pollingCondition(props.stepRef, key, expectedEmptyValue(schema.value_type)) });
              }}
            >
              {outputs.map(([key, schema]) => (
                <option key={key} value={key}>
                  {schema.title || key}
                </option>
              ))}
            </VessamondSelect>
          </label>
          <span className="field-label">轮询条件</span>
          <ExpectedValueEditor
            title="轮询条件"
            type={ruleOutput[1].value_type}
            value={rule.expected}
            readOnly={ro}
            onChange={(expected) => setRetry({ until: pollingCondition(props.stepRef, ruleOutput[0], expected) })}
          />
        </div>
      )}
    </Section>
  );
}
