// The transfer center: export or import a chosen part of a workspace as a transfer package,
// with its dependencies closed in, conflict choices and the high-risk re-authorisation.

import { ShieldAlert } from "lucide-react";
import { useState, type ReactNode } from "react";
import {
  ALL_CATEGORIES,
  selectTransferTypes,
  TRANSFER_CATEGORIES,
  transferItemLabel,
  transferSelectionCount,
  type TransferCategory,
  type TransferScope,
} from "../../lib/transferSelection";
import type { CompatibilityRuleConflict, VessamondTransferPackage } from "../../lib/types";
import { DialogActions, DialogFrame, InlineError } from "../baseline/DialogFrame";
import {
  ConflictChoice,
  ConflictRows,
  ImportFilePicker,
  SfConflictResolutionList,
  type Resolutions,
} from "../baseline/SpdImport";
import { VirtualRows } from "../feedback/VirtualRows";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { useTransferExport, useTransferImport, type TransferRange } from "./useTransferCenter";

export { importNotice } from "./useTransferCenter";

export type TransferMode = "export" | "import";

function TransferScopeControls({ pkg, range }: { pkg: VessamondTransferPackage; range: TransferRange }) {
  const props = { pkg, ...range };
  const scopes: [TransferScope, string, string][] = [
    ["all", "完整工作区", "全部可分享资料"],
    ["types", "按资料类型", "例如只传核例"],
    ["items", "选择具体内容", "精确到单个或部分条目"],
  ];
  const idsOf = (c: TransferCategory) => selectTransferTypes(props.pkg, [c])[c];
  return (
    <div className="transfer-scope">
      <div className="scope-options" role="radiogroup" aria-label="传输范围">
        {scopes.map(([value, label, hint]) => (
          <label key={value} className={`scope-option ${props.scope === value ? "active" : ""}`}>
            <input
              type="radio"
              name="transfer-scope"
              checked={props.scope === value}
              onChange={() => props.setScope(value)}
            />
            <span>
              <strong>{label}</strong>
              <span className="muted">{hint}</span>
            </span>
          </label>
        ))}
      </div>
      {props.scope === "types" && (
        <div className="scope-types">
          {TRANSFER_CATEGORIES.map((c) => (
            <label key={c.key} className={`scope-type ${props.types.includes(c.key) ? "active" : ""}`}>
              <input
                type="checkbox"
                checked={props.types.includes(c.key)}
                onChange={(e) =>
                  props.setTypes(
                    e.target.checked
                      ? ALL_CATEGORIES.filter((k) => k === c.key || props.types.includes(k))
                      : props.types.filter((k) => k !== c.key),
                  )
                }
              />
              <span>
                <strong>
                  {c.label} <span className="pill">{idsOf(c.key).length}</span>
                </strong>
                <span className="muted">{c.description}</span>
              </span>
            </label>
          ))}
        </div>
      )}
      {props.scope === "items" && (
        <div className="scope-items">
          {TRANSFER_CATEGORIES.map((c) => (
            <TransferItemGroup
              key={c.key}
              pkg={props.pkg}
              category={c}
              ids={idsOf(c.key)}
              chosen={props.items[c.key]}
              onChosen={(chosen) => props.setItems({ ...props.items, [c.key]: chosen })}
            />
          ))}
        </div>
      )}
    </div>
  );
}

// An item row's height before it is measured, and the space between two rows.
const ITEM_ROW = 20;
const ITEM_GAP = 4;

/** One category's items, each with its checkbox; only the rows in and near the view are built. */
function TransferItemGroup(props: {
  pkg: VessamondTransferPackage;
  category: (typeof TRANSFER_CATEGORIES)[number];
  ids: string[];
  chosen: string[];
  onChosen: (chosen: string[]) => void;
}) {
  const { ids, chosen } = props;
  const picked = new Set(chosen);
  const full = ids.length > 0 && ids.every((id) => picked.has(id));
  // The focused row stays built while the list scrolls away from it.
  const [focused, setFocused] = useState<string | null>(null);
  return (
    <details open={ids.length > 0} className="scope-group">
      <summary>
        <strong>{props.category.label}</strong>
        <span className="muted">
          {chosen.length}/{ids.length}
        </span>
        <button
          type="button"
          className="button ghost compact"
          disabled={ids.length === 0}
          onClick={(e) => {
            e.preventDefault();
            props.onChosen(full ? [] : ids);
          }}
        >
          {full ? "清空" : "全选"}
        </button>
      </summary>
      {ids.length === 0 ? (
        <p className="muted small">当前没有此类内容</p>
      ) : (
        <VirtualRows as="ul" items={ids} itemKey={(id) => id} estimate={ITEM_ROW} gap={ITEM_GAP} keep={focused}>
          {(id) => (
            <label className="check">
              <input
                type="checkbox"
                checked={picked.has(id)}
                onFocus={() => setFocused(id)}
                onChange={(e) => props.onChosen(e.target.checked ? [...chosen, id] : chosen.filter((x) => x !== id))}
              />
              <span>
                {transferItemLabel(props.pkg, props.category.key, id)}
                <span className="muted mono"> {id}</span>
              </span>
            </label>
          )}
        </VirtualRows>
      )}
    </details>
  );
}

