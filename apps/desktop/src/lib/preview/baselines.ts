// Preview rows of project baselines, project features, compatibility rules, the SF library,
// SF generation and SPD imports.

import type {
  CaseDefinition,
  ProjectBaselineAsset,
  ProjectBaselineDefinition,
  PublishedCaseSnapshot,
  ScenarioDefinition,
  SfGenerationItem,
  SfGenerationPreview,
  WorkspaceBootstrap,
} from "../types";
import { compatibilityFindings, normalizeRelation, relationKey } from "./compatibility";
import { clone, downloadJson, draftAsset, now, previewHash, refuse, SCHEMA_VERSION, type Rows } from "./rows";
import { applySpd, catalogPreview, mergeLibrary, readSpd, spdPreview } from "./spd";
import { hasKey } from "../keyedMap";

function baselineAsset(ws: WorkspaceBootstrap, id: string): ProjectBaselineAsset | undefined {
  return ws.project_baselines.find((a) => a.id === id);
}

function checkBaseline(ws: WorkspaceBootstrap, definition: ProjectBaselineDefinition): void {
  for (const keys of Object.values(definition.features_by_variant)) {
    for (const key of keys) if (!ws.project_features.some((f) => f.key === key)) refuse(`项目特性不存在：${key}`);
  }
  missingSfs(ws, Object.keys(definition.sf_assignments));
}

function missingSfs(ws: WorkspaceBootstrap, ids: string[]): void {
  for (const id of ids) if (!ws.sf_definitions.some((s) => s.sf_id === id)) refuse(`公共 SF 库中不存在 ${id}`);
}

function draftOf(ws: WorkspaceBootstrap, baselineId: string): ProjectBaselineDefinition {
  return baselineAsset(ws, baselineId)?.draft ?? refuse("请先创建或打开项目基线草稿");
}

/** Both SPD confirmations: the hash, the skip flag and every conflict choice are checked. */
function checkConfirmation(
  content: string,
  expected: string,
  issues: number,
  skipInvalid: boolean,
  conflicts: string[],
  resolutions: { [id: string]: unknown },
): void {
  if (previewHash(content) !== expected) refuse("CSV 内容在预检后发生变化");
  if (issues > 0 && !skipInvalid) refuse("必须明确确认跳过无效行");
  for (const id of conflicts) if (!resolutions[id]) refuse(`必须先处理 ${id} 的公共定义冲突`);
}

/** Every place a JSON tree holds the given text as a value. */
function mentions(value: unknown, text: string): boolean {
  return JSON.stringify(value).includes(JSON.stringify(text));
}

function coversRuntime(definition: CaseDefinition | null | undefined, sfId: string): boolean {
  return !!definition?.sf_coverage.some((c) => c.sf_id === sfId && c.target === "runtime_expected");
}

function generationPlan(ws: WorkspaceBootstrap, requestId: string, selected: string[]): SfGenerationPreview {
  const ids = [...new Set(selected.map((id) => id.trim().toUpperCase()).filter((id) => id !== ""))].sort();
  if (ids.length === 0) refuse("请至少选择一个 SF");
  const items: SfGenerationItem[] = ids.map((id) => {
    const sf = ws.sf_definitions.find((s) => s.sf_id === id) ?? refuse(`SF 库不存在 ${id}`);
    const automated = !!(sf.check_metadata["配置属性名"]?.trim() || sf.check_metadata["关联应用包名"]?.trim());
    const reused = ws.cases.some(
      (a) => coversRuntime(a.draft, id) || coversRuntime(a.versions[0]?.case_definition, id),
    );
    return {
      sf_id: id,
      name: sf.name,
      coverage: automated ? "automated" : "manual",
      action: reused ? "reuse" : "create",
      reason: automated ? null : `配置方法“${sf.check_metadata["配置方法分类"] || "未配置"}”没有可自动执行的检查`,
    };
  });
  const planHash = previewHash(JSON.stringify({ ids, sf: ws.sf_definitions, cases: ws.cases }));
  return { request_id: requestId, plan_hash: planHash, selected_sf_ids: ids, items };
}

