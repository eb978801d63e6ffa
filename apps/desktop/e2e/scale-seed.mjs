// Builds a workspace of a given size through a running `ipc-harness --http`, with the commands
// the pages send: published cases of three versions each, two drafts of 12 and 302 steps, published
// scenarios and drafts of 5 and 100 case calls, test sessions of a one-step case on the fake device, and
// SFs in the SF library and in a baseline's SF support (one SPD import into its draft).

// A description of about 2 KiB in UTF-8, without digits so that a search for digits meets names only.
const DESCRIPTION = "在设备上依次执行检查步骤，比较读取结果与项目基线中的期望值，并记录证据以便复核。".repeat(17);

export const draftNames = { small: "草稿 十二步骤", large: "草稿 三百零二步骤" };
// Scenario drafts of a few and of many case calls.
export const callsScenarios = {
  small: { name: "场景 五个核例调用", calls: 5 },
  large: { name: "场景 一百个核例调用", calls: 100 },
};
export const baselineName = "规模基线";
export const caseName = (i) => `核例 ${String(i).padStart(4, "0")} 检查项`;
export const scenarioName = (i) => `场景 ${String(i).padStart(4, "0")} 组合`;
export const sessionCaseName = "会话 单步核例";

const PASSED = { status: "PASS", summary: "全部步骤完成", details: "", actual: null, expected: null };

/** A case of `steps` wait steps in one line, then a conclusion. */
function linearCase(definition, steps) {
  const nodes = [{ id: "start", title: "开始", kind: { type: "start" } }];
  const edges = [];
  let previous = "start";
  for (let i = 1; i <= steps; i++) {
    const id = `step_${i}`;
    nodes.push({ id, title: `等待步骤 ${i}`, kind: { type: "wait", duration_ms: 0 } });
    edges.push({ from: previous, to: id, branch: null });
    previous = id;
  }
  nodes.push({
    id: "end",
    title: "检查通过",
    kind: { type: "conclusion", conclusion: PASSED },
  });
  edges.push({ from: previous, to: "end", branch: null });
  return { ...definition, graph: { nodes, edges, layout: {} } };
}

/** Runs `work(i)` for i in [0, count) with `width` calls at a time. */
async function inParallel(count, width, work) {
  let next = 0;
  const lane = async () => {
    while (next < count) await work(next++);
  };
  await Promise.all(Array.from({ length: Math.min(width, count) }, lane));
}

async function publishedCase(backend, name, steps, versions) {
  const created = await backend.invoke("create_case", { name, description: DESCRIPTION });
  let definition = linearCase(created, steps);
  for (let v = 1; v <= versions; v++) {
    definition = { ...definition, version: `0.${v}.0` };
    await backend.invoke("publish_case", { definition, confirmHighRisk: false });
  }
  return definition;
}

async function draftCase(backend, name, steps) {
  const created = await backend.invoke("create_case", { name, description: DESCRIPTION });
  await backend.invoke("save_case", { definition: linearCase(created, steps) });
}

function scenarioOf(created, calls) {
  const nodes = [{ id: "start", title: "开始", kind: { type: "start" } }];
  const edges = [];
  let previous = "start";
  calls.forEach((c, i) => {
    const id = `call_${i + 1}`;
    nodes.push({
      id,
      title: c.name,
      kind: {
        type: "case_call",
        case_ref: { case_id: c.id, version: c.version },
        instance_id: `inst_${i + 1}`,
        inputs: {},
        sf_checks: [],
      },
    });
    edges.push({ from: previous, to: id, branch: null });
    previous = id;
  });
  nodes.push({
    id: "end",
    title: "汇总结论",
    kind: { type: "conclusion", conclusion: PASSED, mode: "aggregate_cases" },
  });
  edges.push({ from: previous, to: "end", branch: null });
  return { ...created, graph: { nodes, edges, layout: {} } };
}

