// The chosen session: its summary and actions, the retest form, its rounds, its activity and the
// result of its last round.

import { FileText, FolderOpen } from "lucide-react";
import type { ReactNode } from "react";
import { deviceDetailCount, deviceEnvironmentStatus, deviceSummary } from "../../lib/devices";
import {
  executionStatusLabel,
  roundKindLabel,
  roundModeLabel,
  sessionEventLabel,
  sessionStatusLabel,
} from "../../lib/displayLabels";
import { isExecutionActive } from "../../lib/follow";
import { formatDateTime } from "../../lib/format";
import { runtimeValueToJson } from "../../lib/runtimeValues";
import type { ExecutionSnapshot, RuntimeValue, SessionEvent, TestSessionSnapshot } from "../../lib/types";
import { ExecutionResultPanel } from "../run/ExecutionResultPanel";
import { useSessionDetail } from "./useSessionDetail";

function detailText(value: RuntimeValue): string {
  const plain = runtimeValueToJson(value);
  if (plain === undefined || plain === null) return "";
  if (Array.isArray(plain)) return plain.map((p) => (typeof p === "object" ? JSON.stringify(p) : String(p))).join("\n");
  if (typeof plain === "object") return JSON.stringify(plain, null, 2);
  return String(plain);
}

export function SessionDetail(props: {
  session: TestSessionSnapshot;
  execution: ExecutionSnapshot;
  events: SessionEvent[];
  actions: ReactNode;
  retest: ReactNode;
}) {
  const { session, execution, events, actions } = props;
  const calls = useSessionDetail(session);
  return (
    <div className="detail-column">
      <section className="card session-detail">
        <header className="detail-header">
          <div>
            <span className="eyebrow">{sessionStatusLabel(session.status)}</span>
            <h2>{session.scenario.scenario.name}</h2>
            <p className="muted">
              {session.project_baseline
                ? `${session.project_baseline.snapshot.baseline.name} · ${session.project_baseline.variant_name}`
                : "未使用项目"}
              {" · "}
              {deviceSummary(execution.device_context)}{" "}
              <span className={`badge tone-${deviceEnvironmentStatus(execution.device_context).tone}`}>
                {deviceEnvironmentStatus(execution.device_context).text} · {deviceDetailCount(execution.device_context)}{" "}
                个字段
              </span>
            </p>
          </div>
          {actions}
        </header>
        <div className="figures">
          <div className="figure">
            <strong>
              {session.coverage.completed}/{session.coverage.total}
            </strong>
            <span>完成覆盖</span>
          </div>
          <div className="figure">
            <strong>{session.coverage.incomplete}</strong>
            <span>未完成</span>
          </div>
          <div className="figure">
            <strong>{session.coverage.not_reached}</strong>
            <span>未进入本次路径</span>
          </div>
          <div className="figure">
            <strong>{session.operator || "未填写"}</strong>
            <span>操作人</span>
          </div>
        </div>
        <div className="result-actions">
          <button type="button" className="button" onClick={() => void calls.openReport()}>
            <FileText size={16} />
            会话总报告
          </button>
          <button type="button" className="button" onClick={() => void calls.revealArchive()}>
            <FolderOpen size={16} />
            证据目录
          </button>
        </div>
      </section>
      {props.retest}
      <section className="card">
        <div className="section-title">
          <h3>轮次记录</h3>
          <span className="muted">完成后不可修改</span>
        </div>
        {session.rounds.map((round) => {
          const e = round.execution;
          const ops = e.cases.flatMap((c) => c.operations);
          return (
            <div key={round.id} className="round-row">
              <span className="round-ordinal">#{round.ordinal}</span>
              <div className="round-main">
                <strong>
                  {roundKindLabel(round.kind)} · {roundModeLabel(round.mode)}
                </strong>
                <span className="muted">
                  {formatDateTime(e.started_at)} · {round.selected_case_instance_ids.length} 项 ·{" "}
                  {deviceSummary(e.device_context)} · {round.operator || "未填写操作人"}
                </span>
                <span className="muted">
                  {ops.length} 个步骤 · {ops.filter((o) => !o.result.success).length} 个失败步骤 · {e.evidence.length}{" "}
                  项日志/证据 · {deviceEnvironmentStatus(e.device_context).text}
                </span>
              </div>
              <span className="chip">{round.completed_at ? "已冻结" : executionStatusLabel(e.status)}</span>
              <button type="button" className="button small" onClick={() => void calls.openRoundReport(e.id)}>
                轮次报告
              </button>
            </div>
          );
        })}
      </section>
      {events.length > 0 && (
        <section className="card">
          <div className="section-title">
            <h3>会话活动</h3>
            <span className="muted">{events.length} 条</span>
          </div>
          <ul className="event-list">
            {[...events].reverse().map((event) => {
              const details = Object.entries(event.details)
                .map(([k, v]) => `${k}: ${detailText(v)}`)
                .join(" · ");
              return (
                <li key={event.sequence}>
                  <span className="muted">{formatDateTime(event.created_at)}</span>
                  <strong>{sessionEventLabel(event.event_type)}</strong>
                  <span className="muted">
                    {event.operator || "系统"}
                    {details && ` · ${details}`}
                  </span>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {!isExecutionActive(execution.status) && execution.status !== "waiting_manual" && (
        <ExecutionResultPanel execution={execution} />
      )}
    </div>
  );
}
