import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { conclusionNode, conditionNode, waitNode } from "../../lib/editor/caseBuilderOps";
import { newCaseDefinition } from "../../lib/preview/previewBackend";
import type { CaseDefinition, CaseNode } from "../../lib/types";
import { TestWorkspace } from "../../test/workspace";
import { toCanvasNode, WorkflowGraphSurface } from "../graph/WorkflowGraphCanvas";
import { VessamondBuilder } from "./CaseBuilder";

afterEach(cleanup);

const STEPS = 300;

// start → 300 waits → a condition whose two branches end in conclusions.
function longCase(): CaseDefinition {
  const definition = newCaseDefinition("长流程", "", "case-long");
  const waits = Array.from({ length: STEPS }, (_, i) => ({ ...waitNode(`wait_${i + 1}`), title: `等待 ${i + 1}` }));
  const condition = conditionNode("condition_1", waits.at(-1));
  const ends: CaseNode[] = [
    conclusionNode("pass", "通过", "PASS", "通过"),
    conclusionNode("fail", "未通过", "FAIL", "未通过"),
  ];
  const chain = [definition.graph.nodes[0]!, ...waits, condition];
  definition.graph.nodes = [...chain, ...ends];
  definition.graph.edges = [
    ...chain.slice(1).map((n, i) => ({ from: chain[i]!.id, to: n.id, branch: null })),
    { from: condition.id, to: "pass", branch: true },
    { from: condition.id, to: "fail", branch: false },
  ];
  return definition;
}

function Builder() {
  const [definition, setDefinition] = useState(longCase);
  return (
    <VessamondBuilder
      definition={definition}
      operations={[]}
      disabled={false}
      mode="structured"
      onChange={setDefinition}
    />
  );
}

const rowNames = () =>
  within(screen.getByRole("list", { name: "结构化流程节点" }))
    .getAllByRole("button", { name: /^编辑节点 / })
    .map((b) => b.getAttribute("aria-label")!.replace("编辑节点 ", ""));

describe("the structured view of a long case", () => {
  it("builds the rows near the view and the chosen one, and keeps each row's number and links", () => {
    render(
      <TestWorkspace>
        <Builder />
      </TestWorkspace>,
    );
    // The condition is chosen on opening: its row, near the end, is built beside the first rows.
    const names = rowNames();
    expect(names.length).toBeLessThan(40);
    expect(names.slice(0, 3)).toEqual(["开始", "等待 1", "等待 2"]);
    expect(names.at(-1)).toBe("判断是否符合预期");
    expect(names).not.toContain("等待 150");
    const chosen = screen.getByRole("button", { name: "编辑节点 判断是否符合预期" }).closest(".builder-row")!;
    expect(chosen.classList.contains("active")).toBe(true);
    expect(chosen.textContent).toContain("条件成立通过");
    expect(chosen.textContent).toContain("否则未通过");
    expect(screen.getByRole("button", { name: "编辑节点 等待 2" }).textContent).toMatch(/^03/);

    // A wait added goes before the decision and is chosen: built and marked, far from the top.
    fireEvent.click(screen.getByRole("button", { name: "添加等待" }));
    const added = screen.getByRole("button", { name: "编辑节点 固定等待" });
    expect(added.closest(".builder-row")!.classList.contains("active")).toBe(true);
    expect(added.textContent).toMatch(/^302/);
    expect(rowNames().length).toBeLessThan(40);
  });
});

describe("the canvas overview", () => {
  it("draws every node as one shape of a single path, not an element per node", () => {
    const graph = longCase().graph;
    const nodes = graph.nodes.map((n, i) => toCanvasNode(n, { x: 30, y: 30 + i * 170 }, false));
    render(
      <div style={{ width: 800, height: 600 }}>
        <WorkflowGraphSurface nodes={nodes} edges={[]} disabled={false} />
      </div>,
    );
    const overview = screen.getByRole("img", { name: "流程缩略图" });
    const paths = overview.querySelectorAll("path");
    expect(overview.querySelectorAll("rect, circle, g")).toHaveLength(0);
    expect(paths).toHaveLength(2);
    expect(paths[0]!.getAttribute("d")!.match(/z/g)).toHaveLength(nodes.length);
  });
});
