// Choosing what travels in a transfer package, and closing a choice over its dependencies.

import { perList } from "./perList";
import type { TransferSelection, VessamondTransferPackage, WorkspaceBootstrap } from "./types";

export type TransferCategory = keyof TransferSelection;
export type TransferScope = "all" | "types" | "items";

export const TRANSFER_CATEGORIES: readonly { key: TransferCategory; label: string; description: string }[] = [
  { key: "scenarios", label: "测试场景", description: "自动携带引用的核例和资料" },
  { key: "cases", label: "核例", description: "自动携带引用的 SF、项目特性和自定义能力" },
  { key: "project_baselines", label: "项目基线", description: "自动携带关联的项目特性和 SF 定义" },
  { key: "project_features", label: "项目特性", description: "可独立共享的项目特性定义" },
  { key: "sf_definitions", label: "SF 库", description: "公共 SF 名称和特性层级" },
  { key: "custom_operations", label: "检查能力", description: "仅包含自定义检查能力" },
];

export const ALL_CATEGORIES: TransferCategory[] = TRANSFER_CATEGORIES.map((c) => c.key);

export function emptyTransferSelection(): TransferSelection {
  return {
    cases: [],
    scenarios: [],
    project_baselines: [],
    project_features: [],
    sf_definitions: [],
    custom_operations: [],
  };
}

export function transferPackageFromWorkspace(
  workspace: Pick<
    WorkspaceBootstrap,
    | "cases"
    | "scenarios"
    | "project_baselines"
    | "project_features"
    | "sf_definitions"
    | "compatibility_rules"
    | "custom_operations"
  >,
): VessamondTransferPackage {
  return {
    format_version: 14,
    exported_at: new Date().toISOString(),
    script_files: {},
    cases: workspace.cases,
    scenarios: workspace.scenarios,
    project_baselines: workspace.project_baselines,
    project_features: workspace.project_features,
    sf_definitions: workspace.sf_definitions,
    compatibility_rules: workspace.compatibility_rules,
    custom_operations: workspace.custom_operations,
  };
}

/** The identifier of an item of a category: feature key, SF id or asset id. */
function itemIds(pkg: VessamondTransferPackage, category: TransferCategory): string[] {
  if (category === "project_features") return (pkg.project_features ?? []).map((f) => f.key);
  if (category === "sf_definitions") return (pkg.sf_definitions ?? []).map((s) => s.sf_id);
  return ((pkg[category] ?? []) as { id: string }[]).map((a) => a.id);
}

export function selectAllTransferItems(pkg: VessamondTransferPackage): TransferSelection {
  return selectTransferTypes(pkg, ALL_CATEGORIES);
}

export function selectTransferTypes(
  pkg: VessamondTransferPackage,
  categories: readonly TransferCategory[],
): TransferSelection {
  const selection = emptyTransferSelection();
  for (const category of categories) selection[category] = itemIds(pkg, category);
  return selection;
}

export function transferSelectionCount(selection: TransferSelection): number {
  return ALL_CATEGORIES.reduce((sum, c) => sum + selection[c].length, 0);
}

type NamedItem = { id?: string; key?: string; sf_id?: string; name?: string };

// The name of each item of a list by any of its identifiers, the first item of an identifier winning.
const namesOf = perList((items: NamedItem[]) => {
  const names = new Map<string, string>();
  for (const item of items) {
    if (item.name === undefined) continue;
    for (const id of [item.id, item.key, item.sf_id]) if (id !== undefined && !names.has(id)) names.set(id, item.name);
  }
  return names;
});

export function transferItemLabel(pkg: VessamondTransferPackage, category: TransferCategory, id: string): string {
  return namesOf((pkg[category] ?? []) as NamedItem[]).get(id) ?? id;
}

/** Adds every project SF-state and project-feature reference found in a JSON tree. */
function collectProjectReferences(value: unknown, sfIds: Set<string>, featureKeys: Set<string>): void {
  if (Array.isArray(value)) {
    for (const item of value) collectProjectReferences(item, sfIds, featureKeys);
    return;
  }
  if (!value || typeof value !== "object") return;
  const record = value as Record<string, unknown>;
  if (record.source === "project_sf_state" && typeof record.sf_id === "string") sfIds.add(record.sf_id);
  if (record.source === "project_feature" && typeof record.key === "string") featureKeys.add(record.key);
  for (const child of Object.values(record)) collectProjectReferences(child, sfIds, featureKeys);
}

