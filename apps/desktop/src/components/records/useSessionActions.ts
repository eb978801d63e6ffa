// The back-end calls behind the chosen session's actions, each run through the view's mutate.

import type { TestSessionSnapshot } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import type { ConfirmOptions } from "../feedback/WorkspaceFeedback";

export function useSessionActions(
  session: TestSessionSnapshot,
  mutate: (work: () => Promise<unknown>, notice: string) => Promise<void>,
  confirm: (options: ConfirmOptions) => Promise<boolean>,
) {
  const pause = () =>
    mutate(
      () =>
        workspaceBackend.pauseTestSession({
          sessionId: session.id,
          expectedRevision: session.revision,
          operator: session.operator,
        }),
      "正在安全暂停",
    );
  const close = () =>
    mutate(
      () =>
        workspaceBackend.closeTestSession({
          sessionId: session.id,
          expectedRevision: session.revision,
          operator: session.operator,
        }),
      "已结束为未完整完成",
    );
  const resume = () =>
    mutate(
      () =>
        workspaceBackend.resumeTestSession({
          sessionId: session.id,
          expectedRevision: session.revision,
          deviceSerial: session.default_device_serial,
          operator: session.operator,
        }),
      "测试会话已继续",
    );
  const keepIncomplete = () =>
    mutate(
      () =>
        workspaceBackend.resolveSessionRecovery({
          sessionId: session.id,
          expectedRevision: session.revision,
          decision: "keep_incomplete",
          operator: session.operator,
        }),
      "已保留为未完成",
    );
  const replayCase = () =>
    mutate(async () => {
      const next = await workspaceBackend.resolveSessionRecovery({
        sessionId: session.id,
        expectedRevision: session.revision,
        decision: "replay_case",
        operator: session.operator,
      });
      return workspaceBackend.resumeTestSession({
        sessionId: next.id,
        expectedRevision: next.revision,
        deviceSerial: next.default_device_serial,
        operator: next.operator,
      });
    }, "已重新进入当前核例");
  const archive = (archived: boolean) =>
    mutate(
      () =>
        workspaceBackend.archiveTestSession({ sessionId: session.id, expectedRevision: session.revision, archived }),
      archived ? "测试会话已归档" : "测试会话已取消归档",
    );
  const remove = async () => {
    const ok = await confirm({
      title: "永久删除整个测试会话？",
      message: "会删除全部轮次、报告和证据，且不可恢复。",
      confirmLabel: "永久删除",
      tone: "danger",
    });
    if (ok)
      await mutate(
        () => workspaceBackend.deleteTestSession({ sessionId: session.id, expectedRevision: session.revision }),
        "测试会话已永久删除",
      );
  };
  return { pause, close, resume, keepIncomplete, replayCase, archive, remove };
}
