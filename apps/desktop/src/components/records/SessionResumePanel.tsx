// The panel of a paused session or one that needs recovery: operator, device and the choice of
// how to go on.

import { sessionDeviceOptions } from "../../lib/devices";
import { sessionStatusLabel } from "../../lib/displayLabels";
import type { ExecutionSnapshot, TestSessionSnapshot } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { useSessionResume } from "./useSessionResume";

export function SessionResumePanel(props: {
  session: TestSessionSnapshot;
  execution: ExecutionSnapshot;
  onSessionChanged: (session: TestSessionSnapshot) => void;
}) {
  const { session } = props;
  const {
    devices,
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
  } = useSessionResume(session, props.onSessionChanged);
  const label = sessionStatusLabel(session.status);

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
        完成覆盖 {session.coverage.completed}/{session.coverage.total}；未完成 {session.coverage.incomplete}
        。项目、市场、输入和发布版本保持冻结。
      </p>
      <div className="form-grid">
        <label className="field">
          <span className="field-label">操作人（可选）</span>
          <input
            aria-label="继续测试操作人"
            placeholder="姓名或工号"
            value={operator}
            onChange={(e) => setOperator(e.target.value)}
          />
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
            {sessionDeviceOptions(session.default_device_serial, devices).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </VessamondSelect>
        </label>
        {changed && (
          <label className="field">
            <span className="field-label">更换原因</span>
            <input
              aria-label="继续测试更换设备原因"
              placeholder="说明为何更换设备"
              value={reason}
              onChange={(e) => setReason(e.target.value)}
            />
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
          <button
            type="button"
            className="button primary"
            disabled={changed && reason.trim() === ""}
            onClick={() => void resume()}
          >
            继续测试
          </button>
        </div>
      </footer>
    </section>
  );
}
