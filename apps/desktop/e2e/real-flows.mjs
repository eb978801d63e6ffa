// The flows of e2e/real-backend.mjs, in the order they run; later flows use what earlier made.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(path) : entry.isFile() ? [path] : [];
  });
}

const CASE_NAME = "屏幕亮度人工确认";
const state = {};

// The evidence folder is asked for on the first start; the dialog is answered by the test.
async function chooseEvidenceFolder(backend, page, folder) {
  await page.getByRole("heading", { name: "选择证据存储位置" }).waitFor();
  const answered = backend.answerDialog([folder]);
  await page.getByRole("button", { name: "选择证据目录" }).click();
  assert.deepEqual(await answered, { title: "选择 Vessamond 证据目录", directory: true, multiple: false });
  await page.getByRole("heading", { name: "选择证据存储位置" }).waitFor({ state: "detached" });
}

async function caseFlow({ startBackend, openPage, shot, scratch }) {
  const backend = await startBackend("main");
  state.main = backend;
  const page = await openPage(backend, 1440, 900);
  await page.goto(`${backend.origin}/`);
  await shot(page, "1440x900-01-archive-setup");
  await chooseEvidenceFolder(backend, page, `${scratch}/evidence`);
  assert.equal((await backend.invoke("get_archive_settings")).root_path, `${scratch}/evidence`);

  await page.getByRole("button", { name: "核例", exact: true }).click();
  await page.getByRole("button", { name: "新建核例" }).click();
  await page.getByLabel("核例名称").fill(CASE_NAME);
  await page.getByLabel("核例说明").fill("在设备上调节亮度并确认屏幕随之变化。");
  await page.getByRole("button", { name: "添加执行步骤" }).click();
  await page.getByRole("combobox", { name: "检查能力", exact: true }).click();
  await page.getByRole("option", { name: "人工任务 · manual.task", exact: true }).click();
  await page.getByLabel("节点标题").fill("确认亮度调节");
  await page.getByLabel("人工任务操作说明").fill("打开设置 › 显示，拖动亮度滑块");
  await page.getByLabel("人工任务预期标准").fill("屏幕亮度随滑块平滑变化，无闪烁或卡顿。");
  await shot(page, "1440x900-02-case-editor");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByText("核例草稿已保存").waitFor();
  await page.getByRole("button", { name: "发布版本" }).click();
  await page.getByText("核例版本已发布").waitFor();
  await page.getByText("已发布 · 0.1.0").waitFor();
  await shot(page, "1440x900-03-case-published");
  await page.setViewportSize({ width: 1180, height: 720 });
  await shot(page, "1180x720-03-case-published");

  // What the database holds, read back through a fresh start of the pages.
  const boot = await backend.invoke("bootstrap_workspace");
  const stored = boot.cases.find((c) => c.name === CASE_NAME);
  assert.ok(stored, "the case is stored");
  assert.equal(stored.latest_version, "0.1.0");
  state.caseId = stored.id;
  await page.reload();
  await page.getByRole("button", { name: "核例", exact: true }).click();
  await page.getByText(CASE_NAME).first().waitFor();
  await shot(page, "1180x720-04-case-library");
  await page.context().close();
}

// A command called from the page through the adapter, as the screens call it.
async function pageInvoke(page, cmd, args) {
  const envelope = await page.evaluate(
    async ([cmd, args]) => JSON.parse(await window.webkit.messageHandlers.vessamond.postMessage(JSON.stringify({ cmd, args }))),
    [cmd, args],
  );
  if (!envelope.ok) throw new Error(`${cmd}: ${JSON.stringify(envelope.error)}`);
  return envelope.value;
}

const SPD_SHEET =
  "\uFEFF特性编码,一级特性,二级特性,OP,IN,说明\r\n" +
  "SF-000123-000456,影像,夜景模式,支持,不支持,\"含,逗号\"\r\n" +
  "SF-000123-000457,连接,NFC,不适用,支持,\r\n";
const BASELINE_NAME = "X100 海外版";

