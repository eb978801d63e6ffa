// VessamondBuilder: the structured and canvas views of one case's procedure.

import { Diamond, Flag, GitBranch, Hourglass, Plus, Workflow } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import {
  conclusionNode,
  conditionNode,
  hasParallelTopology,
  insertStructuredCondition,
  insertStructuredStep,
  newNodeId,
  nodePresentation,
  operationNode,
  orderedGraphNodes,
  preferredNodeId,
  removeNodes,
  setEdgeBranch,
  waitNode,
} from "../../lib/editor/caseBuilderOps";
import { layoutCaseGraph } from "../../lib/graph/caseGraphLayout";
import type { CaseDefinition, CaseGraph, CaseNode, OperationDescriptor, ProjectFeatureSpec } from "../../lib/types";
import { VirtualRows } from "../feedback/VirtualRows";
import { GraphCanvasView, type AddAction, type CanvasGraph } from "../graph/GraphCanvasView";
import { CleanupEditor } from "./CleanupEditor";
import { NodeInspector } from "./NodeInspector";

export type BuilderMode = "structured" | "canvas";

/** The graph without the node as the structured view deletes it, not yet laid out; null when it cannot. */
function structuredDeletion(graph: CaseGraph, node: CaseNode): CaseGraph | null {
  if (hasParallelTopology(graph) || node.kind.type === "start" || node.kind.type === "conclusion") return null;
  const incoming = graph.edges.filter((e) => e.to === node.id);
  const outgoing = graph.edges.filter((e) => e.from === node.id);
  if (incoming.length !== 1) return null;
  const inEdge = incoming[0]!;
  if (node.kind.type === "condition") {
    const falseEdge = outgoing.find((e) => e.branch === false);
    const trueEdge = outgoing.find((e) => e.branch === true);
    const trueTarget = graph.nodes.find((n) => n.id === trueEdge?.to);
    if (!falseEdge || !trueEdge || trueTarget?.kind.type !== "conclusion") return null;
    const gone = new Set([node.id, trueTarget.id]);
    const edges = graph.edges.filter((e) => !gone.has(e.from) && !gone.has(e.to));
    edges.push({ from: inEdge.from, to: falseEdge.to, branch: inEdge.branch });
    return { nodes: graph.nodes.filter((n) => !gone.has(n.id)), edges, layout: graph.layout };
  }
  if (outgoing.length !== 1) return null;
  const edges = graph.edges.filter((e) => e.from !== node.id && e.to !== node.id);
  edges.push({ from: inEdge.from, to: outgoing[0]!.to, branch: inEdge.branch });
  return { nodes: graph.nodes.filter((n) => n.id !== node.id), edges, layout: graph.layout };
}

