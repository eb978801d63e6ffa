// The run area's setup form: the published targets, the chosen one's steps and its run context.

import { Loader2, Search } from "lucide-react";
import { useDeferredValue, useMemo } from "react";
import { previewText } from "../../lib/format";
import { runNodes } from "../../lib/runArea";
import { describedMatcher, describedSearchTexts, type Described } from "../../lib/textSearch";
import { usePreparedWhenIdle } from "../../lib/whenIdle";
import { VirtualRows } from "../feedback/VirtualRows";
import { WorkspacePage, WorkspaceSearch } from "../feedback/WorkspacePage";
import { RunContextPanel } from "./RunContextPanel";
import type { RunSetup } from "./useRunSetup";

export function RunSetupPage(props: {
  setup: RunSetup;
  running: boolean;
  startingRun: boolean;
  onRun: () => void;
  onCreateBaseline: () => void;
}) {
  const { startingRun } = props;
  return (
    <WorkspacePage
      eyebrow={startingRun ? "执行进行中" : "统一运行入口"}
      title={startingRun ? "正在执行检查" : "组合项目与测试内容"}
      actions={startingRun ? <span className="chip tone-running">执行中</span> : undefined}
      className="run-page"
    >
      <div className="run-layout">
        <RunTargetList setup={props.setup} running={props.running} />
        <RunTargetContent setup={props.setup} startingRun={startingRun} />
        <RunContextPanel
          setup={props.setup}
          running={props.running}
          onRun={props.onRun}
          onCreateBaseline={props.onCreateBaseline}
        />
      </div>
    </WorkspacePage>
  );
}

// A row of a name, two lines of description and its version, before it is measured.
const ROW_HEIGHT = 103.25;

const prepareTarget = (item: { asset: Described }) => describedSearchTexts(item.asset);

function RunTargetList({ setup, running }: { setup: RunSetup; running: boolean }) {
  const { scenarios, cases, targetType, targetQuery, selected } = setup;
  const items = targetType === "scenario" ? scenarios : cases;
  usePreparedWhenIdle(items, prepareTarget);
  // As in the libraries: the field shows each key at once, the list follows the newest text.
  const listedQuery = useDeferredValue(targetQuery);
  const visible = useMemo(() => {
    const matches = describedMatcher(listedQuery);
    return items.filter((item) => matches(item.asset));
  }, [items, listedQuery]);
  return (
    <aside className="card run-targets">
      <div className="tabs" role="tablist">
        {(["scenario", "case"] as const).map((type) => {
          const count = type === "scenario" ? scenarios.length : cases.length;
          return (
            <button
              key={type}
              type="button"
              role="tab"
              aria-selected={targetType === type}
              className={`tab ${targetType === type ? "active" : ""}`}
              disabled={running || count === 0}
              onClick={() => setup.chooseType(type)}
            >
              {type === "scenario" ? "测试场景" : "核例"}
            </button>
          );
        })}
      </div>
      <WorkspaceSearch
        label={targetType === "scenario" ? "搜索测试场景" : "搜索核例"}
        placeholder={targetType === "scenario" ? "搜索测试场景" : "搜索核例"}
        value={targetQuery}
        onChange={setup.setTargetQuery}
        count={`${visible.length}/${items.length}`}
        disabled={running}
      />
      {visible.length === 0 ? (
        <div className="list-rows">
          <div className="empty-line">
            <Search size={18} aria-hidden="true" />
            <strong>没有匹配内容</strong>
            <span className="muted">换一个名称或说明关键词试试。</span>
          </div>
        </div>
      ) : (
        <VirtualRows
          className="list-rows"
          items={visible}
          itemKey={(item) => item.key}
          estimate={ROW_HEIGHT}
          gap={6}
          keep={selected?.item.key}
        >
          {(item) => {
            const isScenario = targetType === "scenario";
            const snapshot = item.latest;
            const description = previewText(item.asset.description) || (isScenario ? "暂无场景说明" : "暂无流程说明");
            const meta =
              "scenario" in snapshot
                ? `${snapshot.scenario.version} · ${Object.keys(snapshot.cases).length} 个核例`
                : `${snapshot.case_definition.version} · ${snapshot.case_definition.graph.nodes.length} 个节点`;
            const active = selected?.item.key === item.key;
            return (
              <button
                type="button"
                className={`list-row ${active ? "active" : ""}`}
                disabled={running}
                onClick={() => setup.setTargetKey(item.key)}
              >
                <strong>{item.asset.name}</strong>
                <span className="muted clamp">{description}</span>
                <span className="meta">{meta}</span>
              </button>
            );
          }}
        </VirtualRows>
      )}
    </aside>
  );
}

function RunTargetContent({ setup, startingRun }: { setup: RunSetup; startingRun: boolean }) {
  const { name, selected } = setup;
  const nodes = runNodes(selected);
  return (
    <section className="card run-content">
      {startingRun ? (
        <>
          <span className="eyebrow">执行进行中</span>
          <h2>正在检查 {name}</h2>
          <p className="muted">项目、版本、市场、设备和测试内容已冻结到执行记录。</p>
          <div className="starting">
            <Loader2 className="spin" size={22} aria-hidden="true" />
          </div>
          <div className="section-title">
            <h3>执行队列</h3>
            <span className="pill">{nodes.length} 项</span>
          </div>
          <p className="muted">收到结构化结果后统一更新状态。</p>
        </>
      ) : (
        <>
          <span className="eyebrow">测试内容</span>
          <h2>{name || "请选择测试内容"}</h2>
          <p className="muted">
            {selected?.type === "case"
              ? "直接运行一个已发布核例。"
              : selected?.item.latest.scenario.description || "运行一个已发布测试场景。"}
          </p>
          <div className="node-count">
            <span className="pill">{nodes.length} 项</span>
          </div>
          <ol className="node-list">
            {nodes.map((node, index) => (
              <li key={node.id}>
                <span className="node-index">{index + 1}</span>
                <span className="node-main">
                  <span className="node-title">{node.title}</span>
                  <span className="muted">固定已发布版本</span>
                </span>
                <span className="muted step">步骤 {index + 1}</span>
              </li>
            ))}
          </ol>
        </>
      )}
    </section>
  );
}
