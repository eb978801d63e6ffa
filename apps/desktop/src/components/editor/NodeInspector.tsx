// The column beside the case builder's list or canvas in which the selected node is configured.

import { Trash2 } from "lucide-react";
import { nodePresentation } from "../../lib/editor/caseBuilderOps";
import type { CaseNode, OperationDescriptor, ProjectFeatureSpec, WorkflowEdge } from "../../lib/types";
import { ContentTab } from "./NodeContentTab";
import { LinksTab } from "./NodeLinksTab";
import { InspectorTabs, useInspectorTab } from "./InspectorTabs";

export type BuilderView = "structured" | "canvas";

export interface NodeInspectorProps {
  node: CaseNode | null;
  catalogue: readonly OperationDescriptor[];
  projectFeatures: readonly ProjectFeatureSpec[];
  nodes: readonly CaseNode[];
  edges: readonly WorkflowEdge[];
  readOnly: boolean;
  view: BuilderView;
  onChangeNode: (node: CaseNode) => void;
  onDeleteNode?: (() => void) | undefined;
  deleteReason?: string | undefined;
  onSetBranch?: (index: number, branch: boolean | null) => void;
  onDeleteEdge?: (index: number) => void;
}

export function NodeInspector(props: NodeInspectorProps) {
  const [tab, setTab] = useInspectorTab(props.node?.id);
  const node = props.node;
  if (!node) {
    return (
      <aside className="node-inspector empty">
        <strong>选择一个节点</strong>
        <p className="muted">节点配置、连接关系和技术信息会显示在这里。</p>
      </aside>
    );
  }
  const presentation = nodePresentation(node, props.catalogue);
  const ro = props.readOnly;
  return (
    <aside className="node-inspector" aria-label="节点检查器">
      <header className="inspector-head">
        <span className={`inspector-kind kind-${node.kind.type}`}>{presentation.kindLabel}</span>
        <h3 className="clamp">{node.title || node.id}</h3>
        <p className="muted">
          {ro ? "当前为已发布只读版本；以下内容用于查看，不会修改版本快照。" : presentation.description}
        </p>
      </header>
      <InspectorTabs tab={tab} onTab={setTab} readOnly={ro} label={ro ? "节点查看区域" : "节点编辑区域"} />
      <div className="inspector-body">
        {tab === "content" ? <ContentTab {...props} node={node} /> : <LinksTab {...props} node={node} />}
      </div>
      <footer className="inspector-foot">
        {props.onDeleteNode && !ro ? (
          <button type="button" className="button danger-ghost compact" onClick={props.onDeleteNode}>
            <Trash2 size={14} aria-hidden="true" />
            删除节点
          </button>
        ) : (
          <span className="muted">
            {ro
              ? "当前版本为只读"
              : node.kind.type === "start"
                ? "开始节点不可删除"
                : (props.deleteReason ?? (props.view === "structured" ? "当前拓扑调整请使用画布" : "此节点不可删除"))}
          </span>
        )}
        <small className="muted">
          {ro ? "点击顶部“编辑”后即可修改节点。" : "修改进入当前草稿，使用顶部“保存”统一保存。"}
        </small>
      </footer>
    </aside>
  );
}
