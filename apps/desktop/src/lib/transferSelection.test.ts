import { describe, expect, it } from "vitest";
import { newCaseDefinition } from "./preview/previewBackend";
import {
  emptyTransferSelection,
  resolveTransferPackage,
  selectTransferTypes,
  transferItemLabel,
} from "./transferSelection";
import type { CaseAsset, CompatibilityRule, ScenarioAsset, SfDefinition, VessamondTransferPackage } from "./types";

const at = "2026-01-01T00:00:00.000Z";
const sf = (sf_id: string): SfDefinition => ({
  schema_version: 2,
  sf_id,
  name: `名称 ${sf_id}`,
  feature_path: [],
  check_metadata: {},
  created_at: at,
  updated_at: at,
});
const rule = (id: string, relation: CompatibilityRule["relation"]): CompatibilityRule => ({
  schema_version: 1,
  id,
  relation,
  reason: "r",
  created_at: at,
  updated_at: at,
});

function caseAsset(id: string, sfIds: string[], customOperation?: string): CaseAsset {
  const definition = newCaseDefinition(`核例 ${id}`, "", id);
  definition.sf_coverage = sfIds.map((sf_id) => ({ sf_id, target: "runtime_expected" }));
  definition.variables = { flag: { type: "string", value: "x" } };
  definition.graph.nodes.push({
    id: "read",
    title: "读取特性",
    kind: {
      type: "operation",
      operation: {
        operation_id: customOperation ?? "project.feature.read",
        version: 1,
        inputs: { value: { source: "project_feature", key: "feature_dual" } as never },
        timeout_ms: null,
        on_failure: "stop_with_error",
        retry: null,
      },
    },
  });
  return {
    id,
    name: definition.name,
    description: "",
    status: "draft",
    latest_version: null,
    draft: definition,
    versions: [],
    created_at: at,
    updated_at: at,
  };
}

function scenarioAsset(id: string, caseIds: string[]): ScenarioAsset {
  return {
    id,
    name: "场景",
    description: "",
    status: "draft",
    latest_version: null,
    versions: [],
    created_at: at,
    updated_at: at,
    draft: {
      schema_version: 18,
      id,
      name: "场景",
      description: "",
      version: "0.1.0",
      project_baseline_id: null,
      inputs: {},
      variables: {},
      graph: {
        nodes: caseIds.map((caseId, i) => ({
          id: `call_${i}`,
          title: caseId,
          kind: {
            type: "case_call",
            case_ref: { case_id: caseId, version: "1.0.0" },
            instance_id: `call_${i}`,
            inputs: {},
            sf_checks: [],
          },
        })),
        edges: [],
        layout: {},
      },
      total_timeout_ms: null,
      tags: [],
    },
  };
}

function pkg(): VessamondTransferPackage {
  return {
    format_version: 14,
    exported_at: at,
    script_files: {},
    cases: [
      caseAsset("c1", ["SF-000001-000001"], "custom.abc"),
      caseAsset("c2", ["SF-000001-000009"]),
      caseAsset("c3", [], "custom.missing"),
    ],
    scenarios: [scenarioAsset("s1", ["c1"])],
    project_baselines: [],
    project_features: [
      { key: "feature_dual", name: "双卡", description: "", created_at: at, updated_at: at },
      { key: "feature_other", name: "其他", description: "", created_at: at, updated_at: at },
    ],
    sf_definitions: [sf("SF-000001-000001"), sf("SF-000001-000002"), sf("SF-000001-000003"), sf("SF-000001-000009")],
    compatibility_rules: [
      rule("r1", { type: "sf_sf", left_sf_id: "SF-000001-000001", right_sf_id: "SF-000001-000002" }),
      rule("r2", { type: "sf_sf", left_sf_id: "SF-000001-000002", right_sf_id: "SF-000001-000003" }),
      rule("r3", {
        type: "project_feature_project_feature",
        left_feature_key: "feature_other",
        right_feature_key: "feature_dual",
      }),
    ],
    custom_operations: [
      {
        id: "op1",
        operation_id: "custom.abc",
        name: "自定义",
        description: "",
        status: "draft",
        latest_version: null,
        draft: null,
        versions: [],
        created_at: at,
        updated_at: at,
      },
    ],
  };
}

describe("resolveTransferPackage", () => {
  it("closes a chosen scenario over its cases, SFs, features, custom operations and touching rules", () => {
    const choice = { ...emptyTransferSelection(), scenarios: ["s1"] };
    const { package: closed, dependencies } = resolveTransferPackage(pkg(), choice);
    expect(closed.cases.map((c) => c.id)).toEqual(["c1"]);
    expect(closed.custom_operations.map((o) => o.id)).toEqual(["op1"]);
    // r1 brings SF 2 along, but r2 (a rule of SF 2 only) stays behind
    expect(closed.sf_definitions.map((s) => s.sf_id)).toEqual(["SF-000001-000001", "SF-000001-000002"]);
    expect(closed.compatibility_rules.map((r) => r.id)).toEqual(["r1", "r3"]);
    expect(closed.project_features.map((f) => f.key)).toEqual(["feature_dual", "feature_other"]);
    // case, operation, two SFs, two features; rules are not counted
    expect(dependencies).toBe(6);
  });

  it("lets a case travel without a custom operation the package lacks", () => {
    const { package: closed } = resolveTransferPackage(pkg(), { ...emptyTransferSelection(), cases: ["c3"] });
    expect(closed.cases.map((c) => c.id)).toEqual(["c3"]);
    expect(closed.custom_operations).toEqual([]);
  });

  it("drops unknown identifiers and keeps an empty script map for format 13", () => {
    const source = { ...pkg(), format_version: 13 } as VessamondTransferPackage;
    delete (source as Partial<VessamondTransferPackage>).script_files;
    const { package: closed, dependencies } = resolveTransferPackage(source, {
      ...emptyTransferSelection(),
      cases: ["nope"],
    });
    expect(closed.format_version).toBe(13);
    expect(closed.script_files).toEqual({});
    expect(closed.cases).toEqual([]);
    expect(dependencies).toBe(0);
  });

  it("selects whole categories and labels items by name, else by id", () => {
    const selection = selectTransferTypes(pkg(), ["sf_definitions", "custom_operations"]);
    expect(selection.sf_definitions).toHaveLength(4);
    expect(selection.cases).toEqual([]);
    expect(transferItemLabel(pkg(), "project_features", "feature_dual")).toBe("双卡");
    expect(transferItemLabel(pkg(), "cases", "gone")).toBe("gone");
  });
});