export function VessamondBuilder(props: {
  definition: CaseDefinition;
  operations: readonly OperationDescriptor[];
  projectFeatures?: readonly ProjectFeatureSpec[];
  disabled: boolean;
  mode: BuilderMode;
  /**
   * Changes the newest definition. Every handler hands an update, never a definition made from
   * its render: a click that comes before the render of the keys typed before it keeps them.
   */
  onChange: (update: (definition: CaseDefinition) => CaseDefinition) => void;
  canUndo?: boolean;
  canRedo?: boolean;
  onUndo?: () => void;
  onRedo?: () => void;
}) {
  const { definition, operations, disabled } = props;
  const graph = definition.graph;
  const [selectedId, setSelectedId] = useState<string | null>(() => preferredNodeId(graph));
  useEffect(() => {
    if (!selectedId || !graph.nodes.some((n) => n.id === selectedId)) setSelectedId(preferredNodeId(graph));
  }, [graph, selectedId]);
  const selected = graph.nodes.find((n) => n.id === selectedId) ?? null;
  const { onChange } = props;
  const setGraph = useCallback(
    (update: (graph: CaseGraph) => CaseGraph) =>
      onChange((now) => {
        const next = update(now.graph);
        return next === now.graph ? now : { ...now, graph: next };
      }),
    [onChange],
  );
  const changeNode = useCallback(
    (node: CaseNode) => setGraph((now) => ({ ...now, nodes: now.nodes.map((n) => (n.id === node.id ? node : n)) })),
    [setGraph],
  );
  const parallel = hasParallelTopology(graph);
  const features = props.projectFeatures ?? [];

  if (props.mode === "canvas") {
    const first = operations[0];
    const lastOperation = [...graph.nodes].reverse().find((n) => n.kind.type === "operation");
    const addActions: AddAction<CaseNode>[] = [
      {
        label: "执行步骤",
        icon: <Workflow size={15} aria-hidden="true" />,
        disabled: !first,
        make: () => operationNode(newNodeId(graph, "operation"), first!),
      },
      {
        label: "判断条件",
        icon: <Diamond size={15} aria-hidden="true" />,
        make: () => conditionNode(newNodeId(graph, "condition"), lastOperation),
      },
      {
        label: "等待",
        icon: <Hourglass size={15} aria-hidden="true" />,
        make: () => waitNode(newNodeId(graph, "wait")),
      },
      {
        label: "结论",
        icon: <Flag size={15} aria-hidden="true" />,
        make: () => conclusionNode(newNodeId(graph, "conclusion"), "业务结论", "PASS", "流程完成"),
      },
    ];
    return (
      <GraphCanvasView<CaseNode>
        graph={graph}
        disabled={disabled}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onChange={(next: CanvasGraph<CaseNode>) => setGraph(() => next)}
        addActions={addActions}
        beforeCanvas={
          <CleanupEditor
            definition={definition}
            catalogue={operations}
            projectFeatures={features}
            readOnly={disabled}
            compact
            onChange={props.onChange}
          />
        }
        canUndo={props.canUndo ?? false}
        canRedo={props.canRedo ?? false}
        {...(props.onUndo ? { onUndo: props.onUndo } : {})}
        {...(props.onRedo ? { onRedo: props.onRedo } : {})}
        inspector={
          <NodeInspector
            node={selected}
            catalogue={operations}
            projectFeatures={features}
            nodes={graph.nodes}
            edges={graph.edges}
            readOnly={disabled}
            view="canvas"
            onChangeNode={changeNode}
            onDeleteNode={
              selected && selected.id !== "start" && selected.kind.type !== "start"
                ? () => setGraph((now) => removeNodes(now, new Set([selected.id])))
                : undefined
            }
            onSetBranch={(index, branch) =>
              setGraph((now) => ({ ...now, edges: setEdgeBranch(now.edges, index, branch) }))
            }
            onDeleteEdge={(index) =>
              setGraph((now) => {
                const next = { ...now, edges: now.edges.filter((_, i) => i !== index) };
                return { ...next, layout: layoutCaseGraph(next) };
              })
            }
          />
        }
      />
    );
  }

  return (
    <StructuredView
      {...props}
      projectFeatures={features}
      selectedId={selectedId}
      onSelect={setSelectedId}
      setGraph={setGraph}
      changeNode={changeNode}
      parallel={parallel}
      selected={selected}
    />
  );
}

// A row with one outgoing edge, before it is measured.
const ROW_ESTIMATE = 106;

