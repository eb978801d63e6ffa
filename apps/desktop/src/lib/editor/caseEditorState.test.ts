import { describe, expect, it } from "vitest";
import { newCaseDefinition } from "../preview/previewBackend";

const caseDefinition = () => newCaseDefinition("核例", "", "case-1");
import type { CaseGraph } from "../types";
import { caseEditorReducer, initialCaseEditorState, nextPatch, renameSchemaKey } from "./caseEditorState";

const moved = (x: number) => (graph: CaseGraph) => ({
  ...graph,
  layout: { ...graph.layout, start: { x, y: 30 } },
});

describe("caseEditorReducer", () => {
  it("keeps at most 100 undo steps", () => {
    let state = initialCaseEditorState(caseDefinition());
    for (let i = 1; i <= 101; i += 1)
      state = caseEditorReducer(state, { type: "record_graph", graph: moved(i)(state.definition.graph) });
    expect(state.past).toHaveLength(100);
    expect(state.past[0]!.layout.start!.x).toBe(1);
    for (let i = 0; i < 100; i += 1) state = caseEditorReducer(state, { type: "undo" });
    expect(state.past).toHaveLength(0);
    expect(state.definition.graph.layout.start!.x).toBe(1);
    expect(caseEditorReducer(state, { type: "undo" })).toBe(state);
    expect(state.future).toHaveLength(100);
  });

  it("records nothing for an unchanged graph and keeps redo; a change after undo empties it", () => {
    let state = initialCaseEditorState(caseDefinition());
    state = caseEditorReducer(state, { type: "record_graph", graph: moved(200)(state.definition.graph) });
    state = caseEditorReducer(state, { type: "undo" });
    const same = caseEditorReducer(state, {
      type: "record_graph",
      graph: JSON.parse(JSON.stringify(state.definition.graph)),
    });
    expect(same).toBe(state);
    expect(same.future).toHaveLength(1);
    const changed = caseEditorReducer(state, { type: "record_graph", graph: moved(300)(state.definition.graph) });
    expect(changed.future).toHaveLength(0);
  });

  it("does not undo patches of the name", () => {
    let state = initialCaseEditorState(caseDefinition());
    state = caseEditorReducer(state, { type: "record_graph", graph: moved(99)(state.definition.graph) });
    state = caseEditorReducer(state, { type: "patch", patch: { name: "新名称" } });
    state = caseEditorReducer(state, { type: "undo" });
    expect(state.definition.name).toBe("新名称");
  });
});

describe("nextPatch", () => {
  it.each([
    ["0.1.0", "0.1.1"],
    ["2", "2.1.1"],
    ["1.2.3.4", "1.2.4"],
    ["1.2.x", "1.2.1"],
    ["1.2.3-beta", "1.2.4"],
    ["", "0.1.1"],
  ])("%s gives %s", (from, to) => expect(nextPatch(from)).toBe(to));
});

describe("renameSchemaKey", () => {
  it("keeps order and entry, and refuses a key that exists", () => {
    const map = { a: 1, b: 2, c: 3 };
    const renamed = renameSchemaKey(map, "b", "x");
    expect(renamed.ok && Object.entries(renamed.map)).toEqual([
      ["a", 1],
      ["x", 2],
      ["c", 3],
    ]);
    expect(renameSchemaKey(map, "c", "a")).toEqual({ ok: false, message: "字段标识已存在" });
    expect(map).toEqual({ a: 1, b: 2, c: 3 });
  });
});