async function baselineFlow({ openPage, shot }) {
  const backend = state.main;
  const page = await openPage(backend, 1440, 900);
  await page.goto(`${backend.origin}/`);
  await page.getByRole("button", { name: "运行", exact: true }).waitFor();
  const created = await pageInvoke(page, "create_project_baseline", { name: BASELINE_NAME, description: "海外市场项目基线" });
  const preview = await pageInvoke(page, "preview_spd_import", { baselineId: created.id, content: SPD_SHEET, marketColumns: [], replace: false });
  assert.equal(preview.added, 2);
  assert.deepEqual(preview.market_columns, ["OP", "IN"]);
  const imported = await pageInvoke(page, "confirm_spd_import", {
    request: {
      baseline_id: created.id,
      file_name: "x100-spd.csv",
      content: SPD_SHEET,
      market_columns: [],
      replace: false,
      skip_invalid: false,
      expected_sha256: preview.sha256,
      sf_conflict_resolutions: {},
      note: "",
    },
  });
  assert.equal(imported.import_history.length, 1);
  const published = await pageInvoke(page, "publish_project_baseline", { definition: imported, acknowledgeCompatibility: false });
  assert.equal(Object.keys(published.sf_definitions).length, 2);
  state.baselineId = created.id;

  // The published project is offered in the run area.
  await page.reload();
  await page.getByRole("button", { name: "运行", exact: true }).click();
  const project = page.getByRole("combobox", { name: "项目（可选）" });
  await project.click();
  await page.getByRole("option", { name: `${BASELINE_NAME} · 最新 0.1.0` }).click();
  // The market is read from the fake device, which has no market property.
  await page.getByText("正在读取设备属性…").waitFor({ state: "detached" });
  await shot(page, "1440x900-10-run-with-project");
  await page.setViewportSize({ width: 1180, height: 720 });
  await shot(page, "1180x720-10-run-with-project");
  await page.context().close();
}

async function transferFlow({ startBackend, openPage, shot, scratch }) {
  const source = state.main;
  const page = await openPage(source, 1440, 900);
  await page.goto(`${source.origin}/`);
  await page.getByRole("button", { name: "运行", exact: true }).waitFor();
  const exported = await pageInvoke(page, "export_transfer_selection", {
    selection: {
      cases: [state.caseId],
      scenarios: [],
      project_baselines: [state.baselineId],
      project_features: [],
      sf_definitions: [],
      custom_operations: [],
    },
  });
  assert.ok(exported.path.startsWith(`${scratch}/evidence/`), exported.path);
  const content = readFileSync(exported.path, "utf8");
  await page.context().close();

  const target = await startBackend("second");
  const second = await openPage(target, 1180, 720);
  await second.goto(`${target.origin}/`);
  await chooseEvidenceFolder(target, second, `${scratch}/evidence-second`);
  const preview = await pageInvoke(second, "preview_transfer_import", { content });
  assert.deepEqual(preview.high_risk_nodes, []);
  const result = await pageInvoke(second, "import_transfer_package", {
    content,
    confirmHighRisk: false,
    sfConflictResolutions: {},
    compatibilityRuleResolutions: {},
  });
  assert.equal(result.cases, 1);
  assert.equal(result.project_baselines, 1);
  assert.equal(result.sf_definitions, 2);

  await second.reload();
  await second.getByRole("button", { name: "核例", exact: true }).click();
  await second.getByText(CASE_NAME).first().waitFor();
  await shot(second, "1180x720-11-imported-case");
  await second.getByRole("button", { name: "运行", exact: true }).click();
  await second.getByRole("combobox", { name: "项目（可选）" }).click();
  await second.getByRole("option", { name: `${BASELINE_NAME} · 最新 0.1.0` }).waitFor();
  await second.keyboard.press("Escape");
  await second.context().close();
}

// The chat-completions service: one scripted answer holding a generated case.
async function startChatServer(folder, answers) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "script.json"), JSON.stringify(answers));
  const portFile = join(folder, "port");
  const child = spawn("python3", [state.fakeChatPath, "--script", join(folder, "script.json"), "--port-file", portFile, "--log", join(folder, "requests.log")], { stdio: "inherit" });
  const deadline = Date.now() + 30_000;
  while (!existsSync(portFile) || readFileSync(portFile, "utf8").trim() === "") {
    if (Date.now() > deadline) throw new Error("the fake chat server did not start");
    await new Promise((r) => setTimeout(r, 50));
  }
  state.stops.push(() => child.kill("SIGKILL"));
  return { baseUrl: `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}/v1`, log: join(folder, "requests.log") };
}

const GENERATED = {
  name: "读取机型属性",
  about: "读取 ro.product.model 并确认有值。",
  docs: ["确认机型属性", "设备已连接", "读取系统属性", "属性有值"],
  nodes: [
    { id: "o_read", op: "system.property.read", in: { name: "ro.product.model" } },
    { id: "r_end", result: "PASS", summary: "已读取机型" },
  ],
  links: [
    { f: "start", t: "o_read" },
    { f: "o_read", t: "r_end" },
  ],
  cleanup: [],
};

