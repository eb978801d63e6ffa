import { perList } from "./perList";
import { runtimeInputsValid, type RuntimeInputs } from "./runtimeValues";
import type {
  CaseAsset,
  ProjectBaselineAsset,
  PublishedCaseSnapshot,
  PublishedProjectBaselineSnapshot,
  PublishedScenarioSnapshot,
  RunTarget,
  ScenarioAsset,
  ValueSchema,
} from "./types";
import { hasKey } from "./keyedMap";

export interface PublishedScenario {
  asset: ScenarioAsset;
  latest: PublishedScenarioSnapshot;
  key: string;
}
export interface PublishedCase {
  asset: CaseAsset;
  latest: PublishedCaseSnapshot;
  key: string;
}
export interface PublishedBaseline {
  asset: ProjectBaselineAsset;
  latest: PublishedProjectBaselineSnapshot;
}

export function targetKey(id: string, version: string): string {
  return `${id}::${version}`;
}

export const publishedScenarios: (assets: ScenarioAsset[]) => PublishedScenario[] = perList((assets) =>
  assets.flatMap((asset) => {
    const latest = asset.versions[0];
    return latest ? [{ asset, latest, key: targetKey(asset.id, latest.scenario.version) }] : [];
  }),
);

export const publishedCases: (assets: CaseAsset[]) => PublishedCase[] = perList((assets) =>
  assets.flatMap((asset) => {
    const latest = asset.versions[0];
    return latest ? [{ asset, latest, key: targetKey(asset.id, latest.case_definition.version) }] : [];
  }),
);

export const publishedBaselines: (assets: ProjectBaselineAsset[]) => PublishedBaseline[] = perList((assets) =>
  assets.flatMap((asset) => {
    const latest = asset.versions[0];
    return latest ? [{ asset, latest }] : [];
  }),
);

/** The key a run area opens on for the given initial target. */
export function initialTargetKeys(
  target: RunTarget | null,
  scenarios: PublishedScenario[],
  cases: PublishedCase[],
): { scenarioKey: string; caseKey: string } {
  const wanted = target ? targetKey(target.id, target.version) : "";
  const scenarioKey =
    target?.type === "scenario" && scenarios.some((s) => s.key === wanted) ? wanted : (scenarios[0]?.key ?? "");
  const caseKey = target?.type === "case" && cases.some((c) => c.key === wanted) ? wanted : (cases[0]?.key ?? "");
  return { scenarioKey, caseKey };
}

export type SelectedTarget =
  { type: "scenario"; item: PublishedScenario } | { type: "case"; item: PublishedCase } | null;

export function targetName(target: SelectedTarget): string {
  if (!target) return "";
  return target.type === "case" ? target.item.latest.case_definition.name : target.item.latest.scenario.name;
}

export function runNodes(target: SelectedTarget): { id: string; title: string }[] {
  if (!target) return [];
  if (target.type === "case") return [{ id: target.item.asset.id, title: target.item.latest.case_definition.name }];
  return target.item.latest.scenario.graph.nodes
    .filter((n) => n.kind.type === "case_call")
    .map((n) => ({ id: n.id, title: n.title }));
}

export function requiredSfIds(target: SelectedTarget): string[] {
  if (!target) return [];
  if (target.type === "case") return target.item.latest.case_definition.sf_coverage.map((c) => c.sf_id);
  const ids = new Set<string>();
  for (const node of target.item.latest.scenario.graph.nodes) {
    if (node.kind.type === "case_call") for (const check of node.kind.sf_checks) ids.add(check.sf_id);
  }
  return [...ids].sort();
}

export function eligibleProjects(baselines: PublishedBaseline[], required: string[]): PublishedBaseline[] {
  if (required.length === 0) return baselines;
  return baselines.filter((b) => required.every((id) => hasKey(b.latest.baseline.sf_assignments, id)));
}

export function projectGaps(baselines: PublishedBaseline[], required: string[]): string {
  return baselines
    .map((b) => ({
      name: b.latest.baseline.name,
      missing: required.filter((id) => !hasKey(b.latest.baseline.sf_assignments, id)),
    }))
    .filter((g) => g.missing.length > 0)
    .map((g) => `${g.name} 缺少 ${g.missing.join("、")}`)
    .join("；");
}

export function requiresProject(target: SelectedTarget): boolean {
  if (target?.type !== "scenario") return false;
  return target.item.latest.scenario.graph.nodes.some(
    (n) =>
      n.kind.type === "case_call" &&
      (n.kind.sf_checks.some((c) => c.target !== "runtime_expected") ||
        Object.values(n.kind.inputs).some(
          (ref) => ref.source === "project_feature" || ref.source === "project_sf_state",
        )),
  );
}

export function targetInputSchemas(target: SelectedTarget): { [key: string]: ValueSchema } {
  if (!target) return {};
  return target.type === "case" ? target.item.latest.case_definition.inputs : target.item.latest.scenario.inputs;
}

export interface BlockingInput {
  targetName: string;
  requiresProject: boolean;
  projectChosen: boolean;
  eligibleCount: number;
  gaps: string;
  requiredSfIds: string[];
  schemas: { [key: string]: ValueSchema };
  inputs: RuntimeInputs;
  deviceChosen: boolean;
  marketOverride: boolean;
}

/** The first reason the run cannot start, or null. */
export function blockingReason(input: BlockingInput): string | null {
  if (!input.targetName) return "请选择要运行的测试内容。";
  if (input.requiresProject && !input.projectChosen) {
    if (input.eligibleCount > 0) return "请选择项目；运行层需要读取项目 SF 状态来选择适用检查。";
    if (input.gaps) return `没有可用项目：${input.gaps}。`;
    return `没有已发布项目包含关联 SF：${input.requiredSfIds.join("、")}。`;
  }
  if (!runtimeInputsValid(input.schemas, input.inputs)) return "请填写全部必填运行参数。";
  if (input.projectChosen && !input.deviceChosen && !input.marketOverride) {
    return "请连接 Android 设备自动识别市场，或人工选择市场。";
  }
  return null;
}
