// The retest form of a finished session: the cases to run again, operator, device and the plan.

import { sessionDeviceOptions } from "../../lib/devices";
import { conclusionStatusLabel } from "../../lib/displayLabels";
import type { TestSessionSnapshot } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { useWorkspace } from "../workspace/WorkspaceContext";
import type { RetestForm } from "./useSessionRecords";

export function RetestBlock(props: {
  session: TestSessionSnapshot;
  selection: string[];
  form: RetestForm;
  offPath: Set<string>;
}) {
  const { devices } = useWorkspace().workspace;
  const { session, selection: retest, form, offPath } = props;
  const { plan, changedDevice } = form;
  return (
    <section className="card retest-block">
      <div className="section-title">
        <h3>选择复测范围</h3>
        <span className="muted">默认关注未通过、阻塞、异常和未完成</span>
      </div>
      <div className="retest-options">
        {session.scenario.scenario.graph.nodes.flatMap((n) => {
          if (n.kind.type !== "case_call") return [];
          const id = n.kind.instance_id;
          const effective = session.effective_results[id]?.record.conclusion;
          return [
            <label key={id} className="check">
              <input
                type="checkbox"
                checked={retest.includes(id)}
                onChange={(e) => form.toggle(id, e.target.checked)}
              />
              <span>{n.title}</span>
              <span className="muted">
                {effective ? conclusionStatusLabel(effective.status) : offPath.has(id) ? "未进入本次路径" : "未完成"}
              </span>
            </label>,
          ];
        })}
      </div>
      <div className="form-grid">
        <label className="field">
          <span className="field-label">操作人（可选）</span>
          <input
            aria-label="复测操作人"
            placeholder="姓名或工号"
            value={form.operator}
            onChange={(e) => form.setOperator(e.target.value)}
          />
        </label>
        <label className="field">
          <span className="field-label">本轮设备</span>
          <VessamondSelect aria-label="复测设备" value={form.device} onChange={(e) => form.setDevice(e.target.value)}>
            {sessionDeviceOptions(session.default_device_serial, devices).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </VessamondSelect>
        </label>
        {changedDevice && (
          <label className="field">
            <span className="field-label">更换原因</span>
            <input
              aria-label="复测更换设备原因"
              placeholder="说明为何更换设备"
              value={form.reason}
              onChange={(e) => form.setReason(e.target.value)}
            />
          </label>
        )}
      </div>
      {plan ? (
        <div className="plan-box">
          <strong>{plan.requires_full_scenario ? "需要整场复测" : "可定向复测"}</strong>
          <p className="muted">{plan.explanation}</p>
          <button
            type="button"
            className="button primary"
            disabled={changedDevice && form.reason.trim() === ""}
            onClick={() => form.start(session, plan)}
          >
            {plan.requires_full_scenario ? "确认整场复测" : "开始复测"}
          </button>
        </div>
      ) : (
        <div className="panel-footer">
          <span />
          <div className="footer-buttons">
            <button type="button" className="button" onClick={form.close}>
              取消
            </button>
            <button
              type="button"
              className="button primary"
              disabled={retest.length === 0}
              onClick={() => form.preview(session, retest)}
            >
              确认范围
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
