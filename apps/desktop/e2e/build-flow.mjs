// The build screens in headless Chromium: a case with a parallel branch and a condition drawn on
// the canvas, its script edited in the script-editor window, saved and published; a scenario
// that calls it; and the layout time of a 200-node case.

import assert from "node:assert/strict";
import { assertEdgesMeetHandles, assertFocused, assertFocusReturns } from "./layout-checks.mjs";

async function choose(page, label, option) {
  await page.getByRole("combobox", { name: label, exact: true }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

async function connect(page, from, to) {
  const source = await page.locator(`.react-flow__node[data-id="${from}"] .react-flow__handle.source`).boundingBox();
  const target = await page.locator(`.react-flow__node[data-id="${to}"] .react-flow__handle.target`).boundingBox();
  assert.ok(source && target, `handles of ${from} and ${to} are on screen`);
  await page.mouse.move(source.x + source.width / 2, source.y + source.height / 2);
  await page.mouse.down();
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 10 });
  await page.mouse.up();
}

// Notices fade after a few seconds; screenshots are taken without them.
async function closeNotices(page) {
  for (const button of await page.getByRole("button", { name: "关闭通知" }).all())
    await button.click().catch(() => undefined);
}

export async function buildFlow({ browser, origin, openPage, shot: rawShot }) {
  const shot = async (page, name) => {
    await closeNotices(page);
    await rawShot(page, name);
  };
  const page = await openPage(1440, 900, false);
  await page.goto(`${origin}/`);
  await page.getByRole("button", { name: "核例", exact: true }).click();
  await page.getByRole("button", { name: "新建核例" }).click();
  await page.getByLabel("核例名称").fill("蓝牙与 Wi-Fi 并行检查");
  await page.getByLabel("核例说明").fill("同时读取蓝牙和 Wi-Fi 开关状态，再判断是否符合项目预期。");
  await page.getByRole("button", { name: "画布编辑" }).click();

  // Two steps out of the start (a parallel branch), a condition joining them, two conclusions.
  const toolbar = page.getByRole("toolbar", { name: "画布工具" });
  await toolbar.getByRole("button", { name: "执行步骤" }).click();
  await toolbar.getByRole("button", { name: "执行步骤" }).click();
  await toolbar.getByRole("button", { name: "判断条件" }).click();
  await toolbar.getByRole("button", { name: "结论" }).click();
  await toolbar.getByRole("button", { name: "结论" }).click();
  await page.getByRole("button", { name: "自动整理画布" }).click();
  await page.locator('.react-flow__node[data-id="conclusion_2"]').waitFor();
  await page.waitForTimeout(500);

  await connect(page, "start", "operation_1");
  await connect(page, "start", "operation_2");
  await connect(page, "operation_1", "condition_1");
  await connect(page, "operation_2", "condition_1");
  await connect(page, "condition_1", "conclusion_1");
  await connect(page, "condition_1", "conclusion_2");
  await page.waitForFunction(() => document.querySelectorAll(".react-flow__edge").length === 6);
  await page.getByText("并行").first().waitFor();
  await page.getByRole("button", { name: "自动整理画布" }).click();
  await page.waitForTimeout(500);
  const trueSelect = page.getByRole("combobox", { name: "选择分支 condition_1-conclusion_1-true-4" });
  const falseSelect = page.getByRole("combobox", { name: "选择分支 condition_1-conclusion_2-false-5" });
  assert.match(await trueSelect.innerText(), /条件成立/);
  assert.match(await falseSelect.innerText(), /条件不成立/);
  const trueBox = await page.locator('.react-flow__node[data-id="conclusion_1"]').boundingBox();
  const falseBox = await page.locator('.react-flow__node[data-id="conclusion_2"]').boundingBox();
  assert.ok(trueBox.x < falseBox.x, "the true target stands left of the false target");

  // The false end fails; the first step runs a script.
  await page.locator('.react-flow__node[data-id="conclusion_2"]').click();
  await page.getByLabel("节点标题").fill("开关状态不符合");
  await assertEdgesMeetHandles(page, "a case with a condition");
  await choose(page, "检查结果", "未通过");
  await page.locator('.react-flow__node[data-id="operation_1"]').click();
  await choose(page, "检查能力", "执行脚本 · script.execute");
  await page.getByText("尚未填写脚本").waitFor();
  const [editor] = await Promise.all([
    page.context().waitForEvent("page"),
    page.getByRole("button", { name: "打开脚本编辑器" }).click(),
  ]);
  await editor.getByText("独立脚本编辑器").waitFor();
  // The dark window: a native interpreter select, its label on one line, light text on dark controls.
  const look = await editor.evaluate(() => {
    const select = document.querySelector("select[aria-label='脚本解释器']");
    const label = document.querySelector(".script-editor-interpreter .field-label");
    const cancel = [...document.querySelectorAll("button")].find((b) => b.textContent === "取消");
    const colours = (el) =>
      el && { color: getComputedStyle(el).color, background: getComputedStyle(el).backgroundColor };
    const lineHeight = label ? parseFloat(getComputedStyle(label).lineHeight) || 20 : 0;
    return {
      native: !!select,
      oneLine: !!label && label.getBoundingClientRect().height < lineHeight * 1.5,
      select: colours(select),
      cancel: colours(cancel),
    };
  });
  assert.ok(look.native, "the interpreter is a native select");
  assert.ok(look.oneLine, "解释器 stays on one line");
  for (const control of [look.select, look.cancel])
    assert.notEqual(control.background, "rgb(255, 255, 255)", "light text is not drawn on white");
  await editor.locator(".cm-content").click();
  await editor.keyboard.type("dumpsys bluetooth_manager | grep enabled");
  await editor.keyboard.press("Enter");
  await editor.keyboard.type("settings get global wifi_on");
  await editor.waitForFunction(() => document.querySelector(".cm-content")?.textContent?.includes("wifi_on"));
  assert.match(
    await editor.getByLabel("脚本内容").inputValue(),
    /wifi_on$/,
    "the hidden text area follows the code editor",
  );
  await shot(editor, "1120x760-script-editor");
  const closed = editor.waitForEvent("close");
  await editor.getByRole("button", { name: "应用更改" }).click();
  await closed;
  const summary = page.locator(".script-launcher-text .muted");
  await page.waitForFunction(() =>
    /^已填写 \d+ 行$/.test(document.querySelector(".script-launcher-text .muted")?.textContent ?? ""),
  );
  assert.equal(await summary.innerText(), "已填写 2 行");
  await shot(page, "1440x900-case-editor-canvas");

  // The working copy runs once without being saved.
  await page.getByRole("button", { name: "运行验证", pressed: false }).click();
  const verification = page.getByRole("region", { name: "单 Case 验证" });
  await verification.getByLabel("操作人（可选）").fill("张工");
  await verification.getByRole("button", { name: "运行验证" }).click();
  await page.getByText("单核例验证已完成").waitFor();
  await verification.getByText("本次尝试执行").waitFor();
  await verification.getByRole("button", { name: "查看完整报告" }).waitFor();
  await page.getByRole("button", { name: "结构化编辑" }).click();
  await page.getByText("尝试执行不会修改或保存当前编辑内容", { exact: false }).scrollIntoViewIfNeeded();
  await shot(page, "1440x900-case-editor-verification");
  await page.getByRole("button", { name: "运行验证", pressed: true }).click();
  await page.getByRole("button", { name: "画布编辑" }).click();
  await page.locator('.react-flow__node[data-id="operation_1"]').waitFor();
  await page.setViewportSize({ width: 1180, height: 720 });
  await page.getByRole("button", { name: "适应画布" }).click();
  await page.waitForTimeout(400);
  await shot(page, "1180x720-case-editor-canvas");
  await page.setViewportSize({ width: 1440, height: 900 });

  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByText("核例草稿已保存").waitFor();
  await page.getByRole("button", { name: "发布版本" }).click();
  await page.getByText("核例版本已发布").waitFor();
  await page.getByText("已发布 · 0.1.0").waitFor();
  await page.getByRole("button", { name: "结构化编辑" }).click();
  await page.getByText("当前展示已发布版本快照", { exact: false }).waitFor();
  await shot(page, "1440x900-case-editor-structured");

  // A scenario calling the published case.
  await page.getByRole("button", { name: "测试场景", exact: true }).click();
  await page.getByRole("button", { name: "新建测试场景" }).click();
  await page.getByLabel("测试场景名称").fill("连接能力回归");
  await assertFocusReturns(page, "添加核例", "the case picker");
  await page.getByRole("button", { name: "添加核例" }).click();
  await assertFocused(page, "搜索可选核例", "the case picker");
  await page.getByRole("checkbox", { name: "选择核例 蓝牙与 Wi-Fi 并行检查" }).check();
  await page.getByRole("button", { name: "添加所选流程" }).click();
  await page.getByRole("button", { name: "编辑场景节点 蓝牙与 Wi-Fi 并行检查" }).waitFor();
  await page.getByRole("button", { name: "编辑场景节点 汇总核例结论" }).waitFor();
  // A second call of the same case, then the first one moves down.
  await page.getByRole("button", { name: "编辑场景节点 蓝牙与 Wi-Fi 并行检查" }).click();
  await page.getByLabel("场景节点标题").fill("首轮检查");
  await page.getByRole("button", { name: "添加核例" }).click();
  await page.getByRole("checkbox", { name: "选择核例 蓝牙与 Wi-Fi 并行检查" }).check();
  await page.getByRole("button", { name: "添加所选流程" }).click();
  const rows = page.getByRole("list", { name: "测试场景节点顺序" }).locator(".builder-row-main");
  await page.waitForFunction(
    () => document.querySelectorAll('[aria-label="测试场景节点顺序"] .builder-row-main').length === 4,
  );
  assert.equal(await rows.nth(1).getAttribute("aria-label"), "编辑场景节点 首轮检查");
  assert.equal(await page.getByRole("button", { name: "上移核例 首轮检查" }).isDisabled(), true);
  await page.getByRole("button", { name: "下移核例 首轮检查" }).click();
  await page.waitForFunction(
    () =>
      document.querySelectorAll('[aria-label="测试场景节点顺序"] .builder-row-main')[2]?.getAttribute("aria-label") ===
      "编辑场景节点 首轮检查",
  );
  await page.getByRole("button", { name: "编辑场景节点 首轮检查" }).click();
  await shot(page, "1440x900-scenario-editor-structured");
  await page.getByRole("button", { name: "画布编辑" }).click();
  await page.locator('.react-flow__node[data-id="case_1"]').waitFor();
  await page.waitForTimeout(400);
  await shot(page, "1440x900-scenario-editor-canvas");
  await page.setViewportSize({ width: 1180, height: 720 });
  await page.getByRole("button", { name: "适应画布" }).click();
  await page.waitForTimeout(400);
  await shot(page, "1180x720-scenario-editor-canvas");
  await page.getByRole("button", { name: "结构化编辑" }).click();
  await shot(page, "1180x720-scenario-editor-structured");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByText("测试场景草稿已保存").waitFor();

  // A custom operation: a rename onto an existing key is refused and keeps the typed text.
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.getByRole("button", { name: "检查能力", exact: true }).click();
  await page.getByRole("button", { name: "新建检查能力" }).click();
  await page.getByText("自定义能力草稿").waitFor();
  await page.getByText("流程传入的参数（可选）").click();
  await page.getByRole("button", { name: "添加参数" }).click();
  await page.getByRole("button", { name: "添加参数" }).click();
  const second = page.getByLabel("脚本标识，如 url").nth(1);
  await second.fill("input");
  await page.getByRole("alert").filter({ hasText: "字段标识已存在" }).waitFor();
  assert.equal(await second.inputValue(), "input");
  await second.fill("package_name");
  assert.equal(await page.getByRole("alert").filter({ hasText: "字段标识已存在" }).count(), 0);
  await shot(page, "1440x900-custom-operation");
  await page.context().close();

  // A 200-node case: the forced layout time, and frame intervals while panning its canvas.
  const big = await openPage(1440, 900, false);
  await big.addInitScript(() => {
    window.__vessamondPreviewReady = (hooks) => {
      window.__layout = hooks.seedLargeCaseForTest(200);
    };
  });
  await big.goto(`${origin}/`);
  await big.getByRole("button", { name: "核例", exact: true }).click();
  await big.getByRole("button", { name: "打开编辑器：大型流程 200 节点" }).click();
  await big.locator(".react-flow__node").first().waitFor();
  const { layoutMs, warmLayoutMs } = await big.evaluate(() => window.__layout);
  const pane = await big.locator(".react-flow__pane").boundingBox();
  await big.evaluate(() => {
    window.__frames = [];
    const tick = (t) => {
      window.__frames.push(t);
      if (window.__frames.length < 400) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await big.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
  await big.mouse.down();
  for (let i = 0; i < 60; i += 1)
    await big.mouse.move(pane.x + pane.width / 2 - i * 6, pane.y + pane.height / 2 - i * 8);
  await big.mouse.up();
  const frames = await big.evaluate(() => window.__frames);
  const gaps = frames
    .slice(1)
    .map((t, i) => t - frames[i])
    .sort((a, b) => a - b);
  const p95 = gaps[Math.floor(gaps.length * 0.95)] ?? 0;
  console.log(
    `200-node forced layout: first ${layoutMs.toFixed(1)} ms, warm ${warmLayoutMs.toFixed(1)} ms; pan frames: median ${gaps[Math.floor(gaps.length / 2)]?.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, max ${gaps[gaps.length - 1]?.toFixed(1)} ms`,
  );
  await big.context().close();
}
