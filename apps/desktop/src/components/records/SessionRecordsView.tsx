import type { ReactNode } from "react";
import { lastRoundExecution } from "../../lib/follow";
import { currentNotReachedCaseIds } from "../../lib/sessions";
import { WorkspacePage } from "../feedback/WorkspacePage";
import { RetestBlock } from "./RetestBlock";
import { SessionActions } from "./SessionActions";
import { SessionDetail } from "./SessionDetail";
import { SessionList } from "./SessionList";
import { useSessionRecords } from "./useSessionRecords";

export function SessionRecordsView(props: {
  query: string;
  onQueryChange: (q: string) => void;
  selectedId: string;
  onSelect: (id: string) => void;
  onOpenScenarios: () => void;
}) {
  const records = useSessionRecords(props);
  const { showArchived, visible, session, retest } = records;

  const page = (content: ReactNode) => (
    <WorkspacePage
      eyebrow="测试归档"
      title="测试会话"
      className="records-page"
      actions={
        <>
          <label className="check">
            <input type="checkbox" checked={showArchived} onChange={(e) => records.setShowArchived(e.target.checked)} />
            显示已归档
          </label>
          <button type="button" className="button primary" onClick={props.onOpenScenarios}>
            发起新会话
          </button>
        </>
      }
    >
      {content}
    </WorkspacePage>
  );

  if (visible.length === 0 && !session) {
    return page(
      <div className="empty-state card">
        <h2>{showArchived ? "暂无测试会话" : "暂无未归档会话"}</h2>
        <p className="muted">开始运行后，会话、复测轮次、报告和证据会显示在这里。</p>
      </div>,
    );
  }

  const execution = session ? lastRoundExecution(session) : null;
  const offPath = session ? currentNotReachedCaseIds(session) : new Set<string>();

  return page(
    <div className="records-layout">
      <SessionList
        visible={visible}
        activeId={session?.id}
        query={props.query}
        onQueryChange={props.onQueryChange}
        onSelect={props.onSelect}
      />
      {session && execution && (
        <SessionDetail
          session={session}
          execution={execution}
          events={records.events}
          actions={
            <SessionActions
              session={session}
              mutate={records.mutate}
              confirm={records.confirm}
              onRetest={() => retest.open(session)}
            />
          }
          retest={
            retest.selection && (
              <RetestBlock session={session} selection={retest.selection} form={retest} offPath={offPath} />
            )
          }
        />
      )}
    </div>,
  );
}
