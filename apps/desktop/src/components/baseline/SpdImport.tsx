// SPD import dialogs (into a baseline draft, into the public SF library) and the parts they
// share with the transfer center: the file picker and the SF conflict resolution list.

import { AlertTriangle, FileUp } from "lucide-react";
import { useId, useRef, useState, type ReactNode } from "react";
import { toggledSet } from "../../lib/selection";
import type {
  ProjectBaselineDefinition,
  SfConflictResolution,
  SfDefinition,
  SfDefinitionConflict,
  SpdImportPreview,
} from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { VirtualRows } from "../feedback/VirtualRows";
import { DialogActions, DialogFrame, InlineError } from "./DialogFrame";
import { useBaselineSpdImport, useSfCatalogSpdImport, type Resolutions } from "./useSpdImport";
import { entryOf, putEntry } from "../../lib/keyedMap";

export type { Resolutions } from "./useSpdImport";

export function ImportFilePicker(props: {
  label: string;
  accept: string;
  fileName: string | null;
  disabled?: boolean;
  onFile: (file: File) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const id = useId();
  return (
    <div className="import-file-picker">
      <label htmlFor={id} className="field-label">
        {props.label}
      </label>
      <div className="import-file-row">
        <button type="button" className="button" disabled={props.disabled} onClick={() => input.current?.click()}>
          <FileUp size={16} aria-hidden="true" />
          选择文件
        </button>
        <span className={props.fileName ? "mono" : "muted"}>{props.fileName ?? "尚未选择文件"}</span>
        <input
          ref={input}
          id={id}
          type="file"
          accept={props.accept}
          aria-label={props.label}
          className="visually-hidden"
          disabled={props.disabled}
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            if (file) props.onFile(file);
          }}
        />
      </div>
    </div>
  );
}

function pathText(path: string[]): string {
  return path.length > 0 ? path.join(" / ") : "未分类";
}

// A conflict row's height before it is measured.
const CONFLICT_ROW = 82;

/** The rows of a conflict list; only those in and near the view are built. */
export function ConflictRows<T>(props: {
  items: readonly T[];
  itemKey: (item: T) => string;
  children: (item: T) => ReactNode;
}) {
  return (
    <VirtualRows
      as="ul"
      className="conflict-rows"
      items={props.items}
      itemKey={props.itemKey}
      estimate={CONFLICT_ROW}
      gap={0}
    >
      {props.children}
    </VirtualRows>
  );
}

/** How one conflict is settled: keep what is stored or take what comes; none until chosen. */
export function ConflictChoice(props: {
  id: string;
  resolutions: Resolutions;
  keepLabel: string;
  incomingLabel: string;
  onChange: (next: Resolutions) => void;
}) {
  const { id, resolutions } = props;
  return (
    <VessamondSelect
      aria-label={`${id} 处理方式`}
      value={entryOf(resolutions, id) ?? ""}
      onChange={(e) => {
        const next = { ...resolutions };
        if (e.target.value) putEntry(next, id, e.target.value as SfConflictResolution);
        else delete next[id];
        props.onChange(next);
      }}
    >
      <option value="">请选择处理方式</option>
      <option value="keep_existing">{props.keepLabel}</option>
      <option value="use_incoming">{props.incomingLabel}</option>
    </VessamondSelect>
  );
}

