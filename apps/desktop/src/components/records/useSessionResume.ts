// The resume panel's form and its calls: resume (after the recovery choice), close, keep
// incomplete.

import { useState } from "react";
import { attempt } from "../../lib/errors";
import type { TestSessionSnapshot } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useWorkspace } from "../workspace/WorkspaceContext";

function orNull(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

export function useSessionResume(
  session: TestSessionSnapshot,
  onSessionChanged: (session: TestSessionSnapshot) => void,
) {
  const { workspace, refresh, reportError } = useWorkspace();
  const feedback = useWorkspaceFeedback();
  const [device, setDevice] = useState(session.default_device_serial ?? "");
  const [operator, setOperator] = useState(session.operator ?? "");
  const [reason, setReason] = useState("");
  const changed = device !== "" && device !== (session.default_device_serial ?? "");
  const recovery = session.status === "recovery_required";

  const act = async (work: () => Promise<TestSessionSnapshot | null>) => {
    await attempt(async () => {
      const next = await work();
      if (!next) return;
      onSessionChanged(next);
      await refresh();
    }, reportError);
  };

  const resume = () =>
    act(async () => {
      if (changed && reason.trim() === "") {
        reportError("更换设备时必须填写原因");
        return null;
      }
      let current = session;
      if (recovery) {
        const ok = await feedback.confirm({
          title: "重新执行当前核例？",
          message: "结果未知的当前核例会从可靠检查点重新进入；已经完成的核例不会重复执行。",
          confirmLabel: "确认并继续",
          tone: "warning",
        });
        if (!ok) return null;
        current = await workspaceBackend.resolveSessionRecovery({
          sessionId: session.id,
          expectedRevision: session.revision,
          decision: "replay_case",
          operator: orNull(operator),
        });
      }
      return workspaceBackend.resumeTestSession({
        sessionId: current.id,
        expectedRevision: current.revision,
        deviceSerial: device || null,
        operator: orNull(operator),
        deviceChangeReason: changed ? orNull(reason) : null,
      });
    });

  const close = () =>
    act(async () => {
      const ok = await feedback.confirm({
        title: "结束为未完整完成？",
        message: "未完成项不会被算作阻塞或执行异常。之后仍可通过复测追加新轮次。",
        confirmLabel: "确认结束",
        tone: "warning",
      });
      if (!ok) return null;
      return workspaceBackend.closeTestSession({
        sessionId: session.id,
        expectedRevision: session.revision,
        operator: orNull(operator),
      });
    });

  const keep = () =>
    act(async () => {
      const ok = await feedback.confirm({
        title: "保留当前流程为未完成？",
        message: "系统不会推断未知步骤的结果，当前轮次将以未完整完成结束。",
        confirmLabel: "保留未完成",
        tone: "warning",
      });
      if (!ok) return null;
      return workspaceBackend.resolveSessionRecovery({
        sessionId: session.id,
        expectedRevision: session.revision,
        decision: "keep_incomplete",
        operator: orNull(operator),
      });
    });

  return {
    devices: workspace.devices,
    device,
    setDevice,
    operator,
    setOperator,
    reason,
    setReason,
    changed,
    recovery,
    resume,
    close,
    keep,
  };
}
