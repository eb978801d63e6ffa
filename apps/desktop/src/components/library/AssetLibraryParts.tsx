// The parts of a library page: the list head with its filters, the selection bar, one card and the
// detail of the active asset.

import { ArrowRight, Filter, Layers, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { previewText } from "../../lib/format";
import { FeatureLevelSelects } from "../editor/SfControls";
import { WorkspaceSearch } from "../feedback/WorkspacePage";
import { assetSfIds, assetSummary, STATUS_LABELS, versionText, type LibraryAsset } from "./assetSummary";
import type { AssetLibraryState, Scope } from "./useAssetLibrary";

export function LibraryListHead(props: { state: AssetLibraryState; total: number }) {
  const { state, total } = props;
  const { withSf, features } = state;
  return (
    <div className="library-list-head">
      <WorkspaceSearch
        label={withSf ? "搜索核例库" : "筛选资料库"}
        placeholder={withSf ? "搜索名称、说明、SF 或特性层级" : "按名称筛选"}
        value={state.search}
        onChange={state.setSearch}
        count={`${state.listed.length}/${total}`}
      />
      {withSf && (
        <div className="segmented" role="group" aria-label="核例 SF 范围">
          {(["全部", "关联 SF", "未关联"] as Scope[]).map((s) => (
            <button
              key={s}
              type="button"
              className={state.scope === s ? "active" : ""}
              aria-pressed={state.scope === s}
              onClick={() => state.chooseScope(s)}
            >
              {s}
            </button>
          ))}
        </div>
      )}
      {withSf && (
        <div className="library-feature-filter" ref={state.filterRoot}>
          <button
            type="button"
            className={`button ghost compact ${features.length > 0 ? "active" : ""}`}
            aria-expanded={state.filterOpen}
            onClick={() => state.setFilterOpen((v) => !v)}
          >
            <Filter size={14} aria-hidden="true" />
            特性{features.length > 0 ? ` ${features.length}` : ""}
          </button>
          {state.filterOpen && (
            <div className="feature-popover" role="dialog" aria-label="按 SF 特性层级筛选">
              <div className="feature-popover-head">
                <div>
                  <strong>按 SF 特性层级筛选</strong>
                  <span className="muted">逐级缩小核例范围</span>
                </div>
                <button
                  type="button"
                  className="button ghost compact"
                  disabled={features.length === 0}
                  onClick={() => state.setFeatures([])}
                >
                  全部清除
                </button>
              </div>
              <FeatureLevelSelects candidates={state.candidates} chosen={features} onChange={state.chooseFeatures} />
              {state.candidates.length === 0 && <span className="muted">尚无关联 SF 的特性层级。</span>}
            </div>
          )}
        </div>
      )}
      <div className="library-pane-count muted">
        {state.listed.length}/{total} 项
      </div>
    </div>
  );
}

export function LibrarySelectionBar(props: { state: AssetLibraryState }) {
  const { state } = props;
  const { allSelected, selected, deleting } = state;
  return (
    <div className="library-selection-bar">
      <label className="check">
        <input
          type="checkbox"
          checked={allSelected}
          aria-label={allSelected ? "取消全选" : "全选当前"}
          onChange={state.toggleAll}
        />
        {allSelected ? "取消全选" : "全选当前"}
      </label>
      <span className="muted">{selected.size > 0 ? `已选 ${selected.size} 项` : "可多选操作"}</span>
      <button
        type="button"
        className="button danger-ghost compact"
        title="永久删除所选核例"
        disabled={selected.size === 0 || deleting}
        onClick={() => void state.deleteSelected()}
      >
        <Trash2 size={14} aria-hidden="true" />
        {deleting ? "删除中…" : "删除所选"}
      </button>
    </div>
  );
}

export function AssetCard(props: {
  asset: LibraryAsset;
  active: boolean;
  withSf: boolean;
  /** Whether the card has a checkbox of the selection for deletion, and its state. */
  selectable: boolean;
  selected: boolean;
  onActivate: () => void;
  onSelect: (on: boolean) => void;
  onOpen: () => void;
}) {
  const { asset } = props;
  const ids = assetSfIds(asset);
  return (
    <div
      className={`library-card ${props.active ? "active" : ""}`}
      tabIndex={0}
      onClick={props.onActivate}
      onDoubleClick={props.onOpen}
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) props.onOpen();
      }}
    >
      {props.selectable && (
        <input
          type="checkbox"
          aria-label={`选择核例：${asset.name}`}
          checked={props.selected}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => props.onSelect(e.target.checked)}
        />
      )}
      <div className="library-card-text">
        <div className="library-card-title">
          <strong title={asset.name} className="clamp">
            {asset.name}
          </strong>
          <span className={`pill status-${asset.status}`}>{STATUS_LABELS[asset.status]}</span>
        </div>
        <span className="muted clamp">{previewText(asset.description) || "暂无说明"}</span>
        {props.withSf && ids.length > 0 && <span className="library-card-sf mono">{ids.join(" · ")}</span>}
        <span className="library-card-version">{versionText(asset)}</span>
      </div>
      <button
        type="button"
        className="icon-button"
        aria-label={`打开编辑器：${asset.name}`}
        title="打开编辑器"
        onClick={(e) => {
          e.stopPropagation();
          props.onOpen();
        }}
      >
        <ArrowRight size={16} />
      </button>
    </div>
  );
}

// A baseline can name thousands of SFs: the chips come in blocks, and a block is built once it
// comes near the view (the first at once), so a detail of 5,000 SFs does not build, lay out and
// tear down 5,000 chips whenever it is shown. A block out of view is not laid out either
// (content-visibility). Ids of one length fill lines of 2 to 6 chips, and 120 of them end a line,
// so the blocks join without a gap.
const CHIP_BLOCK = 120;
// A block not yet built stands for this many lines of chips (4 to a line, as at 1440 px).
const CHIP_LINE = 29;
const CHIPS_PER_LINE = 4;

function SfChipBlock({ ids, first }: { ids: string[]; first: boolean }) {
  const block = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(first || typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const element = block.current;
    if (near || !element) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setNear(true);
      },
      { rootMargin: "800px 0px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [near]);
  return (
    <div
      ref={block}
      className="library-chip-block"
      style={near ? undefined : { height: Math.ceil(ids.length / CHIPS_PER_LINE) * CHIP_LINE }}
    >
      {near &&
        ids.map((id) => (
          <span key={id} className="pill mono">
            {id}
          </span>
        ))}
    </div>
  );
}

function SfChips({ ids }: { ids: string[] }) {
  const blocks: string[][] = [];
  for (let i = 0; i < ids.length; i += CHIP_BLOCK) blocks.push(ids.slice(i, i + CHIP_BLOCK));
  return (
    <div className="library-chips">
      {blocks.map((block, i) => (
        <SfChipBlock key={block[0]} ids={block} first={i === 0} />
      ))}
    </div>
  );
}

export function AssetDetail(props: {
  active: LibraryAsset | null;
  description: string;
  detailActions?: ((asset: LibraryAsset) => ReactNode) | undefined;
  onOpen: (id: string) => void;
}) {
  const { active } = props;
  const summary = active ? assetSummary(active) : null;
  const activeSf = active ? assetSfIds(active) : [];
  if (!active || !summary) {
    return (
      <div className="empty-state">
        <Layers size={22} aria-hidden="true" />
        <strong>选择一个资产</strong>
        <span className="muted">{props.description}</span>
      </div>
    );
  }
  return (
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
          <SfChips ids={activeSf} />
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
  );
}