/** One node of the structured view: its number, kind, summary and where it leads. */
function CaseRow(props: {
  node: CaseNode;
  number: number;
  graph: CaseGraph;
  operations: readonly OperationDescriptor[];
  active: boolean;
  disabled: boolean;
  onSelect: (id: string) => void;
}) {
  const { node, graph, disabled } = props;
  const p = nodePresentation(node, props.operations);
  const out = graph.edges.filter((e) => e.from === node.id);
  const title = (id: string) => graph.nodes.find((n) => n.id === id)?.title ?? id;
  return (
    <div className={`builder-row kind-${node.kind.type} ${props.active ? "active" : ""}`}>
      <button
        type="button"
        className="builder-row-main"
        aria-label={`${disabled ? "查看" : "编辑"}节点 ${node.title}`}
        onClick={() => props.onSelect(node.id)}
      >
        <span className="builder-row-index" aria-hidden="true">
          {node.kind.type === "condition" ? <GitBranch size={15} /> : String(props.number).padStart(2, "0")}
        </span>
        <span className="builder-row-text">
          <span className="builder-row-kind">{p.kindLabel}</span>
          <strong>{node.title}</strong>
          <span className="muted">{p.summary}</span>
        </span>
        <span className="builder-row-detail">
          <span className="muted">{p.detailLabel}</span>
          <span className="clamp">{p.detail}</span>
        </span>
      </button>
      {out.length > 0 && (
        <ul className="builder-row-edges">
          {out.map((e, i) => (
            <li key={i}>
              <span className={`edge-tag ${e.branch === true ? "true" : e.branch === false ? "false" : ""}`}>
                {e.branch === true ? "条件成立" : e.branch === false ? "否则" : out.length > 1 ? "并行" : "下一步"}
              </span>
              {title(e.to)}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function StructuredView(props: {
  definition: CaseDefinition;
  operations: readonly OperationDescriptor[];
  projectFeatures: readonly ProjectFeatureSpec[];
  disabled: boolean;
  selectedId: string | null;
  selected: CaseNode | null;
  parallel: boolean;
  onSelect: (id: string) => void;
  setGraph: (update: (graph: CaseGraph) => CaseGraph) => void;
  changeNode: (node: CaseNode) => void;
  onChange: (update: (definition: CaseDefinition) => CaseDefinition) => void;
}) {
  const { definition, operations, disabled, parallel } = props;
  const graph = definition.graph;
  const order = useMemo(() => orderedGraphNodes(graph), [graph]);
  const hasOperation = graph.nodes.some((n) => n.kind.type === "operation");
  // A new node is made for the graph of this render, for its id to be selected, and made again for
  // the newest graph when that one already holds the id.
  const addStep = (make: (graph: CaseGraph) => CaseNode) => {
    const node = make(graph);
    if (!insertStructuredStep(graph, node)) return;
    props.setGraph((now) => {
      const fresh = now.nodes.some((n) => n.id === node.id) ? make(now) : node;
      return insertStructuredStep(now, fresh) ?? now;
    });
    props.onSelect(node.id);
  };
  const deletion = props.selected ? structuredDeletion(graph, props.selected) : null;
  const selectedId = props.selected?.id;
  return (
    <div className="builder-structured-layout">
      <section className="builder-structured">
        <header className="builder-structured-head">
          <div>
            <span className="eyebrow">结构化逻辑</span>
            <h3>流程步骤</h3>
            <p className="muted">
              {disabled
                ? "当前为已发布只读版本。选择节点后，可在右侧查看版本快照内容。"
                : "这里与画布使用同一组节点、标题和连线。选择节点后，在右侧直接配置它的内容。"}
            </p>
          </div>
          <span className="builder-counter">
            {graph.nodes.length} 个节点 · {graph.edges.length} 条连线
          </span>
        </header>
        <VirtualRows
          as="ol"
          className="builder-rows"
          label="结构化流程节点"
          items={order}
          itemKey={(node) => node.id}
          estimate={ROW_ESTIMATE}
          gap={6}
          keep={props.selectedId}
        >
          {(node, index) => (
            <CaseRow
              node={node}
              number={index + 1}
              graph={graph}
              operations={operations}
              active={node.id === props.selectedId}
              disabled={disabled}
              onSelect={props.onSelect}
            />
          )}
        </VirtualRows>
        {!disabled && !parallel && (
          <div className="builder-add-row">
            <button
              type="button"
              className="button ghost compact"
              disabled={operations.length === 0}
              onClick={() => addStep((g) => operationNode(newNodeId(g, "operation"), operations[0]!))}
            >
              <Plus size={15} aria-hidden="true" />
              添加执行步骤
            </button>
            <button
              type="button"
              className="button ghost compact"
              onClick={() => addStep((g) => waitNode(newNodeId(g, "wait")))}
            >
              <Hourglass size={15} aria-hidden="true" />
              添加等待
            </button>
            <button
              type="button"
              className="button ghost compact"
              disabled={!hasOperation}
              onClick={() => {
                const next = insertStructuredCondition(graph);
                const added = next?.nodes.find(
                  (n) => !graph.nodes.some((o) => o.id === n.id) && n.kind.type === "condition",
                );
                if (!next || !added) return;
                props.setGraph((now) => insertStructuredCondition(now) ?? now);
                props.onSelect(added.id);
              }}
            >
              <Diamond size={15} aria-hidden="true" />
              添加判断分支
            </button>
          </div>
        )}
        <CleanupEditor
          definition={props.definition}
          catalogue={operations}
          projectFeatures={props.projectFeatures}
          readOnly={disabled}
          compact={false}
          onChange={props.onChange}
        />
        <p className="builder-note muted">
          {disabled
            ? "当前展示已发布版本快照；节点内容、连接和布局均不可修改。点击顶部“编辑”可创建草稿。"
            : parallel
              ? "当前流程包含并行或汇合。这里仍可编辑节点配置；新增、删除和重连请在画布中完成。"
              : "结构化视图适合顺序阅读和节点配置；拖拽、重连和并行编排请使用画布。"}
        </p>
      </section>
      <div className="builder-inspector-column">
        <NodeInspector
          node={props.selected}
          catalogue={operations}
          projectFeatures={props.projectFeatures}
          nodes={graph.nodes}
          edges={graph.edges}
          readOnly={disabled}
          view="structured"
          onChangeNode={props.changeNode}
          onDeleteNode={
            deletion && selectedId
              ? () =>
                  props.setGraph((now) => {
                    const node = now.nodes.find((n) => n.id === selectedId);
                    const next = node && structuredDeletion(now, node);
                    return next ? { ...next, layout: layoutCaseGraph(next) } : now;
                  })
              : undefined
          }
          deleteReason={parallel ? "当前拓扑调整请使用画布" : "此节点不可删除"}
        />
      </div>
    </div>
  );
}
