import { act, renderHook } from "@testing-library/react";
import { useReducer } from "react";
import { describe, expect, it, vi } from "vitest";
import { waitNode } from "../../lib/editor/caseBuilderOps";
import { caseEditorReducer, initialCaseEditorState } from "../../lib/editor/caseEditorState";
import { workflowEdgeId } from "../../lib/graph/workflowEdges";
import { newCaseDefinition } from "../../lib/preview/previewBackend";
import type { CaseDefinition } from "../../lib/types";
import { useGraphCanvas } from "./useGraphCanvas";

// start → 1 → 2 → 3 → end
function chain(): CaseDefinition {
  const definition = newCaseDefinition("链", "", "case-chain");
  const ids = ["start", "step_1", "step_2", "step_3", "end"];
  definition.graph.nodes.push(...ids.slice(1).map((id) => waitNode(id)));
  definition.graph.edges = ids.slice(1).map((to, i) => ({ from: ids[i]!, to, branch: null }));
  return definition;
}

// The canvas of a case editor: every change the canvas reports is one entry of the history.
function useCanvasWithHistory() {
  const [state, dispatch] = useReducer(caseEditorReducer, chain(), initialCaseEditorState);
  const canvas = useGraphCanvas({
    graph: state.definition.graph,
    disabled: false,
    selectedId: null,
    onSelect: () => {},
    onChange: (graph) => dispatch({ type: "record_graph", graph: { ...state.definition.graph, ...graph } }),
  });
  return { state, dispatch, canvas };
}

describe("deleting on the canvas", () => {
  it.each([
    ["one step", ["step_2"]],
    ["two steps chosen with Ctrl+click", ["step_1", "step_2"]],
  ])("removes %s with their edges in one history step, and one undo brings all back", async (_, removed) => {
    const { result } = renderHook(useCanvasWithHistory);
    const before = result.current.state.definition.graph;
    // The canvas reports a Delete as the connected edges' removal, then the nodes'.
    const connected = before.edges.flatMap((e, i) =>
      removed.includes(e.from) || removed.includes(e.to) ? [workflowEdgeId(e, i)] : [],
    );
    await act(async () => {
      result.current.canvas.actions.onEdgesChange(connected.map((id) => ({ type: "remove", id })));
      result.current.canvas.actions.onNodesChange(removed.map((id) => ({ type: "remove", id })));
    });
    const after = result.current.state;
    expect(after.past).toHaveLength(1);
    expect(after.definition.graph.nodes.map((n) => n.id)).toEqual(
      ["start", "step_1", "step_2", "step_3", "end"].filter((id) => !removed.includes(id)),
    );
    expect(after.definition.graph.edges.length).toBe(before.edges.length - connected.length);

    act(() => result.current.dispatch({ type: "undo" }));
    expect(result.current.state.definition.graph.nodes).toHaveLength(5);
    expect(result.current.state.definition.graph.edges).toEqual(before.edges);
  });
});

describe("selecting on the canvas", () => {
  it("shows the newest node still selected after a Ctrl+click takes one out, and a plain click selects", () => {
    const onSelect = vi.fn();
    const graph = chain().graph;
    const { result } = renderHook(() =>
      useGraphCanvas({ graph, disabled: false, selectedId: null, onSelect, onChange: () => {} }),
    );
    // What the canvas reports for Ctrl+clicks on three steps, then on the third again.
    const click = (id: string, selected: boolean) =>
      act(() => {
        result.current.actions.onNodesChange([{ type: "select", id, selected }]);
        result.current.actions.onNodeClick(id);
      });
    click("step_1", true);
    click("step_2", true);
    click("step_3", true);
    expect(onSelect.mock.calls.map(([id]) => id)).toEqual(["step_1", "step_1", "step_2", "step_2", "step_3", "step_3"]);
    onSelect.mockClear();
    click("step_3", false);
    expect(onSelect).toHaveBeenLastCalledWith("step_2");
    click("step_2", false);
    click("step_1", false);
    expect(onSelect).toHaveBeenLastCalledWith(null);
    // A click on a node the canvas does not select (a read-only canvas) still shows it.
    act(() => result.current.actions.onNodeClick("end"));
    expect(onSelect).toHaveBeenLastCalledWith("end");
  });
});

describe("editing a node's fields", () => {
  it("draws again only that node: the others, the edges and the handlers stay as they were", () => {
    const first = chain().graph;
    const { result, rerender } = renderHook(
      (graph: CaseDefinition["graph"]) =>
        useGraphCanvas({ graph, disabled: false, selectedId: "step_2", onSelect: () => {}, onChange: () => {} }),
      { initialProps: first },
    );
    const before = result.current;
    // As the editor's history stores it: a deep copy with one title edited.
    const edited = JSON.parse(JSON.stringify(first)) as CaseDefinition["graph"];
    edited.nodes.find((n) => n.id === "step_2")!.title = "改名";
    rerender(edited);
    const after = result.current;
    after.state.canvasNodes.forEach((node, i) =>
      node.id === "step_2"
        ? expect(node.data.label).not.toBe(before.state.canvasNodes[i]!.data.label)
        : expect(node).toBe(before.state.canvasNodes[i]),
    );
    expect(after.state.canvasEdges).toBe(before.state.canvasEdges);
    expect(after.actions.onNodesChange).toBe(before.actions.onNodesChange);
    expect(after.actions.onNodeClick).toBe(before.actions.onNodeClick);
  });
});
