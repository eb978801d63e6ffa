// The master-detail page of a library of versioned assets (cases, scenarios, baselines).

import { ArrowRight, Filter, Layers, Plus, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toggledSet } from "../../lib/selection";
import { candidateDefinitions, matchesFeatureLevels, matchesSfSearch } from "../../lib/sfFilters";
import { FeatureLevelSelects } from "../editor/SfControls";
import type { CaseAsset, ProjectBaselineAsset, ScenarioAsset, SfDefinition } from "../../lib/types";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { WorkspacePage, WorkspaceSearch } from "../feedback/WorkspacePage";
import { failureText } from "../../lib/errors";

export type LibraryAsset = CaseAsset | ScenarioAsset | ProjectBaselineAsset;
type Scope = "全部" | "关联 SF" | "未关联";

const STATUS_LABELS: Record<string, string> = { draft: "草稿", published: "已发布", archived: "已归档" };

export function assetSfIds(asset: LibraryAsset): string[] {
  const content = (asset.draft ?? null) as Record<string, unknown> | null;
  const newest = asset.versions[0] as Record<string, unknown> | undefined;
  const fromDefinition = (d: Record<string, unknown> | null | undefined): string[] | null => {
    if (!d) return null;
    if (d.sf_assignments && typeof d.sf_assignments === "object") return Object.keys(d.sf_assignments as object);
    if (Array.isArray(d.sf_coverage)) return (d.sf_coverage as { sf_id: string }[]).map((c) => c.sf_id);
    return [];
  };
  const draftIds = fromDefinition(content);
  if (draftIds) return draftIds;
  if (!newest) return [];
  return fromDefinition((newest.case_definition ?? newest.baseline ?? null) as Record<string, unknown> | null) ?? [];
}

interface SummaryRow {
  title: string;
  detail: string;
  meta: string;
}

export function assetSummary(asset: LibraryAsset): { kind: string; heading: string; primary: string; secondary: string; rows: SummaryRow[] } {
  const newest = asset.versions[0] as Record<string, unknown> | undefined;
  const draft = asset.draft as Record<string, unknown> | null;
  if (newest?.case_definition || (draft && "outputs" in draft)) {
    const def = (draft ?? newest!.case_definition) as CaseAsset["versions"][number]["case_definition"];
    const rows = def.graph.nodes
      .filter((n) => n.kind.type !== "start" && n.kind.type !== "conclusion")
      .map((n) => ({
        title: n.title,
        detail:
          n.kind.type === "operation"
            ? n.kind.operation.operation_id
            : n.kind.type === "condition"
              ? "判断业务预期"
              : n.kind.type === "wait"
                ? `等待 ${n.kind.duration_ms} ms`
                : n.kind.type,
        meta: n.kind.type === "condition" ? "判断" : "步骤",
      }));
    const conditions = def.graph.nodes.filter((n) => n.kind.type === "condition").length;
    return {
      kind: "核例",
      heading: "逻辑摘要",
      primary: `${rows.length} 个步骤`,
      secondary: `${conditions} 个判断`,
      rows: rows.length > 0 ? rows : [{ title: "尚未添加步骤", detail: "打开编辑器开始组织检查逻辑", meta: "草稿" }],
    };
  }
  if (newest?.scenario || (draft && "graph" in draft && !("sf_assignments" in draft))) {
    const def = (draft ?? newest!.scenario) as ScenarioAsset["versions"][number]["scenario"];
    const calls = def.graph.nodes.filter((n) => n.kind.type === "case_call");
    return {
      kind: "测试场景",
      heading: "执行顺序",
      primary: `${calls.length} 个核例`,
      secondary: "固定版本",
      rows:
        calls.length > 0
          ? calls.map((n) => ({ title: n.title, detail: `固定版本 ${n.kind.type === "case_call" ? n.kind.case_ref.version : ""}`, meta: "顺序执行" }))
          : [{ title: "尚未添加核例", detail: "场景只能引用已发布的核例", meta: "空场景" }],
    };
  }
  const def = (draft ?? newest?.baseline ?? null) as
    | { variants?: { feature_values?: Record<string, unknown> }[]; sf_assignments?: Record<string, unknown>; market_property?: string }
    | null;
  const variants = def?.variants?.length ?? 0;
  const sf = Object.keys(def?.sf_assignments ?? {}).length;
  const features = new Set((def?.variants ?? []).flatMap((v) => Object.keys(v.feature_values ?? {}))).size;
  return {
    kind: "项目基线",
    heading: "基线内容",
    primary: `${variants} 个市场`,
    secondary: `${sf} 个 SF`,
    rows: [
      { title: "市场变体", detail: def ? `${def.market_property ?? ""} · 唯一匹配` : "未配置", meta: `${variants} 项` },
      { title: "项目特性", detail: "按市场配置的原子特性", meta: `${features} 项` },
      { title: "SF 支持", detail: "支持 / 不支持 / 未配置", meta: `${sf} 项` },
      { title: "SPD 测试", detail: "筛选 SF 后预检、运行或组装场景", meta: "统一入口" },
    ],
  };
}

