// Canvas view shared by the case and scenario builders: toolbar, outline, canvas and inspector.

import type { ReactNode } from "react";
import type { WorkflowGraphNode } from "../../lib/graph/workflowEdges";
import { GraphOutline } from "./GraphOutline";
import { GraphToolbar } from "./GraphToolbar";
import { useGraphCanvas, type AddAction, type GraphCanvasInput } from "./useGraphCanvas";
import { WorkflowGraphSurface } from "./WorkflowGraphCanvas";

export type { AddAction, CanvasGraph } from "./useGraphCanvas";

export function GraphCanvasView<N extends WorkflowGraphNode>(
  props: GraphCanvasInput<N> & {
    addActions: AddAction<N>[];
    beforeCanvas?: ReactNode;
    extraTools?: ReactNode;
    outlineTitle?: string;
    outlineInfo?: string;
    inspector: ReactNode;
  },
) {
  const { graph, disabled } = props;
  const { state: canvas, actions } = useGraphCanvas(props);
  return (
    <div className={`builder-canvas-layout ${canvas.outlineOpen ? "with-outline" : ""}`} ref={canvas.wrapper}>
      {canvas.outlineOpen && (
        <GraphOutline
          nodes={graph.nodes}
          selectedId={props.selectedId}
          title={props.outlineTitle}
          info={props.outlineInfo}
          onSelect={props.onSelect}
        />
      )}
      <div className="builder-canvas-column">
        <GraphToolbar
          disabled={disabled}
          outlineOpen={canvas.outlineOpen}
          outlineTitle={props.outlineTitle}
          onToggleOutline={actions.toggleOutline}
          canUndo={props.canUndo}
          canRedo={props.canRedo}
          onUndo={props.onUndo}
          onRedo={props.onRedo}
          onArrange={actions.arrange}
          extraTools={props.extraTools}
          addActions={props.addActions}
          onAdd={actions.add}
        />
        {props.beforeCanvas}
        <div
          className="builder-canvas"
          onPointerDownCapture={(e) => {
            const el = e.target as HTMLElement;
            if (el.closest(".react-flow__handle, .react-flow__edgeupdater")) actions.startDragging();
          }}
          // Shift+drag draws a selection box; it must not extend the page's text selection.
          onMouseDown={(e) => {
            if (e.shiftKey && !(e.target as HTMLElement).closest("input, textarea, select, [role='combobox']")) {
              window.getSelection()?.removeAllRanges();
              e.preventDefault();
            }
          }}
        >
          <WorkflowGraphSurface
            nodes={canvas.canvasNodes}
            edges={canvas.canvasEdges}
            disabled={disabled}
            fitView={false}
            onInit={actions.onInit}
            onNodesChange={actions.onNodesChange}
            onNodeDragStop={actions.onDragStop}
            onEdgesChange={actions.onEdgesChange}
            onConnect={actions.onConnect}
            onReconnect={actions.onReconnect}
            onConnectStart={actions.startDragging}
            onConnectEnd={actions.stopDragging}
            onReconnectStart={actions.startDragging}
            onReconnectEnd={actions.stopDragging}
            onNodeClick={(node) => actions.onNodeClick(node.id)}
          />
        </div>
      </div>
      <div className="builder-inspector-column">{props.inspector}</div>
    </div>
  );
}
