// Beside and above the baseline's sections: the compatibility summary, the import history and the
// inspector of the baseline's content.

import { featureKeyCount } from "../../lib/baselines/baselineEditor";
import type { CompatibilityFinding, ProjectBaselineDefinition } from "../../lib/types";
import { SectionHead } from "./BaselineSectionHead";

export function CompatibilitySummary(props: { findings: CompatibilityFinding[] }) {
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

export function HistorySection(props: { definition: ProjectBaselineDefinition }) {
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

export function ProjectBaselineInspector(props: {
  definition: ProjectBaselineDefinition;
  draft: boolean;
  section: { title: string; text: string };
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
