// SF controls of the editors: the feature-level selects, the SF picker dialog and the case's SF coverage.

import { ChevronDown, ChevronRight, Plus, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { toggledSet } from "../../lib/selection";
import { chooseFeatureLevel, coverageForIds, featureLevels, featurePathText, sfIndex } from "../../lib/sfFilters";
import type { CaseSfCoverage, SfCheckTarget, SfDefinition } from "../../lib/types";
import { useModalDialog } from "../feedback/useModalDialog";
import { VessamondSelect } from "../feedback/VessamondSelect";

/** One select per offered feature level, "第 {n} 级", first option "全部". */
export function FeatureLevelSelects(props: {
  candidates: SfDefinition[];
  chosen: string[];
  onChange: (chosen: string[]) => void;
  name?: (level: number) => string;
  allLabel?: (level: number) => string;
}) {
  const levels = featureLevels(props.candidates, props.chosen);
  return (
    <div className="feature-levels">
      {levels.map((values, depth) => (
        <label className="field" key={depth}>
          <span className="field-label">第 {depth + 1} 级</span>
          <VessamondSelect
            aria-label={props.name ? props.name(depth + 1) : `第 ${depth + 1} 级`}
            value={props.chosen[depth] ?? ""}
            onChange={(e) => props.onChange(chooseFeatureLevel(props.chosen, depth, e.target.value))}
          >
            <option value="">{props.allLabel ? props.allLabel(depth + 1) : "全部"}</option>
            {values.map((v) => (
              <option key={v} value={v}>
                {v}
              </option>
            ))}
          </VessamondSelect>
        </label>
      ))}
    </div>
  );
}

/** The foot of a picker dialog: the number chosen, "取消" and the confirming button. */
export function PickerFooter(props: {
  count: number;
  confirmLabel: string;
  disabled?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <footer className="modal-foot">
      <span className="muted">已选择 {props.count} 项</span>
      <span className="footer-buttons">
        <button type="button" className="button" onClick={props.onCancel}>
          取消
        </button>
        <button type="button" className="button primary" disabled={props.disabled} onClick={props.onConfirm}>
          {props.confirmLabel}
        </button>
      </span>
    </footer>
  );
}

export function SfPickerDialog(props: {
  title: string;
  text: string;
  definitions: SfDefinition[];
  selected: string[];
  onClose: () => void;
  onConfirm: (ids: string[]) => void;
}) {
  const dialog = useModalDialog(props.onClose);
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState<Set<string>>(() => new Set(props.selected));
  const query = search.trim().toLowerCase();
  const visible = props.definitions.filter(
    (d) => !query || [d.sf_id, d.name, ...d.feature_path].some((t) => t.toLowerCase().includes(query)),
  );
  const allChosen = visible.length > 0 && visible.every((d) => chosen.has(d.sf_id));
  const toggle = (ids: string[], on: boolean) => setChosen((current) => toggledSet(current, ids, on));
  return (
    <div className="modal-backdrop">
      <div
        className="modal modal-dialog sf-picker"
        role="dialog"
        aria-modal="true"
        aria-labelledby="sf-picker-title"
        ref={dialog}
      >
        <header className="modal-head">
          <div>
            <span className="eyebrow">公共 SF 库</span>
            <h2 id="sf-picker-title">{props.title}</h2>
            <p className="muted">{props.text}</p>
          </div>
          <button type="button" className="icon-button" aria-label="关闭 SF 选择" onClick={props.onClose}>
            <X size={18} />
          </button>
        </header>
        <input
          autoFocus
          className="case-picker-search"
          aria-label="搜索 SF"
          placeholder="搜索 SF ID、名称或特性层级"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="case-picker-bar">
          <span className="muted">
            {visible.length}/{props.definitions.length}
          </span>
          <button
            type="button"
            className="button ghost compact"
            disabled={visible.length === 0}
            onClick={() =>
              toggle(
                visible.map((d) => d.sf_id),
                !allChosen,
              )
            }
          >
            {allChosen ? "取消当前结果" : "全选当前结果"}
          </button>
        </div>
        {visible.length === 0 ? (
          <div className="empty-state compact">
            <strong>没有匹配的 SF</strong>
            <span className="muted">请先在项目基线中导入包含该 SF 的 SPD。</span>
          </div>
        ) : (
          <ul className="case-picker-list">
            {visible.map((d) => (
              <li key={d.sf_id}>
                <label className="check">
                  <input
                    type="checkbox"
                    checked={chosen.has(d.sf_id)}
                    onChange={(e) => toggle([d.sf_id], e.target.checked)}
                  />
                  <span>
                    <strong>{d.name}</strong>
                    <span className="muted">
                      {d.sf_id} · {featurePathText(d.feature_path)}
                    </span>
                  </span>
                </label>
              </li>
            ))}
          </ul>
        )}
        <PickerFooter
          count={chosen.size}
          confirmLabel="确认选择"
          onCancel={props.onClose}
          onConfirm={() => props.onConfirm([...chosen].sort())}
        />
      </div>
    </div>
  );
}

const TARGETS: [SfCheckTarget, string][] = [
  ["runtime_expected", "运行时匹配项目预期"],
  ["supported", "PASS 证明支持"],
  ["unsupported", "PASS 证明已关闭"],
];

export function CaseSfCoverageEditor(props: {
  coverage: CaseSfCoverage[];
  definitions: SfDefinition[];
  editable: boolean;
  onChange: (coverage: CaseSfCoverage[]) => void;
}) {
  const { coverage, editable } = props;
  const [open, setOpen] = useState(false);
  const [picking, setPicking] = useState(false);
  const index = useMemo(() => sfIndex(props.definitions), [props.definitions]);
  useEffect(() => {
    if (!editable) setOpen(false);
  }, [editable]);
  const shown = coverage.slice(0, 2).map((c) => c.sf_id || "待填写 SF");
  const rest = coverage.length - shown.length;
  return (
    <section className={`editor-panel sf-coverage ${open ? "open" : ""}`}>
      <button type="button" className="editor-panel-bar" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
        <strong>关联 SF</strong>
        <span className="muted">运行时预期</span>
        <span className="sf-coverage-ids">
          {coverage.length === 0 ? (
            <span className="muted">尚未关联</span>
          ) : (
            <>
              {shown.map((id, i) => (
                <span className="chip" key={`${id}-${i}`}>
                  {id}
                </span>
              ))}
              {rest > 0 && <span className="chip">+{rest}</span>}
            </>
          )}
        </span>
        <span className="muted editor-panel-count">{coverage.length > 0 ? `${coverage.length} 项` : "可独立运行"}</span>
      </button>
      {open && (
        <div className="editor-panel-body">
          <div className="editor-panel-head">
            <span className="muted">
              动态流程在运行时匹配所选项目预期；未选择项目时默认验证支持状态。固定支持或关闭目标仍可按需选择。
            </span>
            {editable && (
              <button type="button" className="button compact" onClick={() => setPicking(true)}>
                <Plus size={15} aria-hidden="true" />
                选择 SF
              </button>
            )}
          </div>
          {coverage.length === 0 ? (
            <div className="empty-state compact">
              <strong>尚未关联 SF</strong>
              <span className="muted">该流程仍可独立运行，但不会被 SF 测试资产生成器自动找到。</span>
            </div>
          ) : (
            <ul className="sf-coverage-list">
              {coverage.map((entry, i) => {
                const definition = index.get(entry.sf_id);
                return (
                  <li key={`${entry.sf_id}-${i}`}>
                    <div className="sf-coverage-text">
                      <strong>{definition?.name ?? entry.sf_id}</strong>
                      <span className="muted">
                        <code>{entry.sf_id}</code> · {featurePathText(definition?.feature_path ?? [])}
                      </span>
                    </div>
                    <VessamondSelect
                      aria-label={`${entry.sf_id} 验证目标`}
                      value={entry.target}
                      disabled={!editable}
                      onChange={(e) =>
                        props.onChange(
                          coverage.map((c, j) => (j === i ? { ...c, target: e.target.value as SfCheckTarget } : c)),
                        )
                      }
                    >
                      {TARGETS.map(([value, label]) => (
                        <option key={value} value={value}>
                          {label}
                        </option>
                      ))}
                    </VessamondSelect>
                    {editable && (
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={`移除 ${entry.sf_id}`}
                        title="移除"
                        onClick={() =>
                          props.onChange(
                            coverageForIds(
                              coverage.filter((_, j) => j !== i).map((c) => c.sf_id),
                              coverage,
                            ),
                          )
                        }
                      >
                        <Trash2 size={15} />
                      </button>
                    )}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
      {picking && (
        <SfPickerDialog
          title="关联核例 SF"
          text="选择该流程验证的公共 SF；新关联默认使用运行时项目预期。"
          definitions={props.definitions}
          selected={coverage.map((c) => c.sf_id)}
          onClose={() => setPicking(false)}
          onConfirm={(ids) => {
            setPicking(false);
            props.onChange(coverageForIds(ids, coverage));
          }}
        />
      )}
    </section>
  );
}
