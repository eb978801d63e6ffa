// The list column of the session records.

import { conclusionStatusLabel, sessionStatusLabel } from "../../lib/displayLabels";
import { formatDateTime } from "../../lib/format";
import type { TestSessionSnapshot } from "../../lib/types";
import { WorkspaceSearch } from "../feedback/WorkspacePage";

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
      <div className="list-rows">
        {visible.map((s) => {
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
              key={s.id}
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
        })}
      </div>
    </aside>
  );
}
