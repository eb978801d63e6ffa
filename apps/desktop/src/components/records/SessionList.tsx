// The list column of the session records.

import { conclusionStatusLabel, sessionStatusLabel } from "../../lib/displayLabels";
import { formatDateTime } from "../../lib/format";
import type { TestSessionSnapshot } from "../../lib/types";
import { VirtualRows } from "../feedback/VirtualRows";
import { WorkspaceSearch } from "../feedback/WorkspacePage";

// A row of a name, a time and a coverage line, before it is measured.
const ROW_HEIGHT = 107;

export function SessionList(props: {
  visible: TestSessionSnapshot[];
  activeId: string | undefined;
  query: string;
  onQueryChange: (q: string) => void;
  onSelect: (id: string) => void;
}) {
  const { visible } = props;
  return (
    <aside className="card list-column">
      <div className="section-title">
        <h3>测试会话</h3>
        <span className="muted">{visible.length} 个</span>
      </div>
      <WorkspaceSearch
        label="搜索测试会话"
        placeholder="搜索场景、项目或状态"
        value={props.query}
        onChange={props.onQueryChange}
        count={visible.length}
      />
      <VirtualRows
        className="list-rows"
        items={visible}
        itemKey={(s) => s.id}
        estimate={ROW_HEIGHT}
        gap={6}
        keep={props.activeId}
      >
        {(s) => {
          const tone = s.conclusion ? s.conclusion.status.toLowerCase() : s.status;
          const chip = s.archived_at
            ? "已归档"
            : s.status === "closed_incomplete"
              ? "未完整完成"
              : s.conclusion
                ? conclusionStatusLabel(s.conclusion.status)
                : sessionStatusLabel(s.status);
          return (
            <button
              type="button"
              className={`list-row ${props.activeId === s.id ? "active" : ""}`}
              onClick={() => props.onSelect(s.id)}
            >
              <span className="row-title">
                <strong>{s.scenario.scenario.name}</strong>
                <span className={`chip tone-${tone}`}>{chip}</span>
              </span>
              <span className="muted">
                {formatDateTime(s.updated_at)} · {s.rounds.length} 轮
              </span>
              <span className="muted">
                {s.coverage.completed}/{s.coverage.total} 已完成 · {s.coverage.not_reached} 未进入路径
              </span>
            </button>
          );
        }}
      </VirtualRows>
    </aside>
  );
}