function spdSheet(count) {
  const lines = ["特性编码,一级特性,二级特性,三级特性,OP,配置属性名,配置方法分类"];
  for (let i = 0; i < count; i++) {
    const id = `SF-${String(300000 + Math.floor(i / 1000))}-${String(i % 1000).padStart(6, "0")}`;
    const level = ["通信", "影像", "显示", "系统"][i % 4];
    lines.push(`${id},${level},${level}能力 ${Math.floor(i / 50) % 20},功能项 ${i},支持,persist.vendor.f${i},属性`);
  }
  return lines.join("\r\n");
}

/**
 * Fills an empty workspace: `size` = { cases, scenarios, sessions, sfs }. `evidence` is the
 * archive folder. Resolves when every record is stored.
 */
export async function buildWorkspace(backend, size, evidence, log = () => {}) {
  await backend.invoke("set_archive_root", { rootPath: evidence });
  const width = 8;
  const cases = new Array(size.cases);
  await inParallel(size.cases, width, async (i) => {
    const d = await publishedCase(backend, caseName(i + 1), 2, 3);
    cases[i] = { id: d.id, name: d.name, version: d.version };
  });
  log(`${size.cases} cases`);
  await draftCase(backend, draftNames.small, 12);
  await draftCase(backend, draftNames.large, 302);

  await inParallel(size.scenarios, width, async (i) => {
    const created = await backend.invoke("create_scenario", { name: scenarioName(i + 1), description: DESCRIPTION });
    const definition = { ...scenarioOf(created, [cases[i % cases.length]]), version: "0.1.0" };
    await backend.invoke("publish_scenario", { definition });
  });
  for (const { name, calls } of Object.values(callsScenarios)) {
    const created = await backend.invoke("create_scenario", { name, description: DESCRIPTION });
    const called = Array.from({ length: calls }, (_, i) => cases[i % cases.length]);
    await backend.invoke("save_scenario", { definition: scenarioOf(created, called) });
  }
  log(`${size.scenarios} scenarios`);

  // The SPD import of a baseline's draft also adds its SFs to the SF library.
  const baseline = await backend.invoke("create_project_baseline", { name: baselineName, description: "" });
  const content = spdSheet(size.sfs);
  const preview = await backend.invoke("preview_spd_import", {
    baselineId: baseline.id,
    content,
    marketColumns: ["OP"],
    replace: false,
  });
  await backend.invoke("confirm_spd_import", {
    request: {
      baseline_id: baseline.id,
      file_name: "scale.csv",
      content,
      market_columns: preview.market_columns,
      replace: false,
      skip_invalid: false,
      expected_sha256: preview.sha256,
      sf_conflict_resolutions: {},
    },
  });
  log(`${size.sfs} SFs`);

  const runCase = await publishedCase(backend, sessionCaseName, 1, 1);
  const serial = (await backend.invoke("bootstrap_workspace")).devices[0]?.serial ?? null;
  for (let i = 0; i < size.sessions; i++) {
    const definition = { ...runCase, name: `${sessionCaseName} ${String(i + 1).padStart(4, "0")}` };
    const preview = await backend.invoke("preview_case_run", {
      definition,
      caseInputBindings: {},
      deviceSerial: serial,
      baselineId: null,
      baselineVersion: null,
      marketOverride: null,
      manualFeatureValues: {},
    });
    const run = () =>
      backend.invoke("execute_case", {
        definition,
        deviceSerial: serial,
        requestId: preview.request_id,
        expectedPlanHash: preview.plan_hash,
        acknowledgeCompatibility: true,
        confirmHighRisk: false,
        caseInputs: {},
        caseInputBindings: {},
        operator: null,
      });
    // The session before may still hold the device for a moment on a loaded machine.
    for (let attempt = 1; ; attempt++) {
      try {
        await run();
        break;
      } catch (error) {
        if (error.error?.code !== "device_in_use" || attempt === 50) throw error;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  }
  log(`${size.sessions} sessions`);
}
