import { BaseEdge, EdgeLabelRenderer, getBezierPath, type Edge, type EdgeProps } from "@xyflow/react";
import { memo } from "react";
import { branchRailPath } from "../../lib/graph/workflowEdges";
import { VessamondSelect } from "../feedback/VessamondSelect";

export interface BranchEdgeData {
  [key: string]: unknown;
  index: number;
  branch: boolean | null;
  readOnly: boolean;
  sharedTerminal: boolean;
  onBranchChange?: (index: number, branch: boolean | null) => void;
}

export type BranchEdgeType = Edge<BranchEdgeData, "branch">;

function BranchEdgeView(props: EdgeProps<BranchEdgeType>) {
  const { id, sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition, data, selected, markerEnd, style } =
    props;
  const rail = branchRailPath(sourceX, sourceY, targetX, targetY, !!data?.sharedTerminal);
  let path: string;
  let labelX: number;
  let labelY: number;
  if (rail) {
    ({ path, labelX, labelY } = rail);
  } else {
    [path, labelX, labelY] = getBezierPath({ sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition });
  }
  const branch = data?.branch ?? null;
  const tone = branch === true ? "true" : branch === false ? "false" : "unset";
  const value = branch === null ? "" : String(branch);
  return (
    <>
      <BaseEdge id={id} path={path} {...(markerEnd ? { markerEnd } : {})} {...(style ? { style } : {})} />
      <EdgeLabelRenderer>
        <div
          className="nodrag nopan workspace-branch-label"
          style={{ transform: `translate(-50%, -50%) translate(${labelX}px, ${labelY}px)` }}
        >
          <VessamondSelect
            className={`workspace-branch-select ${tone}${selected ? " selected" : ""}`}
            aria-label={`选择分支 ${id}`}
            value={value}
            disabled={!!data?.readOnly}
            onChange={(event) => {
              const next = event.target.value;
              data?.onBranchChange?.(data.index, next === "" ? null : next === "true");
            }}
          >
            <option value="">选择分支</option>
            <option value="true">条件成立</option>
            <option value="false">条件不成立</option>
          </VessamondSelect>
        </div>
      </EdgeLabelRenderer>
    </>
  );
}

export const BranchEdge = memo(BranchEdgeView);
