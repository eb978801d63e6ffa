// The public SF library: a virtualised directory with feature-level filters, the SF detail
// with its references and rules, and the generation of SF test assets.

import { Filter, Library, Pencil, Sparkles, Trash2, X } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  directoryWindow,
  DIRECTORY_DEFAULT_VIEWPORT,
  DIRECTORY_ROW_HEIGHT,
  filterSfDirectory,
  pruneLevels,
  sfReferences,
} from "../../lib/baselines/sfLibrary";
import { failureText } from "../../lib/errors";
import type { CaseAsset, CompatibilityRule, ProjectBaselineAsset, ProjectFeatureSpec, SfDefinition, SfGenerationPreview } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { SfCatalogSpdImportDialog } from "../baseline/SpdImport";
import { useEditorSafety } from "../feedback/useEditorSafety";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { WorkspacePage, WorkspaceSearch } from "../feedback/WorkspacePage";
import { toggledSet } from "../../lib/selection";
import { CompatibilityRuleEditor } from "./CompatibilityRuleEditor";
import { FeatureLevelSelects } from "../editor/SfControls";
import "../baseline/libraries.css";

const ACTION_LABELS = { reuse: "复用流程", upgrade: "升级流程", create: "新建流程" } as const;

function tracked(sf: SfDefinition | null) {
  return sf && { sf_id: sf.sf_id, name: sf.name, feature_path: sf.feature_path };
}