async function aiFlow({ openPage, shot, scratch }) {
  const backend = state.main;
  const completion = { choices: [{ message: { content: JSON.stringify(GENERATED) } }] };
  const chat = await startChatServer(join(scratch, "chat"), [{ status: 200, body: JSON.stringify(completion) }]);
  const page = await openPage(backend, 1440, 900);
  await page.goto(`${backend.origin}/`);
  await page.getByRole("button", { name: "运行", exact: true }).waitFor();
  const before = await pageInvoke(page, "save_ai_settings", { provider: "open_ai_compatible", baseUrl: chat.baseUrl, model: "m", apiKey: null });
  assert.equal(before.has_api_key, false);
  const saved = await pageInvoke(page, "save_ai_settings", { provider: "open_ai_compatible", baseUrl: chat.baseUrl, model: "m", apiKey: "sk-e2e-key" });
  assert.equal(saved.has_api_key, true);
  const generated = await pageInvoke(page, "generate_case_with_ai", { prompt: "读取机型属性", requestId: crypto.randomUUID() });
  const request = JSON.parse(readFileSync(chat.log, "utf8").trim().split("\n")[0]);
  assert.equal(request.headers.Authorization ?? request.headers.authorization, "Bearer sk-e2e-key");
  // The dialog lays the graph out before it saves the draft.
  const definition = generated.definition;
  definition.graph.layout = Object.fromEntries(definition.graph.nodes.map((node, i) => [node.id, { x: 120 * i, y: 0 }]));
  const draft = await pageInvoke(page, "save_generated_case", { definition });
  assert.equal(draft.name, GENERATED.name);
  // The key is in the keyring, never in the data folder.
  for (const file of filesUnder(backend.dataDir)) assert.ok(!readFileSync(file).includes("sk-e2e-key"), `${file} holds the key`);

  await page.reload();
  await page.getByRole("button", { name: "核例", exact: true }).click();
  await page.getByText(GENERATED.name).first().click();
  await shot(page, "1440x900-12-ai-draft");
  await page.context().close();
}

export function configure({ fakeChatPath }) {
  state.fakeChatPath = fakeChatPath;
  state.stops = [];
  return () => state.stops.forEach((stop) => stop());
}

// The published case on the fake device: the run stops at its manual task, which is answered
// with an attachment; progress comes as "execution-progress" events through the adapter.
async function runFlow({ openPage, shot }) {
  const backend = state.main;
  for (const [width, height] of [[1440, 900], [1180, 720]]) {
    const tag = `${width}x${height}`;
    const page = await openPage(backend, width, height);
    await page.goto(`${backend.origin}/`);
    await page.getByRole("button", { name: "运行", exact: true }).click();
    await page.getByRole("tab", { name: "核例" }).click();
    await page.getByText(CASE_NAME).first().click();
    await page.getByRole("heading", { name: CASE_NAME }).waitFor();
    await page.getByLabel("操作人（可选）").fill("张工");
    await shot(page, `${tag}-20-run-setup`);
    await page.getByRole("button", { name: "开始运行" }).click();

    await page.getByText("等待人工任务").waitFor();
    await page.getByRole("heading", { name: "打开设置 › 显示，拖动亮度滑块" }).waitFor();
    await page.getByText("测试会话正在等待人工处理").waitFor();
    const submit = page.getByRole("button", { name: "提交并继续执行" });
    await page.getByRole("button", { name: "通过", exact: true }).click();
    await page.getByLabel("人工任务证据附件").setInputFiles({
      name: "brightness.png",
      mimeType: "image/png",
      buffer: Buffer.from("89504e470d0a1a0a", "hex"),
    });
    await page.getByText("已添加 1 个附件").waitFor();
    await page.getByText("添加备注").click();
    await page.getByLabel("人工任务备注").fill("亮度从 10% 调到 90%，变化平滑。");
    await shot(page, `${tag}-21-manual-task`);
    await submit.click();

    await page.getByRole("heading", { name: "运行结果" }).waitFor();
    await page.getByText("本次没有未通过、异常、阻塞或需关注的检查项。").waitFor();
    assert.equal(await page.getByText("测试会话正在等待人工处理").count(), 0, "the waiting notice is gone");
    await shot(page, `${tag}-22-result`);
    const events = await page.evaluate(() => window.__ipcHarnessEvents);
    assert.ok(events.includes("execution-progress"), `progress events reached the page: ${events.join(", ")}`);

    await page.getByRole("button", { name: "记录" }).click();
    await page.getByRole("heading", { name: "测试会话", level: 1 }).waitFor();
    await shot(page, `${tag}-23-records`);
    await page.context().close();
  }
}

export const flows = [
  ["case: create, save, publish", caseFlow],
  ["baseline: SPD import and publish", baselineFlow],
  ["transfer: export, import into a second workspace", transferFlow],
  ["AI: a draft from the fake chat service, key in the keyring", aiFlow],
];
// Waits for the run driver's bodies: a start settles as an error until they land.
export const pendingFlows = [["run: the case on the fake adb, its manual task answered", runFlow]];