export function SfConflictResolutionList(props: {
  conflicts: SfDefinitionConflict[];
  resolutions: Resolutions;
  incomingLabel: string;
  incomingAction: string;
  onChange: (next: Resolutions) => void;
}) {
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const ids = props.conflicts.map((c) => c.sf_id);
  const resolved = ids.filter((id) => props.resolutions[id]).length;
  const all = ids.length > 0 && ids.every((id) => picked.has(id));
  const bulk = (targets: string[], choice: SfConflictResolution) =>
    props.onChange({ ...props.resolutions, ...Object.fromEntries(targets.map((id) => [id, choice])) });
  const chosen = ids.filter((id) => picked.has(id));
  return (
    <section className="conflict-list" aria-label="公共 SF 定义存在差异">
      <div className="conflict-head">
        <strong>公共 SF 定义存在差异</strong>
        <span className="pill">
          已处理 {resolved}/{ids.length}
        </span>
      </div>
      <div className="conflict-bulk">
        <label className="check">
          <input type="checkbox" checked={all} onChange={() => setPicked(all ? new Set() : new Set(ids))} />
          全选
        </label>
        <span className="muted">已选 {chosen.length} 项</span>
        <span className="conflict-bulk-actions">
          <button
            type="button"
            className="button compact"
            disabled={chosen.length === 0}
            onClick={() => bulk(chosen, "keep_existing")}
          >
            所选保留
          </button>
          <button
            type="button"
            className="button compact"
            disabled={chosen.length === 0}
            onClick={() => bulk(chosen, "use_incoming")}
          >
            所选{props.incomingAction}
          </button>
          <button type="button" className="button compact" onClick={() => bulk(ids, "keep_existing")}>
            全部保留
          </button>
          <button type="button" className="button compact" onClick={() => bulk(ids, "use_incoming")}>
            全部{props.incomingAction}
          </button>
        </span>
      </div>
      <ConflictRows items={props.conflicts} itemKey={(c) => c.sf_id}>
        {(c) => (
          <>
            <input
              type="checkbox"
              aria-label={`选择 ${c.sf_id}`}
              checked={picked.has(c.sf_id)}
              onChange={(e) => setPicked((current) => toggledSet(current, [c.sf_id], e.target.checked))}
            />
            <div className="conflict-text">
              <strong className="mono">{c.sf_id}</strong>
              <span className="muted">
                当前：{c.existing_name} · {pathText(c.existing_feature_path)} · 技术配方{" "}
                {Object.keys(c.existing_check_metadata).length} 项
              </span>
              <span>
                {props.incomingLabel}：{c.incoming_name} · {pathText(c.incoming_feature_path)} · 技术配方{" "}
                {Object.keys(c.incoming_check_metadata).length} 项
              </span>
            </div>
            <ConflictChoice
              id={c.sf_id}
              resolutions={props.resolutions}
              keepLabel="保留公共定义"
              incomingLabel={props.incomingAction}
              onChange={props.onChange}
            />
          </>
        )}
      </ConflictRows>
    </section>
  );
}

/** Steps 4 to 6 of both SPD previews: conflicts, compatibility findings, issues. */
function SpdPreviewDetails(props: {
  preview: SpdImportPreview;
  resolutions: Resolutions;
  onResolutions: (next: Resolutions) => void;
  skip: boolean;
  onSkip: (skip: boolean) => void;
}) {
  const { preview } = props;
  return (
    <>
      {preview.sf_conflicts.length > 0 && (
        <SfConflictResolutionList
          conflicts={preview.sf_conflicts}
          resolutions={props.resolutions}
          incomingLabel="本次"
          incomingAction="使用本次 SPD 更新"
          onChange={props.onResolutions}
        />
      )}
      {preview.compatibility_findings.length > 0 && (
        <section className="spd-findings">
          <strong>导入后草稿将产生 {preview.compatibility_findings.length} 条项目兼容性告警</strong>
          <ul>
            {preview.compatibility_findings.map((f, i) => (
              <li key={i}>
                {f.variant_name}：{f.left_name} ↔ {f.right_name}（{f.rule.reason}）
              </li>
            ))}
          </ul>
          <span className="muted">告警不阻止导入，也不会改变检查结论。</span>
        </section>
      )}
      {preview.issues.length > 0 && (
        <section className="spd-issues">
          <strong>必须明确处理的问题</strong>
          <ul>
            {preview.issues.slice(0, 50).map((issue, i) => (
              <li key={i}>
                第 {issue.row} 行 · {issue.sf_id || "空编码"}：{issue.message}
              </li>
            ))}
          </ul>
          <label className="check">
            <input type="checkbox" checked={props.skip} onChange={(e) => props.onSkip(e.target.checked)} />
            我确认跳过以上 {preview.issues.length} 个问题项
          </label>
        </section>
      )}
    </>
  );
}

