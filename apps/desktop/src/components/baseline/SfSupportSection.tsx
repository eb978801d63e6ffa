// The baseline's SF support section: the project's SFs with their state per market, filtered and paged.

import { FileUp, Plus } from "lucide-react";
import { memo, useEffect, useMemo, useState } from "react";
import {
  filterAssignments,
  pageCount,
  pageRows,
  prepareSfSearch,
  setSfState,
  SF_STATE_OPTIONS,
  SF_STATUS_FILTERS,
  type SfStatusFilter,
} from "../../lib/baselines/baselineEditor";
import type { ProjectBaselineDefinition, ProjectSfAssignment, SfDefinition, SfState } from "../../lib/types";
import { whenIdle } from "../../lib/whenIdle";
import { VirtualRows } from "../feedback/VirtualRows";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { WorkspaceSearch } from "../feedback/WorkspacePage";
import { RemoveCell, SectionHead } from "./BaselineSectionHead";
import { entryOf } from "../../lib/keyedMap";

export function SfSection(props: {
  definition: ProjectBaselineDefinition;
  draft: boolean;
  descriptors: ReadonlyMap<string, SfDefinition>;
  libraryEmpty: boolean;
  onChange: (d: ProjectBaselineDefinition) => void;
  onAdd: () => void;
  onImport: () => void;
}) {
  const { definition, draft } = props;
  const [query, setQuery] = useState("");
  const [market, setMarket] = useState("");
  const [status, setStatus] = useState<SfStatusFilter>("all");
  const [page, setPage] = useState(0);
  // The row holding the focus stays built while the page scrolls away from it.
  const [focused, setFocused] = useState<string | null>(null);
  const rows = useMemo(
    () => filterAssignments(definition, props.descriptors, query, market, status),
    [definition, props.descriptors, query, market, status],
  );
  // The search texts of thousands of SFs are made while the page is idle, not at the first keystroke.
  const assignments = definition.sf_assignments;
  useEffect(() => whenIdle(() => prepareSfSearch(assignments, props.descriptors)), [assignments, props.descriptors]);
  const pages = pageCount(rows.length);
  const shown = pageRows(rows, page);
  useEffect(() => {
    if (page > 0 && page >= pages) setPage(pages - 1);
  }, [page, pages]);
  const filter = (run: () => void) => {
    run();
    setPage(0);
  };
  return (
    <>
      <SectionHead
        title="SF 支持"
        text="项目从公共 SF 库选择子集，并独立维护各市场的支持、明确关闭或不适用状态。"
        actions={
          draft && (
            <>
              <button type="button" className="button" disabled={props.libraryEmpty} onClick={props.onAdd}>
                <Plus size={16} aria-hidden="true" />
                添加已有 SF
              </button>
              <button type="button" className="button" onClick={props.onImport}>
                <FileUp size={16} aria-hidden="true" />
                导入 SPD CSV
              </button>
            </>
          )
        }
      />
      <div className="sf-filters">
        <WorkspaceSearch
          label="搜索项目 SF"
          placeholder="搜索 SF、名称或特性层级"
          value={query}
          onChange={(value) => filter(() => setQuery(value))}
        />
        <VessamondSelect aria-label="市场筛选" value={market} onChange={(e) => filter(() => setMarket(e.target.value))}>
          <option value="">全部市场</option>
          {definition.variants.map((v) => (
            <option key={v.id} value={v.id}>
              {v.name}
            </option>
          ))}
        </VessamondSelect>
        <VessamondSelect
          aria-label="状态筛选"
          value={status}
          onChange={(e) => filter(() => setStatus(e.target.value as SfStatusFilter))}
        >
          {SF_STATUS_FILTERS.map((s) => (
            <option key={s.value} value={s.value}>
              {s.label}
            </option>
          ))}
        </VessamondSelect>
      </div>
      {Object.keys(definition.sf_assignments).length === 0 ? (
        <div className="empty-line">
          <strong>项目尚未包含 SF</strong>
          <span>{draft ? "从公共 SF 库添加，或导入 SPD CSV。" : "该版本没有项目 SF。"}</span>
        </div>
      ) : (
        <div className="baseline-table-wrap">
          <table
            className="baseline-table sf-table"
            onFocus={(e) => {
              const index = e.target.closest("tr")?.dataset.index;
              setFocused(index === undefined ? null : (shown[Number(index)]?.sf_id ?? null));
            }}
          >
            <thead>
              <tr>
                <th>SF</th>
                <th className="sf-path">特性层级</th>
                {definition.variants.map((v) => (
                  <th key={v.id} className="sf-state" title={v.name}>
                    {v.name}
                  </th>
                ))}
                {draft && <th className="cell-action" aria-label="操作" />}
              </tr>
            </thead>
            <VirtualRows
              as="tbody"
              items={shown}
              itemKey={(a) => a.sf_id}
              estimate={SF_ROW_ESTIMATE}
              gap={0}
              keep={focused}
            >
              {(a) => (
                <SfRowCells
                  assignment={a}
                  sf={props.descriptors.get(a.sf_id)}
                  definition={definition}
                  draft={draft}
                  onChange={props.onChange}
                />
              )}
            </VirtualRows>
          </table>
          {shown.length === 0 && <p className="empty-line">没有符合筛选条件的 SF</p>}
        </div>
      )}
      <footer className="sf-pager">
        <span className="muted">
          共 {rows.length} 条，当前第 {Math.min(page + 1, pages)} / {pages} 页
        </span>
        <button type="button" className="button compact" disabled={page === 0} onClick={() => setPage(page - 1)}>
          上一页
        </button>
        <button
          type="button"
          className="button compact"
          disabled={(page + 1) * 100 >= rows.length}
          onClick={() => setPage(page + 1)}
        >
          下一页
        </button>
      </footer>
    </>
  );
}

