// The inspector sections that edit one kind of scenario node: case call, condition, wait, conclusion.

import { conclusionStatusLabel } from "../../lib/displayLabels";
import { dominatingCaseCalls } from "../../lib/editor/scenarioBuilderOps";
import type {
  CaseAsset,
  ConclusionStatus,
  RuntimeCondition,
  ScenarioGraph,
  ScenarioNode,
  ScenarioNodeKind,
} from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";

const FIXED_STATUSES: ConclusionStatus[] = ["PASS", "FAIL", "BLOCKED", "ERROR", "WARNING"];

/** A condition on an earlier case call's conclusion, in the form the inspector edits; else null. */
export function editableCondition(node: ScenarioNode): { instance: string; expected: "PASS" | "FAIL" } | null {
  if (node.kind.type !== "condition") return null;
  const e = node.kind.expression;
  if (
    e.type !== "equals" ||
    e.left.source !== "case_conclusion" ||
    e.right.source !== "constant" ||
    e.right.value.type !== "string"
  )
    return null;
  return { instance: e.left.instance_id, expected: e.right.value.value === "FAIL" ? "FAIL" : "PASS" };
}

/** A scenario condition on the conclusion status of one case call. */
function caseConclusionEquals(instance: string, expected: string): RuntimeCondition {
  return {
    type: "equals",
    left: { source: "case_conclusion", instance_id: instance, key: "status" },
    right: { source: "constant", value: { type: "string", value: expected } },
  };
}

/** The props of the inspector section that edits one kind of node. */
interface KindSectionProps<T extends ScenarioNodeKind["type"]> {
  node: ScenarioNode;
  kind: Extract<ScenarioNodeKind, { type: T }>;
  readOnly: boolean;
  onChangeNode: (node: ScenarioNode) => void;
}

