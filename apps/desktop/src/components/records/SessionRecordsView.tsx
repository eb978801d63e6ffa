import { FileText, FolderOpen } from "lucide-react";
import { useEffect, useState } from "react";
import { deviceDetailCount, deviceEnvironmentStatus, deviceSummary, sessionDeviceOptions } from "../../lib/devices";
import {
  conclusionStatusLabel,
  executionStatusLabel,
  roundKindLabel,
  roundModeLabel,
  sessionEventLabel,
  sessionStatusLabel,
} from "../../lib/displayLabels";
import { failureText } from "../../lib/errors";
import { isExecutionActive, lastRoundExecution } from "../../lib/follow";
import { formatDateTime } from "../../lib/format";
import { runtimeValueToJson } from "../../lib/runtimeValues";
import { currentNotReachedCaseIds, retestPreselection, selectedSession, visibleSessions } from "../../lib/sessions";
import type { DeviceDescriptor, RetestPlan, RuntimeValue, SessionEvent, TestSessionSnapshot } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { WorkspacePage, WorkspaceSearch } from "../feedback/WorkspacePage";
import { ExecutionResultPanel } from "../run/ExecutionResultPanel";

function detailText(value: RuntimeValue): string {
  const plain = runtimeValueToJson(value);
  if (plain === undefined || plain === null) return "";
  if (Array.isArray(plain)) return plain.map((p) => (typeof p === "object" ? JSON.stringify(p) : String(p))).join("\n");
  if (typeof plain === "object") return JSON.stringify(plain, null, 2);
  return String(plain);
}

