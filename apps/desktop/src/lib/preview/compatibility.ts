// Compatibility rules in the preview: normalised relations, identity texts and findings.

import type {
  CompatibilityFinding,
  CompatibilityRelation,
  CompatibilityRule,
  ProjectBaselineDefinition,
  WorkspaceBootstrap,
} from "../types";
import { now } from "./rows";
import { entryOf } from "../keyedMap";

export function normalizeRelation(relation: CompatibilityRelation): CompatibilityRelation {
  if (relation.type === "sf_sf") {
    const [left, right] = [relation.left_sf_id, relation.right_sf_id].sort();
    return { type: "sf_sf", left_sf_id: left!, right_sf_id: right! };
  }
  if (relation.type === "project_feature_project_feature") {
    const [left, right] = [relation.left_feature_key, relation.right_feature_key].sort();
    return { type: "project_feature_project_feature", left_feature_key: left!, right_feature_key: right! };
  }
  return { ...relation };
}

export function relationKey(relation: CompatibilityRelation): string {
  const r = normalizeRelation(relation);
  if (r.type === "sf_sf") return `sf_sf:${r.left_sf_id}:${r.right_sf_id}`;
  if (r.type === "sf_project_feature") return `sf_feature:${r.sf_id}:${r.feature_key}`;
  return `feature_feature:${r.left_feature_key}:${r.right_feature_key}`;
}

interface End {
  id: string;
  kind: "sf" | "feature";
}

function ends(relation: CompatibilityRelation): [End, End] {
  if (relation.type === "sf_sf")
    return [
      { id: relation.left_sf_id, kind: "sf" },
      { id: relation.right_sf_id, kind: "sf" },
    ];
  if (relation.type === "sf_project_feature")
    return [
      { id: relation.sf_id, kind: "sf" },
      { id: relation.feature_key, kind: "feature" },
    ];
  return [
    { id: relation.left_feature_key, kind: "feature" },
    { id: relation.right_feature_key, kind: "feature" },
  ];
}

/** Per variant and rule: a finding when both ends hold (an SF "supported", a feature listed). */
export function compatibilityFindings(
  definition: ProjectBaselineDefinition,
  workspace: Pick<WorkspaceBootstrap, "compatibility_rules" | "sf_definitions" | "project_features">,
  rules: CompatibilityRule[] = workspace.compatibility_rules,
): CompatibilityFinding[] {
  const at = now();
  const name = (end: End) =>
    end.kind === "sf"
      ? (workspace.sf_definitions.find((s) => s.sf_id === end.id)?.name ?? end.id)
      : (workspace.project_features.find((f) => f.key === end.id)?.name ?? end.id);
  const findings: CompatibilityFinding[] = [];
  for (const variant of definition.variants) {
    const features = definition.features_by_variant[variant.id] ?? [];
    const holds = (end: End) =>
      end.kind === "sf"
        ? entryOf(entryOf(definition.sf_assignments, end.id)?.states ?? {}, variant.id) === "supported"
        : features.includes(end.id);
    for (const rule of rules) {
      const [left, right] = ends(rule.relation);
      if (!holds(left) || !holds(right)) continue;
      findings.push({
        rule: structuredClone(rule),
        variant_id: variant.id,
        variant_name: variant.name,
        left_id: left.id,
        left_name: name(left),
        left_state: left.kind === "sf" ? "支持" : "具备",
        right_id: right.id,
        right_name: name(right),
        right_state: right.kind === "sf" ? "支持" : "具备",
        evaluated_at: at,
      });
    }
  }
  return findings;
}
