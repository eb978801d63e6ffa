// The structured and canvas views of one test scenario's graph.

import { useEffect, useMemo, useState } from "react";
import { setEdgeBranch } from "../../lib/editor/caseBuilderOps";
import { synchronizeScenarioInputs } from "../../lib/editor/scenarioInputs";
import {
  caseCallNode,
  caseCallSequence,
  insertLinear,
  orderedScenarioNodes,
} from "../../lib/editor/scenarioBuilderOps";
import { layoutCaseGraph } from "../../lib/graph/caseGraphLayout";
import type { CaseAsset, ScenarioDefinition, ScenarioGraph, ScenarioNode, SfDefinition } from "../../lib/types";
import { VirtualRows } from "../feedback/VirtualRows";
import { GraphCanvasView } from "../graph/GraphCanvasView";
import type { BuilderMode } from "./CaseBuilder";
import { CasePicker } from "./ScenarioCasePicker";
import { ScenarioInspector } from "./ScenarioInspector";
import { ScenarioAddButtons, ScenarioRow } from "./ScenarioRows";

// A row before it is measured.
const ROW_ESTIMATE = 79.5;

export function ScenarioBuilder(props: {
  definition: ScenarioDefinition;
  cases: CaseAsset[];
  sfDefinitions: SfDefinition[];
  disabled: boolean;
  mode: BuilderMode;
  onChange: (definition: ScenarioDefinition) => void;
  onCreateCase?: () => void;
}) {
  const { definition, cases, disabled } = props;
  const graph = definition.graph;
  const firstNonStart = (g: ScenarioGraph) => (g.nodes.find((n) => n.kind.type !== "start") ?? g.nodes[0])?.id ?? null;
  const [selectedId, setSelectedId] = useState<string | null>(() => firstNonStart(graph));
  const [picking, setPicking] = useState(false);
  useEffect(() => {
    if (!selectedId || !graph.nodes.some((n) => n.id === selectedId)) setSelectedId(firstNonStart(graph));
  }, [graph, selectedId]);
  const selected = graph.nodes.find((n) => n.id === selectedId) ?? null;
  const emit = (next: ScenarioGraph) =>
    props.onChange(synchronizeScenarioInputs({ ...definition, graph: next }, cases));
  const withLayout = (g: ScenarioGraph) => ({ ...g, layout: layoutCaseGraph(g) });
  const order = useMemo(() => orderedScenarioNodes(graph), [graph]);
  const sequence = useMemo(() => caseCallSequence(graph), [graph]);
  const anyPublished = cases.some((c) => c.versions.length > 0);
  const selectFirstNew = (before: ScenarioGraph, after: ScenarioGraph) => {
    const added = after.nodes.find((n) => !before.nodes.some((o) => o.id === n.id));
    if (added) setSelectedId(added.id);
  };
  const addButtons = (
    <ScenarioAddButtons
      graph={graph}
      anyPublished={anyPublished}
      onPick={() => setPicking(true)}
      onCreateCase={props.onCreateCase}
      onAdd={(next) => {
        emit(next);
        selectFirstNew(graph, next);
      }}
    />
  );
  const inspector = (
    <ScenarioInspector
      node={selected}
      graph={graph}
      cases={cases}
      readOnly={disabled}
      view={props.mode}
      onChangeNode={(node) => emit({ ...graph, nodes: graph.nodes.map((n) => (n.id === node.id ? node : n)) })}
      onDelete={() => {
        if (!selected) return;
        emit(
          withLayout({
            ...graph,
            nodes: graph.nodes.filter((n) => n.id !== selected.id),
            edges: graph.edges.filter((e) => e.from !== selected.id && e.to !== selected.id),
          }),
        );
      }}
      onSetBranch={(index, branch) => emit({ ...graph, edges: setEdgeBranch(graph.edges, index, branch) })}
      onDeleteEdge={(index) => emit(withLayout({ ...graph, edges: graph.edges.filter((_, i) => i !== index) }))}
    />
  );
  const picker = picking && (
    <CasePicker
      cases={cases}
      sfDefinitions={props.sfDefinitions}
      onClose={() => setPicking(false)}
      onConfirm={(assets) => {
        let next = graph;
        let last: string | null = null;
        for (const asset of assets) {
          const node = caseCallNode(next, asset);
          if (!node) continue;
          next = insertLinear(next, node);
          last = node.id;
        }
        emit(next);
        if (last) setSelectedId(last);
        setPicking(false);
      }}
    />
  );

  if (props.mode === "canvas") {
    return (
      <>
        <GraphCanvasView<ScenarioNode>
          graph={graph}
          disabled={disabled}
          selectedId={selectedId}
          onSelect={setSelectedId}
          onChange={(next) => emit(next)}
          addActions={[]}
          extraTools={addButtons}
          outlineTitle="场景节点"
          outlineInfo="场景信息"
          inspector={inspector}
        />
        {picker}
      </>
    );
  }
  return (
    <div className="builder-structured-layout">
      <section className="builder-structured">
        <header className="builder-structured-head">
          <div>
            <span className="eyebrow">结构化场景</span>
            <h3>测试场景流程</h3>
            <p className="muted">核例、判断、等待和结论共享同一张可执行场景图；复杂分支可在画布中直接连线。</p>
          </div>
          <span className="builder-counter">
            {graph.nodes.length} 个节点 · {graph.edges.length} 条连线
          </span>
        </header>
        <VirtualRows
          as="ol"
          className="builder-rows"
          label="测试场景节点顺序"
          items={order}
          itemKey={(node) => node.id}
          estimate={ROW_ESTIMATE}
          gap={6}
          keep={selectedId}
        >
          {(node, i) => (
            <ScenarioRow
              node={node}
              index={i}
              graph={graph}
              sequence={sequence}
              active={node.id === selectedId}
              disabled={disabled}
              onSelect={() => setSelectedId(node.id)}
              onChange={emit}
            />
          )}
        </VirtualRows>
        {!disabled && <div className="builder-add-row">{addButtons}</div>}
        <p className="builder-note muted">判断节点的“成立 / 不成立”分支和画布连线会直接参与发布校验与实际执行。</p>
      </section>
      <div className="builder-inspector-column">{inspector}</div>
      {picker}
    </div>
  );
}