function generatedCase(name: string, sfId: string): CaseDefinition {
  return {
    schema_version: SCHEMA_VERSION,
    id: crypto.randomUUID(),
    name: `${name} · 运行时预期验证`,
    description: "",
    documentation: { purpose: "", preparation: "", method: "", common_issues: "" },
    version: "1.0.0",
    inputs: {},
    sf_coverage: [{ sf_id: sfId, target: "runtime_expected" }],
    variables: {},
    outputs: {},
    graph: {
      nodes: [
        { id: "start", title: "开始", kind: { type: "start" } },
        {
          id: "conclusion",
          title: "验证通过",
          kind: {
            type: "conclusion",
            conclusion: { status: "PASS", summary: `${sfId} 验证通过`, details: "", actual: null, expected: null },
          },
        },
      ],
      edges: [{ from: "start", to: "conclusion", branch: null }],
      layout: {},
    },
    cleanup: [],
    total_timeout_ms: null,
    tags: ["generated_sf_runtime_case", `sf_id:${sfId}`],
  };
}

function createGenerationAssets(ws: WorkspaceBootstrap, requestId: string, selected: string[], expected: string) {
  const plan = generationPlan(ws, requestId, selected);
  if (plan.plan_hash !== expected) refuse("SF 定义或核例已经变化，请重新预览后再生成");
  const at = now();
  const generated: CaseDefinition[] = [];
  const refs = plan.items.map((item) => {
    if (item.action === "reuse") {
      const asset = ws.cases.find(
        (a) => coversRuntime(a.draft, item.sf_id) || coversRuntime(a.versions[0]?.case_definition, item.sf_id),
      )!;
      return { case_id: asset.id, version: asset.latest_version ?? asset.draft?.version ?? "0.1.0", reused: true };
    }
    const definition = generatedCase(item.name, item.sf_id);
    const snapshot: PublishedCaseSnapshot = {
      schema_version: SCHEMA_VERSION,
      case_definition: clone(definition),
      operation_versions: {},
      custom_operations: {},
      script_hashes: {},
      risk_confirmation_hash: null,
      published_at: at,
    };
    ws.cases.unshift({
      id: definition.id,
      name: definition.name,
      description: "",
      status: "published",
      latest_version: "1.0.0",
      draft: null,
      versions: [snapshot],
      created_at: at,
      updated_at: at,
    });
    generated.push(definition);
    return { case_id: definition.id, version: "1.0.0", reused: false };
  });
  const n = plan.items.length;
  const scenario: ScenarioDefinition = {
    schema_version: SCHEMA_VERSION,
    id: crypto.randomUUID(),
    name: n === 1 ? `${plan.items[0]!.name} · 验证` : `SF 验证场景（${n} 项）`,
    description: `从 SF 库生成；共 ${n} 个 SF。`,
    version: "0.1.0",
    project_baseline_id: null,
    inputs: {},
    variables: {},
    graph: {
      nodes: [
        { id: "start", title: "开始", kind: { type: "start" } },
        ...refs.map((ref, i) => ({
          id: `sf_${i + 1}`,
          title: ws.cases.find((a) => a.id === ref.case_id)?.name ?? ref.case_id,
          kind: {
            type: "case_call" as const,
            case_ref: { case_id: ref.case_id, version: ref.version },
            instance_id: `sf_${i + 1}`,
            inputs: {},
            sf_checks: [],
          },
        })),
        {
          id: "complete",
          title: "汇总检查结论",
          kind: {
            type: "conclusion",
            conclusion: { status: "PASS", summary: "SF 验证完成", details: "", actual: null, expected: null },
            mode: "aggregate_cases",
          },
        },
      ],
      edges: ["start", ...refs.map((_, i) => `sf_${i + 1}`)].map((from, i, all) => ({
        from,
        to: all[i + 1] ?? "complete",
        branch: null,
      })),
      layout: {},
    },
    total_timeout_ms: null,
    tags: ["generated_sf_assets", `sf_generation_request:${requestId}`],
  };
  ws.scenarios.unshift(draftAsset(scenario));
  return {
    scenario: clone(scenario),
    generated_cases: clone(generated),
    reused_cases: refs.filter((r) => r.reused).map((r) => ({ case_id: r.case_id, version: r.version })),
  };
}

/** The SF ids a package of baselines, cases and scenarios names. */
export function referencedSfIds(ws: Pick<WorkspaceBootstrap, "sf_definitions">, content: unknown[]): string[] {
  const text = JSON.stringify(content);
  return ws.sf_definitions.filter((s) => text.includes(JSON.stringify(s.sf_id))).map((s) => s.sf_id);
}

