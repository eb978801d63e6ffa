// The scenario node inspector: its title, the section of its kind and its links.

import { Trash2 } from "lucide-react";
import type { CaseAsset, ScenarioGraph, ScenarioNode } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import type { BuilderMode } from "./CaseBuilder";
import { CaseCallSection, ConclusionSection, ConditionSection, WaitSection } from "./ScenarioNodeSections";
import { InspectorTabs, useInspectorTab } from "./InspectorTabs";

export const KIND_LABELS: Record<string, string> = {
  start: "开始节点",
  case_call: "核例",
  condition: "判断条件",
  wait: "等待节点",
  conclusion: "结论节点",
};

export function ScenarioInspector(props: {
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
  const [tab, setTab] = useInspectorTab(props.node?.id);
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
      <InspectorTabs tab={tab} onTab={setTab} readOnly={ro} />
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
