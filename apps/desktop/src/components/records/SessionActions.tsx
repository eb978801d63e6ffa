// The actions of the chosen session, by its status: pause, close, resume, recovery, archive,
// retest and deletion.

import type { TestSessionSnapshot } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import type { ConfirmOptions } from "../feedback/WorkspaceFeedback";

export function SessionActions(props: {
  session: TestSessionSnapshot;
  mutate: (work: () => Promise<unknown>, notice: string) => Promise<void>;
  confirm: (options: ConfirmOptions) => Promise<boolean>;
  onRetest: () => void;
}) {
  const { session, mutate } = props;
  return (
    <div className="detail-actions">
      {session.status === "running" && (
        <button type="button" className="button" onClick={() => void mutate(() => workspaceBackend.pauseTestSession({ sessionId: session.id, expectedRevision: session.revision, operator: session.operator }), "正在安全暂停")}>
          安全暂停
        </button>
      )}
      {session.status === "paused" && (
        <>
          <button type="button" className="button" onClick={() => void mutate(() => workspaceBackend.closeTestSession({ sessionId: session.id, expectedRevision: session.revision, operator: session.operator }), "已结束为未完整完成")}>
            结束为未完整完成
          </button>
          <button
            type="button"
            className="button primary"
            onClick={() =>
              void mutate(
                () => workspaceBackend.resumeTestSession({ sessionId: session.id, expectedRevision: session.revision, deviceSerial: session.default_device_serial, operator: session.operator }),
                "测试会话已继续",
              )
            }
          >
            继续测试
          </button>
        </>
      )}
      {session.status === "recovery_required" && (
        <>
          <button
            type="button"
            className="button"
            onClick={() => void mutate(() => workspaceBackend.resolveSessionRecovery({ sessionId: session.id, expectedRevision: session.revision, decision: "keep_incomplete", operator: session.operator }), "已保留为未完成")}
          >
            保留未完成
          </button>
          <button
            type="button"
            className="button primary"
            onClick={() =>
              void mutate(async () => {
                const next = await workspaceBackend.resolveSessionRecovery({ sessionId: session.id, expectedRevision: session.revision, decision: "replay_case", operator: session.operator });
                return workspaceBackend.resumeTestSession({ sessionId: next.id, expectedRevision: next.revision, deviceSerial: next.default_device_serial, operator: next.operator });
              }, "已重新进入当前核例")
            }
          >
            重新执行当前流程
          </button>
        </>
      )}
      {(session.status === "completed" || session.status === "closed_incomplete") && !session.archived_at && (
        <>
          <button type="button" className="button" onClick={() => void mutate(() => workspaceBackend.archiveTestSession({ sessionId: session.id, expectedRevision: session.revision, archived: true }), "测试会话已归档")}>
            归档
          </button>
          <button
            type="button"
            className="button primary"
            onClick={props.onRetest}
          >
            重新打开并复测
          </button>
        </>
      )}
      {session.archived_at && (
        <>
          <button type="button" className="button" onClick={() => void mutate(() => workspaceBackend.archiveTestSession({ sessionId: session.id, expectedRevision: session.revision, archived: false }), "测试会话已取消归档")}>
            取消归档
          </button>
          <button
            type="button"
            className="button danger"
            onClick={async () => {
              const ok = await props.confirm({ title: "永久删除整个测试会话？", message: "会删除全部轮次、报告和证据，且不可恢复。", confirmLabel: "永久删除", tone: "danger" });
              if (ok) await mutate(() => workspaceBackend.deleteTestSession({ sessionId: session.id, expectedRevision: session.revision }), "测试会话已永久删除");
            }}
          >
            永久删除
          </button>
        </>
      )}
    </div>
  );
}
