import { afterEach, describe, expect, it } from "vitest";
import { emptyTransferSelection } from "../transferSelection";
import { workspaceBackend as api } from "../workspaceBackend";
import { resetWorkspaceBackendMock } from "./previewBackend";
import { readCsv } from "./spd";

afterEach(resetWorkspaceBackendMock);

const CSV =
  "\uFEFF特性编码,一级特性,二级特性,OP,IN,配置属性名\r\nsf-000001-000001,通信,双卡,支持,不支持,persist.dual\nSF-000001-000002,通信,WLAN,N/A,,\n\nBAD,影像,,支持,,\nSF-000001-000001,重复,,,,\nSF-000001-000003,影像,前摄,是,,\n";

async function draftBaseline() {
  const created = await api.createProjectBaseline({ name: "项目 A", description: "" });
  return created;
}

describe("preview CSV reader", () => {
  it("reads quotes, doubled quotes and every line end, skipping blank lines", () => {
    expect(readCsv('a,"b,""c"""\r\n\r\nd\re\n"f\ng"')).toEqual([["a", 'b,"c"'], ["d"], ["e"], ["f\ng"]]);
  });
});

describe("preview SPD import", () => {
  it("previews against the draft, then applies the file and records the import", async () => {
    const draft = await draftBaseline();
    const preview = await api.previewSpdImport({
      baselineId: draft.id,
      content: CSV,
      marketColumns: [],
      replace: false,
    });
    expect(preview).toMatchObject({
      total_rows: 5,
      valid_rows: 2,
      added: 2,
      updated: 0,
      market_columns: ["OP", "IN"],
      available_market_columns: ["OP", "IN"],
    });
    expect(preview.sha256).toMatch(/^mock-[0-9a-f]+$/);
    expect(preview.issues).toEqual([
      { row: 4, sf_id: "BAD", message: "无效 SF 编码" },
      { row: 5, sf_id: "SF-000001-000001", message: "重复 SF 编码" },
      { row: 6, sf_id: "SF-000001-000003", message: "OP 包含未知状态：是" },
    ]);
    const request = {
      baseline_id: draft.id,
      file_name: "spd.csv",
      content: CSV,
      market_columns: ["OP", "IN"],
      replace: false,
      skip_invalid: false,
      expected_sha256: preview.sha256,
      sf_conflict_resolutions: {},
    };
    await expect(api.confirmSpdImport({ request })).rejects.toThrow("必须明确确认跳过无效行");
    await expect(api.confirmSpdImport({ request: { ...request, expected_sha256: "mock-0" } })).rejects.toThrow(
      "CSV 内容在预检后发生变化",
    );
    const next = await api.confirmSpdImport({ request: { ...request, skip_invalid: true } });
    expect(next.variants.map((v) => [v.id, v.name])).toEqual([
      ["op", "OP"],
      ["in", "IN"],
    ]);
    expect(next.sf_assignments["SF-000001-000001"]!.states).toEqual({ op: "supported", in: "unsupported" });
    expect(next.sf_assignments["SF-000001-000002"]!.states).toEqual({ op: "not_applicable" });
    expect(next.import_history[0]).toMatchObject({ kind: "spd_csv", file_name: "spd.csv", added: 2, skipped: 3 });
    const library = (await api.bootstrapWorkspace()).sf_definitions;
    expect(library.map((s) => [s.sf_id, s.name, s.schema_version])).toEqual([
      ["SF-000001-000001", "双卡", 2],
      ["SF-000001-000002", "WLAN", 2],
    ]);
  });

  it("asks for a choice on every catalogue conflict and counts added, updated and unchanged", async () => {
    const content = "特性编码,一级特性,OP\nSF-000001-000001,通信,支持\n";
    const first = await api.previewSfCatalogSpdImport({ content });
    await api.confirmSfCatalogSpdImport({
      request: { content, skip_invalid: false, expected_sha256: first.sha256, sf_conflict_resolutions: {} },
    });
    const changed = "特性编码,一级特性,OP\nSF-000001-000001,影像,支持\nSF-000001-000002,通信,支持\n";
    const again = await api.previewSfCatalogSpdImport({ content: changed });
    expect(again).toMatchObject({ added: 1, updated: 1, unchanged: 0 });
    const request = {
      content: changed,
      skip_invalid: false,
      expected_sha256: again.sha256,
      sf_conflict_resolutions: {},
    };
    await expect(api.confirmSfCatalogSpdImport({ request })).rejects.toThrow(
      "必须先处理 SF-000001-000001 的公共定义冲突",
    );
    const library = await api.confirmSfCatalogSpdImport({
      request: { ...request, sf_conflict_resolutions: { "SF-000001-000001": "use_incoming" } },
    });
    expect(library.map((s) => s.name)).toEqual(["影像", "通信"]);
  });

  it("refuses an SPD preview without a draft", async () => {
    await expect(
      api.previewSpdImport({ baselineId: "none", content: CSV, marketColumns: [], replace: false }),
    ).rejects.toThrow("请先创建或打开项目基线草稿");
  });
});