function TransferPackageSummary(props: { pkg: VessamondTransferPackage }) {
  return (
    <dl className="transfer-summary-counts">
      {TRANSFER_CATEGORIES.map((c) => (
        <div key={c.key}>
          <dt>{c.label}</dt>
          <dd>{(props.pkg[c.key] ?? []).length}</dd>
        </div>
      ))}
      <div>
        <dt>公共兼容性规则</dt>
        <dd>{props.pkg.compatibility_rules.length}</dd>
      </div>
    </dl>
  );
}

function TransferIssueDetails(props: { title: string; entries: string[] }) {
  return (
    <details className="transfer-issues">
      <summary>
        <strong>{props.title}</strong>
        <span className="muted">查看明细</span>
      </summary>
      <ul>
        {props.entries.slice(0, 30).map((e, i) => (
          <li key={i} className="mono">
            {e}
          </li>
        ))}
      </ul>
      {props.entries.length > 30 && (
        <p className="muted small">其余 {props.entries.length - 30} 项可在导入后按草稿状态继续处理。</p>
      )}
    </details>
  );
}

function CompatibilityRuleConflictList(props: {
  conflicts: CompatibilityRuleConflict[];
  resolutions: Resolutions;
  onChange: (next: Resolutions) => void;
}) {
  return (
    <section className="conflict-list">
      <div className="conflict-head">
        <strong>公共规则内容不同</strong>
        <span className="muted">这不是运行时兼容性冲突；请决定导入后采用哪一条原因</span>
      </div>
      <ConflictRows items={props.conflicts} itemKey={(c) => c.identity_key}>
        {(c) => (
          <>
            <div className="conflict-text">
              <strong className="mono">{c.identity_key}</strong>
              <span className="muted">本地原因：{c.local_reason}</span>
              <span>导入原因：{c.incoming_reason}</span>
            </div>
            <ConflictChoice
              id={c.identity_key}
              resolutions={props.resolutions}
              keepLabel="保留本地规则"
              incomingLabel="使用导入规则"
              onChange={props.onChange}
            />
          </>
        )}
      </ConflictRows>
    </section>
  );
}

/** What is chosen of a package, and the summary of what goes with it. */
function TransferChoice(props: {
  pkg: VessamondTransferPackage;
  range: TransferRange;
  summary: { label: string; title: string; dependencies: string; badge: ReactNode };
  resolved: VessamondTransferPackage;
}) {
  const { summary } = props;
  return (
    <>
      <TransferScopeControls pkg={props.pkg} range={props.range} />
      <section className="transfer-summary" aria-label={summary.label}>
        <div className="transfer-summary-head">
          <strong>{summary.title}</strong>
          <span className="muted">{summary.dependencies}</span>
          {summary.badge}
        </div>
        <TransferPackageSummary pkg={props.resolved} />
      </section>
    </>
  );
}

function ExportPanel(props: { onClose: () => void }) {
  const { source, range, busy, error, choice, resolved, total, run } = useTransferExport(props.onClose);
  return (
    <div className="transfer-panel">
      <TransferChoice
        pkg={source}
        range={range}
        summary={{
          label: "导出内容汇总",
          title: `将导出 ${total} 项内容`,
          dependencies: resolved.dependencies > 0 ? `其中 ${resolved.dependencies} 项为自动携带的依赖` : "没有额外依赖",
          badge: <span className="badge tone-pass">依赖已补齐</span>,
        }}
        resolved={resolved.package}
      />
      <InlineError text={error} />
      <footer className="wide-dialog-foot inline">
        <DialogActions
          confirmLabel={busy ? "正在生成传输包…" : "导出所选内容"}
          disabled={busy || transferSelectionCount(choice) === 0}
          onCancel={props.onClose}
          onConfirm={() => void run()}
        />
      </footer>
    </div>
  );
}

