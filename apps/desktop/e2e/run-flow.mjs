#!/usr/bin/env node
// End-to-end run of the browser preview in headless Chromium: open the workspace, choose the
// evidence folder, run a published case, answer its manual task and see the result.
//
//   node e2e/run-flow.mjs DIST [SCREENSHOT_DIR]
// The build is served with the shell's policy; a policy violation or a page error fails the run.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { baselineFlow } from "./baseline-flow.mjs";
import { buildFlow } from "./build-flow.mjs";
import { editingFlow } from "./editing-flow.mjs";
import { layoutFlow } from "./layout-flow.mjs";
import { assertNoSidewaysScroll, assertNoticesClear } from "./layout-checks.mjs";
import { serve, shellPolicy } from "./serve.mjs";

const here = new URL(".", import.meta.url).pathname;
const dist = process.argv[2] ?? join(here, "..", "dist");
const shots = process.argv[3] ?? "";
const TIMEOUT = 30_000;

const policy = shellPolicy(join(here, "..", "backend", "include", "vessamond", "desktop", "shell", "config.hpp"));
const { server, origin } = await serve(dist, policy);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});

const problems = [];
async function openPage(width, height, seed = true) {
  const context = await browser.newContext({ viewport: { width, height }, locale: "zh-CN" });
  const page = await context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  if (seed) {
    await page.addInitScript(() => {
      // The preview's test hook seeds one published case with a manual step before the first load.
      window.__vessamondPreviewReady = (hooks) => hooks.seedManualTaskCaseForTest();
    });
  }
  return page;
}

// Every screen that is photographed is also measured, with or without a screenshot folder.
async function shot(page, name) {
  await assertNoSidewaysScroll(page, name);
  await assertNoticesClear(page, name);
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: false, animations: "disabled" });
}

async function runFlow(width, height) {
  const tag = `${width}x${height}`;
  const page = await openPage(width, height);
  await page.goto(`${origin}/?archiveSetup=required`);

  // The evidence folder is asked for first.
  await page.getByRole("heading", { name: "选择证据存储位置" }).waitFor();
  await page.getByText("首次使用设置").waitFor();
  await shot(page, `${tag}-01-archive-setup`);
  await page.getByRole("button", { name: "选择证据目录" }).click();

  // The run area with the published case chosen.
  await page.getByRole("heading", { name: "组合项目与测试内容" }).waitFor();
  await page.getByRole("tab", { name: "核例", selected: true }).waitFor();
  await page.getByRole("heading", { name: "屏幕亮度人工确认" }).waitFor();
  await page.getByLabel("操作人（可选）").fill("张工");
  await shot(page, `${tag}-02-run-setup`);

  await page.getByRole("button", { name: "开始运行" }).click();
  await page.getByText("等待人工任务").waitFor();
  await page.getByRole("heading", { name: "打开设置 › 显示，拖动亮度滑块" }).waitFor();
  await page.getByText("测试会话正在等待人工处理").waitFor();
  const submit = page.getByRole("button", { name: "提交并继续执行" });
  assert.equal(await submit.isDisabled(), true, "submit waits for an outcome");

  await page.getByRole("button", { name: "通过", exact: true }).click();
  await page.getByText("需 1 个附件").waitFor();
  assert.equal(await submit.isDisabled(), true, "submit waits for the required attachment");
  await page.getByLabel("人工任务证据附件").setInputFiles({
    name: "brightness.png",
    mimeType: "image/png",
    buffer: Buffer.from("89504e470d0a1a0a", "hex"),
  });
  await page.getByText("已添加 1 个附件").waitFor();
  await page.getByText("添加备注").click();
  await page.getByLabel("人工任务备注").fill("亮度从 10% 调到 90%，变化平滑。");
  await shot(page, `${tag}-03-manual-task`);
  await submit.click();

  // The result page, opened at its title (the manual task was scrolled to its submit button).
  await page.getByRole("heading", { name: "运行结果" }).waitFor();
  const titleTop = await page
    .getByRole("heading", { name: "运行结果" })
    .evaluate((el) => el.getBoundingClientRect().top);
  assert.ok(titleTop >= 0, `${tag}: the result page opens at its title`);
  await page.getByRole("heading", { name: "单核例通过" }).waitFor();
  await page.getByText("本次没有未通过、异常、阻塞或需关注的检查项。").waitFor();
  await shot(page, `${tag}-04-result`);
  await page.getByText("全部结果").scrollIntoViewIfNeeded();
  await page.locator(".case-card summary").first().click();
  await page.getByText("人工任务结果：通过").first().waitFor();
  await page.locator(".case-card[open] .case-body").first().scrollIntoViewIfNeeded();
  await shot(page, `${tag}-05-result-case`);

  // The session is recorded.
  await page.getByRole("button", { name: "记录" }).click();
  await page.getByRole("heading", { name: "测试会话", level: 1 }).waitFor();
  await page.getByText("初次测试 · 完整场景").waitFor();
  await shot(page, `${tag}-06-records`);

  // Choosing the same folder again from the settings still stores it and says so.
  await page.getByRole("button", { name: "应用设置" }).click();
  await page.getByRole("dialog", { name: "选择证据存储位置" }).waitFor();
  await page.getByText("/tmp/Vessamond Evidence").waitFor();
  await shot(page, `${tag}-07-settings`);
  await page.getByRole("button", { name: "选择新目录" }).click();
  await page.getByText("证据目录已更新；已有执行记录保留原位置").waitFor();
  assert.equal(await page.getByRole("dialog", { name: "选择证据存储位置" }).count(), 0);
  await page.context().close();
}

async function emptyWorkspace(width, height) {
  const page = await openPage(width, height, false);
  await page.goto(`${origin}/`);
  await page.getByText("还没有可运行的内容").waitFor();
  await page.getByRole("button", { name: "查看测试场景" }).waitFor();
  await page.getByRole("button", { name: "新建测试场景" }).waitFor();
  await shot(page, `${width}x${height}-00-empty`);
  await page.getByRole("button", { name: "记录" }).click();
  await page.getByText("暂无未归档会话").waitFor();
  await shot(page, `${width}x${height}-00-records`);
  await page.getByRole("button", { name: "发起新会话" }).click();
  await page.getByRole("heading", { level: 1, name: "测试场景" }).waitFor();
  await page.context().close();
}

let failed = false;
try {
  await emptyWorkspace(1440, 900);
  await emptyWorkspace(1180, 720);
  await runFlow(1440, 900);
  await runFlow(1180, 720);
  await layoutFlow({ origin, openPage, shot });
  await buildFlow({ browser, origin, openPage, shot });
  await baselineFlow({ browser, origin, openPage, shot });
  await editingFlow({ openPage, origin, shot });
  assert.deepEqual(problems, [], "no page errors and no policy violations");
  console.log("run flow passed");
} catch (error) {
  failed = true;
  console.error(error);
  if (problems.length) console.error(problems.join("\n"));
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