describe("preview baseline, feature, rule and SF rows", () => {
  it("refuses with the exact texts", async () => {
    const draft = await draftBaseline();
    const feature = await api.createProjectFeature({ name: "  双卡 " });
    expect(feature.name).toBe("双卡");
    expect(feature.key).toMatch(/^feature_[0-9a-f]{32}$/);
    await expect(api.getProjectBaseline({ baselineId: "x" })).rejects.toThrow("项目基线不存在");
    await expect(
      api.saveProjectBaseline({ definition: { ...draft, features_by_variant: { op: ["feature_x"] } } }),
    ).rejects.toThrow("项目特性不存在：feature_x");
    await expect(
      api.saveProjectBaseline({
        definition: {
          ...draft,
          sf_assignments: { "SF-000009-000009": { sf_id: "SF-000009-000009", metadata: {}, states: {} } },
        },
      }),
    ).rejects.toThrow("公共 SF 库中不存在 SF-000009-000009");
    await expect(api.saveProjectFeature({ definition: { ...feature, key: "feature_none" } })).rejects.toThrow(
      "项目特性不存在",
    );
    await api.saveProjectBaseline({
      definition: {
        ...draft,
        variants: [{ id: "op", name: "OP", match_values: [] }],
        features_by_variant: { op: [feature.key] },
      },
    });
    await expect(api.deleteProjectFeature({ key: feature.key })).rejects.toThrow(
      "该项目特性已被项目基线或测试场景引用，不能删除",
    );
    const relation = { type: "sf_sf" as const, left_sf_id: "SF-2", right_sf_id: "SF-1" };
    await expect(api.createCompatibilityRule({ relation, reason: "  " })).rejects.toThrow("冲突原因不能为空");
    const rule = await api.createCompatibilityRule({ relation, reason: " 不能共存 " });
    expect(rule.relation).toEqual({ type: "sf_sf", left_sf_id: "SF-1", right_sf_id: "SF-2" });
    expect(rule.reason).toBe("不能共存");
    await expect(
      api.createCompatibilityRule({ relation: { ...relation, left_sf_id: "SF-1", right_sf_id: "SF-2" }, reason: "x" }),
    ).rejects.toThrow("同一公共兼容性规则已经存在");
    await expect(
      api.saveCompatibilityRule({ rule: { ...rule, relation: { ...relation, right_sf_id: "SF-3" } } }),
    ).rejects.toThrow("规则端点不可修改，请删除后新建");
    await expect(api.saveCompatibilityRule({ rule: { ...rule, id: "none" } })).rejects.toThrow("公共兼容性规则不存在");
    await expect(
      api.saveSfDefinition({
        definition: {
          schema_version: 2,
          sf_id: "SF-1",
          name: "",
          feature_path: [],
          check_metadata: {},
          created_at: "",
          updated_at: "",
        },
      }),
    ).rejects.toThrow("SF 不存在");
  });

  it("finds compatibility warnings and publishes only with the acknowledgement", async () => {
    const draft = await draftBaseline();
    const content = "特性编码,一级特性,OP\nSF-000001-000001,通信,支持\nSF-000001-000002,影像,支持\n";
    const preview = await api.previewSpdImport({ baselineId: draft.id, content, marketColumns: [], replace: false });
    const imported = await api.confirmSpdImport({
      request: {
        baseline_id: draft.id,
        file_name: "a.csv",
        content,
        market_columns: ["OP"],
        replace: false,
        skip_invalid: false,
        expected_sha256: preview.sha256,
        sf_conflict_resolutions: {},
      },
    });
    await api.createCompatibilityRule({
      relation: { type: "sf_sf", left_sf_id: "SF-000001-000001", right_sf_id: "SF-000001-000002" },
      reason: "互斥",
    });
    const findings = await api.previewProjectCompatibility({ definition: imported });
    expect(findings.map((f) => [f.variant_name, f.left_name, f.left_state, f.right_name])).toEqual([
      ["OP", "通信", "支持", "影像"],
    ]);
    await expect(api.publishProjectBaseline({ definition: imported })).rejects.toThrow(
      "发现项目兼容性告警，请查看后选择“仍然发布”",
    );
    const snapshot = await api.publishProjectBaseline({ definition: imported, acknowledgeCompatibility: true });
    expect(snapshot.compatibility_review.acknowledged_at).not.toBeNull();
    expect(Object.keys(snapshot.sf_definitions)).toEqual(["SF-000001-000001", "SF-000001-000002"]);
    await expect(api.deleteSfDefinition({ sfId: "SF-000001-000001" })).rejects.toThrow(
      "该 SF 已被项目基线或核例引用，不能删除",
    );
    const asset = await api.getProjectBaseline({ baselineId: draft.id });
    expect([asset.status, asset.draft, asset.latest_version]).toEqual(["published", null, "0.1.0"]);
  });

  it("plans SF generation, then creates the cases and one scenario", async () => {
    const content =
      "特性编码,一级特性,配置属性名,配置方法分类\nSF-000001-000001,通信,persist.dual,属性\nSF-000001-000002,影像,,界面\n";
    const p = await api.previewSfCatalogSpdImport({ content });
    await api.confirmSfCatalogSpdImport({
      request: { content, skip_invalid: false, expected_sha256: p.sha256, sf_conflict_resolutions: {} },
    });
    await expect(api.previewSfGeneration({ requestId: "r", selectedSfIds: [" "] })).rejects.toThrow(
      "请至少选择一个 SF",
    );
    await expect(api.previewSfGeneration({ requestId: "r", selectedSfIds: ["SF-000009-000009"] })).rejects.toThrow(
      "SF 库不存在 SF-000009-000009",
    );
    const plan = await api.previewSfGeneration({
      requestId: "r",
      selectedSfIds: ["sf-000001-000002", "SF-000001-000001", "SF-000001-000001"],
    });
    expect(plan.selected_sf_ids).toEqual(["SF-000001-000001", "SF-000001-000002"]);
    expect(plan.items.map((i) => [i.coverage, i.action, i.reason])).toEqual([
      ["automated", "create", null],
      ["manual", "create", "配置方法“界面”没有可自动执行的检查"],
    ]);
    await expect(
      api.createSfGenerationAssets({ requestId: "r", selectedSfIds: plan.selected_sf_ids, expectedPlanHash: "mock-0" }),
    ).rejects.toThrow("SF 定义或核例已经变化，请重新预览后再生成");
    const result = await api.createSfGenerationAssets({
      requestId: "r",
      selectedSfIds: plan.selected_sf_ids,
      expectedPlanHash: plan.plan_hash,
    });
    expect(result.scenario.name).toBe("SF 验证场景（2 项）");
    expect(result.generated_cases.map((c) => c.name)).toEqual(["通信 · 运行时预期验证", "影像 · 运行时预期验证"]);
    const again = await api.previewSfGeneration({ requestId: "r2", selectedSfIds: ["SF-000001-000001"] });
    expect(again.items[0]!.action).toBe("reuse");
  });
});

