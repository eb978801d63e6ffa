// The public SF library: a virtualised directory with feature-level filters, the SF detail
// with its references and rules, and the generation of SF test assets.

import { Library } from "lucide-react";
import { SfCatalogSpdImportDialog } from "../baseline/SpdImport";
import { WorkspacePage, WorkspaceSearch } from "../feedback/WorkspacePage";
import { useWorkspace } from "../workspace/WorkspaceContext";
import {
  GenerationPreview,
  LevelFilterBar,
  SfDefinitionEditor,
  SfDirectoryList,
  SfLibraryActions,
} from "./SfLibraryParts";
import { useSfLibrary } from "./useSfLibrary";

export function SfLibrary() {
  const { workspace, refresh, reportError } = useWorkspace();
  const state = useSfLibrary({
    sfDefinitions: workspace.sf_definitions,
    baselines: workspace.project_baselines,
    cases: workspace.cases,
    onChanged: refresh,
    onError: reportError,
  });
  const { all, search, setSearch, levels, setLevels, listed, chosen, selected, copy } = state;
  return (
    <WorkspacePage
      eyebrow="公共资料库"
      title="SF 库"
      className="sf-library"
      actions={<SfLibraryActions state={state} />}
    >
      {all.length === 0 ? (
        <div className="card empty-state">
          <Library size={22} aria-hidden="true" />
          <h2>还没有公共 SF</h2>
          <span className="muted">可直接从 SPD 添加公共 SF，不需要先创建项目基线。</span>
        </div>
      ) : (
        <div className="library-layout sf-layout">
          <section className="library-list card sf-directory" aria-label="SF 目录">
            <div className="directory-head">
              <strong>SF 目录</strong>
              <span className="muted">
                {listed.length}/{all.length}
              </span>
            </div>
            <WorkspaceSearch
              label="搜索公共 SF"
              placeholder="按名称、ID 或特性层级搜索"
              value={search}
              onChange={setSearch}
            />
            <LevelFilterBar
              candidates={all}
              levels={levels}
              open={state.popover}
              canClear={search !== "" || levels.length > 0}
              onOpen={state.setPopover}
              onLevels={setLevels}
              onClear={() => {
                setSearch("");
                setLevels([]);
                state.setPopover(false);
              }}
            />
            <div className="directory-select-bar">
              <label className="check">
                <input
                  type="checkbox"
                  checked={state.allListedChosen}
                  disabled={listed.length === 0}
                  onChange={state.toggleListed}
                />
                选择当前结果
              </label>
              <span className="muted">已选 {chosen.size} 项</span>
            </div>
            {listed.length === 0 ? (
              <div className="empty-line">
                <strong>没有匹配的 SF</strong>
                <span>调整搜索词或特性层级筛选。</span>
              </div>
            ) : (
              <SfDirectoryList
                rows={listed}
                resetKey={`${search}\u0000${levels.join("\u0000")}`}
                selectedId={selected?.sf_id ?? null}
                chosen={chosen}
                onToggle={state.toggleOne}
                onShow={state.setSelectedId}
              />
            )}
          </section>
          <div className="sf-side">
            {copy && selected && <SfDefinitionEditor state={state} copy={copy} selected={selected} />}
            {chosen.size > 0 && <GenerationPreview preview={state.preview} loading={state.loading} />}
          </div>
        </div>
      )}
      {state.spdOpen && (
        <SfCatalogSpdImportDialog
          onClose={() => state.setSpdOpen(false)}
          onImported={() => {
            state.setSpdOpen(false);
            void refresh();
          }}
        />
      )}
    </WorkspacePage>
  );
}
