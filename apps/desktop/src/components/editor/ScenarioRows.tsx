// The structured view's rows and the buttons that add scenario nodes.

import { ArrowDown, ArrowUp, CheckCircle2, Diamond, Flag, GitBranch, Hourglass, Plus } from "lucide-react";
import { conclusionStatusLabel } from "../../lib/displayLabels";
import { newNodeId } from "../../lib/editor/caseBuilderOps";
import {
  canSwapCaseCalls,
  insertLinear,
  insertScenarioCondition,
  scenarioConclusion,
  swapCaseCalls,
} from "../../lib/editor/scenarioBuilderOps";
import { layoutCaseGraph } from "../../lib/graph/caseGraphLayout";
import type { ScenarioGraph, ScenarioNode } from "../../lib/types";
import { KIND_LABELS } from "./ScenarioInspector";
import { editableCondition } from "./ScenarioNodeSections";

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

/** One row of the structured view: a node, what follows it, and a case call's moves. */
export function ScenarioRow(props: {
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
    <div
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
    </div>
  );
}

/** The buttons that add a node: case calls through the picker, a condition, a wait, a conclusion. */
export function ScenarioAddButtons(props: {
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
