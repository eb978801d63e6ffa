// Working-copy rules of the project baseline editor, kept apart from the page so they can be
// tested alone.

import { deepCopy } from "../editor/caseEditorState";
import { perList } from "../perList";
import { sfSearchText } from "../sfFilters";
import type { ProjectBaselineDefinition, ProjectSfAssignment, SfDefinition, SfState } from "../types";
import { entryOf, putEntry, withEntry } from "../keyedMap";

export type BaselineSectionId = "variants" | "features" | "sf" | "history";
export type SfStatusFilter = "all" | "supported" | "unsupported" | "not_applicable" | "unset";

export const SF_PAGE_SIZE = 100;

export const SF_STATE_OPTIONS: { value: SfState | ""; label: string }[] = [
  { value: "", label: "未配置" },
  { value: "supported", label: "支持" },
  { value: "unsupported", label: "明确不支持" },
  { value: "not_applicable", label: "不适用" },
];

export const SF_STATUS_FILTERS: { value: SfStatusFilter; label: string }[] = [
  { value: "all", label: "全部状态" },
  { value: "supported", label: "支持" },
  { value: "unsupported", label: "明确不支持" },
  { value: "not_applicable", label: "不适用" },
  { value: "unset", label: "未配置" },
];

/** The smallest unused "market_{k}" id, k from 1. */
export function nextMarketId(definition: ProjectBaselineDefinition): string {
  const used = new Set(definition.variants.map((v) => v.id));
  let k = 1;
  while (used.has(`market_${k}`)) k += 1;
  return `market_${k}`;
}

export function addMarket(definition: ProjectBaselineDefinition): ProjectBaselineDefinition {
  return {
    ...definition,
    variants: [...definition.variants, { id: nextMarketId(definition), name: "新市场", match_values: [] }],
  };
}

/** Removes a variant with its features and its state in every assignment. */
export function removeMarket(definition: ProjectBaselineDefinition, id: string): ProjectBaselineDefinition {
  const features = { ...definition.features_by_variant };
  delete features[id];
  const assignments = Object.fromEntries(
    Object.entries(definition.sf_assignments).map(([sfId, a]) => {
      const states = { ...a.states };
      delete states[id];
      return [sfId, { ...a, states }];
    }),
  );
  return {
    ...definition,
    variants: definition.variants.filter((v) => v.id !== id),
    features_by_variant: features,
    sf_assignments: assignments,
  };
}

export function parseMatchValues(text: string): string[] {
  return text
    .split(",")
    .map((v) => v.trim())
    .filter((v) => v !== "");
}

/** `sf_assignments` made exactly the chosen ids, sorted; kept ones keep their assignment. */
export function assignmentsFromPicked(
  current: { [id: string]: ProjectSfAssignment },
  picked: string[],
): { [id: string]: ProjectSfAssignment } {
  return Object.fromEntries(
    [...new Set(picked)].sort().map((id) => [id, current[id] ?? { sf_id: id, metadata: {}, states: {} }]),
  );
}

export function setSfState(
  definition: ProjectBaselineDefinition,
  sfId: string,
  variantId: string,
  state: SfState | "",
): ProjectBaselineDefinition {
  const assignment = entryOf(definition.sf_assignments, sfId);
  if (!assignment) return definition;
  const states = { ...assignment.states };
  if (state === "") delete states[variantId];
  else putEntry(states, variantId, state);
  return { ...definition, sf_assignments: withEntry(definition.sf_assignments, sfId, { ...assignment, states }) };
}

function statePasses(state: SfState | undefined, status: SfStatusFilter): boolean {
  if (status === "all") return true;
  if (status === "unset") return state === undefined;
  return state === status;
}

/**
 * A deep copy of a baseline, made as its editor opens. Its SF assignments, thousands in a large
 * baseline, are copied by hand: three times faster than through JSON text.
 */
