// The dialog that picks published cases to add to a scenario, filtered by text and SF features.

import { X } from "lucide-react";
import { useMemo, useState } from "react";
import {
  candidateDefinitions,
  matchesFeatureLevels,
  matchesScope,
  sfIndex,
  sfSearchMatcher,
  type SfScope,
} from "../../lib/sfFilters";
import { toggledSet } from "../../lib/selection";
import type { CaseAsset, SfDefinition } from "../../lib/types";
import { useModalDialog } from "../feedback/useModalDialog";
import { FeatureLevelSelects, PickerFooter } from "./SfControls";

const PICKER_SCOPES: [SfScope, string][] = [
  ["all", "全部流程"],
  ["linked", "关联 SF"],
  ["unlinked", "未关联 SF"],
];

const covered = (c: CaseAsset) => c.versions[0]!.case_definition.sf_coverage.map((s) => s.sf_id);

export function CasePicker(props: {
  cases: CaseAsset[];
  sfDefinitions: SfDefinition[];
  onClose: () => void;
  onConfirm: (assets: CaseAsset[]) => void;
}) {
  const dialog = useModalDialog(props.onClose);
  const [search, setSearch] = useState("");
  const [scope, setScope] = useState<SfScope>("all");
  const [features, setFeatures] = useState<string[]>([]);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const offered = useMemo(() => props.cases.filter((c) => c.versions.length > 0), [props.cases]);
  const index = useMemo(() => sfIndex(props.sfDefinitions), [props.sfDefinitions]);
  const candidates = useMemo(
    () => candidateDefinitions(offered.map(covered), props.sfDefinitions),
    [offered, props.sfDefinitions],
  );
  const matches = sfSearchMatcher(search, index);
  const visible = offered.filter((c) => {
    const latest = c.versions[0]!.case_definition;
    const ids = covered(c);
    if (!matchesScope(scope, ids)) return false;
    if (scope !== "unlinked" && !matchesFeatureLevels(ids, index, features)) return false;
    return matches(latest, ids);
  });
  const allTicked = visible.length > 0 && visible.every((c) => ticked.has(c.id));
  return (
    <div className="modal-backdrop">
      <div
        className="modal modal-dialog case-picker"
        role="dialog"
        aria-modal="true"
        aria-labelledby="case-picker-title"
        ref={dialog}
      >
        <header className="modal-head">
          <div>
            <span className="eyebrow">最新已发布版本</span>
            <h2 id="case-picker-title">选择核例</h2>
            <p className="muted">筛选并勾选要加入测试场景的核例，确认后按列表顺序一次加入。</p>
          </div>
          <button type="button" className="icon-button" aria-label="关闭核例选择" onClick={props.onClose}>
            <X size={18} />
          </button>
        </header>
        <input
          autoFocus
          className="case-picker-search"
          aria-label="搜索可选核例"
          placeholder="搜索名称、说明、SF ID 或特性层级"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="case-picker-filters">
          <div className="segmented" role="group" aria-label="核例 SF 范围">
            {PICKER_SCOPES.map(([value, label]) => (
              <button
                key={value}
                type="button"
                className={scope === value ? "active" : ""}
                aria-pressed={scope === value}
                onClick={() => {
                  setScope(value);
                  if (value === "unlinked") setFeatures([]);
                }}
              >
                {label}
              </button>
            ))}
          </div>
          {scope !== "unlinked" && (
            <FeatureLevelSelects
              candidates={candidates}
              chosen={features}
              onChange={setFeatures}
              name={(n) => `核例第 ${n} 级特性`}
            />
          )}
        </div>
        <div className="case-picker-bar">
          <span className="muted">{visible.length} 个匹配流程</span>
          <button
            type="button"
            className="button ghost compact"
            disabled={visible.length === 0}
            onClick={() =>
              setTicked((t) =>
                toggledSet(
                  t,
                  visible.map((c) => c.id),
                  !allTicked,
                ),
              )
            }
          >
            {allTicked ? "取消当前结果" : "全选当前结果"}
          </button>
        </div>
        {visible.length === 0 && (
          <div className="empty-state compact">
            <strong>没有匹配的核例</strong>
            <span className="muted">调整搜索词或 SF 特性层级后再试。</span>
          </div>
        )}
        <ul className="case-picker-list">
          {visible.map((c) => {
            const latest = c.versions[0]!.case_definition;
            return (
              <li key={c.id}>
                <label className="check">
                  <input
                    type="checkbox"
                    aria-label={`选择核例 ${latest.name}`}
                    checked={ticked.has(c.id)}
                    onChange={(e) => setTicked((t) => toggledSet(t, [c.id], e.target.checked))}
                  />
                  <span>
                    <strong>{latest.name}</strong>
                    <span className="muted">
                      {latest.description || "暂无说明"} · {latest.version}
                    </span>
                    <span className="muted case-picker-sf">
                      {latest.sf_coverage.length === 0
                        ? "未关联 SF"
                        : latest.sf_coverage
                            .map((s) => `${s.sf_id} · ${index.get(s.sf_id)?.feature_path.join(" / ") || "未分类"}`)
                            .join("；")}
                    </span>
                  </span>
                </label>
              </li>
            );
          })}
        </ul>
        <PickerFooter
          count={ticked.size}
          confirmLabel="添加所选流程"
          disabled={ticked.size === 0}
          onCancel={props.onClose}
          onConfirm={() => props.onConfirm(offered.filter((c) => ticked.has(c.id)))}
        />
      </div>
    </div>
  );
}
