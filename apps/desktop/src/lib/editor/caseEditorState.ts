// Working copy of a case with the undo history of its graph, and small editor helpers shared by
// the case, scenario and baseline editors.

import { layoutCaseGraph } from "../graph/caseGraphLayout";
import { hasKey, renamedEntry } from "../keyedMap";
import { sameValue } from "../sameValue";
import type { CaseDefinition, CaseGraph } from "../types";

export const canvasHistoryLimit = 100;

export interface CaseEditorState {
  definition: CaseDefinition;
  past: CaseGraph[];
  future: CaseGraph[];
}

export type CaseEditorAction =
  | { type: "patch"; patch: Partial<CaseDefinition> }
  | { type: "record_graph"; graph: CaseGraph }
  /** What the update makes of the newest definition; a changed graph enters the history. */
  | { type: "update"; update: (definition: CaseDefinition) => CaseDefinition }
  | { type: "reset"; definition: CaseDefinition }
  /** The working copy as a save's answer leaves it; the history stays. */
  | { type: "saved"; update: (definition: CaseDefinition) => CaseDefinition }
  | { type: "undo" }
  | { type: "redo" };

export const deepCopy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

/** A deep copy of the definition with its layout completed without force. */
export function openedDefinition(definition: CaseDefinition): CaseDefinition {
  const copy = deepCopy(definition);
  copy.graph.layout = layoutCaseGraph(copy.graph);
  return copy;
}

export function initialCaseEditorState(definition: CaseDefinition): CaseEditorState {
  return { definition: openedDefinition(definition), past: [], future: [] };
}

const keepLast = (list: CaseGraph[]) => list.slice(-canvasHistoryLimit);

export function caseEditorReducer(state: CaseEditorState, action: CaseEditorAction): CaseEditorState {
  switch (action.type) {
    case "patch":
      return { ...state, definition: { ...state.definition, ...action.patch } };
    // Graphs are never changed in place: the history holds them as they are, sharing what did
    // not change, so an edit costs the size of the edit, not of the graph.
    case "record_graph": {
      if (sameValue(action.graph, state.definition.graph)) return state;
      return {
        definition: { ...state.definition, graph: action.graph },
        past: keepLast([...state.past, state.definition.graph]),
        future: [],
      };
    }
    case "update": {
      const next = action.update(state.definition);
      if (next === state.definition) return state;
      if (sameValue(next.graph, state.definition.graph)) {
        return { ...state, definition: { ...next, graph: state.definition.graph } };
      }
      return {
        definition: next,
        past: keepLast([...state.past, state.definition.graph]),
        future: [],
      };
    }
    case "undo": {
      const previous = state.past[state.past.length - 1];
      if (!previous) return state;
      return {
        definition: { ...state.definition, graph: previous },
        past: state.past.slice(0, -1),
        future: keepLast([...state.future, state.definition.graph]),
      };
    }
    case "redo": {
      const next = state.future[state.future.length - 1];
      if (!next) return state;
      return {
        definition: { ...state.definition, graph: next },
        past: keepLast([...state.past, state.definition.graph]),
        future: state.future.slice(0, -1),
      };
    }
    case "reset":
      return initialCaseEditorState(action.definition);
    case "saved": {
      const definition = action.update(state.definition);
      return definition === state.definition ? state : { ...state, definition };
    }
  }
}

/**
 * The next patch version: "{major}.{minor}.{patch + 1}" from the first three parts, with "0", "1"
 * and "0" for missing ones. A patch part that is not a whole number counts from its leading digits
 * ("3-beta" gives 4), or as 0 when it has none, so the result is always a valid version.
 */
export function nextPatch(version: string): string {
  const parts = version.split(".");
  const major = parts[0] || "0";
  const minor = parts[1] ?? "1";
  const patchText = parts[2] ?? "0";
  const digits = /^\d+/.exec(patchText.trim());
  const patch = digits ? Number(digits[0]) : 0;
  return `${major}.${minor}.${patch + 1}`;
}

export type RenameResult<T> = { ok: true; map: { [key: string]: T } } | { ok: false; message: string };

/**
 * Renames one key of a schema map in place, keeping the order and the entry. Renaming onto a key
 * that another entry already has is refused instead of silently merging the two entries.
 */
export function renameSchemaKey<T>(map: { [key: string]: T }, from: string, to: string): RenameResult<T> {
  if (from === to) return { ok: true, map: { ...map } };
  if (hasKey(map, to)) return { ok: false, message: "字段标识已存在" };
  return { ok: true, map: renamedEntry(map, from, to) };
}
