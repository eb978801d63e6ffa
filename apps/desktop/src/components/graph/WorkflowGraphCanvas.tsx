// The one drawing surface of the case and scenario builders: a thin configuration of the canvas
// component. It holds no graph; the builders hand it nodes and edges and get its change reports.

import {
  Background,
  BackgroundVariant,
  Controls,
  MarkerType,
  Position,
  ReactFlow,
  type Connection,
  type Edge,
  type EdgeChange,
  type NodeChange,
  type NodeHandle,
  type OnConnectStartParams,
  type ReactFlowInstance,
} from "@xyflow/react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { CANVAS_CONTROL_LABELS } from "../../lib/displayLabels";
import { caseNodeHeight, caseNodeWidth, conditionNodeHeight } from "../../lib/graph/caseGraphLayout";
import { workflowCanvasNodeData, workflowEdgeId, type WorkflowGraphNode } from "../../lib/graph/workflowEdges";
import type { WorkflowEdge, WorkflowPosition } from "../../lib/types";
import { BranchEdge, type BranchEdgeData } from "./BranchEdge";
import { CanvasMiniMap } from "./CanvasMiniMap";
import { useStableCallback } from "./useStableCallback";
import { WorkflowCanvasNode, type WorkflowCanvasNodeType } from "./WorkflowCanvasNode";

const nodeTypes = { workflow: WorkflowCanvasNode };
const edgeTypes = { branch: BranchEdge };
const BRAND = "#5164f6";

// The handles' size and the node's border, as graph.css draws them.
const HANDLE_SIZE = 9;

/**
 * Where the node's handles are drawn, as the canvas would measure them. Given beforehand, the
 * canvas draws only the nodes in view from the start and the edges to the others, instead of
 * drawing every node once to measure it.
 */
function nodeHandles(kind: string, height: number): NodeHandle[] {
  const border = kind === "condition" ? 0 : 1;
  const box = { x: caseNodeWidth / 2 - HANDLE_SIZE / 2, width: HANDLE_SIZE, height: HANDLE_SIZE };
  const handles: NodeHandle[] = [];
  if (kind !== "start")
    handles.push({ ...box, id: null, type: "target", position: Position.Top, y: border - HANDLE_SIZE / 2 });
  if (kind !== "conclusion")
    handles.push({ ...box, id: null, type: "source", position: Position.Bottom, y: height - border - HANDLE_SIZE / 2 });
  return handles;
}

export function toCanvasNode(
  node: WorkflowGraphNode,
  position: WorkflowPosition,
  selected: boolean,
): WorkflowCanvasNodeType {
  const height = node.kind.type === "condition" ? conditionNodeHeight : caseNodeHeight;
  return {
    id: node.id,
    type: "workflow",
    position: { x: position.x, y: position.y },
    selected,
    data: workflowCanvasNodeData(node),
    width: caseNodeWidth,
    height,
    // Its size is fixed: known before it is drawn, a node out of view counts as measured, so that
    // its edges are drawn and the canvas can frame the graph.
    measured: { width: caseNodeWidth, height },
    handles: nodeHandles(node.kind.type, height),
    style: { width: caseNodeWidth, height },
  };
}

export interface FlowEdgeOptions {
  fromCondition: boolean;
  parallel: boolean;
  sharedTerminal: boolean;
  selected: boolean;
  readOnly: boolean;
  onBranchChange?: (index: number, branch: boolean | null) => void;
}

export function toFlowEdge(edge: WorkflowEdge, index: number, options: FlowEdgeOptions): Edge {
  const id = workflowEdgeId(edge, index);
  const markerEnd = { type: MarkerType.ArrowClosed, ...(options.selected ? { color: BRAND } : {}) };
  if (!options.fromCondition) {
    return {
      id,
      source: edge.from,
      target: edge.to,
      markerEnd,
      selected: options.selected,
      data: { index },
      ...(options.parallel
        ? { label: "并行", labelStyle: { fill: BRAND, fontWeight: 700 }, labelBgStyle: { fill: "#fff" } }
        : {}),
    };
  }
  const data: BranchEdgeData = {
    index,
    branch: edge.branch,
    readOnly: options.readOnly,
    sharedTerminal: options.sharedTerminal,
    ...(options.onBranchChange ? { onBranchChange: options.onBranchChange } : {}),
  };
  return { id, type: "branch", source: edge.from, target: edge.to, markerEnd, selected: options.selected, data };
}

