// The baseline sections per market: the market variants and the project features of each market.

import { Plus } from "lucide-react";
import { useState } from "react";
import { addMarket, parseMatchValues, removeMarket } from "../../lib/baselines/baselineEditor";
import type { ProjectBaselineDefinition, ProjectFeatureSpec } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { RemoveCell, SectionHead } from "./BaselineSectionHead";

export function VariantsSection(props: {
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

export function FeaturesSection(props: {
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
