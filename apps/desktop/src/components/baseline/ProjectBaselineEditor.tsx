// The project baseline editor: market variants, features per market, SF support states per
// market, import history; with publication, new drafts, export and the SPD import dialog.

import { FileUp, Plus, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import {
  addMarket,
  assignmentsFromPicked,
  featureKeyCount,
  filterAssignments,
  pageCount,
  pageRows,
  parseMatchValues,
  removeMarket,
  setSfState,
  SF_STATE_OPTIONS,
  SF_STATUS_FILTERS,
  type BaselineSectionId,
  type SfStatusFilter,
} from "../../lib/baselines/baselineEditor";
import type {
  CompatibilityFinding,
  ProjectBaselineAsset,
  ProjectBaselineDefinition,
  ProjectFeatureSpec,
  SfDefinition,
  SfState,
} from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { WorkspaceSearch } from "../feedback/WorkspacePage";
import { VersionedAssetHeader } from "../editor/VersionedAssetHeader";
import { useProjectBaselineEditor } from "./useProjectBaselineEditor";
import { SfPickerDialog } from "../editor/SfControls";
import { ProjectFeaturePickerDialog } from "./Pickers";
import { SpdImportDialog } from "./SpdImport";

export const BASELINE_SECTIONS: { id: BaselineSectionId; tab: string; title: string; text: string }[] = [
  { id: "variants", tab: "市场变体", title: "市场变体", text: "配置设备属性识别方式，以及不同市场对应的匹配值。" },
  { id: "features", tab: "项目特性", title: "项目特性", text: "按市场维护项目实际具备的原子特性。" },
  { id: "sf", tab: "SF 支持", title: "SF 支持", text: "按市场维护每个 SF 的支持状态，并保留未配置语义。" },
  { id: "history", tab: "导入历史", title: "导入历史", text: "追踪 SPD 文件、内容哈希与每次导入的变更结果。" },
];

export function ProjectBaselineEditor(props: {
  asset: ProjectBaselineAsset;
  projectFeatures: ProjectFeatureSpec[];
  sfDefinitions: SfDefinition[];
  initialSection?: BaselineSectionId | null;
  onCreateFeature: (section: BaselineSectionId) => Promise<void>;
  onBack: () => void;
  onChanged: () => Promise<unknown>;
  onError: (text: string) => void;
}) {
  const { asset } = props;
  const {
    definition,
    setDefinition,
    findings,
    draft,
    safety,
    publishing,
    patch,
    publish,
    newDraft,
    saveBeforeImport,
    menuItems,
  } = useProjectBaselineEditor(asset, props);
  const [tab, setTab] = useState<BaselineSectionId>(props.initialSection ?? "sf");
  const [featureMarket, setFeatureMarket] = useState(definition.variants[0]?.id ?? "");
  const [picker, setPicker] = useState<"features" | "sf" | "spd" | null>(null);

  const descriptors = useMemo(() => {
    if (draft) return new Map(props.sfDefinitions.map((s) => [s.sf_id, s]));
    return new Map(Object.values(asset.versions[0]?.sf_definitions ?? {}).map((s) => [s.sf_id, s]));
  }, [draft, props.sfDefinitions, asset.versions]);

  useEffect(() => {
    if (!definition.variants.some((v) => v.id === featureMarket)) setFeatureMarket(definition.variants[0]?.id ?? "");
  }, [definition.variants, featureMarket]);

  const openSpd = async () => {
    if (await saveBeforeImport()) setPicker("spd");
  };

  const createFeature = async () => {
    if (safety.dirty && !(await safety.saveNow())) return;
    await props.onCreateFeature(tab);
  };

  const section = BASELINE_SECTIONS.find((s) => s.id === tab)!;
  return (
    <section className="workspace-page editor-page baseline-editor">
      <VersionedAssetHeader
        safety={safety}
        editable={draft}
        onBack={props.onBack}
        identity={{
          name: definition.name,
          description: definition.description,
          nameLabel: "项目基线名称",
          descriptionLabel: "项目基线说明",
          hint: "基线适用的项目、产品或版本",
          version: definition.version,
          onName: (name) => patch({ name }),
          onDescription: (description) => patch({ description }),
        }}
        onPublish={() => void publish()}
        publishDisabled={publishing}
        publishLabel="发布基线"
        onEdit={() => void newDraft()}
        menuItems={menuItems}
      />
      <div className="baseline-layout">
        <div className="baseline-main">
          <CompatibilitySummary findings={findings} />
          <div className="baseline-tabs" role="tablist" aria-label="项目基线内容">
            {BASELINE_SECTIONS.map((s) => (
              <button
                key={s.id}
                type="button"
                role="tab"
                aria-selected={tab === s.id}
                className={`baseline-tab ${tab === s.id ? "active" : ""}`}
                onClick={() => setTab(s.id)}
              >
                {s.tab}
              </button>
            ))}
          </div>
          <div className="card baseline-section" role="tabpanel" aria-label={section.tab}>
            {tab === "variants" && <VariantsSection definition={definition} draft={draft} onChange={setDefinition} />}
            {tab === "features" && (
              <FeaturesSection
                definition={definition}
                draft={draft}
                features={props.projectFeatures}
                market={featureMarket}
                onMarket={setFeatureMarket}
                onChange={setDefinition}
                onAdd={() => setPicker("features")}
                onCreate={() => void createFeature()}
              />
            )}
            {tab === "sf" && (
              <SfSection
                definition={definition}
                draft={draft}
                descriptors={descriptors}
                libraryEmpty={props.sfDefinitions.length === 0}
                onChange={setDefinition}
                onAdd={() => setPicker("sf")}
                onImport={() => void openSpd()}
              />
            )}
            {tab === "history" && <HistorySection definition={definition} />}
          </div>
        </div>
        <ProjectBaselineInspector definition={definition} draft={draft} section={section} />
      </div>
      <BaselinePickers
        picker={picker}
        baselineId={asset.id}
        definition={definition}
        featureMarket={featureMarket}
        projectFeatures={props.projectFeatures}
        sfDefinitions={props.sfDefinitions}
        onPatch={patch}
        onImported={(next) => {
          setDefinition(next);
          safety.markSaved(next);
          void props.onChanged();
        }}
        onClose={() => setPicker(null)}
      />
    </section>
  );
}

/** The dialogs the editor opens: the feature picker of the shown market, the SF picker, the SPD import. */
function BaselinePickers(props: {
  picker: "features" | "sf" | "spd" | null;
  baselineId: string;
  definition: ProjectBaselineDefinition;
  featureMarket: string;
  projectFeatures: ProjectFeatureSpec[];
  sfDefinitions: SfDefinition[];
  onPatch: (next: Partial<ProjectBaselineDefinition>) => void;
  onImported: (next: ProjectBaselineDefinition) => void;
  onClose: () => void;
}) {
  const { definition, featureMarket } = props;
  if (props.picker === "features") {
    return (
      <ProjectFeaturePickerDialog
        market={definition.variants.find((v) => v.id === featureMarket)?.name ?? ""}
        features={props.projectFeatures}
        chosen={definition.features_by_variant[featureMarket] ?? []}
        onClose={props.onClose}
        onConfirm={(keys) => {
          props.onPatch({
            features_by_variant: { ...definition.features_by_variant, [featureMarket]: [...new Set(keys)].sort() },
          });
          props.onClose();
        }}
      />
    );
  }
  if (props.picker === "sf") {
    return (
      <SfPickerDialog
        title="添加项目 SF"
        text="从公共 SF 库选择当前项目包含的 SF；新增项的市场状态默认为未配置。"
        definitions={props.sfDefinitions}
        selected={Object.keys(definition.sf_assignments)}
        onClose={props.onClose}
        onConfirm={(ids) => {
          props.onPatch({ sf_assignments: assignmentsFromPicked(definition.sf_assignments, ids) });
          props.onClose();
        }}
      />
    );
  }
  if (props.picker === "spd") {
    return (
      <SpdImportDialog
        baselineId={props.baselineId}
        onClose={props.onClose}
        onImported={(next) => {
          props.onImported(next);
          props.onClose();
        }}
      />
    );
  }
  return null;
}

function RemoveCell(props: { label: string; title: string; onRemove: () => void }) {
  return (
    <td className="cell-action">
      <button
        type="button"
        className="icon-button"
        aria-label={props.label}
        title={props.title}
        onClick={props.onRemove}
      >
        <Trash2 size={15} />
      </button>
    </td>
  );
}

function CompatibilitySummary(props: { findings: CompatibilityFinding[] }) {
  const n = props.findings.length;
  return (
    <div className={`compat-summary ${n > 0 ? "has-findings" : ""}`}>
      <div>
        <strong>项目兼容性</strong>
        <span className="muted">按当前草稿实时评估公共规则</span>
      </div>
      <span className={`badge ${n > 0 ? "tone-warning" : "tone-pass"}`}>{n > 0 ? `${n} 条告警` : "未发现告警"}</span>
      {n > 0 && (
        <details className="compat-details">
          <summary>查看各市场业务兼容性冲突</summary>
          <ul>
            {props.findings.map((f, i) => (
              <li key={i}>
                <strong>{f.variant_name}</strong>
                <span>
                  {f.left_name}（{f.left_state}） ↔ {f.right_name}（{f.right_state}）
                </span>
                <span className="muted">{f.rule.reason}</span>
              </li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}

function SectionHead(props: { title: string; text: string; badge?: string; actions?: React.ReactNode }) {
  return (
    <header className="baseline-section-head">
      <div>
        <h2>
          {props.title}
          {props.badge && <span className="pill">{props.badge}</span>}
        </h2>
        <p className="muted">{props.text}</p>
      </div>
      {props.actions && <div className="baseline-section-actions">{props.actions}</div>}
    </header>
  );
}

function VariantsSection(props: {
  definition: ProjectBaselineDefinition;
  draft: boolean;
  onChange: (d: ProjectBaselineDefinition) => void;
}) {
  const { definition, draft } = props;
  const [texts, setTexts] = useState<Record<string, string>>({});
  const set = (next: Partial<ProjectBaselineDefinition>) => props.onChange({ ...definition, ...next });
  return (
    <>
      <SectionHead
        title="市场变体"
        text="设备属性值与配置的匹配值进行不区分大小写的唯一匹配。"
        actions={
          draft && (
            <button type="button" className="button" onClick={() => props.onChange(addMarket(definition))}>
              <Plus size={16} aria-hidden="true" />
              添加市场
            </button>
          )
        }
      />
      <div className="baseline-fields">
        <label className="field">
          <span className="field-label">版本</span>
          <input value={definition.version} disabled={!draft} onChange={(e) => set({ version: e.target.value })} />
        </label>
        <label className="field">
          <span className="field-label">市场识别设备属性</span>
          <input
            className="mono"
            value={definition.market_property}
            disabled={!draft}
            onChange={(e) => set({ market_property: e.target.value })}
          />
        </label>
        <span className="pill baseline-market-count">{definition.variants.length} 个市场</span>
      </div>
      {definition.variants.length === 0 ? (
        <div className="empty-line">
          <strong>尚未配置市场</strong>
          <span>{draft ? "点击“添加市场”，或导入 SPD CSV 自动创建市场。" : "该版本没有市场变体。"}</span>
        </div>
      ) : (
        <table className="baseline-table">
          <thead>
            <tr>
              <th>市场名称</th>
              <th>设备匹配值（逗号分隔）</th>
              {draft && <th aria-label="操作" />}
            </tr>
          </thead>
          <tbody>
            {definition.variants.map((v, i) => (
              <tr key={v.id}>
                <td>
                  <input
                    aria-label={`市场名称 ${i + 1}`}
                    value={v.name}
                    disabled={!draft}
                    onChange={(e) =>
                      set({
                        variants: definition.variants.map((x) => (x.id === v.id ? { ...x, name: e.target.value } : x)),
                      })
                    }
                  />
                </td>
                <td>
                  <input
                    aria-label={`${v.name} 设备匹配值`}
                    className="mono"
                    value={texts[v.id] ?? v.match_values.join(", ")}
                    disabled={!draft}
                    onChange={(e) => {
                      setTexts({ ...texts, [v.id]: e.target.value });
                      set({
                        variants: definition.variants.map((x) =>
                          x.id === v.id ? { ...x, match_values: parseMatchValues(e.target.value) } : x,
                        ),
                      });
                    }}
                    onBlur={() => setTexts(({ [v.id]: _, ...rest }) => rest)}
                  />
                </td>
                {draft && (
                  <RemoveCell
                    label={`删除市场 ${v.name}`}
                    title="删除市场"
                    onRemove={() => props.onChange(removeMarket(definition, v.id))}
                  />
                )}
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </>
  );
}

function FeaturesSection(props: {
  definition: ProjectBaselineDefinition;
  draft: boolean;
  features: ProjectFeatureSpec[];
  market: string;
  onMarket: (id: string) => void;
  onChange: (d: ProjectBaselineDefinition) => void;
  onAdd: () => void;
  onCreate: () => void;
}) {
  const { definition, draft } = props;
  const variant = definition.variants.find((v) => v.id === props.market);
  const keys = variant ? (definition.features_by_variant[variant.id] ?? []) : [];
  return (
    <>
      <SectionHead
        title="项目特性"
        badge="按市场"
        text="先选择市场，再配置该市场实际具备的原子特性；不同市场互不影响。"
        actions={
          draft && (
            <>
              <button
                type="button"
                className="button"
                disabled={!variant || props.features.length === 0}
                onClick={props.onAdd}
              >
                添加已有特性
              </button>
              <button type="button" className="button" onClick={props.onCreate}>
                <Plus size={16} aria-hidden="true" />
                新建项目特性
              </button>
            </>
          )
        }
      />
      <div className="feature-market-box">
        <div>
          <span className="field-label">当前市场</span>
          <strong>{variant?.name ?? "尚未配置市场"}</strong>
          <span className="muted">
            {variant
              ? `设备匹配值：${variant.match_values.length > 0 ? variant.match_values.join("、") : "仅支持人工选择"}`
              : "请先在“市场变体”中添加市场"}
          </span>
        </div>
        <VessamondSelect
          aria-label="项目特性市场"
          value={props.market}
          disabled={definition.variants.length === 0}
          onChange={(e) => props.onMarket(e.target.value)}
        >
          {definition.variants.length === 0 ? (
            <option value="">尚无市场</option>
          ) : (
            definition.variants.map((v) => (
              <option key={v.id} value={v.id}>
                {v.name}
              </option>
            ))
          )}
        </VessamondSelect>
      </div>
      {!variant ? (
        <div className="empty-line">
          <strong>尚未配置市场</strong>
          <span>项目特性必须属于一个明确市场，请先添加市场变体。</span>
        </div>
      ) : keys.length === 0 ? (
        <div className="empty-line">
          <strong>{variant.name} 尚未配置特性</strong>
          <span>
            {props.features.length > 0
              ? "点击“添加已有特性”，在弹窗中批量勾选；未勾选即表示该市场不具备。"
              : "当前没有可添加的项目特性，可以直接新建。"}
          </span>
        </div>
      ) : (
        <table className="baseline-table">
          <thead>
            <tr>
              <th>特性名称</th>
              <th>说明</th>
              <th>{variant.name} 状态</th>
              {draft && <th aria-label="操作" />}
            </tr>
          </thead>
          <tbody>
            {keys.map((key) => {
              const feature = props.features.find((f) => f.key === key);
              return (
                <tr key={key}>
                  <td>
                    <strong>{feature?.name ?? key}</strong>
                    {!feature && <span className="badge tone-warning">原子特性已缺失</span>}
                  </td>
                  <td className="muted">{feature?.description || "—"}</td>
                  <td>
                    <span className="badge tone-pass">具备</span>
                  </td>
                  {draft && (
                    <RemoveCell
                      label={`从 ${variant.name} 移除 ${feature?.name ?? key}`}
                      title="从该市场移除"
                      onRemove={() =>
                        props.onChange({
                          ...definition,
                          features_by_variant: {
                            ...definition.features_by_variant,
                            [variant.id]: keys.filter((k) => k !== key),
                          },
                        })
                      }
                    />
                  )}
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </>
  );
}

function SfSection(props: {
  definition: ProjectBaselineDefinition;
  draft: boolean;
  descriptors: Map<string, SfDefinition>;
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
  const rows = useMemo(
    () => filterAssignments(definition, props.descriptors, query, market, status),
    [definition, props.descriptors, query, market, status],
  );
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
          <table className="baseline-table sf-table">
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
            <tbody>
              {shown.map((a) => {
                const sf = props.descriptors.get(a.sf_id);
                const metadata = Object.entries(a.metadata);
                const path = sf && sf.feature_path.length > 0 ? sf.feature_path.join(" / ") : "—";
                return (
                  <tr key={a.sf_id}>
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
                          className={`state-select state-${a.states[v.id] ?? "unset"}`}
                          value={a.states[v.id] ?? ""}
                          disabled={!draft}
                          onChange={(e) =>
                            props.onChange(setSfState(definition, a.sf_id, v.id, e.target.value as SfState | ""))
                          }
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
                  </tr>
                );
              })}
            </tbody>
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

function HistorySection(props: { definition: ProjectBaselineDefinition }) {
  const history = props.definition.import_history;
  return (
    <>
      <SectionHead title="导入历史" text="记录 SPD 文件、SHA、市场映射和每次变更数量。" />
      {history.length === 0 ? (
        <div className="empty-line">
          <strong>尚无导入记录</strong>
        </div>
      ) : (
        <ol className="import-history">
          {[...history].reverse().map((record) => (
            <li key={record.id}>
              <strong>{record.file_name}</strong>
              <span className="muted">
                {new Date(record.imported_at).toLocaleString("zh-CN")} · {record.kind}
              </span>
              <code>{record.sha256}</code>
              <span>
                新增 {record.added} · 更新 {record.updated} · 跳过 {record.skipped}
              </span>
            </li>
          ))}
        </ol>
      )}
    </>
  );
}

function ProjectBaselineInspector(props: {
  definition: ProjectBaselineDefinition;
  draft: boolean;
  section: (typeof BASELINE_SECTIONS)[number];
}) {
  const { definition } = props;
  return (
    <aside className="card baseline-inspector" aria-label="项目基线检查器">
      <span className="pill">项目基线</span>
      <h2>当前内容 · {props.section.title}</h2>
      <p className="muted">{props.section.text}</p>
      <div className="tabs single" role="tablist" aria-label="检查器">
        <button type="button" role="tab" aria-selected="true" className="tab active">
          概览
        </button>
      </div>
      <section className="inspector-block">
        <header>
          <strong>基线内容</strong>
          <span className="muted">与当前草稿实时同步</span>
        </header>
        <dl className="inspector-counts">
          <div>
            <dt>市场</dt>
            <dd>{definition.variants.length}</dd>
          </div>
          <div>
            <dt>项目特性</dt>
            <dd>{featureKeyCount(definition)}</dd>
          </div>
          <div>
            <dt>SF</dt>
            <dd>{Object.keys(definition.sf_assignments).length}</dd>
          </div>
        </dl>
      </section>
      <section className="inspector-block">
        <header>
          <strong>版本信息</strong>
          <span className="muted">{props.draft ? "可编辑草稿" : "只读快照"}</span>
        </header>
        <dl className="baseline-facts">
          <dt>基线名称</dt>
          <dd>{definition.name}</dd>
          <dt>版本</dt>
          <dd className="mono">{definition.version}</dd>
          <dt>市场识别属性</dt>
          <dd className="mono">{definition.market_property || "尚未配置"}</dd>
        </dl>
      </section>
      <p className="inspector-note">项目基线只维护运行上下文；SF 测试资产统一在 SF 库生成。</p>
      <footer className="muted baseline-foot">
        {props.draft ? "修改进入当前草稿，发布前可继续调整。" : "当前为已发布版本，点击顶部“编辑”后即可修改。"}
      </footer>
    </aside>
  );
}