function ImportPanel(props: { onClose: () => void; onImported: () => Promise<unknown> }) {
  const { state, actions } = useTransferImport(props.onImported);
  const { pkg, fileName, range, preview, busy, error, resolved } = state;
  return (
    <div className="transfer-panel">
      <ImportFilePicker
        label="选择 Vessamond 传输包"
        accept=".json,.vessamond.json,application/json"
        fileName={fileName}
        disabled={busy}
        onFile={(f) => void actions.choose(f)}
      />
      {pkg && fileName && <p className="muted small">先预检，再选择要导入的范围</p>}
      {pkg && resolved && (
        <TransferChoice
          pkg={pkg}
          range={range}
          summary={{
            label: "导入内容汇总",
            title: `已选择 ${transferSelectionCount(state.choice)} 项内容`,
            dependencies: resolved.dependencies > 0 ? `自动补齐 ${resolved.dependencies} 项依赖` : "没有额外依赖",
            badge: (
              <span className={`badge ${preview ? "tone-pass" : "tone-running"}`}>
                {preview ? "预检通过" : "正在预检…"}
              </span>
            ),
          }}
          resolved={resolved.package}
        />
      )}
      {preview && (
        <section className="transfer-preview">
          <strong>导入预检</strong>
          <div className="transfer-preview-facts">
            <span className="pill">已发布版本 {preview.published_versions}</span>
            <span className="pill">未解决步骤 {preview.unresolved_nodes.length}</span>
            <span className="pill">未知能力 {preview.unknown_operations.length}</span>
          </div>
          {preview.sf_conflicts.length > 0 && (
            <SfConflictResolutionList
              conflicts={preview.sf_conflicts}
              resolutions={state.sfChoices}
              incomingLabel="导入"
              incomingAction="使用导入定义"
              onChange={actions.setSfChoices}
            />
          )}
          {preview.compatibility_rule_conflicts.length > 0 && (
            <CompatibilityRuleConflictList
              conflicts={preview.compatibility_rule_conflicts}
              resolutions={state.ruleChoices}
              onChange={actions.setRuleChoices}
            />
          )}
          {preview.unknown_operations.length > 0 && (
            <TransferIssueDetails
              title={`未知检查能力 ${preview.unknown_operations.length} 项`}
              entries={preview.unknown_operations}
            />
          )}
          {preview.unresolved_nodes.length > 0 && (
            <TransferIssueDetails
              title={`未就绪草稿 ${preview.unresolved_nodes.length} 项`}
              entries={preview.unresolved_nodes}
            />
          )}
          {preview.high_risk_nodes.length > 0 && (
            <div className="warning-box" role="note">
              <ShieldAlert size={16} aria-hidden="true" />
              <span>
                <strong>需要高风险确认</strong>
                {preview.high_risk_nodes.join("、")}
              </span>
            </div>
          )}
        </section>
      )}
      <InlineError text={error} />
      <footer className="wide-dialog-foot inline">
        <DialogActions
          confirmLabel={busy ? "正在原子导入…" : "确认导入所选内容"}
          disabled={busy || !preview || state.unresolved}
          onCancel={props.onClose}
          onConfirm={() => void actions.run()}
        />
      </footer>
    </div>
  );
}

export function TransferCenterDialog(props: { mode: TransferMode; onClose: () => void }) {
  const { refresh } = useWorkspace();
  const [mode, setMode] = useState<TransferMode>(props.mode);
  return (
    <DialogFrame
      eyebrow="可选择 · 自动补齐依赖 · 原子导入"
      title="数据传输"
      text="按工作区、资料类型或具体内容导入导出；依赖项会自动随包携带。"
      closeLabel="关闭数据传输"
      onClose={props.onClose}
      className="transfer-dialog"
    >
      <div className="tabs transfer-tabs" role="tablist" aria-label="数据传输方式">
        <button
          type="button"
          role="tab"
          aria-selected={mode === "export"}
          className={`tab ${mode === "export" ? "active" : ""}`}
          onClick={() => setMode("export")}
        >
          导出
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={mode === "import"}
          className={`tab ${mode === "import" ? "active" : ""}`}
          onClick={() => setMode("import")}
        >
          导入
        </button>
      </div>
      {mode === "export" ? (
        <ExportPanel key="export" onClose={props.onClose} />
      ) : (
        <ImportPanel
          key="import"
          onClose={props.onClose}
          onImported={async () => {
            await refresh();
            props.onClose();
          }}
        />
      )}
    </DialogFrame>
  );
}
