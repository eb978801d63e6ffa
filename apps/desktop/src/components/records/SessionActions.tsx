// The actions of the chosen session, by its status: pause, close, resume, recovery, archive,
// retest and deletion.

import type { TestSessionSnapshot } from "../../lib/types";
import type { ConfirmOptions } from "../feedback/WorkspaceFeedback";
import { useSessionActions } from "./useSessionActions";

export function SessionActions(props: {
  session: TestSessionSnapshot;
  mutate: (work: () => Promise<unknown>, notice: string) => Promise<void>;
  confirm: (options: ConfirmOptions) => Promise<boolean>;
  onRetest: () => void;
}) {
  const { session } = props;
  const actions = useSessionActions(session, props.mutate, props.confirm);
  return (
    <div className="detail-actions">
      {session.status === "running" && (
        <button type="button" className="button" onClick={() => void actions.pause()}>
          安全暂停
        </button>
      )}
      {session.status === "paused" && (
        <>
          <button type="button" className="button" onClick={() => void actions.close()}>
            结束为未完整完成
          </button>
          <button type="button" className="button primary" onClick={() => void actions.resume()}>
            继续测试
          </button>
        </>
      )}
      {session.status === "recovery_required" && (
        <>
          <button type="button" className="button" onClick={() => void actions.keepIncomplete()}>
            保留未完成
          </button>
          <button type="button" className="button primary" onClick={() => void actions.replayCase()}>
            重新执行当前流程
          </button>
        </>
      )}
      {(session.status === "completed" || session.status === "closed_incomplete") && !session.archived_at && (
        <>
          <button type="button" className="button" onClick={() => void actions.archive(true)}>
            归档
          </button>
          <button type="button" className="button primary" onClick={props.onRetest}>
            重新打开并复测
          </button>
        </>
      )}
      {session.archived_at && (
        <>
          <button type="button" className="button" onClick={() => void actions.archive(false)}>
            取消归档
          </button>
          <button type="button" className="button danger" onClick={() => void actions.remove()}>
            永久删除
          </button>
        </>
      )}
    </div>
  );
}
