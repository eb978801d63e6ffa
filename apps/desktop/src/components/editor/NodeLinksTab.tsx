// The inspector's links tab: the node's id, its edges and, on the canvas, their branches.

import type { CaseNode } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import type { NodeInspectorProps } from "./NodeInspector";

export function LinksTab(props: NodeInspectorProps & { node: CaseNode }) {
  const { node, edges, nodes, view, readOnly: ro } = props;
  const title = (id: string) => nodes.find((n) => n.id === id)?.title || id;
  const outCount = (id: string) => edges.filter((e) => e.from === id).length;
  const touching = edges.map((e, i) => [e, i] as const).filter(([e]) => e.from === node.id || e.to === node.id);
  return (
    <div className="inspector-links">
      <dl className="inspector-facts">
        <dt>节点 ID</dt>
        <dd className="mono">{node.id}</dd>
        <dt>入边</dt>
        <dd>{edges.filter((e) => e.to === node.id).length}</dd>
        <dt>出边</dt>
        <dd>{outCount(node.id)}</dd>
      </dl>
      {touching.length === 0 ? (
        <p className="muted">这个节点目前没有连接。</p>
      ) : (
        <ul className="inspector-edge-list">
          {touching.map(([e, i]) => {
            const outgoing = e.from === node.id;
            const kind =
              e.branch === true
                ? "条件成立"
                : e.branch === false
                  ? "条件不成立"
                  : outCount(e.from) > 1
                    ? "并行连接"
                    : "顺序连接";
            return (
              <li key={i}>
                <span>
                  {outgoing ? "连接到" : "来自"} <strong>{title(outgoing ? e.to : e.from)}</strong>{" "}
                  <code>{outgoing ? e.to : e.from}</code>
                </span>
                <span className="muted">{kind}</span>
                {view === "canvas" && outgoing && node.kind.type === "condition" && (
                  <VessamondSelect
                    aria-label={`连接到 ${title(e.to)} 的分支`}
                    value={e.branch === null ? "" : String(e.branch)}
                    disabled={ro}
                    onChange={(ev) =>
                      props.onSetBranch?.(i, ev.target.value === "" ? null : ev.target.value === "true")
                    }
                  >
                    <option value="">未设置</option>
                    <option value="true">条件成立</option>
                    <option value="false">条件不成立</option>
                  </VessamondSelect>
                )}
                {view === "canvas" && !ro && (
                  <button
                    type="button"
                    className="button ghost compact"
                    aria-label={`删除连线 ${e.from} 到 ${e.to}`}
                    onClick={() => props.onDeleteEdge?.(i)}
                  >
                    删除连线
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <p className="muted small">
        {view === "canvas"
          ? "拖动连线端点可以重新连接；选中节点或连线后可按 Delete 或 Backspace 删除。"
          : "结构化视图只显示连接语义；需要改变拓扑时请切换到画布。"}
      </p>
    </div>
  );
}
