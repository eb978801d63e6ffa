import { useState } from "react";
import { sessionDeviceOptions } from "../../lib/devices";
import { sessionStatusLabel } from "../../lib/displayLabels";
import { failureText } from "../../lib/errors";
import type { ExecutionSnapshot, TestSessionSnapshot } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { useWorkspace } from "../workspace/WorkspaceContext";

function orNull(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

export function SessionResumePanel(props: {
  session: TestSessionSnapshot;
  execution: ExecutionSnapshot;
  onSessionChanged: (session: TestSessionSnapshot) => void;
}) {
  const { session } = props;
  const { workspace, refresh, reportError } = useWorkspace();
  const feedback = useWorkspaceFeedback();
  const [device, setDevice] = useState(session.default_device_serial ?? "");
  const [operator, setOperator] = useState(session.operator ?? "");
  const [reason, setReason] = useState("");
  const changed = device !== "" && device !== (session.default_device_serial ?? "");
  const recovery = session.status === "recovery_required";
  const label = sessionStatusLabel(session.status);

  const act = async (work: () => Promise<TestSessionSnapshot | null>) => {
    try {
      const next = await work();
      if (!next) return;
      props.onSessionChanged(next);
      await refresh();
    } catch (failure) {
      reportError(failureText(failure));
    }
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
      return workspaceBackend.closeTestSession({ sessionId: session.id, expectedRevision: session.revision, operator: orNull(operator) });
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

  return (
    <section className="card resume-panel">
      <header className="manual-header">
        <div>
          <span className="eyebrow">{label}</span>
          <h2>{props.execution.scenario.scenario.name}</h2>
          <p className="muted">{recovery ? "上次执行异常中断，需要先确认处理方式" : "会话已安全保存，可以继续测试"}</p>
        </div>
        <span className="chip tone-warning">{label}</span>
      </header>
      <p>
        完成覆盖 {session.coverage.completed}/{session.coverage.total}；未完成 {session.coverage.incomplete}。项目、市场、输入和发布版本保持冻结。
      </p>
      <div className="form-grid">
        <label className="field">
          <span className="field-label">操作人（可选）</span>
          <input aria-label="继续测试操作人" placeholder="姓名或工号" value={operator} onChange={(e) => setOperator(e.target.value)} />
        </label>
        <label className="field">
          <span className="field-label">继续使用的设备</span>
          <VessamondSelect
            aria-label="继续测试设备"
            value={device}
            onChange={(e) => {
              setDevice(e.target.value);
              setReason("");
            }}
          >
            {sessionDeviceOptions(session.default_device_serial, workspace.devices).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </VessamondSelect>
        </label>
        {changed && (
          <label className="field">
            <span className="field-label">更换原因</span>
            <input aria-label="继续测试更换设备原因" placeholder="说明为何更换设备" value={reason} onChange={(e) => setReason(e.target.value)} />
          </label>
        )}
      </div>
      <footer className="panel-footer">
        <span />
        <div className="footer-buttons">
          {recovery && (
            <button type="button" className="button" onClick={() => void keep()}>
              保留为未完成
            </button>
          )}
          <button type="button" className="button" onClick={() => void close()}>
            结束为未完整完成
          </button>
          <button type="button" className="button primary" disabled={changed && reason.trim() === ""} onClick={() => void resume()}>
            继续测试
          </button>
        </div>
      </footer>
    </section>
  );
}
