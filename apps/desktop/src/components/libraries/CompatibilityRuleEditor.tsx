// The compatibility rules of one SF or project feature, with the picker of a rule's other end.

import { Link2, Search, Trash2 } from "lucide-react";
import { useState } from "react";
import {
  compatibilityOtherLabel,
  compatibilityRelationLabel,
  matchesLevels,
  type RuleEndpoint,
} from "../../lib/baselines/sfLibrary";
import type { ProjectFeatureSpec, SfDefinition } from "../../lib/types";
import { DialogActions, DialogFrame } from "../baseline/DialogFrame";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { FeatureLevelSelects } from "../editor/SfControls";
import { useCompatibilityRules } from "./useCompatibilityRules";

export function CompatibilityRuleEditor(props: { endpoint: RuleEndpoint }) {
  const { endpoint } = props;
  const { state, actions } = useCompatibilityRules(endpoint);
  const { sfDefinitions, features, related, targetKind, target, reason, drafts, picking } = state;
  const { setTargetKind, setTarget, setReason, setDrafts, setPicking, create, saveReason, remove } = actions;
  const targetName =
    targetKind === "sf"
      ? sfDefinitions.find((s) => s.sf_id === target)?.name
      : features.find((f) => f.key === target)?.name;
  return (
    <section className="rule-editor">
      <header className="rule-editor-head">
        <div>
          <strong>兼容性规则</strong>
          <span className="muted">公共业务告警；不会修改配置或检查结论</span>
        </div>
        <span className="pill">{related.length} 条</span>
      </header>
      <div className="rule-new">
        <VessamondSelect
          aria-label="冲突对象类型"
          value={targetKind}
          onChange={(e) => {
            setTargetKind(e.target.value as "sf" | "feature");
            setTarget("");
          }}
        >
          <option value="sf">{endpoint.kind === "sf" ? "与其他 SF 冲突" : "与 SF 冲突"}</option>
          <option value="feature">{endpoint.kind === "sf" ? "与项目特性冲突" : "与其他项目特性冲突"}</option>
        </VessamondSelect>
        <button type="button" className="button rule-target" onClick={() => setPicking(true)}>
          <Link2 size={15} aria-hidden="true" />
          <span>{target ? `${targetName ?? target} · ${target}` : "选择冲突对象"}</span>
        </button>
        <input
          aria-label="冲突原因"
          placeholder="必填：说明为什么不能同时启用"
          value={reason}
          onChange={(e) => setReason(e.target.value)}
        />
        <button
          type="button"
          className="button primary"
          disabled={!target || reason.trim() === ""}
          onClick={() => void create()}
        >
          新建规则
        </button>
      </div>
      {related.length === 0 ? (
        <p className="muted rule-empty">尚未配置业务兼容性冲突。</p>
      ) : (
        <ul className="rule-cards">
          {related.map((rule) => {
            const draft = drafts[rule.id] ?? rule.reason;
            return (
              <li key={rule.id} className="rule-card">
                <div className="rule-card-head">
                  <strong>{compatibilityOtherLabel(rule, endpoint, sfDefinitions, features)}</strong>
                  <span className="pill">{compatibilityRelationLabel(rule.relation)}</span>
                </div>
                <textarea
                  aria-label="规则原因"
                  rows={2}
                  value={draft}
                  onChange={(e) => setDrafts({ ...drafts, [rule.id]: e.target.value })}
                />
                <div className="rule-card-actions">
                  <button
                    type="button"
                    className="button compact"
                    disabled={draft.trim() === "" || draft === rule.reason}
                    onClick={() => void saveReason(rule, draft)}
                  >
                    保存原因
                  </button>
                  <button type="button" className="button danger-ghost compact" onClick={() => void remove(rule.id)}>
                    <Trash2 size={14} aria-hidden="true" />
                    删除
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {picking && (
        <CompatibilityTargetPickerDialog
          kind={targetKind}
          endpoint={endpoint}
          sfDefinitions={sfDefinitions}
          features={features}
          current={target}
          onClose={() => setPicking(false)}
          onConfirm={(id) => {
            setTarget(id);
            setPicking(false);
          }}
        />
      )}
    </section>
  );
}

const TARGET_LIMIT = 100;

function CompatibilityTargetPickerDialog(props: {
  kind: "sf" | "feature";
  endpoint: RuleEndpoint;
  sfDefinitions: SfDefinition[];
  features: ProjectFeatureSpec[];
  current: string;
  onClose: () => void;
  onConfirm: (id: string) => void;
}) {
  const sf = props.kind === "sf";
  const [query, setQuery] = useState("");
  const [levels, setLevels] = useState<string[]>([]);
  const [pending, setPending] = useState(props.current);
  const sfCandidates = props.sfDefinitions.filter(
    (s) => !(props.endpoint.kind === "sf" && s.sf_id === props.endpoint.id),
  );
  const featureCandidates = props.features.filter(
    (f) => !(props.endpoint.kind === "feature" && f.key === props.endpoint.id),
  );
  const q = query.trim().toLowerCase();
  const criteria = q !== "" || (sf && levels.length > 0);
  const matches = !criteria
    ? []
    : sf
      ? sfCandidates
          .filter(
            (s) =>
              matchesLevels(s, levels) && (!q || s.sf_id.toLowerCase().includes(q) || s.name.toLowerCase().includes(q)),
          )
          .map((s) => ({
            id: s.sf_id,
            name: s.name,
            detail: `${s.sf_id} · ${s.feature_path.length > 0 ? s.feature_path.join(" / ") : "未配置特性层级"}`,
          }))
      : featureCandidates
          .filter((f) => [f.name, f.description, f.key].some((t) => t.toLowerCase().includes(q)))
          .map((f) => ({ id: f.key, name: f.name, detail: `${f.key} · ${f.description || "暂无说明"}` }));
  const pendingName = sf
    ? props.sfDefinitions.find((s) => s.sf_id === pending)?.name
    : props.features.find((f) => f.key === pending)?.name;
  return (
    <DialogFrame
      eyebrow={sf ? "公共 SF 库" : "项目特性库"}
      title={sf ? "选择冲突 SF" : "选择冲突项目特性"}
      text={sf ? "输入 SF ID 或名称，也可以按多级特性筛选。" : "输入名称、Key 或说明搜索项目特性。"}
      closeLabel="关闭冲突对象选择"
      onClose={props.onClose}
      className="target-picker"
      footer={
        <DialogActions
          note={pending ? `已选择：${pendingName ?? pending}` : "尚未选择冲突对象"}
          confirmLabel="确认选择"
          disabled={!pending}
          onCancel={props.onClose}
          onConfirm={() => props.onConfirm(pending)}
        />
      }
    >
      <label className="workspace-search">
        <Search size={16} aria-hidden="true" />
        <input
          autoFocus
          type="search"
          aria-label="搜索冲突对象"
          placeholder={sf ? "SF ID 或名称" : "名称、Key 或说明"}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
      </label>
      {sf && (
        <div className="level-filter-row">
          <FeatureLevelSelects
            candidates={sfCandidates}
            chosen={levels}
            allLabel={(n) => `全部第 ${n} 级`}
            onChange={setLevels}
          />
          <span className="muted">{levels.length > 0 ? `已选 ${levels.length} 级` : "未选择特性层级"}</span>
          {levels.length > 0 && (
            <button type="button" className="button ghost compact" onClick={() => setLevels([])}>
              清除层级
            </button>
          )}
        </div>
      )}
      {!criteria ? (
        <div className="empty-line">
          <strong>请先输入搜索条件</strong>
          <span>{sf ? "输入 SF ID/名称，或选择特性层级后查看结果。" : "输入项目特性名称、Key 或说明后查看结果。"}</span>
        </div>
      ) : matches.length === 0 ? (
        <div className="empty-line">
          <strong>{sf ? "没有匹配的 SF" : "没有匹配的项目特性"}</strong>
          <span>换一个关键词或调整筛选条件。</span>
        </div>
      ) : (
        <>
          {matches.length > TARGET_LIMIT && (
            <p className="muted small">已显示前 100 条，共匹配 {matches.length} 条，请继续缩小搜索范围。</p>
          )}
          <ul className="picker-list target-list">
            {matches.slice(0, TARGET_LIMIT).map((m) => (
              <li key={m.id}>
                <button
                  type="button"
                  className={`target-option ${pending === m.id ? "active" : ""}`}
                  aria-pressed={pending === m.id}
                  onClick={() => setPending(m.id)}
                >
                  <strong>{m.name}</strong>
                  <span className="muted mono">{m.detail}</span>
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </DialogFrame>
  );
}