// A row's height before it is measured: the SF, its name and its project details.
const SF_ROW_ESTIMATE = 77.25;

/**
 * The cells of one SF's row: the SF with its project details, its path, a state per market, its
 * removal. Kept while a search or another row changes, as long as its records are the same.
 */
const SfRowCells = memo(function SfRowCells(props: {
  assignment: ProjectSfAssignment;
  sf: SfDefinition | undefined;
  definition: ProjectBaselineDefinition;
  draft: boolean;
  onChange: (d: ProjectBaselineDefinition) => void;
}) {
  const { assignment: a, sf, definition, draft } = props;
  const metadata = Object.entries(a.metadata);
  const path = sf && sf.feature_path.length > 0 ? sf.feature_path.join(" / ") : "—";
  return (
    <>
      <td>
        <div className="sf-cell">
          <strong className="mono" title={a.sf_id}>
            {a.sf_id}
          </strong>
          <span className={sf ? "" : "muted"}>{sf?.name ?? "公共定义缺失"}</span>
          <span className="muted sf-cell-path" title={path}>
            {path}
          </span>
          {metadata.length > 0 && (
            <details>
              <summary>项目 SPD 详情</summary>
              <ul>
                {metadata.map(([k, v]) => (
                  <li key={k}>
                    {k}：{v}
                  </li>
                ))}
              </ul>
            </details>
          )}
        </div>
      </td>
      <td className="muted sf-path">{path}</td>
      {definition.variants.map((v) => (
        <td key={v.id}>
          <VessamondSelect
            aria-label={`${a.sf_id} ${v.name} 支持状态`}
            className={`state-select state-${entryOf(a.states, v.id) ?? "unset"}`}
            value={entryOf(a.states, v.id) ?? ""}
            disabled={!draft}
            onChange={(e) => props.onChange(setSfState(definition, a.sf_id, v.id, e.target.value as SfState | ""))}
          >
            {SF_STATE_OPTIONS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </VessamondSelect>
        </td>
      ))}
      {draft && (
        <RemoveCell
          label={`从项目移除 ${a.sf_id}`}
          title="从项目移除"
          onRemove={() => {
            const next = { ...definition.sf_assignments };
            delete next[a.sf_id];
            props.onChange({ ...definition, sf_assignments: next });
          }}
        />
      )}
    </>
  );
});
