// The inspector's content tab: the node's title and the form of its kind.

import { conclusionStatusLabel } from "../../lib/displayLabels";
import { operationNode } from "../../lib/editor/caseBuilderOps";
import type { CaseNode, ConclusionStatus, OperationSpec } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { ConditionForm } from "./ConditionRules";
import { Section } from "./InspectorSection";
import type { NodeInspectorProps } from "./NodeInspector";
import { StepFields } from "./StepFields";

const STATUSES: ConclusionStatus[] = ["PASS", "FAIL", "BLOCKED", "NOT_APPLICABLE", "ERROR", "WARNING"];

export function ContentTab(props: NodeInspectorProps & { node: CaseNode }) {
  const { node, readOnly: ro } = props;
  if (node.kind.type === "start") return <p className="muted">开始节点是固定流程入口，不包含可编辑配置。</p>;
  const kind = node.kind;
  return (
    <>
      <Section title="基本信息" note="两种视图使用同一个节点标题">
        <label className="field">
          <span className="field-label">节点标题</span>
          <input
            value={node.title}
            disabled={ro}
            onChange={(e) => props.onChangeNode({ ...node, title: e.target.value })}
          />
        </label>
      </Section>
      {kind.type === "operation" && <OperationForm {...props} node={node} operation={kind.operation} />}
      {kind.type === "condition" && <ConditionForm {...props} node={node} />}
      {kind.type === "wait" && (
        <Section title="等待设置" note="等待完成后继续后续步骤">
          <label className="field">
            <span className="field-label">等待时间（毫秒）</span>
            <input
              type="number"
              min={0}
              value={kind.duration_ms}
              disabled={ro}
              onChange={(e) =>
                props.onChangeNode({
                  ...node,
                  kind: { type: "wait", duration_ms: Math.max(0, Number(e.target.value) || 0) },
                })
              }
            />
          </label>
        </Section>
      )}
      {kind.type === "conclusion" && (
        <Section title="检查结果" note="只有结论节点会产生通过、未通过等最终结果">
          <label className="field">
            <span className="field-label">检查结果</span>
            <VessamondSelect
              aria-label="检查结果"
              value={kind.conclusion.status}
              disabled={ro}
              onChange={(e) =>
                props.onChangeNode({
                  ...node,
                  kind: { ...kind, conclusion: { ...kind.conclusion, status: e.target.value as ConclusionStatus } },
                })
              }
            >
              {STATUSES.map((s) => (
                <option key={s} value={s}>
                  {conclusionStatusLabel(s)}
                </option>
              ))}
            </VessamondSelect>
          </label>
          <label className="field">
            <span className="field-label">结论摘要</span>
            <input
              value={kind.conclusion.summary}
              disabled={ro}
              onChange={(e) =>
                props.onChangeNode({
                  ...node,
                  kind: { ...kind, conclusion: { ...kind.conclusion, summary: e.target.value } },
                })
              }
            />
          </label>
          <label className="field">
            <span className="field-label">详细说明</span>
            <textarea
              rows={3}
              value={kind.conclusion.details}
              disabled={ro}
              onChange={(e) =>
                props.onChangeNode({
                  ...node,
                  kind: { ...kind, conclusion: { ...kind.conclusion, details: e.target.value } },
                })
              }
            />
          </label>
        </Section>
      )}
      {kind.type === "unresolved" && (
        <div className="inspector-warning" role="alert">
          <strong>未解决的转换步骤</strong>
          <span>来源：{kind.source_kind}</span>
          <pre>{kind.details}</pre>
          <span>请在画布中删除此节点，并用受支持的原子检查能力重建；解决前不能发布或运行。</span>
        </div>
      )}
    </>
  );
}

function OperationForm(props: NodeInspectorProps & { node: CaseNode; operation: OperationSpec }) {
  const { node, operation, catalogue, readOnly: ro } = props;
  const descriptor = catalogue.find((d) => d.id === operation.operation_id) ?? catalogue[0];
  return (
    <>
      <Section title="检查能力" note="这个节点实际执行的原子能力">
        <VessamondSelect
          aria-label="检查能力"
          value={operation.operation_id}
          disabled={ro}
          onChange={(e) => {
            const next = catalogue.find((d) => d.id === e.target.value);
            if (!next) return;
            const old = catalogue.find((d) => d.id === operation.operation_id);
            const fresh = operationNode(node.id, next);
            props.onChangeNode({ ...fresh, title: old && node.title === old.title ? next.title : node.title });
          }}
        >
          {catalogue.map((d) => (
            <option key={d.id} value={d.id}>
              {d.title} · {d.id}
            </option>
          ))}
        </VessamondSelect>
      </Section>
      <StepFields
        operation={operation}
        descriptor={descriptor}
        stepRef={node.id}
        title={node.title}
        readOnly={ro}
        projectFeatures={props.projectFeatures}
        withOutputs
        onOperation={(next) => props.onChangeNode({ ...node, kind: { type: "operation", operation: next } })}
      />
    </>
  );
}
