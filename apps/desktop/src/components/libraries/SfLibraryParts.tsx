// The parts of the SF library page: its header actions, the level filter, the virtualised
// directory, the SF definition editor and the generation preview.

import { Filter, Library, Pencil, Sparkles, Trash2, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { directoryWindow, DIRECTORY_DEFAULT_VIEWPORT, DIRECTORY_ROW_HEIGHT } from "../../lib/baselines/sfLibrary";
import type { SfDefinition, SfGenerationPreview } from "../../lib/types";
import { FeatureLevelSelects } from "../editor/SfControls";
import { CompatibilityRuleEditor } from "./CompatibilityRuleEditor";
import type { SfLibraryState } from "./useSfLibrary";

const ACTION_LABELS = { reuse: "复用流程", upgrade: "升级流程", create: "新建流程" } as const;

export function SfLibraryActions(props: { state: SfLibraryState }) {
  const { selected, editing, safety, copy, preview, loading, generating, chosen } = props.state;
  const state = props.state;
  return (
    <>
      <button type="button" className="button" onClick={() => state.setSpdOpen(true)}>
        <Library size={16} aria-hidden="true" />从 SPD 添加
      </button>
      <button
        type="button"
        className="button"
        disabled={!preview || loading || generating}
        onClick={() => void state.generate()}
      >
        <Sparkles size={16} aria-hidden="true" />
        {generating ? "正在生成…" : `生成测试资产${chosen.size > 0 ? `（${chosen.size}）` : ""}`}
      </button>
      {selected &&
        (editing ? (
          <>
            <button type="button" className="button" onClick={state.cancelEdit}>
              取消编辑
            </button>
            <button
              type="button"
              className="button primary"
              disabled={!safety.dirty || safety.saving || !copy || copy.name.trim() === ""}
              onClick={() => void state.saveEdit()}
            >
              {safety.saving ? "正在保存…" : "保存修改"}
            </button>
          </>
        ) : (
          <>
            <button type="button" className="button" onClick={() => state.setEditing(true)}>
              <Pencil size={15} aria-hidden="true" />
              编辑 SF
            </button>
            <button type="button" className="button danger-ghost" onClick={() => void state.remove()}>
              <Trash2 size={15} aria-hidden="true" />
              删除 SF
            </button>
          </>
        ))}
    </>
  );
}

/** The shown SF's definition, its references and its compatibility rules. */
export function SfDefinitionEditor(props: { state: SfLibraryState; copy: SfDefinition; selected: SfDefinition }) {
  const { state, copy, selected } = props;
  const { editing, pathText, refs, edit } = state;
  return (
    <section className="card library-editor">
      <header className="library-editor-head">
        <div>
          <span className="eyebrow">公共 SF 定义</span>
          <h2>
            {copy.name || selected.name}
            {state.safety.dirty && <span className="editor-unsaved">未保存</span>}
          </h2>
          <p className="muted">{selected.sf_id} 是稳定标识；测试资产只依赖公共技术配方，项目预期在运行时解析。</p>
        </div>
      </header>
      <div className="library-fields three">
        <label className="field">
          <span className="field-label">SF ID</span>
          <input className="mono" value={copy.sf_id} readOnly />
        </label>
        <label className="field">
          <span className="field-label">SF 名称</span>
          <input value={copy.name} readOnly={!editing} onChange={(e) => edit({ name: e.target.value })} />
        </label>
        <label className="field">
          <span className="field-label">特性层级</span>
          <input
            placeholder="一级特性 / 二级特性 / 三级特性"
            value={pathText ?? copy.feature_path.join(" / ")}
            readOnly={!editing}
            onChange={(e) => {
              state.setPathText(e.target.value);
              edit({
                feature_path: e.target.value
                  .split("/")
                  .map((p) => p.trim())
                  .filter((p) => p !== ""),
              });
            }}
          />
        </label>
      </div>
      <div className="semantics-box">
        <span className="field-label">引用情况</span>
        <strong>
          {refs.baselines.length} 个项目 · {refs.cases.length} 个核例
        </strong>
        <span className="muted">
          {refs.baselines.length + refs.cases.length > 0
            ? [...refs.baselines, ...refs.cases].join("、")
            : "当前尚未被引用"}
        </span>
      </div>
      <CompatibilityRuleEditor endpoint={{ kind: "sf", id: selected.sf_id }} />
    </section>
  );
}

export function GenerationPreview(props: { preview: SfGenerationPreview | null; loading: boolean }) {
  const { preview, loading } = props;
  return (
    <section className="card generation-preview" aria-label="测试资产预览">
      <header>
        <strong>测试资产预览</strong>
        <span className="muted">
          {loading || !preview ? "正在分析…" : `${preview.items.length} 个 SF · 1 个测试场景`}
        </span>
      </header>
      {preview && (
        <ul>
          {preview.items.map((item) => (
            <li key={item.sf_id}>
              <span className="mono">{item.sf_id}</span>
              <span className={`badge ${item.coverage === "automated" ? "tone-pass" : "tone-warning"}`}>
                {item.coverage === "automated" ? "自动检查" : "人工确认"}
              </span>
              <span className="pill">{ACTION_LABELS[item.action]}</span>
              {item.reason && <span className="muted generation-reason">{item.reason}</span>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function LevelFilterBar(props: {
  candidates: SfDefinition[];
  levels: string[];
  open: boolean;
  canClear: boolean;
  onOpen: (open: boolean) => void;
  onLevels: (levels: string[]) => void;
  onClear: () => void;
}) {
  const bar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!props.open) return;
    const close = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (bar.current?.contains(target) || target?.closest?.(".select-list")) return;
      props.onOpen(false);
    };
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [props.open, props]);
  return (
    <div className="level-filter" ref={bar}>
      <button
        type="button"
        className={`button compact ${props.levels.length > 0 ? "active" : ""}`}
        aria-expanded={props.open}
        onClick={() => props.onOpen(!props.open)}
      >
        <Filter size={14} aria-hidden="true" />
        特性层级{props.levels.length > 0 ? ` ${props.levels.length}` : ""}
      </button>
      <span className="muted level-summary">{props.levels.length > 0 ? props.levels.join(" / ") : "全部层级"}</span>
      {props.canClear && (
        <button type="button" className="icon-button" aria-label="清除筛选" title="清除筛选" onClick={props.onClear}>
          <X size={14} />
        </button>
      )}
      {props.open && (
        <div className="level-popover" role="dialog" aria-label="按特性层级筛选">
          <header>
            <div>
              <strong>按特性层级筛选</strong>
              <span className="muted">逐级缩小 SF 范围</span>
            </div>
            <button type="button" className="button ghost compact" onClick={() => props.onLevels([])}>
              全部清除
            </button>
          </header>
          <FeatureLevelSelects
            candidates={props.candidates}
            chosen={props.levels}
            allLabel={(n) => `全部第 ${n} 级`}
            onChange={props.onLevels}
          />
        </div>
      )}
    </div>
  );
}

/** Only the rows in and near the viewport are built; spacers keep the full scroll height. */
export function SfDirectoryList(props: {
  rows: SfDefinition[];
  resetKey: string;
  selectedId: string | null;
  chosen: Set<string>;
  onToggle: (id: string, on: boolean) => void;
  onShow: (id: string) => void;
}) {
  const viewport = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(DIRECTORY_DEFAULT_VIEWPORT);
  const [top, setTop] = useState(0);
  useLayoutEffect(() => {
    const element = viewport.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeight(element.clientHeight || DIRECTORY_DEFAULT_VIEWPORT));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  // Where the viewport is scrolled to, as its scroll events told: a new filter starts at the top
  // without reading the layout of the page in the middle of a render.
  const scrolled = useRef(0);
  useEffect(() => {
    if (scrolled.current === 0) return;
    scrolled.current = 0;
    viewport.current?.scrollTo?.({ top: 0 });
    setTop(0);
  }, [props.resetKey]);
  const w = directoryWindow(top, height, props.rows.length);
  return (
    <div
      ref={viewport}
      className="sf-directory-viewport"
      data-testid="sf-directory"
      onScroll={(e) => {
        const t = e.currentTarget.scrollTop;
        scrolled.current = t;
        if (Math.floor(t / DIRECTORY_ROW_HEIGHT) !== Math.floor(top / DIRECTORY_ROW_HEIGHT)) setTop(t);
      }}
    >
      <div style={{ height: w.before }} aria-hidden="true" />
      {props.rows.slice(w.from, w.to).map((sf) => (
        <div key={sf.sf_id} className={`sf-row ${sf.sf_id === props.selectedId ? "active" : ""}`}>
          <input
            type="checkbox"
            aria-label={`选择 ${sf.sf_id} 生成测试资产`}
            checked={props.chosen.has(sf.sf_id)}
            onChange={(e) => props.onToggle(sf.sf_id, e.target.checked)}
          />
          <button type="button" className="sf-row-button" onClick={() => props.onShow(sf.sf_id)}>
            <strong className="clamp-1">{sf.name}</strong>
            <span className="mono muted">{sf.sf_id}</span>
          </button>
        </div>
      ))}
      <div style={{ height: w.after }} aria-hidden="true" />
    </div>
  );
}