export function baselineRows(ws: () => WorkspaceBootstrap): Rows {
  return {
    get_project_baseline: ({ baselineId }) => clone(baselineAsset(ws(), baselineId) ?? refuse("项目基线不存在")),
    save_project_baseline: ({ definition }) => {
      checkBaseline(ws(), definition);
      const asset = baselineAsset(ws(), definition.id);
      if (asset)
        Object.assign(asset, {
          draft: clone(definition),
          name: definition.name,
          description: definition.description,
          updated_at: now(),
        });
      return clone(definition);
    },
    publish_project_baseline: ({ definition, acknowledgeCompatibility }) => {
      const w = ws();
      missingSfs(w, Object.keys(definition.sf_assignments));
      const findings = compatibilityFindings(definition, w);
      if (findings.length > 0 && !acknowledgeCompatibility) refuse("发现项目兼容性告警，请查看后选择“仍然发布”");
      const at = now();
      const snapshot = {
        schema_version: SCHEMA_VERSION,
        baseline: clone(definition),
        sf_definitions: Object.fromEntries(
          w.sf_definitions.filter((s) => hasKey(definition.sf_assignments, s.sf_id)).map((s) => [s.sf_id, clone(s)]),
        ),
        compatibility_review: {
          status: "complete" as const,
          rules: clone(w.compatibility_rules),
          findings,
          unevaluated_rule_categories: [],
          unevaluated_reason: null,
          acknowledged_at: findings.length > 0 ? at : null,
        },
        published_at: at,
      };
      const asset = baselineAsset(w, definition.id);
      if (asset) {
        Object.assign(asset, {
          status: "published",
          latest_version: definition.version,
          draft: null,
          name: definition.name,
          description: definition.description,
          updated_at: at,
        });
        asset.versions.unshift(clone(snapshot));
      }
      return snapshot;
    },
    delete_project_baseline: ({ baselineId }) => {
      ws().project_baselines = ws().project_baselines.filter((a) => a.id !== baselineId);
      return null;
    },
    export_project_baseline: ({ baselineId }) => {
      const w = ws();
      const assets = w.project_baselines.filter((a) => a.id === baselineId);
      const ids = new Set(
        assets.flatMap((a) =>
          [a.draft, ...a.versions.map((v) => v.baseline)].flatMap((d) => (d ? Object.keys(d.sf_assignments) : [])),
        ),
      );
      return downloadJson(`baseline-${baselineId}.vessamond.json`, {
        format_version: 14,
        exported_at: now(),
        script_files: {},
        cases: [],
        scenarios: [],
        project_baselines: clone(assets),
        project_features: clone(w.project_features),
        sf_definitions: clone(w.sf_definitions.filter((s) => ids.has(s.sf_id))),
        compatibility_rules: clone(w.compatibility_rules),
        custom_operations: clone(w.custom_operations),
      });
    },
    preview_project_compatibility: ({ definition }) => compatibilityFindings(definition, ws()),
  };
}

