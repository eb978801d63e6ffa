import { Handle, Position, type NodeProps, type Node } from "@xyflow/react";
import { memo } from "react";
import { CANVAS_CONTROL_LABELS, conclusionStatusLabel } from "../../lib/displayLabels";
import type { WorkflowCanvasNodeData } from "../../lib/graph/workflowEdges";

export type WorkflowCanvasNodeType = Node<WorkflowCanvasNodeData, "workflow">;

const DIAMOND =
  "M77 2 C80 2 82 3 85 5 L150 50 C154 53 154 57 150 60 L85 105 C82 107 80 108 77 108 C74 108 72 107 69 105 L4 60 C0 57 0 53 4 50 L69 5 C72 3 74 2 77 2 Z";

function WorkflowCanvasNodeView({ data, selected }: NodeProps<WorkflowCanvasNodeType>) {
  const classes = ["workspace-flow-node", `workspace-flow-node-${data.kind}`];
  if (data.kind === "conclusion" && data.conclusionStatus) {
    classes.push(`workspace-flow-node-conclusion-${data.conclusionStatus.toLowerCase()}`);
  }
  if (selected) classes.push("selected");
  return (
    <div className={classes.join(" ")}>
      {data.kind !== "start" && (
        <Handle type="target" position={Position.Top} aria-label={CANVAS_CONTROL_LABELS.handle} />
      )}
      {data.kind === "condition" && (
        <svg className="workspace-flow-diamond" viewBox="0 0 154 110" preserveAspectRatio="none" aria-hidden="true">
          <path d={DIAMOND} />
        </svg>
      )}
      <div className="workspace-flow-node-content">
        <span className="workspace-flow-node-label">{data.label}</span>
        {data.kind === "conclusion" && data.conclusionStatus && (
          <span className="workspace-flow-node-pill">{conclusionStatusLabel(data.conclusionStatus)}</span>
        )}
      </div>
      {data.kind !== "conclusion" && (
        <Handle type="source" position={Position.Bottom} aria-label={CANVAS_CONTROL_LABELS.handle} />
      )}
    </div>
  );
}

export const WorkflowCanvasNode = memo(WorkflowCanvasNodeView);