describe("preview transfer rows", () => {
  it("previews and 'imports' a package without storing anything", async () => {
    const content = JSON.stringify({
      format_version: 13,
      exported_at: "",
      cases: [],
      scenarios: [],
      project_baselines: [],
      project_features: [{ key: "feature_a", name: "A", description: "", created_at: "", updated_at: "" }],
      sf_definitions: [],
      compatibility_rules: [],
      custom_operations: [],
    });
    expect(await api.previewTransferImport({ content })).toMatchObject({
      project_features: 1,
      published_versions: 0,
      sf_ids: [],
    });
    expect(
      await api.importTransferPackage({
        content,
        confirmHighRisk: false,
        sfConflictResolutions: {},
        compatibilityRuleResolutions: {},
      }),
    ).toMatchObject({ project_features: 1 });
    expect((await api.bootstrapWorkspace()).project_features).toEqual([]);
    await expect(api.previewTransferImport({ content: JSON.stringify({ format_version: 15 }) })).rejects.toThrow(
      "不支持的 Vessamond 传输包格式",
    );
  });

  it("asks for a choice on an SF whose incoming definition differs, also only in its metadata", async () => {
    const content = "特性编码,一级特性\nSF-000001-000001,通信\n";
    const p = await api.previewSfCatalogSpdImport({ content });
    await api.confirmSfCatalogSpdImport({
      request: { content, skip_invalid: false, expected_sha256: p.sha256, sf_conflict_resolutions: {} },
    });
    const [stored] = (await api.bootstrapWorkspace()).sf_definitions;
    const pkg = (sf: object) =>
      JSON.stringify({
        format_version: 14,
        exported_at: "",
        script_files: {},
        cases: [],
        scenarios: [],
        project_baselines: [],
        project_features: [],
        sf_definitions: [sf],
        compatibility_rules: [],
        custom_operations: [],
      });
    expect((await api.previewTransferImport({ content: pkg(stored!) })).sf_conflicts).toEqual([]);
    const changed = pkg({ ...stored, check_metadata: { 配置属性名: "persist.x" } });
    expect((await api.previewTransferImport({ content: changed })).sf_conflicts.map((c) => c.sf_id)).toEqual([
      "SF-000001-000001",
    ]);
    const args = {
      content: changed,
      confirmHighRisk: false,
      sfConflictResolutions: {},
      compatibilityRuleResolutions: {},
    };
    await expect(api.importTransferPackage(args)).rejects.toThrow("必须先处理 SF-000001-000001 的公共定义冲突");
    await api.importTransferPackage({ ...args, sfConflictResolutions: { "SF-000001-000001": "keep_existing" } });
  });

  it("refuses a selection export that holds nothing exportable", async () => {
    await expect(api.exportTransferSelection({ selection: emptyTransferSelection() })).rejects.toThrow(
      "请至少选择一项要导出的内容",
    );
    const feature = await api.createProjectFeature({ name: "双卡" });
    const result = await api.exportTransferSelection({
      selection: { ...emptyTransferSelection(), project_features: [feature.key] },
    });
    expect(result.path).toMatch(/^vessamond-selection-\d{8}T\d{6}Z\.vessamond\.json$/);
    expect((await api.exportWorkspace()).path).toMatch(/^vessamond-workspace-\d{8}T\d{6}Z\.vessamond\.json$/);
  });
});