export interface ResolvedTransfer {
  package: VessamondTransferPackage;
  dependencies: number;
}

export function resolveTransferPackage(pkg: VessamondTransferPackage, selection: TransferSelection): ResolvedTransfer {
  const caseIds = new Set(selection.cases);
  const scenarioIds = new Set(selection.scenarios);
  const baselineIds = new Set(selection.project_baselines);
  const featureKeys = new Set(selection.project_features);
  const sfIds = new Set(selection.sf_definitions);
  const operationIds = new Set(selection.custom_operations);
  const cases = pkg.cases ?? [];
  const scenarios = pkg.scenarios ?? [];
  const baselines = pkg.project_baselines ?? [];
  const operations = pkg.custom_operations ?? [];

  for (const asset of scenarios) {
    if (!scenarioIds.has(asset.id)) continue;
    for (const definition of [asset.draft, ...asset.versions.map((v) => v.scenario)]) {
      if (!definition) continue;
      for (const node of definition.graph.nodes)
        if (node.kind.type === "case_call") caseIds.add(node.kind.case_ref.case_id);
      collectProjectReferences(definition, sfIds, featureKeys);
    }
  }
  for (const asset of cases) {
    if (!caseIds.has(asset.id)) continue;
    for (const definition of [asset.draft, ...asset.versions.map((v) => v.case_definition)]) {
      if (!definition) continue;
      for (const coverage of definition.sf_coverage) sfIds.add(coverage.sf_id);
      collectProjectReferences(definition, sfIds, featureKeys);
      const used = [
        ...definition.graph.nodes.flatMap((n) => (n.kind.type === "operation" ? [n.kind.operation.operation_id] : [])),
        ...definition.cleanup.map((c) => c.operation.operation_id),
      ];
      for (const operationId of used) {
        if (!operationId.startsWith("custom.")) continue;
        const operation = operations.find((o) => o.operation_id === operationId);
        if (operation) operationIds.add(operation.id);
      }
    }
  }
  for (const asset of baselines) {
    if (!baselineIds.has(asset.id)) continue;
    for (const definition of [asset.draft, ...asset.versions.map((v) => v.baseline)]) {
      if (!definition) continue;
      for (const id of Object.keys(definition.sf_assignments)) sfIds.add(id);
      for (const keys of Object.values(definition.features_by_variant)) for (const key of keys) featureKeys.add(key);
    }
  }
  const directSf = new Set(sfIds);
  const directFeatures = new Set(featureKeys);
  const rules = (pkg.compatibility_rules ?? []).filter((rule) => {
    const r = rule.relation;
    if (r.type === "sf_sf") return directSf.has(r.left_sf_id) || directSf.has(r.right_sf_id);
    if (r.type === "sf_project_feature") return directSf.has(r.sf_id) || directFeatures.has(r.feature_key);
    return directFeatures.has(r.left_feature_key) || directFeatures.has(r.right_feature_key);
  });
  for (const rule of rules) {
    const r = rule.relation;
    if (r.type === "sf_sf") sfIds.add(r.left_sf_id).add(r.right_sf_id);
    else if (r.type === "sf_project_feature") {
      sfIds.add(r.sf_id);
      featureKeys.add(r.feature_key);
    } else featureKeys.add(r.left_feature_key).add(r.right_feature_key);
  }
  const closed: VessamondTransferPackage = {
    format_version: pkg.format_version,
    exported_at: pkg.exported_at,
    script_files: pkg.script_files ?? {},
    cases: cases.filter((a) => caseIds.has(a.id)),
    scenarios: scenarios.filter((a) => scenarioIds.has(a.id)),
    project_baselines: baselines.filter((a) => baselineIds.has(a.id)),
    project_features: (pkg.project_features ?? []).filter((f) => featureKeys.has(f.key)),
    sf_definitions: (pkg.sf_definitions ?? []).filter((s) => sfIds.has(s.sf_id)),
    compatibility_rules: rules,
    custom_operations: operations.filter((o) => operationIds.has(o.id)),
  };
  const items = ALL_CATEGORIES.reduce((sum, c) => sum + (closed[c] as unknown[]).length, 0);
  return { package: closed, dependencies: Math.max(0, items - transferSelectionCount(selection)) };
}