/** The libraries a baseline draws on: project features, compatibility rules, SF definitions. */
export function libraryRows(ws: () => WorkspaceBootstrap): Rows {
  return {
    create_project_feature: ({ name }) => {
      const at = now();
      const feature = {
        key: `feature_${crypto.randomUUID().replace(/-/g, "")}`,
        name: name.trim(),
        description: "",
        created_at: at,
        updated_at: at,
      };
      ws().project_features.unshift(feature);
      return clone(feature);
    },
    save_project_feature: ({ definition }) => {
      const stored = ws().project_features.find((f) => f.key === definition.key) ?? refuse("项目特性不存在");
      Object.assign(stored, { ...clone(definition), created_at: stored.created_at, updated_at: now() });
      return clone(stored);
    },
    delete_project_feature: ({ key }) => {
      const w = ws();
      const inBaseline = w.project_baselines.some((a) =>
        [a.draft, ...a.versions.map((v) => v.baseline)].some(
          (d) => d && Object.values(d.features_by_variant).some((keys) => keys.includes(key)),
        ),
      );
      const inScenario = w.scenarios.some((a) => JSON.stringify(a).includes(`"key":${JSON.stringify(key)}`));
      if (inBaseline || inScenario) refuse("该项目特性已被项目基线或测试场景引用，不能删除");
      w.project_features = w.project_features.filter((f) => f.key !== key);
      return null;
    },
    create_compatibility_rule: ({ relation, reason }) => {
      const w = ws();
      if (reason.trim() === "") refuse("冲突原因不能为空");
      const normalized = normalizeRelation(relation);
      if (w.compatibility_rules.some((r) => relationKey(r.relation) === relationKey(normalized)))
        refuse("同一公共兼容性规则已经存在");
      const at = now();
      const rule = {
        schema_version: 1,
        id: crypto.randomUUID(),
        relation: normalized,
        reason: reason.trim(),
        created_at: at,
        updated_at: at,
      };
      w.compatibility_rules.unshift(rule);
      return clone(rule);
    },
    save_compatibility_rule: ({ rule }) => {
      const stored = ws().compatibility_rules.find((r) => r.id === rule.id) ?? refuse("公共兼容性规则不存在");
      if (relationKey(stored.relation) !== relationKey(rule.relation)) refuse("规则端点不可修改，请删除后新建");
      Object.assign(stored, { reason: rule.reason.trim(), updated_at: now() });
      return clone(stored);
    },
    delete_compatibility_rule: ({ ruleId }) => {
      ws().compatibility_rules = ws().compatibility_rules.filter((r) => r.id !== ruleId);
      return null;
    },
    save_sf_definition: ({ definition }) => {
      const stored = ws().sf_definitions.find((s) => s.sf_id === definition.sf_id) ?? refuse("SF 不存在");
      Object.assign(stored, { ...clone(definition), created_at: stored.created_at, updated_at: now() });
      return clone(stored);
    },
    delete_sf_definition: ({ sfId }) => {
      const w = ws();
      if ([...w.cases, ...w.project_baselines].some((a) => mentions(a, sfId)))
        refuse("该 SF 已被项目基线或核例引用，不能删除");
      w.sf_definitions = w.sf_definitions.filter((s) => s.sf_id !== sfId);
      return null;
    },
    preview_sf_generation: ({ requestId, selectedSfIds }) => generationPlan(ws(), requestId, selectedSfIds),
    create_sf_generation_assets: ({ requestId, selectedSfIds, expectedPlanHash }) =>
      createGenerationAssets(ws(), requestId, selectedSfIds, expectedPlanHash),
  };
}

/** The SPD imports: into a baseline draft, and into the SF library. */
export function spdImportRows(ws: () => WorkspaceBootstrap): Rows {
  return {
    preview_spd_import: ({ baselineId, content, marketColumns, replace }) => {
      const draft = draftOf(ws(), baselineId);
      return spdPreview(ws(), draft, content, readSpd(content, marketColumns), replace);
    },
    confirm_spd_import: ({ request }) => {
      const w = ws();
      const asset = baselineAsset(w, request.baseline_id);
      const draft = asset?.draft ?? refuse("请先创建或打开项目基线草稿");
      const read = readSpd(request.content, request.market_columns);
      const preview = spdPreview(w, draft, request.content, read, request.replace);
      checkConfirmation(
        request.content,
        request.expected_sha256,
        read.issues.length,
        request.skip_invalid,
        preview.sf_conflicts.map((c) => c.sf_id),
        request.sf_conflict_resolutions,
      );
      mergeLibrary(w, read.rows, request.sf_conflict_resolutions);
      const next = applySpd(draft, read, request.replace);
      next.import_history.push({
        id: crypto.randomUUID(),
        kind: "spd_csv",
        file_name: request.file_name,
        sha256: preview.sha256,
        imported_at: now(),
        market_columns: [...read.markets],
        added: preview.added,
        updated: preview.updated,
        unchanged: preview.unchanged,
        skipped: read.issues.length,
      });
      asset!.draft = clone(next);
      asset!.updated_at = now();
      return next;
    },
    preview_sf_catalog_spd_import: ({ content }) => catalogPreview(ws(), content, readSpd(content, [])),
    confirm_sf_catalog_spd_import: ({ request }) => {
      const w = ws();
      const read = readSpd(request.content, []);
      const preview = catalogPreview(w, request.content, read);
      checkConfirmation(
        request.content,
        request.expected_sha256,
        read.issues.length,
        request.skip_invalid,
        preview.sf_conflicts.map((c) => c.sf_id),
        request.sf_conflict_resolutions,
      );
      mergeLibrary(w, read.rows, request.sf_conflict_resolutions);
      return clone(w.sf_definitions);
    },
  };
}
