// "单 Case 验证": runs the case editor's working copy once, without saving it.

import { AlertTriangle } from "lucide-react";
import { failureTo } from "../../lib/errors";
import type { CaseDefinition } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { ManualTaskPanel } from "../run/ManualTaskPanel";
import { RuntimeInputsEditor } from "../run/RuntimeInputsEditor";
import { DeviceField, MarketField } from "../run/RunContextFields";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { useCaseVerification } from "./useCaseVerification";
import { VerificationResult } from "./VerificationResult";

export function CaseVerificationPanel(props: { hidden?: boolean; definition: CaseDefinition; highRisk: boolean }) {
  const { definition } = props;
  const { workspace, reportError } = useWorkspace();
  const v = useCaseVerification(props);
  const { covered, qualifying, baseline, running, result } = v;

  return (
    <section className="editor-panel open case-verification" aria-label="单 Case 验证" hidden={props.hidden}>
      <div className="editor-panel-body">
        <div className="editor-panel-head">
          <div>
            <strong>单 Case 验证</strong>
            <span className="muted">直接运行当前编辑内容一次，不会保存或发布核例。</span>
          </div>
        </div>
        <div className="verification-grid">
          <RuntimeInputsEditor
            schemas={definition.inputs}
            values={v.inputs}
            disabled={running}
            onChange={v.setInputs}
          />
          {covered.length > 0 && (
            <label className="field">
              <span className="field-label">项目（可选）</span>
              <VessamondSelect
                aria-label="项目（可选）"
                value={v.baselineId}
                disabled={running || qualifying.length === 0}
                onChange={(e) => v.chooseBaseline(e.target.value)}
              >
                <option value="">不使用项目，仅验证核例结论</option>
                {qualifying.map((b) => (
                  <option key={b.asset.id} value={b.asset.id}>
                    {b.latest.baseline.name} · {b.latest.baseline.version}
                  </option>
                ))}
              </VessamondSelect>
            </label>
          )}
          {baseline && (
            <MarketField
              baseline={baseline.latest.baseline}
              value={v.market}
              disabled={running}
              ariaLabel="市场识别"
              onChange={v.setMarket}
            />
          )}
          <label className="field">
            <span className="field-label">操作人（可选）</span>
            <input
              aria-label="操作人（可选）"
              placeholder="姓名或工号"
              value={v.operator}
              onChange={(e) => v.setOperator(e.target.value)}
            />
          </label>
          <DeviceField
            devices={workspace.devices}
            value={v.device}
            disabled={running}
            noneLabel="不使用设备（仅运行本机检查能力）"
            onChange={v.setDevice}
          />
        </div>
        {props.highRisk && (
          <div className="editor-banner warning" role="status">
            <AlertTriangle size={16} aria-hidden="true" />
            <strong>包含高风险检查能力</strong>
            <span>运行前需要确认，本次授权不会发布或修改核例。</span>
          </div>
        )}
        {covered.length > 0 && !baseline && (
          <p className="muted verification-note">未选择项目时，只验证核例本身是否 PASS，不核对关联 SF 的项目预期。</p>
        )}
        {v.needsMarket && <p className="verification-hint">请连接 Android 设备自动识别市场，或人工选择市场。</p>}
        <div className="verification-actions">
          <button
            type="button"
            className="button primary"
            disabled={running || v.needsMarket || v.inputsMissing}
            onClick={() => void v.start()}
          >
            {running ? "正在验证…" : "运行验证"}
          </button>
        </div>
      </div>
      {result && (
        <section className="verification-result" ref={v.resultRef} tabIndex={-1} aria-label="验证结果">
          {result.status === "waiting_manual" ? (
            <ManualTaskPanel
              execution={result}
              onError={reportError}
              onCancel={() => v.cancelManual(result).catch(failureTo(reportError))}
              onExecutionChanged={(execution) => v.show(execution)}
              onSubmitted={v.submitted}
            />
          ) : (
            <VerificationResult execution={result} onError={reportError} />
          )}
        </section>
      )}
    </section>
  );
}
