// The project feature library: atomic features that a market of a project has or lacks.

import { ChevronLeft, Plus, Puzzle, Trash2 } from "lucide-react";
import { useMemo, useState } from "react";
import { failureText } from "../../lib/errors";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { WorkspacePage, WorkspaceSearch } from "../feedback/WorkspacePage";
import { CompatibilityRuleEditor } from "./CompatibilityRuleEditor";
import { useRecordCopy } from "./useRecordCopy";
import { useWorkspace } from "../workspace/WorkspaceContext";

export function ProjectFeatureLibrary(props: {
  initialKey: string | null;
  onBack?: (() => void) | undefined;
}) {
  const { workspace, refresh, reportError } = useWorkspace();
  const feedback = useWorkspaceFeedback();
  const [search, setSearch] = useState("");
  const [selectedKey, setSelectedKey] = useState<string | null>(props.initialKey);
  const selected = workspace.project_features.find((f) => f.key === selectedKey) ?? workspace.project_features[0] ?? null;
  const report = (failure: unknown) => reportError(failureText(failure));
  const { copy, setCopy, safety } = useRecordCopy({
    record: selected,
    identity: (feature) => feature.key,
    tracked: (feature) => ({ key: feature.key, name: feature.name, description: feature.description }),
    save: async (definition) => {
      const stored = await workspaceBackend.saveProjectFeature({ definition });
      await refresh();
      return stored;
    },
    savedMessage: "项目特性已保存",
    onError: report,
  });

  const q = search.trim().toLowerCase();
  const listed = useMemo(
    () => workspace.project_features.filter((f) => !q || [f.name, f.description, f.key].some((t) => t.toLowerCase().includes(q))),
    [workspace.project_features, q],
  );

  const create = async () => {
    try {
      const created = await workspaceBackend.createProjectFeature({ name: "新项目特性" });
      await refresh();
      setSelectedKey(created.key);
    } catch (failure) {
      report(failure);
    }
  };
  const remove = async () => {
    if (!selected) return;
    const ok = await feedback.confirm({
      title: "删除项目特性？",
      message: `“${selected.name}”将从全局特性库删除。已被基线或核例引用的特性不会允许删除。`,
      confirmLabel: "删除特性",
      tone: "danger",
    });
    if (!ok) return;
    try {
      await workspaceBackend.deleteProjectFeature({ key: selected.key });
      feedback.notify("项目特性已删除", "success");
      setSelectedKey(null);
      await refresh();
    } catch (failure) {
      report(failure);
    }
  };
  const select = (key: string) => void feedback.guardNavigation(() => setSelectedKey(key));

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
                    <button type="button" className={`list-row ${f.key === selected?.key ? "active" : ""}`} onClick={() => select(f.key)}>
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
                  <button type="button" className="button primary" disabled={!safety.dirty || safety.saving || copy.name.trim() === ""} onClick={() => void safety.saveNow()}>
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
                  <input placeholder="例如：双卡" value={copy.name} onChange={(e) => setCopy({ ...copy, name: e.target.value })} />
                </label>
                <label className="field">
                  <span className="field-label">特性说明</span>
                  <input placeholder="说明项目具备该特性时代表什么" value={copy.description} onChange={(e) => setCopy({ ...copy, description: e.target.value })} />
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