function Counts(props: { items: [string, number][] }) {
  return (
    <dl className="spd-counts">
      {props.items.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** What both SPD dialogs take from their hooks. */
type SpdImportFlow = ReturnType<typeof useSfCatalogSpdImport>;

/** Both SPD dialogs: the file, the preview's counts and details, and what a dialog adds around them. */
function SpdImportFrame(props: {
  texts: { eyebrow: string; title: string; text: string; closeLabel: string; pickerLabel: string };
  confirmLabel: string;
  flow: SpdImportFlow;
  heading: ReactNode;
  counts: (preview: SpdImportPreview) => [string, number][];
  before?: (preview: SpdImportPreview) => ReactNode;
  after?: (preview: SpdImportPreview) => ReactNode;
  onClose: () => void;
}) {
  const { texts, flow } = props;
  const { preview } = flow;
  return (
    <DialogFrame
      eyebrow={texts.eyebrow}
      title={texts.title}
      text={texts.text}
      closeLabel={texts.closeLabel}
      onClose={props.onClose}
      className="spd-dialog"
      footer={
        <DialogActions
          confirmLabel={props.confirmLabel}
          disabled={flow.blocked}
          onCancel={props.onClose}
          onConfirm={() => void flow.confirm()}
        />
      }
    >
      <ImportFilePicker
        label={texts.pickerLabel}
        accept=".csv,text/csv"
        fileName={flow.fileName}
        disabled={flow.busy}
        onFile={(f) => void flow.choose(f)}
      />
      <InlineError text={flow.error} />
      {preview && (
        <>
          <div className="spd-preview-head">
            {props.heading}
            <Counts items={props.counts(preview)} />
          </div>
          {props.before?.(preview)}
          <SpdPreviewDetails
            preview={preview}
            resolutions={flow.resolutions}
            onResolutions={flow.setResolutions}
            skip={flow.skip}
            onSkip={flow.setSkip}
          />
          {props.after?.(preview)}
        </>
      )}
    </DialogFrame>
  );
}

export function SpdImportDialog(props: {
  baselineId: string;
  onClose: () => void;
  onImported: (draft: ProjectBaselineDefinition) => void;
}) {
  const flow = useBaselineSpdImport(props.baselineId, props.onImported);
  const { markets, replace, again } = flow;
  return (
    <SpdImportFrame
      texts={{
        eyebrow: "两阶段预检与确认",
        title: "导入 SPD CSV",
        text: "默认按 SF ID 合并，空状态与未出现的 SF 均保留现值。",
        closeLabel: "取消 SPD 导入",
        pickerLabel: "选择 UTF-8 CSV",
      }}
      confirmLabel={flow.busy ? "正在导入…" : "确认导入草稿"}
      flow={flow}
      heading={<strong>导入预检</strong>}
      counts={(preview) => [
        ["数据行", preview.total_rows],
        ["有效 SF", preview.valid_rows],
        ["新增", preview.added],
        ["更新", preview.updated],
        ["问题", preview.issues.length],
      ]}
      before={(preview) => (
        <section className="spd-markets">
          <strong>确认市场列映射</strong>
          <div className="spd-market-options">
            {preview.available_market_columns.map((column) => (
              <label key={column} className="check">
                <input
                  type="checkbox"
                  checked={markets.includes(column)}
                  onChange={(e) =>
                    void again(e.target.checked ? [...markets, column] : markets.filter((m) => m !== column), replace)
                  }
                />
                {column} → {column}
              </label>
            ))}
          </div>
        </section>
      )}
      after={() => (
        <>
          <label className="check spd-replace">
            <input type="checkbox" checked={replace} onChange={(e) => void again(markets, e.target.checked)} />
            全量替换当前项目 SF 和所选市场状态（不会删除公共 SF）
          </label>
          {replace && (
            <div className="warning-box" role="note">
              <AlertTriangle size={16} aria-hidden="true" />
              <span>
                <strong>高影响操作</strong>
                全量替换会删除当前草稿中未出现在 CSV 的项目 SF 关联，请确认这就是完整 SPD。
              </span>
            </div>
          )}
        </>
      )}
      onClose={props.onClose}
    />
  );
}

export function SfCatalogSpdImportDialog(props: {
  onClose: () => void;
  onImported: (library: SfDefinition[]) => void;
}) {
  const flow = useSfCatalogSpdImport(props.onImported);
  return (
    <SpdImportFrame
      texts={{
        eyebrow: "公共 SF 目录",
        title: "从 SPD 添加 SF",
        text: "预检后直接写入公共 SF 库，不创建或修改项目基线。",
        closeLabel: "取消从 SPD 添加",
        pickerLabel: "选择 SF SPD CSV",
      }}
      confirmLabel={flow.busy ? "正在添加…" : "确认添加到 SF 库"}
      flow={flow}
      heading={<strong>导入预检</strong>}
      counts={(preview) => [
        ["数据行", preview.total_rows],
        ["有效 SF", preview.valid_rows],
        ["新增", preview.added],
        ["定义更新", preview.updated],
        ["保持不变", preview.unchanged],
        ["问题", preview.issues.length],
      ]}
      onClose={props.onClose}
    />
  );
}