describe("preview AI rows", () => {
  it("needs a key and a model, keeps keys by base address and answers a fixed draft", async () => {
    await expect(api.generateCaseWithAi({ prompt: "x" })).rejects.toThrow("请先配置模型 ID 和 API Key");
    const saved = await api.saveAiSettings({
      provider: "open_ai_compatible",
      baseUrl: "http://127.0.0.1:9/v1/",
      model: "m",
      apiKey: "k",
    });
    expect(saved).toEqual({
      provider: "open_ai_compatible",
      base_url: "http://127.0.0.1:9/v1",
      model: "m",
      has_api_key: true,
    });
    const preview = await api.generateCaseWithAi({ prompt: "运行 Shell 检查" });
    expect(preview.definition.name).toBe("AI 脚本检查");
    expect([preview.compact_bytes, preview.expanded_bytes, preview.usage?.total_tokens]).toEqual([224, 812, 336]);
    const stored = await api.saveGeneratedCase({ definition: preview.definition });
    await expect(api.saveGeneratedCase({ definition: stored })).rejects.toThrow("AI 生成的核例 ID 已存在，已拒绝覆盖");
    expect(
      (await api.saveAiSettings({ provider: "open_ai_compatible", baseUrl: "https://other", model: "m", apiKey: null }))
        .has_api_key,
    ).toBe(false);
    expect(
      (
        await api.saveAiSettings({
          provider: "open_ai_compatible",
          baseUrl: "http://127.0.0.1:9/v1",
          model: "m",
          apiKey: null,
        })
      ).has_api_key,
    ).toBe(true);
    expect((await api.deleteAiApiKey()).has_api_key).toBe(false);
  });
});