function versionText(asset: LibraryAsset): string {
  const version = asset.latest_version ?? (asset.draft as { version?: string } | null)?.version ?? "草稿";
  return `${version} · ${asset.versions.length} 个已发布版本`;
}

export function AssetLibrary(props: {
  title: string;
  description: string;
  assets: LibraryAsset[];
  sfDefinitions?: SfDefinition[];
  onOpen: (id: string) => void;
  onCreate: () => Promise<void>;
  onDeleteMany?: (ids: string[]) => Promise<void>;
  detailActions?: (asset: LibraryAsset) => ReactNode;
  secondaryActions?: ReactNode;
}) {
  const feedback = useWorkspaceFeedback();
  const heading = props.title.replace("库", "");
  const withSf = props.sfDefinitions !== undefined;
  const sfById = useMemo(() => new Map((props.sfDefinitions ?? []).map((sf) => [sf.sf_id, sf])), [props.sfDefinitions]);
  const [search, setSearch] = useState("");
  const [scope, setScope] = useState<Scope>("全部");
  const [features, setFeatures] = useState<string[]>([]);
  const [filterOpen, setFilterOpen] = useState(false);
  const filterRoot = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!filterOpen) return;
    const close = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (filterRoot.current?.contains(target) || target?.closest?.(".select-list")) return;
      setFilterOpen(false);
    };
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [filterOpen]);
  const candidates = useMemo(
    () => candidateDefinitions(props.assets.map(assetSfIds), props.sfDefinitions ?? []),
    [props.assets, props.sfDefinitions],
  );
  const chooseScope = (next: Scope) => {
    setScope(next);
    if (next === "未关联") {
      setFeatures([]);
      setFilterOpen(false);
    }
  };
  const chooseFeatures = (next: string[]) => {
    if (next.length > features.length || (next.length > 0 && next[next.length - 1] !== features[next.length - 1])) setScope("关联 SF");
    setFeatures(next);
  };  const [activeId, setActiveId] = useState<string | null>(props.assets[0]?.id ?? null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [deleting, setDeleting] = useState(false);

  useEffect(() => {
    const ids = new Set(props.assets.map((a) => a.id));
    setSelected((current) => {
      const next = new Set([...current].filter((id) => ids.has(id)));
      return next.size === current.size ? current : next;
    });
  }, [props.assets]);

  const listed = useMemo(
    () =>
      props.assets.filter((asset) => {
        const ids = assetSfIds(asset);
        if (withSf && scope === "关联 SF" && ids.length === 0) return false;
        if (withSf && scope === "未关联" && ids.length > 0) return false;
        if (!matchesFeatureLevels(ids, sfById, features)) return false;
        return matchesSfSearch(search, [asset.name, asset.description], ids, sfById);
      }),
    [props.assets, search, scope, withSf, sfById, features],
  );

  const active = listed.find((a) => a.id === activeId) ?? listed[0] ?? null;
  const allSelected = listed.length > 0 && listed.every((a) => selected.has(a.id));
  const toggleAll = () => setSelected((current) => toggledSet(current, listed.map((a) => a.id), !allSelected));

  const deleteSelected = async () => {
    if (!props.onDeleteMany) return;
    const ids = [...selected];
    const ok = await feedback.confirm({
      title: `删除 ${ids.length} 个核例？`,
      message: "所选核例及其全部版本将被永久删除，此操作无法恢复。",
      confirmLabel: "确认删除",
      tone: "danger",
    });
    if (!ok) return;
    setDeleting(true);
    try {
      await props.onDeleteMany(ids);
      setSelected(new Set());
      feedback.notify(`已删除 ${ids.length} 个核例`, "success");
    } catch (failure) {
      feedback.notify(failureText(failure), "error");
    } finally {
      setDeleting(false);
    }
  };

  const summary = active ? assetSummary(active) : null;
  const activeSf = active ? assetSfIds(active) : [];
  return (
    <WorkspacePage
      eyebrow="构建资料库"
      title={heading}
      className="asset-library"
      actions={
        <>
          {props.secondaryActions}
          <button type="button" className="button primary" onClick={() => void props.onCreate()}>
            <Plus size={16} aria-hidden="true" />
            新建{heading}
          </button>
        </>
      }
    >
      <div className="library-layout">
        <section className="library-list card">
          <div className="library-list-head">
            <WorkspaceSearch
              label={withSf ? "搜索核例库" : "筛选资料库"}
              placeholder={withSf ? "搜索名称、说明、SF 或特性层级" : "按名称筛选"}
              value={search}
              onChange={setSearch}
              count={`${listed.length}/${props.assets.length}`}
            />
            {withSf && (
              <div className="library-scope" role="group" aria-label="核例 SF 范围">
                {(["全部", "关联 SF", "未关联"] as Scope[]).map((s) => (
                  <button key={s} type="button" className={scope === s ? "active" : ""} aria-pressed={scope === s} onClick={() => chooseScope(s)}>
                    {s}
                  </button>
                ))}
              </div>
            )}
            {withSf && (
              <div className="library-feature-filter" ref={filterRoot}>
                <button
                  type="button"
                  className={`button ghost compact ${features.length > 0 ? "active" : ""}`}
                  aria-expanded={filterOpen}
                  onClick={() => setFilterOpen((v) => !v)}
                >
                  <Filter size={14} aria-hidden="true" />
                  特性{features.length > 0 ? ` ${features.length}` : ""}
                </button>
                {filterOpen && (
                  <div className="feature-popover" role="dialog" aria-label="按 SF 特性层级筛选">
                    <div className="feature-popover-head">
                      <div>
                        <strong>按 SF 特性层级筛选</strong>
                        <span className="muted">逐级缩小核例范围</span>
                      </div>
                      <button type="button" className="button ghost compact" disabled={features.length === 0} onClick={() => setFeatures([])}>
                        全部清除
                      </button>
                    </div>
                    <FeatureLevelSelects candidates={candidates} chosen={features} onChange={chooseFeatures} />
                    {candidates.length === 0 && <span className="muted">尚无关联 SF 的特性层级。</span>}
                  </div>
                )}
              </div>
            )}
            <div className="library-pane-count muted">
              {listed.length}/{props.assets.length} 项
            </div>
          </div>
          {props.onDeleteMany && (
            <div className="library-selection-bar">
              <label className="check">
                <input type="checkbox" checked={allSelected} aria-label={allSelected ? "取消全选" : "全选当前"} onChange={toggleAll} />
                {allSelected ? "取消全选" : "全选当前"}
              </label>
              <span className="muted">{selected.size > 0 ? `已选 ${selected.size} 项` : "可多选操作"}</span>
              <button
                type="button"
                className="button danger-ghost compact"
                title="永久删除所选核例"
                disabled={selected.size === 0 || deleting}
                onClick={() => void deleteSelected()}
              >
                <Trash2 size={14} aria-hidden="true" />
                {deleting ? "删除中…" : "删除所选"}
              </button>
            </div>
          )}
          {listed.length === 0 ? (
            <div className="empty-state">
              <strong>没有匹配的资产</strong>
              <span className="muted">调整名称、SF 范围或特性层级。</span>
            </div>
          ) : (
            <ul className="library-cards">
              {listed.map((asset) => {
                const ids = assetSfIds(asset);
                return (
                  <li key={asset.id}>
                    <div
                      className={`library-card ${active?.id === asset.id ? "active" : ""}`}
                      tabIndex={0}
                      onClick={() => setActiveId(asset.id)}
                      onDoubleClick={() => props.onOpen(asset.id)}
                      onKeyDown={(e) => {
                        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) props.onOpen(asset.id);
                      }}
                    >
                      {props.onDeleteMany && (
                        <input
                          type="checkbox"
                          aria-label={`选择核例：${asset.name}`}
                          checked={selected.has(asset.id)}
                          onClick={(e) => e.stopPropagation()}
                          onChange={(e) =>
                            setSelected((current) => {
                              const next = new Set(current);
                              if (e.target.checked) next.add(asset.id);
                              else next.delete(asset.id);
                              return next;
                            })
                          }
                        />
                      )}
                      <div className="library-card-text">
                        <div className="library-card-title">
                          <strong title={asset.name} className="clamp">
                            {asset.name}
                          </strong>
                          <span className={`pill status-${asset.status}`}>{STATUS_LABELS[asset.status]}</span>
                        </div>
                        <span className="muted clamp">{asset.description || "暂无说明"}</span>
                        {withSf && ids.length > 0 && <span className="library-card-sf mono">{ids.join(" · ")}</span>}
                        <span className="library-card-version">{versionText(asset)}</span>
                      </div>
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={`打开编辑器：${asset.name}`}
                        title="打开编辑器"
                        onClick={(e) => {
                          e.stopPropagation();
                          props.onOpen(asset.id);
                        }}
                      >
                        <ArrowRight size={16} />
                      </button>
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
        <section className="library-detail card">
          {!active || !summary ? (
            <div className="empty-state">
              <Layers size={22} aria-hidden="true" />
              <strong>选择一个资产</strong>
              <span className="muted">{props.description}</span>
            </div>
          ) : (
            <>
              <header className="library-detail-head">
                <span className="eyebrow">已选择{summary.kind}</span>
                <h2>{active.name}</h2>
                <p className="muted">{active.description || "暂无说明"}</p>
                <div className="library-pills">
                  <span className={`pill status-${active.status}`}>{STATUS_LABELS[active.status]}</span>
                  <span className="pill">{versionText(active)}</span>
                  <span className="pill">{summary.primary}</span>
                  <span className="pill">{summary.secondary}</span>
                </div>
              </header>
              <div className="library-summary">
                <div className="library-summary-head">
                  <strong>{summary.heading}</strong>
                  <div className="library-summary-actions">
                    {props.detailActions?.(active)}
                    <button
                      type="button"
                      className={`button ${props.detailActions ? "" : "primary"}`}
                      onClick={() => props.onOpen(active.id)}
                    >
                      打开编辑器
                    </button>
                  </div>
                </div>
                <ol className="library-summary-rows">
                  {summary.rows.map((row, i) => (
                    <li key={i}>
                      <span className="library-row-index">{i + 1}</span>
                      <span className="library-row-text">
                        <strong>{row.title}</strong>
                        <span className="muted">{row.detail}</span>
                      </span>
                      <span className="library-row-meta">{row.meta}</span>
                    </li>
                  ))}
                </ol>
              </div>
              {activeSf.length > 0 && (
                <div className="library-sf">
                  <strong>关联 SF</strong>
                  <span className="muted">运行时需要项目基线</span>
                  <div className="library-chips">
                    {activeSf.map((id) => (
                      <span key={id} className="pill mono">
                        {id}
                      </span>
                    ))}
                  </div>
                </div>
              )}
              <div className="library-versions">
                <div>
                  <strong>版本</strong>
                  <span className="muted">已发布版本不可修改</span>
                </div>
                <ul>
                  {active.versions.map((_, i) => (
                    <li key={i}>
                      <span>{i === 0 ? active.latest_version : `历史版本 ${active.versions.length - i}`}</span>
                      <span className="muted">{i === 0 ? "最新已发布版本" : "不可变快照"}</span>
                    </li>
                  ))}
                </ul>
              </div>
            </>
          )}
        </section>
      </div>
    </WorkspacePage>
  );
}
