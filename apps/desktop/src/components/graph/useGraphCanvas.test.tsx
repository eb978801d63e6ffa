import { act, renderHook } from "@testing-library/react";
import { useReducer } from "react";
import { describe, expect, it } from "vitest";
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
    const connected = before.edges.flatMap((e, i) => (removed.includes(e.from) || removed.includes(e.to) ? [workflowEdgeId(e, i)] : []));
    await act(async () => {
      result.current.canvas.onEdgesChange(connected.map((id) => ({ type: "remove", id })));
      result.current.canvas.onNodesChange(removed.map((id) => ({ type: "remove", id })));
    });
    const after = result.current.state;
    expect(after.past).toHaveLength(1);
    expect(after.definition.graph.nodes.map((n) => n.id)).toEqual(["start", "step_1", "step_2", "step_3", "end"].filter((id) => !removed.includes(id)));
    expect(after.definition.graph.edges.length).toBe(before.edges.length - connected.length);

    act(() => result.current.dispatch({ type: "undo" }));
    expect(result.current.state.definition.graph.nodes).toHaveLength(5);
    expect(result.current.state.definition.graph.edges).toEqual(before.edges);
  });
});
