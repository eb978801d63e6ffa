// The project feature library: atomic features that a market of a project has or lacks.

import { ChevronLeft, Plus, Puzzle, Trash2 } from "lucide-react";
import { WorkspacePage, WorkspaceSearch } from "../feedback/WorkspacePage";
import { CompatibilityRuleEditor } from "./CompatibilityRuleEditor";
import { useProjectFeatureLibrary } from "./useProjectFeatureLibrary";

export function ProjectFeatureLibrary(props: { initialKey: string | null; onBack?: (() => void) | undefined }) {
  const { workspace, feedback, search, setSearch, selected, copy, edit, safety, listed, create, remove, select } =
    useProjectFeatureLibrary(props.initialKey);

  return (
    <WorkspacePage
      eyebrow="构建资料库"
      title="项目特性"
      beforeTitle={
        props.onBack && (
          <button type="button" className="button ghost compact editor-back" onClick={props.onBack}>
            <ChevronLeft size={16} aria-hidden="true" />
            返回来源
          </button>
        )
      }
      actions={
        <button type="button" className="button primary" onClick={() => void feedback.guardNavigation(create)}>
          <Plus size={16} aria-hidden="true" />
          新建项目特性
        </button>
      }
    >
      {workspace.project_features.length === 0 ? (
        <div className="card empty-state">
          <Puzzle size={22} aria-hidden="true" />
          <h2>还没有项目特性</h2>
          <span className="muted">先创建“双卡”等原子特性，再把它添加到对应项目市场。</span>
        </div>
      ) : (
        <div className="library-layout">
          <section className="library-list card" aria-label="特性目录">
            <div className="directory-head">
              <strong>特性目录</strong>
              <span className="muted">
                {listed.length}/{workspace.project_features.length} 项
              </span>
            </div>
            <WorkspaceSearch label="搜索项目特性" placeholder="搜索名称或说明" value={search} onChange={setSearch} />
            {listed.length === 0 ? (
              <p className="empty-line">没有匹配的项目特性</p>
            ) : (
              <ul className="feature-items">
                {listed.map((f) => (
                  <li key={f.key}>
                    <button
                      type="button"
                      className={`list-row ${f.key === selected?.key ? "active" : ""}`}
                      onClick={() => select(f.key)}
                    >
                      <strong>{f.name}</strong>
                      <span className="muted">项目特性</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
          {copy && selected && (
            <section className="card library-editor">
              <header className="library-editor-head">
                <div>
                  <span className="eyebrow">原子特性</span>
                  <h2>
                    {copy.name || selected.name}
                    {safety.dirty && <span className="editor-unsaved">未保存</span>}
                  </h2>
                  <p className="muted">项目的某个市场选中该特性即表示“具备”，无需设置 key、类型或默认值。</p>
                </div>
                <div className="library-editor-actions">
                  <button
                    type="button"
                    className="button primary"
                    disabled={!safety.dirty || safety.saving || copy.name.trim() === ""}
                    onClick={() => void safety.saveNow()}
                  >
                    {safety.saving ? "正在保存…" : "保存"}
                  </button>
                  <button type="button" className="button danger-ghost" onClick={() => void remove()}>
                    <Trash2 size={15} aria-hidden="true" />
                    删除
                  </button>
                </div>
              </header>
              <div className="library-fields">
                <label className="field">
                  <span className="field-label">特性名称</span>
                  <input placeholder="例如：双卡" value={copy.name} onChange={(e) => edit({ name: e.target.value })} />
                </label>
                <label className="field">
                  <span className="field-label">特性说明</span>
                  <input
                    placeholder="说明项目具备该特性时代表什么"
                    value={copy.description}
                    onChange={(e) => edit({ description: e.target.value })}
                  />
                </label>
              </div>
              <div className="semantics-box">
                <span className="field-label">配置语义</span>
                <strong>具备 / 不具备</strong>
                <span className="muted">按市场选中为具备；未选中为不具备，不存在默认值。</span>
              </div>
              <CompatibilityRuleEditor endpoint={{ kind: "feature", id: selected.key }} />
            </section>
          )}
        </div>
      )}
    </WorkspacePage>
  );
}