export function SfLibrary(props: {
  sfDefinitions: SfDefinition[];
  features: ProjectFeatureSpec[];
  rules: CompatibilityRule[];
  baselines: ProjectBaselineAsset[];
  cases: CaseAsset[];
  onChanged: () => Promise<unknown>;
  onError: (text: string) => void;
}) {
  const feedback = useWorkspaceFeedback();
  const all = props.sfDefinitions;
  const [search, setSearch] = useState("");
  const [levels, setLevels] = useState<string[]>([]);
  const [popover, setPopover] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(all[0]?.sf_id ?? null);
  const selected = all.find((s) => s.sf_id === selectedId) ?? all[0] ?? null;
  const [copy, setCopy] = useState<SfDefinition | null>(selected && structuredClone(selected));
  const [pathText, setPathText] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [spdOpen, setSpdOpen] = useState(false);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [preview, setPreview] = useState<SfGenerationPreview | null>(null);
  const [loading, setLoading] = useState(false);
  const [generating, setGenerating] = useState(false);
  const inFlight = useRef(false);
  const latestRequest = useRef<string | null>(null);
  const report = (failure: unknown) => props.onError(failureText(failure));

  const safety = useEditorSafety(
    tracked(copy),
    copy !== null,
    async (value) => {
      if (!value || !copy) return;
      await workspaceBackend.saveSfDefinition({ definition: { ...copy, ...value } });
      await props.onChanged();
    },
    "SF 定义已保存",
    report,
  );
  useEffect(() => {
    const next = selected && structuredClone(selected);
    setCopy(next);
    setPathText(null);
    safety.markSaved(tracked(next));
    setEditing(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- rebuilt when the shown SF or its stored time changes
  }, [selected?.sf_id, selected?.updated_at]);

  useEffect(() => setLevels((current) => pruneLevels(all, current)), [all]);
  const listed = useMemo(() => filterSfDirectory(all, search, levels), [all, search, levels]);

  // generation preview, tied to the exact chosen set
  const chosenKey = [...chosen].sort().join("|");
  useEffect(() => {
    const ids = chosenKey ? chosenKey.split("|") : [];
    if (ids.length === 0) {
      latestRequest.current = null;
      setPreview(null);
      setLoading(false);
      return;
    }
    const requestId = crypto.randomUUID();
    latestRequest.current = requestId;
    setLoading(true);
    workspaceBackend
      .previewSfGeneration({ requestId, selectedSfIds: ids })
      .then((answer) => {
        if (latestRequest.current === requestId) setPreview(answer);
      })
      .catch((failure) => {
        if (latestRequest.current === requestId) report(failure);
      })
      .finally(() => {
        if (latestRequest.current === requestId) setLoading(false);
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the chosen set is the trigger; report is new each render
  }, [chosenKey]);

  const generate = async () => {
    if (!preview || inFlight.current) return;
    inFlight.current = true;
    setGenerating(true);
    try {
      const result = await workspaceBackend.createSfGenerationAssets({
        requestId: preview.request_id,
        selectedSfIds: preview.selected_sf_ids,
        expectedPlanHash: preview.plan_hash,
      });
      await props.onChanged();
      feedback.notify(
        `已生成测试场景“${result.scenario.name}”；新建或升级 ${result.generated_cases.length} 个、复用 ${result.reused_cases.length} 个核例`,
        "success",
      );
      setChosen(new Set());
      setPreview(null);
    } catch (failure) {
      report(failure);
    } finally {
      inFlight.current = false;
      setGenerating(false);
    }
  };

  const remove = async () => {
    if (!selected) return;
    const ok = await feedback.confirm({
      title: "删除 SF？",
      message: `${selected.sf_id} 将从公共 SF 库删除；仍被项目或核例引用时系统会拒绝删除。`,
      confirmLabel: "删除 SF",
      tone: "danger",
    });
    if (!ok) return;
    try {
      await workspaceBackend.deleteSfDefinition({ sfId: selected.sf_id });
      feedback.notify("SF 已删除", "success");
      setSelectedId(null);
      await props.onChanged();
    } catch (failure) {
      report(failure);
    }
  };

  const saveEdit = async () => {
    if (await safety.saveNow()) setEditing(false);
  };
  const cancelEdit = () => {
    const next = selected && structuredClone(selected);
    setCopy(next);
    setPathText(null);
    safety.markSaved(tracked(next));
    setEditing(false);
  };

  const allListedChosen = listed.length > 0 && listed.every((s) => chosen.has(s.sf_id));
  const toggleListed = () => setChosen((current) => toggledSet(current, listed.map((s) => s.sf_id), !allListedChosen));
  const toggleOne = (id: string, on: boolean) => setChosen((current) => toggledSet(current, [id], on));
  const refs = selected ? sfReferences(selected.sf_id, props.baselines, props.cases) : { baselines: [], cases: [] };

  return (
    <WorkspacePage
      eyebrow="公共资料库"
      title="SF 库"
      className="sf-library"
      actions={
        <>
          <button type="button" className="button" onClick={() => setSpdOpen(true)}>
            <Library size={16} aria-hidden="true" />
            从 SPD 添加
          </button>
          <button type="button" className="button" disabled={!preview || loading || generating} onClick={() => void generate()}>
            <Sparkles size={16} aria-hidden="true" />
            {generating ? "正在生成…" : `生成测试资产${chosen.size > 0 ? `（${chosen.size}）` : ""}`}
          </button>
          {selected &&
            (editing ? (
              <>
                <button type="button" className="button" onClick={cancelEdit}>
                  取消编辑
                </button>
                <button type="button" className="button primary" disabled={!safety.dirty || safety.saving || !copy || copy.name.trim() === ""} onClick={() => void saveEdit()}>
                  {safety.saving ? "正在保存…" : "保存修改"}
                </button>
              </>
            ) : (
              <>
                <button type="button" className="button" onClick={() => setEditing(true)}>
                  <Pencil size={15} aria-hidden="true" />
                  编辑 SF
                </button>
                <button type="button" className="button danger-ghost" onClick={() => void remove()}>
                  <Trash2 size={15} aria-hidden="true" />
                  删除 SF
                </button>
              </>
            ))}
        </>
      }
    >
      {all.length === 0 ? (
        <div className="card empty-state">
          <Library size={22} aria-hidden="true" />
          <h2>还没有公共 SF</h2>
          <span className="muted">可直接从 SPD 添加公共 SF，不需要先创建项目基线。</span>
        </div>
      ) : (
        <div className="library-layout sf-layout">
          <section className="library-list card sf-directory" aria-label="SF 目录">
            <div className="directory-head">
              <strong>SF 目录</strong>
              <span className="muted">
                {listed.length}/{all.length}
              </span>
            </div>
            <WorkspaceSearch label="搜索公共 SF" placeholder="按名称、ID 或特性层级搜索" value={search} onChange={setSearch} />
            <LevelFilterBar
              candidates={all}
              levels={levels}
              open={popover}
              canClear={search !== "" || levels.length > 0}
              onOpen={setPopover}
              onLevels={setLevels}
              onClear={() => {
                setSearch("");
                setLevels([]);
                setPopover(false);
              }}
            />
            <div className="directory-select-bar">
              <label className="check">
                <input type="checkbox" checked={allListedChosen} disabled={listed.length === 0} onChange={toggleListed} />
                选择当前结果
              </label>
              <span className="muted">已选 {chosen.size} 项</span>
            </div>
            {listed.length === 0 ? (
              <div className="empty-line">
                <strong>没有匹配的 SF</strong>
                <span>调整搜索词或特性层级筛选。</span>
              </div>
            ) : (
              <SfDirectoryList
                rows={listed}
                resetKey={`${search}\u0000${levels.join("\u0000")}`}
                selectedId={selected?.sf_id ?? null}
                chosen={chosen}
                onToggle={toggleOne}
                onShow={setSelectedId}
              />
            )}
          </section>
          <div className="sf-side">
            {copy && selected && (
              <section className="card library-editor">
                <header className="library-editor-head">
                  <div>
                    <span className="eyebrow">公共 SF 定义</span>
                    <h2>
                      {copy.name || selected.name}
                      {safety.dirty && <span className="editor-unsaved">未保存</span>}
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
                    <input value={copy.name} readOnly={!editing} onChange={(e) => setCopy({ ...copy, name: e.target.value })} />
                  </label>
                  <label className="field">
                    <span className="field-label">特性层级</span>
                    <input
                      placeholder="一级特性 / 二级特性 / 三级特性"
                      value={pathText ?? copy.feature_path.join(" / ")}
                      readOnly={!editing}
                      onChange={(e) => {
                        setPathText(e.target.value);
                        setCopy({ ...copy, feature_path: e.target.value.split("/").map((p) => p.trim()).filter((p) => p !== "") });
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
                    {refs.baselines.length + refs.cases.length > 0 ? [...refs.baselines, ...refs.cases].join("、") : "当前尚未被引用"}
                  </span>
                </div>
                <CompatibilityRuleEditor
                  endpoint={{ kind: "sf", id: selected.sf_id }}
                  rules={props.rules}
                  sfDefinitions={all}
                  features={props.features}
                  onChanged={props.onChanged}
                  onError={props.onError}
                />
              </section>
            )}
            {chosen.size > 0 && (
              <section className="card generation-preview" aria-label="测试资产预览">
                <header>
                  <strong>测试资产预览</strong>
                  <span className="muted">{loading || !preview ? "正在分析…" : `${preview.items.length} 个 SF · 1 个测试场景`}</span>
                </header>
                {preview && (
                  <ul>
                    {preview.items.map((item) => (
                      <li key={item.sf_id}>
                        <span className="mono">{item.sf_id}</span>
                        <span className={`badge ${item.coverage === "automated" ? "tone-pass" : "tone-warning"}`}>{item.coverage === "automated" ? "自动检查" : "人工确认"}</span>
                        <span className="pill">{ACTION_LABELS[item.action]}</span>
                        {item.reason && <span className="muted generation-reason">{item.reason}</span>}
                      </li>
                    ))}
                  </ul>
                )}
              </section>
            )}
          </div>
        </div>
      )}
      {spdOpen && (
        <SfCatalogSpdImportDialog
          onClose={() => setSpdOpen(false)}
          onImported={() => {
            setSpdOpen(false);
            void props.onChanged();
          }}
        />
      )}
    </WorkspacePage>
  );
}

function LevelFilterBar(props: {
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
      <button type="button" className={`button compact ${props.levels.length > 0 ? "active" : ""}`} aria-expanded={props.open} onClick={() => props.onOpen(!props.open)}>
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
          <FeatureLevelSelects candidates={props.candidates} chosen={props.levels} allLabel={(n) => `全部第 ${n} 级`} onChange={props.onLevels} />
        </div>
      )}
    </div>
  );
}

/** Only the rows in and near the viewport are built; spacers keep the full scroll height. */
function SfDirectoryList(props: {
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
  useEffect(() => {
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