function orNull(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

export function SessionRecordsView(props: {
  sessions: TestSessionSnapshot[];
  devices: DeviceDescriptor[];
  query: string;
  onQueryChange: (q: string) => void;
  selectedId: string;
  onSelect: (id: string) => void;
  onOpenScenarios: () => void;
  onChanged: () => Promise<void>;
  onError: (text: string) => void;
}) {
  const feedback = useWorkspaceFeedback();
  const [showArchived, setShowArchived] = useState(false);
  const [events, setEvents] = useState<SessionEvent[]>([]);
  const [retest, setRetest] = useState<string[] | null>(null);
  const [plan, setPlan] = useState<RetestPlan | null>(null);
  const [retestDevice, setRetestDevice] = useState("");
  const [retestOperator, setRetestOperator] = useState("");
  const [reason, setReason] = useState("");
  const visible = visibleSessions(props.sessions, showArchived, props.query);
  const session = selectedSession(props.sessions, visible, showArchived, props.selectedId);
  const { onError } = props;
  const sessionId = session?.id;
  const revision = session?.revision;

  useEffect(() => {
    setRetest(null);
    setPlan(null);
    setReason("");
    if (!sessionId) {
      setEvents([]);
      return;
    }
    let live = true;
    workspaceBackend
      .listSessionEvents({ sessionId })
      .then((list) => live && setEvents(list))
      .catch((failure: unknown) => live && onError(failureText(failure)));
    return () => {
      live = false;
    };
  }, [sessionId, revision, onError]);

  const mutate = async (work: () => Promise<unknown>, notice: string) => {
    try {
      await work();
      await props.onChanged();
      feedback.notify(notice, "success");
    } catch (failure) {
      onError(failureText(failure));
    }
  };

  const page = (content: React.ReactNode) => (
    <WorkspacePage
      eyebrow="测试归档"
      title="测试会话"
      className="records-page"
      actions={
        <>
          <label className="check">
            <input type="checkbox" checked={showArchived} onChange={(e) => setShowArchived(e.target.checked)} />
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
  const changedDevice = !!session && retestDevice !== "" && retestDevice !== (session.default_device_serial ?? "");

  const actions = session && (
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
            onClick={() => {
              setRetest(retestPreselection(session));
              setRetestDevice(session.default_device_serial ?? "");
              setRetestOperator(session.operator ?? "");
              setReason("");
              setPlan(null);
            }}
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
              const ok = await feedback.confirm({ title: "永久删除整个测试会话？", message: "会删除全部轮次、报告和证据，且不可恢复。", confirmLabel: "永久删除", tone: "danger" });
              if (ok) await mutate(() => workspaceBackend.deleteTestSession({ sessionId: session.id, expectedRevision: session.revision }), "测试会话已永久删除");
            }}
          >
            永久删除
          </button>
        </>
      )}
    </div>
  );

  const retestBlock = session && retest && (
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
                onChange={(e) => {
                  setRetest(e.target.checked ? [...retest, id] : retest.filter((x) => x !== id));
                  setPlan(null);
                }}
              />
              <span>{n.title}</span>
              <span className="muted">{effective ? conclusionStatusLabel(effective.status) : offPath.has(id) ? "未进入本次路径" : "未完成"}</span>
            </label>,
          ];
        })}
      </div>
      <div className="form-grid">
        <label className="field">
          <span className="field-label">操作人（可选）</span>
          <input aria-label="复测操作人" placeholder="姓名或工号" value={retestOperator} onChange={(e) => setRetestOperator(e.target.value)} />
        </label>
        <label className="field">
          <span className="field-label">本轮设备</span>
          <VessamondSelect
            aria-label="复测设备"
            value={retestDevice}
            onChange={(e) => {
              setRetestDevice(e.target.value);
              setReason("");
            }}
          >
            {sessionDeviceOptions(session.default_device_serial, props.devices).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </VessamondSelect>
        </label>
        {changedDevice && (
          <label className="field">
            <span className="field-label">更换原因</span>
            <input aria-label="复测更换设备原因" placeholder="说明为何更换设备" value={reason} onChange={(e) => setReason(e.target.value)} />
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
            disabled={changedDevice && reason.trim() === ""}
            onClick={() => {
              if (changedDevice && reason.trim() === "") {
                onError("更换设备时必须填写原因");
                return;
              }
              void mutate(
                () =>
                  workspaceBackend.startRetestRound({
                    sessionId: session.id,
                    expectedRevision: plan.session_revision,
                    selectedCaseInstanceIds: plan.selected_case_instance_ids,
                    expectedPlanHash: plan.plan_hash,
                    deviceSerial: retestDevice || null,
                    operator: orNull(retestOperator),
                    deviceChangeReason: changedDevice ? orNull(reason) : null,
                  }),
                "复测轮次已开始",
              );
            }}
          >
            {plan.requires_full_scenario ? "确认整场复测" : "开始复测"}
          </button>
        </div>
      ) : (
        <div className="panel-footer">
          <span />
          <div className="footer-buttons">
            <button type="button" className="button" onClick={() => setRetest(null)}>
              取消
            </button>
            <button
              type="button"
              className="button primary"
              disabled={retest.length === 0}
              onClick={() =>
                void workspaceBackend
                  .previewRetestPlan({ sessionId: session.id, selectedCaseInstanceIds: retest })
                  .then(setPlan)
                  .catch((f: unknown) => onError(failureText(f)))
              }
            >
              确认范围
            </button>
          </div>
        </div>
      )}
    </section>
  );

  return page(
    <div className="records-layout">
      <aside className="card list-column">
        <div className="section-title">
          <h3>测试会话</h3>
          <span className="muted">{visible.length} 个</span>
        </div>
        <WorkspaceSearch label="搜索测试会话" placeholder="搜索场景、项目或状态" value={props.query} onChange={props.onQueryChange} count={visible.length} />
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
              <button key={s.id} type="button" className={`list-row ${session?.id === s.id ? "active" : ""}`} onClick={() => props.onSelect(s.id)}>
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
      {session && execution && (
        <div className="detail-column">
          <section className="card session-detail">
            <header className="detail-header">
              <div>
                <span className="eyebrow">{sessionStatusLabel(session.status)}</span>
                <h2>{session.scenario.scenario.name}</h2>
                <p className="muted">
                  {session.project_baseline ? `${session.project_baseline.snapshot.baseline.name} · ${session.project_baseline.variant_name}` : "未使用项目"}
                  {" · "}
                  {deviceSummary(execution.device_context)}{" "}
                  <span className={`badge tone-${deviceEnvironmentStatus(execution.device_context).tone}`}>
                    {deviceEnvironmentStatus(execution.device_context).text} · {deviceDetailCount(execution.device_context)} 个字段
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
              <button type="button" className="button" onClick={() => void workspaceBackend.openTestSessionReport({ sessionId: session.id }).catch((f: unknown) => onError(failureText(f)))}>
                <FileText size={16} />
                会话总报告
              </button>
              <button type="button" className="button" onClick={() => void workspaceBackend.revealTestSessionArchive({ sessionId: session.id }).catch((f: unknown) => onError(failureText(f)))}>
                <FolderOpen size={16} />
                证据目录
              </button>
            </div>
          </section>
          {retestBlock}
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
                      {formatDateTime(e.started_at)} · {round.selected_case_instance_ids.length} 项 · {deviceSummary(e.device_context)} · {round.operator || "未填写操作人"}
                    </span>
                    <span className="muted">
                      {ops.length} 个步骤 · {ops.filter((o) => !o.result.success).length} 个失败步骤 · {e.evidence.length} 项日志/证据 · {deviceEnvironmentStatus(e.device_context).text}
                    </span>
                  </div>
                  <span className="chip">{round.completed_at ? "已冻结" : executionStatusLabel(e.status)}</span>
                  <button type="button" className="button small" onClick={() => void workspaceBackend.openExecutionReport({ executionId: e.id }).catch((f: unknown) => onError(failureText(f)))}>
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
          {!isExecutionActive(execution.status) && execution.status !== "waiting_manual" && <ExecutionResultPanel execution={execution} onError={onError} />}
        </div>
      )}
    </div>,
  );
}