export interface WorkflowGraphSurfaceProps {
  nodes: WorkflowCanvasNodeType[];
  edges: Edge[];
  disabled: boolean;
  fitView?: boolean;
  onInit?: (instance: ReactFlowInstance<WorkflowCanvasNodeType, Edge>) => void;
  onNodesChange?: (changes: NodeChange<WorkflowCanvasNodeType>[]) => void;
  onNodeDragStop?: (node: WorkflowCanvasNodeType) => void;
  onEdgesChange?: (changes: EdgeChange[]) => void;
  onConnect?: (connection: Connection) => void;
  onReconnect?: (edge: Edge, connection: Connection) => void;
  onConnectStart?: (event: MouseEvent | TouchEvent, params: OnConnectStartParams) => void;
  onConnectEnd?: () => void;
  onReconnectStart?: () => void;
  onReconnectEnd?: () => void;
  onNodeClick?: (node: WorkflowCanvasNodeType) => void;
}

const ARIA_LABELS = {
  "controls.ariaLabel": CANVAS_CONTROL_LABELS.controls,
  "controls.zoomIn.ariaLabel": CANVAS_CONTROL_LABELS.zoomIn,
  "controls.zoomOut.ariaLabel": CANVAS_CONTROL_LABELS.zoomOut,
  "controls.fitView.ariaLabel": CANVAS_CONTROL_LABELS.fitView,
  "controls.interactive.ariaLabel": CANVAS_CONTROL_LABELS.interactive,
  "handle.ariaLabel": CANVAS_CONTROL_LABELS.handle,
};
const PRO_OPTIONS = { hideAttribution: true };
const DELETE_KEYS = ["Backspace", "Delete"];

type Flow = ReactFlowInstance<WorkflowCanvasNodeType, Edge>;

/**
 * The surface's handlers with identities that last: the canvas hands them to every drawn node and
 * edge, which would all be drawn again on each render of the editor if they changed. Only those
 * given are set, and on a read-only surface only the ones that edit nothing.
 */
function useSurfaceHandlers(props: WorkflowGraphSurfaceProps) {
  const handlers = {
    onInit: useStableCallback((flow: Flow) => props.onInit?.(flow)),
    onNodeClick: useStableCallback((_: ReactMouseEvent, node: WorkflowCanvasNodeType) => props.onNodeClick?.(node)),
    onNodesChange: useStableCallback((c: NodeChange<WorkflowCanvasNodeType>[]) => props.onNodesChange?.(c)),
    onNodeDragStop: useStableCallback((_: unknown, node: WorkflowCanvasNodeType) => props.onNodeDragStop?.(node)),
    onEdgesChange: useStableCallback((c: EdgeChange[]) => props.onEdgesChange?.(c)),
    onConnect: useStableCallback((c: Connection) => props.onConnect?.(c)),
    onReconnect: useStableCallback((edge: Edge, c: Connection) => props.onReconnect?.(edge, c)),
    onConnectStart: useStableCallback((e: MouseEvent | TouchEvent, p: OnConnectStartParams) =>
      props.onConnectStart?.(e, p),
    ),
    onConnectEnd: useStableCallback(() => props.onConnectEnd?.()),
    onReconnectStart: useStableCallback(() => props.onReconnectStart?.()),
    onReconnectEnd: useStableCallback(() => props.onReconnectEnd?.()),
  };
  type Key = keyof typeof handlers;
  const reading: Key[] = ["onInit", "onNodeClick"];
  const given = (Object.keys(handlers) as Key[]).filter(
    (key) => props[key] && (!props.disabled || reading.includes(key)),
  );
  return Object.fromEntries(given.map((key) => [key, handlers[key]])) as Partial<typeof handlers>;
}

export function WorkflowGraphSurface(props: WorkflowGraphSurfaceProps) {
  const editable = !props.disabled;
  const handlers = useSurfaceHandlers(props);
  return (
    <div className={`workspace-flow-surface ${editable ? "" : "read-only"}`}>
      <ReactFlow<WorkflowCanvasNodeType, Edge>
        nodes={props.nodes}
        edges={props.edges}
        nodeTypes={nodeTypes}
        edgeTypes={edgeTypes}
        fitView={props.fitView ?? true}
        minZoom={0.2}
        maxZoom={2}
        onlyRenderVisibleElements
        proOptions={PRO_OPTIONS}
        ariaLabelConfig={ARIA_LABELS}
        nodesDraggable={editable}
        nodesConnectable={editable}
        edgesReconnectable={editable}
        reconnectRadius={18}
        deleteKeyCode={editable ? DELETE_KEYS : null}
        {...handlers}
      >
        <Background variant={BackgroundVariant.Dots} gap={18} size={1} />
        <Controls />
        <CanvasMiniMap nodes={props.nodes} label={CANVAS_CONTROL_LABELS.minimap} />
      </ReactFlow>
    </div>
  );
}
