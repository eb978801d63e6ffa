// The flows of e2e/real-backend.mjs, in the order they run; later flows use what earlier made.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  cancelDuringSaveFlow,
  libraryTypingFlow,
  skippedRecordsFlow,
  damagedRuleKeysFlow,
  slowSpdPreviewFlow,
} from "./real-library-flows.mjs";
import { customOperationKeysFlow } from "./real-operation-flows.mjs";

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
    async ([cmd, args]) =>
      JSON.parse(await window.webkit.messageHandlers.vessamond.postMessage(JSON.stringify({ cmd, args }))),
    [cmd, args],
  );
  if (!envelope.ok) throw new Error(`${cmd}: ${JSON.stringify(envelope.error)}`);
  return envelope.value;
}

const SPD_SHEET =
  "\uFEFF特性编码,一级特性,二级特性,OP,IN,说明\r\n" +
  'SF-000123-000456,影像,夜景模式,支持,不支持,"含,逗号"\r\n' +
  "SF-000123-000457,连接,NFC,不适用,支持,\r\n";
const BASELINE_NAME = "X100 海外版";

async function baselineFlow({ openPage, shot }) {
  const backend = state.main;
  const page = await openPage(backend, 1440, 900);
  await page.goto(`${backend.origin}/`);
  await page.getByRole("button", { name: "项目基线", exact: true }).click();
  await page.getByRole("button", { name: "新建项目基线" }).click();
  await page.getByRole("tab", { name: "SF 支持", selected: true }).waitFor();
  await page.getByLabel("项目基线名称").fill(BASELINE_NAME);
  await page.getByRole("button", { name: "导入 SPD CSV" }).click();
  const dialog = page.getByRole("dialog", { name: "导入 SPD CSV" });
  await dialog
    .getByLabel("选择 UTF-8 CSV")
    .setInputFiles({ name: "x100-spd.csv", mimeType: "text/csv", buffer: Buffer.from(SPD_SHEET) });
  await dialog.getByText("确认市场列映射").waitFor();
  await shot(page, "1440x900-10-spd-dialog");
  await page.setViewportSize({ width: 1180, height: 720 });
  await shot(page, "1180x720-10-spd-dialog");
  await page.setViewportSize({ width: 1440, height: 900 });
  await dialog.getByRole("button", { name: "确认导入草稿" }).click();
  await page.getByText("SPD 数据已导入当前草稿").waitFor();
  await page.getByText("共 2 条，当前第 1 / 1 页").waitFor();
  // The import also wrote the SF library, which the editor reads again.
  await page.getByRole("cell", { name: "影像 / 夜景模式", exact: true }).waitFor();
  await shot(page, "1440x900-11-baseline-sf");
  // The import stored the draft: nothing is left to save.
  assert.equal(await page.getByRole("button", { name: "保存", exact: true }).isDisabled(), true);
  await page.getByRole("button", { name: "发布基线" }).click();
  await page.getByText("项目基线版本已发布").waitFor();
  await page.getByRole("button", { name: "编辑", exact: true }).waitFor();
  await page.getByRole("tab", { name: "导入历史" }).click();
  await page.getByText("新增 2 · 更新 0 · 跳过 0").waitFor();
  await shot(page, "1440x900-12-baseline-published");
  await page.setViewportSize({ width: 1180, height: 720 });
  await shot(page, "1180x720-12-baseline-published");

  const stored = (await pageInvoke(page, "bootstrap_workspace", {})).project_baselines.find(
    (b) => b.name === BASELINE_NAME,
  );
  assert.equal(stored?.latest_version, "0.1.0");
  assert.equal(stored.versions[0].baseline.import_history.length, 1);
  assert.equal(Object.keys(stored.versions[0].sf_definitions).length, 2);
  state.baselineId = stored.id;

  // The published project is offered in the run area.
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.getByRole("button", { name: "运行", exact: true }).click();
  await page.getByRole("combobox", { name: "项目（可选）" }).click();
  await page.getByRole("option", { name: `${BASELINE_NAME} · 最新 0.1.0` }).click();
  // The market is read from the fake device, which has no market property.
  await page.getByText("正在读取设备属性…").waitFor({ state: "detached" });
  await shot(page, "1440x900-13-run-with-project");
  await page.setViewportSize({ width: 1180, height: 720 });
  await shot(page, "1180x720-13-run-with-project");
  await page.context().close();
}

