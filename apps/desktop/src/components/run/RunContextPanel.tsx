// The run area's right column: the run context, from project to device and market, and the start.

import { CheckCircle2, Loader2, Play } from "lucide-react";
import { blockingReason } from "../../lib/runArea";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { RuntimeInputsEditor } from "./RuntimeInputsEditor";
import { DeviceField, MarketField } from "./RunContextFields";
import type { RunSetup } from "./useRunSetup";

export function RunContextPanel(props: {
  setup: RunSetup;
  running: boolean;
  onRun: () => void;
  onCreateBaseline: () => void;
}) {
  const { setup, running } = props;
  const { devices } = useWorkspace().workspace;
  const { selected, eligible, required, needsProject, project, marketOverride, marketPreview, deviceSerial } = setup;
  const reason = blockingReason({
    targetName: setup.name,
    requiresProject: needsProject,
    projectChosen: !!project,
    eligibleCount: eligible.length,
    gaps: setup.gaps,
    requiredSfIds: required,
    schemas: setup.schemas,
    inputs: setup.inputs,
    deviceChosen: deviceSerial !== "",
    marketOverride: marketOverride !== "",
  });
  const projectFirstLabel =
    eligible.length > 0 ? "不使用项目" : required.length > 0 ? "没有包含全部关联 SF 的项目" : "尚无已发布项目";
  const version = selected
    ? selected.type === "case"
      ? selected.item.latest.case_definition.version
      : selected.item.latest.scenario.version
    : "";

  return (
    <aside className="card run-context">
      <div className="section-title">
        <h3>运行上下文</h3>
        <span className="muted">从上到下确认</span>
      </div>
      <label className="field">
        <span className="field-label">{needsProject ? "项目" : "项目（可选）"}</span>
        <VessamondSelect
          aria-label={needsProject ? "项目" : "项目（可选）"}
          value={setup.projectKey}
          disabled={running || eligible.length === 0}
          onChange={(e) => setup.chooseProject(e.target.value)}
        >
          <option value="">{projectFirstLabel}</option>
          {eligible.map((b) => (
            <option key={b.asset.id} value={b.asset.id}>
              {b.latest.baseline.name} · 最新 {b.latest.baseline.version}
            </option>
          ))}
        </VessamondSelect>
      </label>
      {needsProject && !project && (
        <button type="button" className="button small" onClick={props.onCreateBaseline}>
          新建项目
        </button>
      )}
      <RuntimeInputsEditor
        schemas={setup.schemas}
        values={setup.inputs}
        disabled={running}
        onChange={setup.setInputs}
      />
      <label className="field">
        <span className="field-label">操作人（可选）</span>
        <input
          aria-label="操作人（可选）"
          placeholder="姓名或工号"
          value={setup.operator}
          onChange={(e) => setup.setOperator(e.target.value)}
        />
      </label>
      <DeviceField
        devices={devices}
        value={deviceSerial}
        disabled={running}
        noneLabel="不使用设备"
        onChange={setup.setDeviceSerial}
      />
      {project && (
        <MarketField
          baseline={project.latest.baseline}
          value={marketOverride}
          disabled={running}
          ariaLabel="市场覆盖"
          onChange={setup.setMarketOverride}
        />
      )}
      {project && !marketOverride && (
        <div className={`market-box ${marketPreview?.issue ? "issue" : ""}`}>
          <span className="field-label">市场识别</span>
          <span>
            {!deviceSerial
              ? "请选择设备，或人工选择市场"
              : !marketPreview
                ? "正在读取设备属性…"
                : (marketPreview.issue ??
                  `${marketPreview.detected_value ?? ""} → ${marketPreview.matched_variant_name ?? ""}`)}
          </span>
        </div>
      )}
      <div className="freeze-box">
        <span className="field-label">本次会冻结</span>
        <ul>
          <li>{project ? `项目 ${project.latest.baseline.version}` : "不使用项目"}</li>
          <li>{selected?.type === "scenario" ? `场景 ${version}` : `核例 ${version}`}</li>
          <li>执行报告与证据</li>
        </ul>
      </div>
      <button
        type="button"
        className="button primary run-button"
        disabled={running || reason !== null}
        onClick={props.onRun}
      >
        {running ? <Loader2 className="spin" size={16} /> : <Play size={16} />}
        {running ? "正在运行…" : "开始运行"}
      </button>
      <p className={reason ? "run-hint blocking" : "run-hint"}>
        {reason ?? (
          <>
            <CheckCircle2 size={14} aria-hidden="true" /> 运行不会修改草稿或已发布资产
          </>
        )}
      </p>
    </aside>
  );
}
