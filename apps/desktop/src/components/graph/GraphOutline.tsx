// The outline beside the canvas: every node of the graph, the selected one marked; only the rows
// in view of its list are built.

import type { WorkflowGraphNode } from "../../lib/graph/workflowEdges";
import { VirtualRows } from "../feedback/VirtualRows";

function outlineMarker(node: WorkflowGraphNode): string {
  if (node.kind.type === "start") return "none";
  if (node.kind.type === "condition") return "condition";
  if (node.kind.type === "conclusion") return node.kind.conclusion?.status === "PASS" ? "pass" : "fail";
  return "action";
}

export function GraphOutline(props: {
  nodes: readonly WorkflowGraphNode[];
  selectedId: string | null;
  title: string | undefined;
  info: string | undefined;
  onSelect: (id: string) => void;
}) {
  const { nodes } = props;
  return (
    <aside className="builder-outline" aria-label="流程节点">
      <h3>
        {props.title ?? "流程节点"} <span className="muted">{nodes.length} 项</span>
      </h3>
      <div className="builder-outline-list">
        <VirtualRows items={nodes} itemKey={(node) => node.id} estimate={31} gap={2} keep={props.selectedId}>
          {(node) => (
            <button
              type="button"
              className={`builder-outline-item ${node.id === props.selectedId ? "active" : ""} ${node.kind.type === "start" ? "muted" : ""}`}
              onClick={() => props.onSelect(node.id)}
            >
              <span className={`outline-marker ${outlineMarker(node)}`} aria-hidden="true" />
              <span className="clamp">{node.title || node.id}</span>
            </button>
          )}
        </VirtualRows>
      </div>
      <p className="builder-outline-foot">
        <strong>{props.info ?? "流程信息"}</strong>
        <span>节点 · {nodes.length}</span>
      </p>
    </aside>
  );
}
