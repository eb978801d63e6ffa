// Preview rows of workspace and selection exports and of transfer-package imports.

import { resolveTransferPackage, transferPackageFromWorkspace, transferSelectionCount } from "../transferSelection";
import type {
  CaseDefinition,
  ImportPreview,
  ImportResult,
  VessamondTransferPackage,
  WorkspaceBootstrap,
} from "../types";
import { clone, downloadJson, now, refuse, type Rows } from "./rows";
import { sfConflicts } from "./spd";

function stamp(at: string): string {
  return at.replace(/\.\d+Z$/, "Z").replace(/[-:]/g, "");
}

function parsePackage(content: string): VessamondTransferPackage {
  let parsed: VessamondTransferPackage;
  try {
    parsed = JSON.parse(content) as VessamondTransferPackage;
  } catch {
    refuse("不支持的 Vessamond 传输包格式");
  }
  if (parsed?.format_version !== 13 && parsed?.format_version !== 14) refuse("不支持的 Vessamond 传输包格式");
  return parsed;
}

function counts(pkg: VessamondTransferPackage): ImportResult {
  return {
    cases: pkg.cases?.length ?? 0,
    scenarios: pkg.scenarios?.length ?? 0,
    project_baselines: pkg.project_baselines?.length ?? 0,
    project_features: pkg.project_features?.length ?? 0,
    sf_definitions: pkg.sf_definitions?.length ?? 0,
    custom_operations: pkg.custom_operations?.length ?? 0,
    compatibility_rules: pkg.compatibility_rules?.length ?? 0,
  };
}

function conflictsOf(ws: WorkspaceBootstrap, pkg: VessamondTransferPackage) {
  return sfConflicts(
    (pkg.sf_definitions ?? []).map((s) => ({
      sf_id: s.sf_id,
      name: s.name,
      feature_path: s.feature_path,
      check_metadata: s.check_metadata,
      states: {},
    })),
    ws.sf_definitions,
    true,
  );
}

function importPreview(ws: WorkspaceBootstrap, pkg: VessamondTransferPackage): ImportPreview {
  const unresolved = new Set<string>();
  const risky = new Set<string>();
  const unknown = new Set<string>();
  const customIds = new Set((pkg.custom_operations ?? []).map((o) => o.operation_id));
  const steps = (asset: { name: string }, definition: CaseDefinition | null | undefined, published: boolean) => {
    for (const node of definition?.graph.nodes ?? []) {
      if (node.kind.type !== "operation") continue;
      const { operation_id, version } = node.kind.operation;
      const label = `${asset.name} / ${node.title}`;
      const known = ws.operations.find((o) => o.id === operation_id);
      if (!known && !customIds.has(operation_id)) {
        unknown.add(`${operation_id}@${version}`);
        unresolved.add(label);
      } else if (published && (known?.risk === "high" || (!known && customIds.has(operation_id)))) risky.add(label);
    }
  };
  for (const asset of pkg.cases ?? []) {
    steps(asset, asset.draft, false);
    for (const version of asset.versions) steps(asset, version.case_definition, true);
  }
  const versions = [
    ...(pkg.cases ?? []),
    ...(pkg.scenarios ?? []),
    ...(pkg.project_baselines ?? []),
    ...(pkg.custom_operations ?? []),
  ].reduce((sum, a) => sum + a.versions.length, 0);
  return {
    ...counts(pkg),
    published_versions: versions,
    sf_ids: (pkg.sf_definitions ?? []).map((s) => s.sf_id).sort(),
    sf_conflicts: conflictsOf(ws, pkg),
    compatibility_rule_conflicts: [],
    unresolved_nodes: [...unresolved],
    unknown_operations: [...unknown],
    high_risk_nodes: [...risky],
  };
}

export function transferRows(ws: () => WorkspaceBootstrap): Rows {
  return {
    export_workspace: () => {
      const at = now();
      return downloadJson(`vessamond-workspace-${stamp(at)}.vessamond.json`, {
        ...clone(transferPackageFromWorkspace(ws())),
        exported_at: at,
      });
    },
    export_transfer_selection: ({ selection }) => {
      if (transferSelectionCount(selection) === 0) refuse("请至少选择一项要导出的内容");
      const at = now();
      const resolved = resolveTransferPackage(clone(transferPackageFromWorkspace(ws())), selection).package;
      return downloadJson(`vessamond-selection-${stamp(at)}.vessamond.json`, { ...resolved, exported_at: at });
    },
    preview_transfer_import: ({ content }) => importPreview(ws(), parsePackage(content)),
    import_transfer_package: ({ content, sfConflictResolutions }) => {
      const pkg = parsePackage(content);
      for (const conflict of conflictsOf(ws(), pkg)) {
        if (!sfConflictResolutions[conflict.sf_id]) refuse(`必须先处理 ${conflict.sf_id} 的公共定义冲突`);
      }
      return counts(pkg);
    },
  };
}
