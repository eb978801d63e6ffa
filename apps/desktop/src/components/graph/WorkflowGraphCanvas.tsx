// The one drawing surface of the case and scenario builders: a thin configuration of the canvas
// component. It holds no graph; the builders hand it nodes and edges and get its change reports.

import {
  Background,
  BackgroundVariant,
  Controls,
  MarkerType,
  MiniMap,
  ReactFlow,
  type Connection,
  type Edge,
  type EdgeChange,
  type NodeChange,
  type OnConnectStartParams,
  type ReactFlowInstance,
} from "@xyflow/react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { CANVAS_CONTROL_LABELS } from "../../lib/displayLabels";
import { caseNodeHeight, caseNodeWidth, conditionNodeHeight } from "../../lib/graph/caseGraphLayout";
import { workflowCanvasNodeData, workflowEdgeId, type WorkflowGraphNode } from "../../lib/graph/workflowEdges";
import type { WorkflowEdge, WorkflowPosition } from "../../lib/types";
import { BranchEdge, type BranchEdgeData } from "./BranchEdge";
import { WorkflowCanvasNode, type WorkflowCanvasNodeType } from "./WorkflowCanvasNode";

const nodeTypes = { workflow: WorkflowCanvasNode };
const edgeTypes = { branch: BranchEdge };
const BRAND = "#5164f6";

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

export function WorkflowGraphSurface(props: WorkflowGraphSurfaceProps) {
  const editable = !props.disabled;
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
        proOptions={{ hideAttribution: true }}
        ariaLabelConfig={{
          "controls.ariaLabel": CANVAS_CONTROL_LABELS.controls,
          "controls.zoomIn.ariaLabel": CANVAS_CONTROL_LABELS.zoomIn,
          "controls.zoomOut.ariaLabel": CANVAS_CONTROL_LABELS.zoomOut,
          "controls.fitView.ariaLabel": CANVAS_CONTROL_LABELS.fitView,
          "controls.interactive.ariaLabel": CANVAS_CONTROL_LABELS.interactive,
          "minimap.ariaLabel": CANVAS_CONTROL_LABELS.minimap,
          "handle.ariaLabel": CANVAS_CONTROL_LABELS.handle,
        }}
        nodesDraggable={editable}
        nodesConnectable={editable}
        edgesReconnectable={editable}
        reconnectRadius={18}
        deleteKeyCode={editable ? ["Backspace", "Delete"] : null}
        {...(props.onInit ? { onInit: props.onInit } : {})}
        {...(props.onNodeClick
          ? { onNodeClick: (_: ReactMouseEvent, node: WorkflowCanvasNodeType) => props.onNodeClick?.(node) }
          : {})}
        {...(editable
          ? {
              ...(props.onNodesChange ? { onNodesChange: props.onNodesChange } : {}),
              ...(props.onNodeDragStop
                ? { onNodeDragStop: (_: unknown, node: WorkflowCanvasNodeType) => props.onNodeDragStop?.(node) }
                : {}),
              ...(props.onEdgesChange ? { onEdgesChange: props.onEdgesChange } : {}),
              ...(props.onConnect ? { onConnect: props.onConnect } : {}),
              ...(props.onReconnect ? { onReconnect: props.onReconnect } : {}),
              ...(props.onConnectStart ? { onConnectStart: props.onConnectStart } : {}),
              ...(props.onConnectEnd ? { onConnectEnd: props.onConnectEnd } : {}),
              ...(props.onReconnectStart ? { onReconnectStart: props.onReconnectStart } : {}),
              ...(props.onReconnectEnd ? { onReconnectEnd: props.onReconnectEnd } : {}),
            }
          : {})}
      >
        <Background variant={BackgroundVariant.Dots} gap={18} size={1} />
        <Controls />
        <MiniMap
          pannable
          zoomable
          style={{ width: 150, height: 100 }}
          maskColor="rgb(238 241 246 / 70%)"
          nodeColor="#d7dce5"
          nodeBorderRadius={6}
        />
      </ReactFlow>
    </div>
  );
}