/** The case version a case call runs. */
export function CaseCallSection(props: KindSectionProps<"case_call"> & { cases: CaseAsset[] }) {
  const { node, kind: k, readOnly: ro } = props;
  return (
    <section className="inspector-section">
      <header>
        <h4>核例版本</h4>
        <span className="muted">发布后固定，不会自动漂移</span>
      </header>
      <VessamondSelect
        aria-label="场景核例版本"
        value={`${k.case_ref.case_id}@${k.case_ref.version}`}
        disabled={ro}
        onChange={(e) => {
          const [caseId, version] = e.target.value.split("@") as [string, string];
          const def = props.cases
            .find((c) => c.id === caseId)
            ?.versions.find((v) => v.case_definition.version === version)?.case_definition;
          if (!def) return;
          props.onChangeNode({
            ...node,
            title: def.name,
            kind: {
              ...k,
              case_ref: { case_id: caseId, version },
              inputs: {},
              sf_checks: JSON.parse(JSON.stringify(def.sf_coverage)),
            },
          });
        }}
      >
        {props.cases.flatMap((c) =>
          c.versions.map((v) => (
            <option key={`${c.id}@${v.case_definition.version}`} value={`${c.id}@${v.case_definition.version}`}>
              {v.case_definition.name} · {v.case_definition.version}
            </option>
          )),
        )}
      </VessamondSelect>
      <p className="muted small">运行层会按项目 SF 状态决定是否执行该流程；其他必填参数在运行时统一填写。</p>
    </section>
  );
}
/** What a scenario condition is decided on: the conclusion of an earlier case call. */
export function ConditionSection(props: Omit<KindSectionProps<"condition">, "kind"> & { graph: ScenarioGraph }) {
  const { node, graph, readOnly: ro } = props;
  const shape = editableCondition(node);
  const calls = dominatingCaseCalls(graph, node.id);
  return (
    <section className="inspector-section">
      <header>
        <h4>判断依据</h4>
        <span className="muted">条件成立走 true 分支，否则走 false 分支</span>
      </header>
      <label className="field">
        <span className="field-label">数据来源</span>
        <VessamondSelect aria-label="场景判断数据来源" value="case" disabled onChange={() => undefined}>
          <option value="case">前序核例结论</option>
        </VessamondSelect>
      </label>
      {shape ? (
        <>
          <label className="field">
            <span className="field-label">前序核例</span>
            <VessamondSelect
              aria-label="作为判断依据的核例"
              value={shape.instance}
              disabled={ro}
              onChange={(e) =>
                props.onChangeNode({
                  ...node,
                  kind: { type: "condition", expression: caseConclusionEquals(e.target.value, shape.expected) },
                })
              }
            >
              {calls.length === 0 ? (
                <option value={shape.instance}>尚无已确定完成的前序核例</option>
              ) : (
                calls.map((c) => (
                  <option key={c.id} value={c.kind.type === "case_call" ? c.kind.instance_id : c.id}>
                    {c.title}
                  </option>
                ))
              )}
            </VessamondSelect>
          </label>
          <label className="field">
            <span className="field-label">期望结论</span>
            <VessamondSelect
              aria-label="期望核例结论"
              value={shape.expected}
              disabled={ro}
              onChange={(e) =>
                props.onChangeNode({
                  ...node,
                  kind: { type: "condition", expression: caseConclusionEquals(shape.instance, e.target.value) },
                })
              }
            >
              <option value="PASS">通过</option>
              <option value="FAIL">未通过</option>
            </VessamondSelect>
          </label>
        </>
      ) : (
        <p className="muted">高级运行时判断</p>
      )}
    </section>
  );
}
/** How long a wait node waits. */
export function WaitSection(props: KindSectionProps<"wait">) {
  const { node, kind: k, readOnly: ro } = props;
  return (
    <section className="inspector-section">
      <header>
        <h4>等待设置</h4>
        <span className="muted">到时后继续执行</span>
      </header>
      <label className="field">
        <span className="field-label">等待时间（毫秒）</span>
        <input
          type="number"
          min={0}
          aria-label="场景等待时间"
          disabled={ro}
          value={k.duration_ms}
          onChange={(e) =>
            props.onChangeNode({
              ...node,
              kind: { type: "wait", duration_ms: Math.max(0, Number(e.target.value) || 0) },
            })
          }
        />
      </label>
    </section>
  );
}
/** A conclusion node's status: fixed, or summed up from the cases run. */
export function ConclusionSection(props: KindSectionProps<"conclusion">) {
  const { node, kind: k, readOnly: ro } = props;
  return (
    <section className="inspector-section">
      <header>
        <h4>场景结论</h4>
        <span className="muted">可固定结论，也可汇总已执行核例</span>
      </header>
      <VessamondSelect
        aria-label="场景结论生成方式"
        value={k.mode}
        disabled={ro}
        onChange={(e) =>
          props.onChangeNode({ ...node, kind: { ...k, mode: e.target.value as "fixed" | "aggregate_cases" } })
        }
      >
        <option value="aggregate_cases">汇总核例结论</option>
        <option value="fixed">固定结论</option>
      </VessamondSelect>
      {k.mode === "fixed" && (
        <VessamondSelect
          aria-label="固定场景结论状态"
          value={k.conclusion.status}
          disabled={ro}
          onChange={(e) =>
            props.onChangeNode({
              ...node,
              kind: { ...k, conclusion: { ...k.conclusion, status: e.target.value as ConclusionStatus } },
            })
          }
        >
          {FIXED_STATUSES.map((s) => (
            <option key={s} value={s}>
              {conclusionStatusLabel(s)}
            </option>
          ))}
        </VessamondSelect>
      )}
      <label className="field">
        <span className="field-label">结论摘要</span>
        <input
          aria-label="场景结论摘要"
          disabled={ro}
          value={k.conclusion.summary}
          onChange={(e) =>
            props.onChangeNode({ ...node, kind: { ...k, conclusion: { ...k.conclusion, summary: e.target.value } } })
          }
        />
      </label>
    </section>
  );
}