export function copyBaseline(baseline: ProjectBaselineDefinition): ProjectBaselineDefinition {
  // Key by key, so that the copy keeps the order of its source.
  const copy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(baseline) as [string, unknown][]) {
    if (key === "sf_assignments") copy[key] = copyAssignments(baseline.sf_assignments);
    else copy[key] = typeof value === "object" && value !== null ? deepCopy(value) : value;
  }
  return copy as unknown as ProjectBaselineDefinition;
}

function copyAssignments(assignments: Record<string, ProjectSfAssignment>): Record<string, ProjectSfAssignment> {
  const copy: Record<string, ProjectSfAssignment> = {};
  for (const [id, a] of Object.entries(assignments)) {
    putEntry(copy, id, { ...a, metadata: { ...a.metadata }, states: { ...a.states } });
  }
  return copy;
}

// A row's search text: its SF's id, name and feature path as the library has them, else its id.
function searchText(assignment: ProjectSfAssignment, sf: SfDefinition | undefined): string {
  return sf ? sfSearchText(sf) : assignment.sf_id.toLowerCase();
}

// The rows of a working copy, once per copy of its assignments, and their search texts, once per
// list of rows and copy of the library's index (made ahead by `prepareSfSearch`, else at the
// first search): all are replaced on every change, never changed in place.
const rowsOf = perList((assignments: Record<string, ProjectSfAssignment>) => Object.values(assignments));
const textsOf = perList((descriptors: ReadonlyMap<string, SfDefinition>) =>
  perList((rows: ProjectSfAssignment[]) => rows.map((row) => searchText(row, descriptors.get(row.sf_id)))),
);

/** Makes the search texts of a working copy's rows, so that its first search need not. */
export function prepareSfSearch(
  assignments: Record<string, ProjectSfAssignment>,
  descriptors: ReadonlyMap<string, SfDefinition>,
): void {
  textsOf(descriptors)(rowsOf(assignments));
}

/**
 * The SF table's filters. With one market the status compares that market's state; with all
 * markets a row passes when at least one market has the chosen state ("未配置" included).
 */
export function filterAssignments(
  definition: ProjectBaselineDefinition,
  descriptors: ReadonlyMap<string, SfDefinition>,
  query: string,
  market: string,
  status: SfStatusFilter,
): ProjectSfAssignment[] {
  const q = query.trim().toLowerCase();
  const passes = (a: ProjectSfAssignment) => {
    if (status === "all") return true;
    if (market) return statePasses(entryOf(a.states, market), status);
    return definition.variants.some((v) => statePasses(entryOf(a.states, v.id), status));
  };
  const all = rowsOf(definition.sf_assignments);
  const texts = q ? textsOf(descriptors)(all) : null;
  return all.filter((row, i) => (!texts || texts[i]!.includes(q)) && passes(row));
}

export function pageCount(rows: number): number {
  return Math.max(1, Math.ceil(rows / SF_PAGE_SIZE));
}

export function pageRows<T>(rows: T[], page: number): T[] {
  return rows.slice(page * SF_PAGE_SIZE, (page + 1) * SF_PAGE_SIZE);
}

/** The SF definitions a baseline version was published with, by id: once per version. */
export const versionSfIndex = perList(
  (definitions: { [id: string]: SfDefinition }): ReadonlyMap<string, SfDefinition> =>
    new Map(Object.values(definitions).map((s) => [s.sf_id, s])),
);

/** Distinct feature keys over all markets. */
export function featureKeyCount(definition: ProjectBaselineDefinition): number {
  return new Set(Object.values(definition.features_by_variant).flat()).size;
}

export const SPD_DECODE_PREFIX = "只接受有效的 UTF-8 CSV：";

export class SpdDecodeError extends Error {}

/** Strict UTF-8: invalid bytes fail with the decoder's message. */
export function decodeUtf8Strict(bytes: ArrayBuffer | Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch (error) {
    throw new SpdDecodeError(error instanceof Error ? error.message : String(error));
  }
}

/** The text an SPD dialog shows: the prefix for the decoder's failure only. */
export function spdFailureText(failure: unknown, fallback: (failure: unknown) => string): string {
  if (failure instanceof SpdDecodeError) return `${SPD_DECODE_PREFIX}${failure.message}`;
  return fallback(failure);
}
