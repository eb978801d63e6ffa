// The structured and canvas views of one test scenario's graph.

import { ArrowDown, ArrowUp, CheckCircle2, Diamond, Flag, GitBranch, Hourglass, Plus, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { conclusionStatusLabel } from "../../lib/displayLabels";
import { newNodeId, setEdgeBranch } from "../../lib/editor/caseBuilderOps";
import { synchronizeScenarioInputs } from "../../lib/editor/scenarioInputs";
import {
  canSwapCaseCalls,
  caseCallNode,
  caseCallSequence,
  dominatingCaseCalls,
  insertLinear,
  insertScenarioCondition,
  orderedScenarioNodes,
  scenarioConclusion,
  swapCaseCalls,
} from "../../lib/editor/scenarioBuilderOps";
import { layoutCaseGraph } from "../../lib/graph/caseGraphLayout";
import type {
  CaseAsset,
  ConclusionStatus,
  RuntimeCondition,
  ScenarioDefinition,
  ScenarioGraph,
  ScenarioNode,
  ScenarioNodeKind,
  SfDefinition,
} from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { useModalDialog } from "../feedback/useModalDialog";
import {
  candidateDefinitions,
  matchesFeatureLevels,
  matchesScope,
  matchesSfSearch,
  sfIndex,
  type SfScope,
} from "../../lib/sfFilters";
import { FeatureLevelSelects, PickerFooter } from "./SfControls";
import { toggledSet } from "../../lib/selection";
import { GraphCanvasView } from "../graph/GraphCanvasView";
import type { BuilderMode } from "./CaseBuilder";

const KIND_LABELS: Record<string, string> = {
  start: "开始节点",
  case_call: "核例",
  condition: "判断条件",
  wait: "等待节点",
  conclusion: "结论节点",
};
const FIXED_STATUSES: ConclusionStatus[] = ["PASS", "FAIL", "BLOCKED", "ERROR", "WARNING"];

function editableCondition(node: ScenarioNode): { instance: string; expected: "PASS" | "FAIL" } | null {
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

function summary(node: ScenarioNode, graph: ScenarioGraph): string {
  const k = node.kind;
  if (k.type === "case_call") return `固定版本 ${k.case_ref.version}`;
  if (k.type === "condition") {
    const shape = editableCondition(node);
    if (!shape) return "高级运行时判断";
    const call = graph.nodes.find((n) => n.kind.type === "case_call" && n.kind.instance_id === shape.instance);
    return `${call?.title ?? shape.instance} 为 ${shape.expected === "FAIL" ? "未通过" : "通过"}`;
  }
  if (k.type === "wait") return `等待 ${k.duration_ms} 毫秒`;
  if (k.type === "conclusion")
    return k.mode === "aggregate_cases" ? "汇总已执行核例结论" : conclusionStatusLabel(k.conclusion.status);
  return "准备运行上下文";
}

function followUp(node: ScenarioNode, graph: ScenarioGraph): string {
  const out = graph.edges.filter((e) => e.from === node.id);
  if (out.length === 0) return "结束";
  if (out.length === 1) return graph.nodes.find((n) => n.id === out[0]!.to)?.title ?? "未连接";
  return `${out.length} 个分支`;
}

const PICKER_SCOPES: [SfScope, string][] = [
  ["all", "全部流程"],
  ["linked", "关联 SF"],
  ["unlinked", "未关联 SF"],
];

const covered = (c: CaseAsset) => c.versions[0]!.case_definition.sf_coverage.map((s) => s.sf_id);

function CasePicker(props: {
  cases: CaseAsset[];
  sfDefinitions: SfDefinition[];
  onClose: () => void;
  onConfirm: (assets: CaseAsset[]) => void;
}) {
  const dialog = useModalDialog(props.onClose);
  const [search, setSearch] = useState("");
  const [scope, setScope] = useState<SfScope>("all");
  const [features, setFeatures] = useState<string[]>([]);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const offered = useMemo(() => props.cases.filter((c) => c.versions.length > 0), [props.cases]);
  const index = useMemo(() => sfIndex(props.sfDefinitions), [props.sfDefinitions]);
  const candidates = useMemo(
    () => candidateDefinitions(offered.map(covered), props.sfDefinitions),
    [offered, props.sfDefinitions],
  );
  const visible = offered.filter((c) => {
    const latest = c.versions[0]!.case_definition;
    const ids = covered(c);
    if (!matchesScope(scope, ids)) return false;
    if (scope !== "unlinked" && !matchesFeatureLevels(ids, index, features)) return false;
    return matchesSfSearch(search, [latest.name, latest.description], ids, index);
  });
  const allTicked = visible.length > 0 && visible.every((c) => ticked.has(c.id));
  return (
    <div className="modal-backdrop">
      <div
        className="modal modal-dialog case-picker"
        role="dialog"
        aria-modal="true"
        aria-labelledby="case-picker-title"
        ref={dialog}
      >
        <header className="modal-head">
          <div>
            <span className="eyebrow">最新已发布版本</span>
            <h2 id="case-picker-title">选择核例</h2>
            <p className="muted">筛选并勾选要加入测试场景的核例，确认后按列表顺序一次加入。</p>
          </div>
          <button type="button" className="icon-button" aria-label="关闭核例选择" onClick={props.onClose}>
            <X size={18} />
          </button>
        </header>
        <input
          autoFocus
          className="case-picker-search"
          aria-label="搜索可选核例"
          placeholder="搜索名称、说明、SF ID 或特性层级"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="case-picker-filters">
          <div className="library-scope" role="group" aria-label="核例 SF 范围">
            {PICKER_SCOPES.map(([value, label]) => (
              <button
                key={value}
                type="button"
                className={scope === value ? "active" : ""}
                aria-pressed={scope === value}
                onClick={() => {
                  setScope(value);
                  if (value === "unlinked") setFeatures([]);
                }}
              >
                {label}
              </button>
            ))}
          </div>
          {scope !== "unlinked" && (
            <FeatureLevelSelects
              candidates={candidates}
              chosen={features}
              onChange={setFeatures}
              name={(n) => `核例第 ${n} 级特性`}
            />
          )}
        </div>
        <div className="case-picker-bar">
          <span className="muted">{visible.length} 个匹配流程</span>
          <button
            type="button"
            className="button ghost compact"
            disabled={visible.length === 0}
            onClick={() =>
              setTicked((t) =>
                toggledSet(
                  t,
                  visible.map((c) => c.id),
                  !allTicked,
                ),
              )
            }
          >
            {allTicked ? "取消当前结果" : "全选当前结果"}
          </button>
        </div>
        {visible.length === 0 && (
          <div className="empty-state compact">
            <strong>没有匹配的核例</strong>
            <span className="muted">调整搜索词或 SF 特性层级后再试。</span>
          </div>
        )}
        <ul className="case-picker-list">
          {visible.map((c) => {
            const latest = c.versions[0]!.case_definition;
            return (
              <li key={c.id}>
                <label className="check">
                  <input
                    type="checkbox"
                    aria-label={`选择核例 ${latest.name}`}
                    checked={ticked.has(c.id)}
                    onChange={(e) => setTicked((t) => toggledSet(t, [c.id], e.target.checked))}
                  />
                  <span>
                    <strong>{latest.name}</strong>
                    <span className="muted">
                      {latest.description || "暂无说明"} · {latest.version}
                    </span>
                    <span className="muted case-picker-sf">
                      {latest.sf_coverage.length === 0
                        ? "未关联 SF"
                        : latest.sf_coverage
                            .map((s) => `${s.sf_id} · ${index.get(s.sf_id)?.feature_path.join(" / ") || "未分类"}`)
                            .join("；")}
                    </span>
                  </span>
                </label>
              </li>
            );
          })}
        </ul>
        <PickerFooter
          count={ticked.size}
          confirmLabel="添加所选流程"
          disabled={ticked.size === 0}
          onCancel={props.onClose}
          onConfirm={() => props.onConfirm(offered.filter((c) => ticked.has(c.id)))}
        />
      </div>
    </div>
  );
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
function CaseCallSection(props: KindSectionProps<"case_call"> & { cases: CaseAsset[] }) {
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
function ConditionSection(props: Omit<KindSectionProps<"condition">, "kind"> & { graph: ScenarioGraph }) {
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
function WaitSection(props: KindSectionProps<"wait">) {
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
function ConclusionSection(props: KindSectionProps<"conclusion">) {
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

function ScenarioInspector(props: {
  node: ScenarioNode | null;
  graph: ScenarioGraph;
  cases: CaseAsset[];
  readOnly: boolean;
  view: BuilderMode;
  onChangeNode: (node: ScenarioNode) => void;
  onDelete: () => void;
  onSetBranch: (index: number, branch: boolean | null) => void;
  onDeleteEdge: (index: number) => void;
}) {
  const [tab, setTab] = useState<"content" | "links">("content");
  useEffect(() => setTab("content"), [props.node?.id]);
  const { node, readOnly: ro, graph } = props;
  if (!node) {
    return (
      <aside className="node-inspector empty">
        <strong>选择一个场景节点</strong>
        <p className="muted">节点配置、判断依据和连接关系会显示在这里。</p>
      </aside>
    );
  }
  const k = node.kind;
  return (
    <aside className="node-inspector" aria-label="场景节点检查器">
      <header className="inspector-head">
        <span className={`inspector-kind kind-${k.type}`}>{KIND_LABELS[k.type]}</span>
        <h3 className="clamp">{node.title}</h3>
        <p className="muted">
          {ro
            ? "当前为已发布只读版本；节点和连线仅用于查看。"
            : "修改会进入当前测试场景草稿，并参与保存、发布校验和执行。"}
        </p>
      </header>
      <div className="inspector-tabs" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={tab === "content"}
          className={tab === "content" ? "active" : ""}
          onClick={() => setTab("content")}
        >
          {ro ? "内容" : "配置"}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === "links"}
          className={tab === "links" ? "active" : ""}
          onClick={() => setTab("links")}
        >
          连接与信息
        </button>
      </div>
      <div className="inspector-body">
        {tab === "content" ? (
          k.type === "start" ? (
            <p className="muted">开始节点负责准备场景、设备和项目基线上下文。</p>
          ) : (
            <>
              <section className="inspector-section">
                <header>
                  <h4>基本信息</h4>
                  <span className="muted">结构化视图与画布共用</span>
                </header>
                <label className="field">
                  <span className="field-label">节点标题</span>
                  <input
                    aria-label="场景节点标题"
                    value={node.title}
                    disabled={ro}
                    onChange={(e) => props.onChangeNode({ ...node, title: e.target.value })}
                  />
                </label>
              </section>
              {k.type === "case_call" && (
                <CaseCallSection
                  node={node}
                  kind={k}
                  cases={props.cases}
                  readOnly={ro}
                  onChangeNode={props.onChangeNode}
                />
              )}
              {k.type === "condition" && (
                <ConditionSection node={node} graph={graph} readOnly={ro} onChangeNode={props.onChangeNode} />
              )}
              {k.type === "wait" && (
                <WaitSection node={node} kind={k} readOnly={ro} onChangeNode={props.onChangeNode} />
              )}
              {k.type === "conclusion" && (
                <ConclusionSection node={node} kind={k} readOnly={ro} onChangeNode={props.onChangeNode} />
              )}
            </>
          )
        ) : (
          <ScenarioNodeLinks
            node={node}
            graph={graph}
            readOnly={ro}
            view={props.view}
            onSetBranch={props.onSetBranch}
            onDeleteEdge={props.onDeleteEdge}
          />
        )}
      </div>
      {!ro && k.type !== "start" && node.id !== "start" && (
        <footer className="inspector-foot">
          <button type="button" className="button danger-ghost compact" onClick={props.onDelete}>
            <Trash2 size={14} aria-hidden="true" />
            删除此节点
          </button>
          <small className="muted">关联连线会一并删除。</small>
        </footer>
      )}
    </aside>
  );
}

/** The inspector's "连接与信息" tab: the node's edges, with branch choice and removal on the canvas. */
function ScenarioNodeLinks(props: {
  node: ScenarioNode;
  graph: ScenarioGraph;
  readOnly: boolean;
  view: BuilderMode;
  onSetBranch: (index: number, branch: boolean | null) => void;
  onDeleteEdge: (index: number) => void;
}) {
  const { node, graph, readOnly: ro } = props;
  const k = node.kind;
  const title = (id: string) => graph.nodes.find((n) => n.id === id)?.title ?? "未知节点";
  const touching = graph.edges.map((e, i) => [e, i] as const).filter(([e]) => e.from === node.id || e.to === node.id);
  return (
    <section className="inspector-section">
      <header>
        <h4>节点连接</h4>
        <span className="muted">{touching.length} 条</span>
      </header>
      {touching.length === 0 && <p className="muted">当前节点尚未连接。请在画布中拖动节点手柄建立连线。</p>}
      <ul className="inspector-edge-list">
        {touching.map(([e, i]) => (
          <li key={i}>
            <span>
              {e.from === node.id ? "输出到" : "输入自"} <strong>{title(e.from === node.id ? e.to : e.from)}</strong>
            </span>
            {props.view === "canvas" && e.from === node.id && k.type === "condition" && (
              <VessamondSelect
                aria-label={`选择分支 ${e.to}`}
                value={e.branch === null ? "" : String(e.branch)}
                disabled={ro}
                onChange={(ev) => props.onSetBranch(i, ev.target.value === "" ? null : ev.target.value === "true")}
              >
                <option value="">选择分支</option>
                <option value="true">条件成立</option>
                <option value="false">条件不成立</option>
              </VessamondSelect>
            )}
            {props.view === "canvas" && !ro && (
              <button
                type="button"
                className="button ghost compact"
                aria-label={`删除场景连线 ${e.from} 到 ${e.to}`}
                onClick={() => props.onDeleteEdge(i)}
              >
                删除连线
              </button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

/** One row of the structured view: a node, what follows it, and a case call's moves. */
function ScenarioRow(props: {
  node: ScenarioNode;
  index: number;
  graph: ScenarioGraph;
  /** The case calls in run order. */
  sequence: ScenarioNode[];
  active: boolean;
  disabled: boolean;
  onSelect: () => void;
  onChange: (graph: ScenarioGraph) => void;
}) {
  const { node, graph, sequence, disabled } = props;
  return (
    <li
      className={`builder-row kind-${node.kind.type} ${props.active ? "active" : ""} ${!disabled && node.kind.type === "case_call" ? "movable" : ""}`}
    >
      <button
        type="button"
        className="builder-row-main"
        aria-label={`${disabled ? "查看" : "编辑"}场景节点 ${node.title}`}
        onClick={props.onSelect}
      >
        <span className="builder-row-index" aria-hidden="true">
          {String(props.index + 1).padStart(2, "0")}
        </span>
        <span className="builder-row-text">
          <span className="builder-row-kind">{KIND_LABELS[node.kind.type]}</span>
          <strong>{node.title}</strong>
          <span className="muted">{summary(node, graph)}</span>
        </span>
        <span className="builder-row-detail">
          <span className="muted">后续</span>
          <span className="clamp">{followUp(node, graph)}</span>
        </span>
        <span className="builder-row-icon" aria-hidden="true">
          {node.kind.type === "conclusion" ? <CheckCircle2 size={15} /> : <GitBranch size={15} />}
        </span>
      </button>
      {!disabled && node.kind.type === "case_call" && (
        <span className="builder-row-move">
          {(
            [
              ["上移核例", -1, <ArrowUp size={14} key="up" />],
              ["下移核例", 1, <ArrowDown size={14} key="down" />],
            ] as const
          ).map(([label, by, icon]) => {
            const at = sequence.findIndex((c) => c.id === node.id);
            const [earlier, later] = by < 0 ? [sequence[at - 1], node] : [node, sequence[at + 1]];
            return (
              <button
                key={label}
                type="button"
                className="icon-button"
                aria-label={`${label} ${node.title}`}
                title={label}
                disabled={!canSwapCaseCalls(graph, earlier, later)}
                onClick={() => props.onChange(swapCaseCalls(graph, earlier!.id, later!.id))}
              >
                {icon}
              </button>
            );
          })}
        </span>
      )}
    </li>
  );
}

/** The buttons that add a node: case calls through the picker, a condition, a wait, a conclusion. */
function ScenarioAddButtons(props: {
  graph: ScenarioGraph;
  anyPublished: boolean;
  onPick: () => void;
  onCreateCase?: (() => void) | undefined;
  /** With the graph holding the new node. */
  onAdd: (next: ScenarioGraph) => void;
}) {
  const { graph, onAdd } = props;
  const addConclusion = () => {
    const node = scenarioConclusion(newNodeId(graph, "conclusion"), "场景完成", "fixed", "PASS", "场景完成");
    const next = { ...graph, nodes: [...graph.nodes, node] };
    onAdd({ ...next, layout: layoutCaseGraph(next) });
  };
  return (
    <>
      <button
        type="button"
        className="button ghost compact"
        aria-label="添加核例"
        disabled={!props.anyPublished}
        onClick={props.onPick}
      >
        <Plus size={15} aria-hidden="true" />
        核例
      </button>
      {props.onCreateCase && (
        <button type="button" className="button ghost compact" onClick={props.onCreateCase}>
          新建核例
        </button>
      )}
      <button type="button" className="button ghost compact" onClick={() => onAdd(insertScenarioCondition(graph))}>
        <Diamond size={15} aria-hidden="true" />
        判断条件
      </button>
      <button
        type="button"
        className="button ghost compact"
        onClick={() =>
          onAdd(
            insertLinear(graph, {
              id: newNodeId(graph, "wait"),
              title: "固定等待",
              kind: { type: "wait", duration_ms: 1000 },
            }),
          )
        }
      >
        <Hourglass size={15} aria-hidden="true" />
        等待
      </button>
      <button type="button" className="button ghost compact" onClick={addConclusion}>
        <Flag size={15} aria-hidden="true" />
        结论
      </button>
    </>
  );
}

export function ScenarioBuilder(props: {
  definition: ScenarioDefinition;
  cases: CaseAsset[];
  sfDefinitions: SfDefinition[];
  disabled: boolean;
  mode: BuilderMode;
  onChange: (definition: ScenarioDefinition) => void;
  onCreateCase?: () => void;
}) {
  const { definition, cases, disabled } = props;
  const graph = definition.graph;
  const firstNonStart = (g: ScenarioGraph) => (g.nodes.find((n) => n.kind.type !== "start") ?? g.nodes[0])?.id ?? null;
  const [selectedId, setSelectedId] = useState<string | null>(() => firstNonStart(graph));
  const [picking, setPicking] = useState(false);
  useEffect(() => {
    if (!selectedId || !graph.nodes.some((n) => n.id === selectedId)) setSelectedId(firstNonStart(graph));
  }, [graph, selectedId]);
  const selected = graph.nodes.find((n) => n.id === selectedId) ?? null;
  const emit = (next: ScenarioGraph) =>
    props.onChange(synchronizeScenarioInputs({ ...definition, graph: next }, cases));
  const withLayout = (g: ScenarioGraph) => ({ ...g, layout: layoutCaseGraph(g) });
  const order = useMemo(() => orderedScenarioNodes(graph), [graph]);
  const sequence = useMemo(() => caseCallSequence(graph), [graph]);
  const anyPublished = cases.some((c) => c.versions.length > 0);
  const selectFirstNew = (before: ScenarioGraph, after: ScenarioGraph) => {
    const added = after.nodes.find((n) => !before.nodes.some((o) => o.id === n.id));
    if (added) setSelectedId(added.id);
  };
  const addButtons = (
    <ScenarioAddButtons
      graph={graph}
      anyPublished={anyPublished}
      onPick={() => setPicking(true)}
      onCreateCase={props.onCreateCase}
      onAdd={(next) => {
        emit(next);
        selectFirstNew(graph, next);
      }}
    />
  );
  const inspector = (
    <ScenarioInspector
      node={selected}
      graph={graph}
      cases={cases}
      readOnly={disabled}
      view={props.mode}
      onChangeNode={(node) => emit({ ...graph, nodes: graph.nodes.map((n) => (n.id === node.id ? node : n)) })}
      onDelete={() => {
        if (!selected) return;
        emit(
          withLayout({
            ...graph,
            nodes: graph.nodes.filter((n) => n.id !== selected.id),
            edges: graph.edges.filter((e) => e.from !== selected.id && e.to !== selected.id),
          }),
        );
      }}
      onSetBranch={(index, branch) => emit({ ...graph, edges: setEdgeBranch(graph.edges, index, branch) })}
      onDeleteEdge={(index) => emit(withLayout({ ...graph, edges: graph.edges.filter((_, i) => i !== index) }))}
    />
  );
  const picker = picking && (
    <CasePicker
      cases={cases}
      sfDefinitions={props.sfDefinitions}
      onClose={() => setPicking(false)}
      onConfirm={(assets) => {
        let next = graph;
        let last: string | null = null;
        for (const asset of assets) {
          const node = caseCallNode(next, asset);
          if (!node) continue;
          next = insertLinear(next, node);
          last = node.id;
        }
        emit(next);
        if (last) setSelectedId(last);
        setPicking(false);
      }}
    />
  );

  if (props.mode === "canvas") {
    return (
      <>
        <GraphCanvasView<ScenarioNode>
          graph={graph}
          disabled={disabled}
          selectedId={selectedId}
          onSelect={setSelectedId}
          onChange={(next) => emit(next)}
          addActions={[]}
          extraTools={addButtons}
          outlineTitle="场景节点"
          outlineInfo="场景信息"
          inspector={inspector}
        />
        {picker}
      </>
    );
  }
  return (
    <div className="builder-structured-layout">
      <section className="builder-structured">
        <header className="builder-structured-head">
          <div>
            <span className="eyebrow">结构化场景</span>
            <h3>测试场景流程</h3>
            <p className="muted">核例、判断、等待和结论共享同一张可执行场景图；复杂分支可在画布中直接连线。</p>
          </div>
          <span className="builder-counter">
            {graph.nodes.length} 个节点 · {graph.edges.length} 条连线
          </span>
        </header>
        <ol className="builder-rows" aria-label="测试场景节点顺序">
          {order.map((node, i) => (
            <ScenarioRow
              key={node.id}
              node={node}
              index={i}
              graph={graph}
              sequence={sequence}
              active={node.id === selectedId}
              disabled={disabled}
              onSelect={() => setSelectedId(node.id)}
              onChange={emit}
            />
          ))}
        </ol>
        {!disabled && <div className="builder-add-row">{addButtons}</div>}
        <p className="builder-note muted">判断节点的“成立 / 不成立”分支和画布连线会直接参与发布校验与实际执行。</p>
      </section>
      <div className="builder-inspector-column">{inspector}</div>
      {picker}
    </div>
  );
}