async function transferFlow({ startBackend, openPage, shot, scratch }) {
  const source = state.main;
  const page = await openPage(source, 1440, 900);
  await page.goto(`${source.origin}/`);
  await page.getByRole("button", { name: "数据传输" }).click();
  const dialog = page.getByRole("dialog", { name: "数据传输" });
  await dialog.getByText("选择具体内容").click();
  await dialog.getByRole("checkbox", { name: new RegExp(CASE_NAME) }).check();
  await dialog.getByRole("checkbox", { name: new RegExp(BASELINE_NAME) }).check();
  await dialog.getByText(/^将导出 \d+ 项内容$/).waitFor();
  await shot(page, "1440x900-30-transfer-export");
  await dialog.getByRole("button", { name: "导出所选内容" }).click();
  const notice = page.getByText(/^已导出到 /);
  await notice.waitFor();
  const path = (await notice.innerText()).replace(/^已导出到 /, "");
  assert.ok(path.startsWith(`${scratch}/evidence/`), path);
  await page.context().close();

  const target = await startBackend("second");
  const second = await openPage(target, 1180, 720);
  await second.goto(`${target.origin}/`);
  await chooseEvidenceFolder(target, second, `${scratch}/evidence-second`);
  await second.getByRole("button", { name: "数据传输" }).click();
  const importer = second.getByRole("dialog", { name: "数据传输" });
  await importer.getByRole("tab", { name: "导入" }).click();
  await importer.getByLabel("选择 Vessamond 传输包").setInputFiles(path);
  await importer.getByText("预检通过").waitFor();
  await shot(second, "1180x720-31-transfer-import");
  await importer.getByRole("button", { name: "确认导入所选内容" }).click();
  await second.getByText(/^已导入 \d+ 项内容$/).waitFor();
  const boot = await pageInvoke(second, "bootstrap_workspace", {});
  assert.deepEqual(
    boot.cases.map((c) => c.name),
    [CASE_NAME],
  );
  assert.deepEqual(
    boot.project_baselines.map((b) => b.name),
    [BASELINE_NAME],
  );

  await second.getByRole("button", { name: "核例", exact: true }).click();
  await second.getByText(CASE_NAME).first().waitFor();
  await shot(second, "1180x720-32-imported-case");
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
  const child = spawn(
    "python3",
    [
      state.fakeChatPath,
      "--script",
      join(folder, "script.json"),
      "--port-file",
      portFile,
      "--log",
      join(folder, "requests.log"),
    ],
    { stdio: "inherit" },
  );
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

async function aiFlow({ openPage, shot }) {
  const backend = state.main;
  const completion = { choices: [{ message: { content: JSON.stringify(GENERATED) } }] };
  const chat = await startChatServer(join(state.scratch, "chat"), [{ status: 200, body: JSON.stringify(completion) }]);
  const page = await openPage(backend, 1440, 900);
  await page.goto(`${backend.origin}/`);
  await page.getByRole("button", { name: "核例", exact: true }).click();
  await page.getByRole("button", { name: "AI 生成 Case" }).click();
  const dialog = page.getByRole("dialog", { name: "AI 生成 Case" });
  await dialog.getByLabel("生成要求").fill("读取 ro.product.model，有值则通过。");
  const generate = dialog.getByRole("button", { name: "生成预览" });
  assert.equal(await generate.isDisabled(), true, "no key stored yet");
  await dialog.getByLabel("Base URL").fill(chat.baseUrl);
  await dialog.getByPlaceholder("服务支持的模型 ID").fill("m");
  await dialog.getByLabel("API Key").fill("sk-e2e-key");
  await shot(page, "1440x900-40-ai-settings");
  await dialog.getByRole("button", { name: "保存设置" }).click();
  await page.getByText("AI 服务设置已保存").waitFor();
  await dialog.getByText("密钥已保存到本机").waitFor();
  assert.deepEqual(await pageInvoke(page, "get_ai_settings", {}), {
    provider: "open_ai_compatible",
    base_url: chat.baseUrl,
    model: "m",
    has_api_key: true,
  });
  // The key is in the keyring, never in the data folder.
  for (const file of filesUnder(backend.dataDir))
    assert.ok(!readFileSync(file).includes("sk-e2e-key"), `${file} holds the key`);

  await generate.click();
  await dialog.getByText("只读预览").waitFor();
  await dialog.getByText(GENERATED.name).first().waitFor();
  await shot(page, "1440x900-41-ai-preview");
  await page.setViewportSize({ width: 1180, height: 720 });
  await shot(page, "1180x720-41-ai-preview");
  const request = JSON.parse(readFileSync(chat.log, "utf8").trim().split("\n")[0]);
  assert.equal(request.headers.Authorization ?? request.headers.authorization, "Bearer sk-e2e-key");
  await dialog.getByRole("button", { name: "确认保存草稿并编辑" }).click();
  await page.getByLabel("核例名称").waitFor();
  assert.equal(await page.getByLabel("核例名称").inputValue(), GENERATED.name);
  await shot(page, "1180x720-42-ai-draft");
  const stored = (await pageInvoke(page, "bootstrap_workspace", {})).cases.find((c) => c.name === GENERATED.name);
  assert.equal(stored?.status, "draft");
  await page.context().close();
}

const SF_COUNT = 5000;

function sfCatalogue() {
  // The reader wants a market column even for the library alone.
  const lines = ["特性编码,一级特性,二级特性,三级特性,OP,配置属性名,配置方法分类"];
  for (let i = 0; i < SF_COUNT; i++) {
    const id = `SF-${String(200000 + Math.floor(i / 1000))}-${String(i % 1000).padStart(6, "0")}`;
    const level = ["通信", "影像", "显示", "系统"][i % 4];
    lines.push(`${id},${level},${level}能力 ${Math.floor(i / 50) % 20},功能项 ${i},支持,persist.vendor.f${i},属性`);
  }
  return lines.join("\r\n");
}

// Frame intervals (ms) while the directory scrolls a fixed step each animation frame.
async function scrollFrames(page, frames, step) {
  return page.evaluate(
    async ({ frames, step }) => {
      const el = document.querySelector("[data-testid=sf-directory]");
      const deltas = [];
      let built = 0;
      let last = performance.now();
      for (let i = 0; i < frames; i++) {
        el.scrollTop += step;
        await new Promise((r) => requestAnimationFrame(r));
        const t = performance.now();
        deltas.push(t - last);
        built = Math.max(built, el.querySelectorAll(".sf-row").length);
        last = t;
      }
      return { deltas, built, height: el.scrollHeight };
    },
    { frames, step },
  );
}

function frameStats(deltas) {
  const sorted = [...deltas].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${sorted.at(-1).toFixed(1)} ms, ${deltas.filter((d) => d > 50).length} over 50 ms`;
}

// 5,000 SFs from an SPD file into the SF library, then the directory scrolled at both sizes.
async function sfDirectoryFlow({ openPage, shot }) {
  const backend = state.main;
  const page = await openPage(backend, 1440, 900);
  await page.goto(`${backend.origin}/`);
  await page.getByRole("button", { name: "SF 库", exact: true }).click();
  await page.getByRole("button", { name: "从 SPD 添加" }).click();
  const dialog = page.getByRole("dialog", { name: "从 SPD 添加 SF" });
  await dialog
    .getByLabel("选择 SF SPD CSV")
    .setInputFiles({ name: "sf-catalogue.csv", mimeType: "text/csv", buffer: Buffer.from(sfCatalogue()) });
  await dialog.getByRole("button", { name: "确认添加到 SF 库" }).click();
  await page.getByText(`已从 SPD 添加 ${SF_COUNT} 个 SF`).waitFor({ timeout: 120_000 });
  const total = SF_COUNT + 2; // and the two of the baseline's sheet
  assert.equal((await pageInvoke(page, "bootstrap_workspace", {})).sf_definitions.length, total);
  await page.context().close();

  for (const [width, height] of [
    [1440, 900],
    [1180, 720],
  ]) {
    const view = await openPage(backend, width, height);
    await view.goto(`${backend.origin}/`);
    await view.getByRole("button", { name: "SF 库", exact: true }).click();
    await view.getByText(`${total}/${total}`).waitFor();
    const run = await scrollFrames(view, 240, 520);
    assert.ok(run.built < 80, `only a window of rows is built (${run.built})`);
    console.log(
      `SF directory ${width}x${height}, ${total} rows on the real back end: ${frameStats(run.deltas.slice(5))}`,
    );
    await shot(view, `${width}x${height}-50-sf-directory`);
    await view.context().close();
  }
}

export function configure({ fakeChatPath, scratch }) {
  state.fakeChatPath = fakeChatPath;
  state.scratch = scratch;
  state.stops = [];
  return () => state.stops.forEach((stop) => stop());
}

// The published case on the fake device: the run stops at its manual task, which is answered
// with an attachment; progress comes as "execution-progress" events through the adapter.
async function runFlow({ openPage, shot }) {
  const backend = state.main;
  for (const [width, height] of [
    [1440, 900],
    [1180, 720],
  ]) {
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
    // Attachments are optional for this task: their section starts folded.
    await page.getByText("添加证据附件").click();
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
    // Every session of this workspace has ended by now.
    await page.getByText("等待人工处理").first().waitFor({ state: "detached" });
    await shot(page, `${tag}-23-records`);
    await page.context().close();
  }
}

export const flows = [
  ["case: create, save, publish", caseFlow],
  ["baseline: SPD import and publish", baselineFlow],
  ["transfer: export, import into a second workspace", transferFlow],
  ["AI: a draft from the fake chat service, key in the keyring", aiFlow],
  ["SF directory: 5,000 rows scrolled", sfDirectoryFlow],
  ["run: the case on the fake adb, its manual task answered", runFlow],
  ["libraries: typing through a slow save, a letter at the save's answer", (env) => libraryTypingFlow(env, state.main)],
  ["SPD: a slow preview overtaken by a second file", (env) => slowSpdPreviewFlow(env, state.main)],
  ["SF library: 取消编辑 while a save runs", (env) => cancelDuringSaveFlow(env, state.main)],
  ["records: damaged execution and session rows on the run page", (env) => skippedRecordsFlow(env, state.main)],
  ["records: rule rows under keys that are no UUID deleted from the notice", damagedRuleKeysFlow],
  ["custom operation: parameter keys typed a key at a time", customOperationKeysFlow],
];
