// The SF library's directory window, feature-level matching, reference counts and the rule
// editor's relation helpers.

import type {
  CaseAsset,
  CompatibilityRelation,
  CompatibilityRule,
  ProjectBaselineAsset,
  ProjectFeatureSpec,
  SfDefinition,
} from "../types";
import { sfSearchText } from "../sfFilters";
import { hasKey } from "../keyedMap";

export const DIRECTORY_ROW_HEIGHT = 52;
export const DIRECTORY_OVERSCAN = 8;
export const DIRECTORY_DEFAULT_VIEWPORT = 520;

export interface DirectoryWindow {
  from: number;
  to: number;
  before: number;
  after: number;
}

/** Rows built for a scroll position: the computed window plus overscan, spacers for the rest. */
export function directoryWindow(scrollTop: number, viewport: number, count: number): DirectoryWindow {
  const row = DIRECTORY_ROW_HEIGHT;
  const start = count === 0 ? 0 : Math.min(Math.floor(scrollTop / row), count - 1);
  const end = Math.min(count, Math.max(start + 1, Math.ceil((scrollTop + viewport) / row) + DIRECTORY_OVERSCAN));
  const from = Math.max(0, start - DIRECTORY_OVERSCAN);
  const to = Math.min(count, end + DIRECTORY_OVERSCAN);
  return { from, to, before: from * row, after: (count - to) * row };
}

/** Drops a chosen value that no longer occurs under its parents, with every level below it. */
export function pruneLevels(definitions: SfDefinition[], chosen: string[]): string[] {
  const kept: string[] = [];
  for (const value of chosen) {
    const exists = definitions.some(
      (d) => kept.every((v, i) => d.feature_path[i] === v) && d.feature_path[kept.length] === value,
    );
    if (!exists) break;
    kept.push(value);
  }
  return kept.length === chosen.length ? chosen : kept;
}

export function matchesLevels(definition: SfDefinition, chosen: string[]): boolean {
  return chosen.every((v, i) => definition.feature_path[i] === v);
}

export function filterSfDirectory(definitions: SfDefinition[], query: string, chosen: string[]): SfDefinition[] {
  const q = query.trim().toLowerCase();
  return definitions.filter((d) => matchesLevels(d, chosen) && (!q || sfSearchText(d).includes(q)));
}

export function sfReferences(
  sfId: string,
  baselines: ProjectBaselineAsset[],
  cases: CaseAsset[],
): { baselines: string[]; cases: string[] } {
  return {
    baselines: baselines
      .filter((a) => [a.draft, ...a.versions.map((v) => v.baseline)].some((d) => d && hasKey(d.sf_assignments, sfId)))
      .map((a) => a.name),
    cases: cases
      .filter((a) =>
        [a.draft, ...a.versions.map((v) => v.case_definition)].some((d) =>
          d?.sf_coverage.some((c) => c.sf_id === sfId),
        ),
      )
      .map((a) => a.name),
  };
}

export type RuleEndpoint = { kind: "sf"; id: string } | { kind: "feature"; id: string };

export function relationHasEndpoint(relation: CompatibilityRelation, endpoint: RuleEndpoint): boolean {
  if (endpoint.kind === "sf") {
    if (relation.type === "sf_sf") return relation.left_sf_id === endpoint.id || relation.right_sf_id === endpoint.id;
    return relation.type === "sf_project_feature" && relation.sf_id === endpoint.id;
  }
  if (relation.type === "project_feature_project_feature")
    return relation.left_feature_key === endpoint.id || relation.right_feature_key === endpoint.id;
  return relation.type === "sf_project_feature" && relation.feature_key === endpoint.id;
}

export function buildRelation(
  endpoint: RuleEndpoint,
  targetKind: "sf" | "feature",
  target: string,
): CompatibilityRelation {
  if (endpoint.kind === "sf") {
    return targetKind === "sf"
      ? { type: "sf_sf", left_sf_id: endpoint.id, right_sf_id: target }
      : { type: "sf_project_feature", sf_id: endpoint.id, feature_key: target };
  }
  return targetKind === "sf"
    ? { type: "sf_project_feature", sf_id: target, feature_key: endpoint.id }
    : { type: "project_feature_project_feature", left_feature_key: endpoint.id, right_feature_key: target };
}

export function compatibilityRelationLabel(relation: CompatibilityRelation): string {
  if (relation.type === "sf_sf") return "SF ↔ SF";
  if (relation.type === "sf_project_feature") return "SF ↔ 项目特性";
  return "项目特性 ↔ 项目特性";
}

export function compatibilityOtherLabel(
  rule: CompatibilityRule,
  endpoint: RuleEndpoint,
  sfs: SfDefinition[],
  features: ProjectFeatureSpec[],
): string {
  const sfName = (id: string) => sfs.find((s) => s.sf_id === id)?.name ?? id;
  const featureName = (key: string) => features.find((f) => f.key === key)?.name ?? key;
  const r = rule.relation;
  if (r.type === "sf_sf") return sfName(r.left_sf_id === endpoint.id ? r.right_sf_id : r.left_sf_id);
  if (r.type === "sf_project_feature") return endpoint.kind === "sf" ? featureName(r.feature_key) : sfName(r.sf_id);
  return featureName(r.left_feature_key === endpoint.id ? r.right_feature_key : r.left_feature_key);
}
