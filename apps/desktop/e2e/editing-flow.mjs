// Editing as a user types, in headless Chromium at both window sizes: text typed right after
// Ctrl+S stays in the field with the focus; a notice moves nothing on the page, and no room is
// kept above a page for notices; a Delete on the canvas is undone in one step; a Ctrl+click that
// leaves the selection also leaves the inspector; read-only fields share one look; the AI
// dialog's action is never cut by its footer.

import assert from "node:assert/strict";

const TYPED = "abcdefghij";

async function closeNotices(page) {
  for (const button of await page.getByRole("button", { name: "关闭通知" }).all())
    await button.click().catch(() => undefined);
}

const topOf = (locator) =>
  locator.evaluate((el) =>
    Math.round(el.getBoundingClientRect().top + (el.closest(".workspace-scroll")?.scrollTop ?? 0)),
  );

/** Ctrl+S, then ten characters at a typing pace: all stay, the field keeps the focus, the text is unsaved. */
async function typeThroughSave(page, label, savedNotice, tag) {
  const field = page.getByLabel(label, { exact: true });
  await field.click();
  await field.press("End");
  await page.keyboard.type("第一版说明");
  await page.keyboard.press("Control+s");
  await page.keyboard.type(TYPED, { delay: 60 });
  await page.getByText(savedNotice).first().waitFor();
  await page.waitForTimeout(300);
  assert.ok(
    (await field.inputValue()).endsWith(`第一版说明${TYPED}`),
    `${tag} ${label}: the text typed after Ctrl+S stays`,
  );
  assert.equal(
    await field.evaluate((el) => el === document.activeElement),
    true,
    `${tag} ${label}: the field keeps the focus`,
  );
  await page.locator(".editor-unsaved", { hasText: "未保存" }).waitFor();
}

/** The page stays where it is while a notice comes and goes. */
async function assertStill(page, locator, notice, act, tag) {
  await closeNotices(page);
  const before = await topOf(locator);
  await act();
  await page.getByText(notice).first().waitFor();
  assert.equal(await topOf(locator), before, `${tag}: a notice moves nothing (${notice})`);
  await closeNotices(page);
  await page.getByText(notice).first().waitFor({ state: "detached" });
  assert.equal(await topOf(locator), before, `${tag}: a notice going moves nothing (${notice})`);
}

async function canvasCounts(page) {
  return page.evaluate(() => ({
    nodes: document.querySelectorAll(".react-flow__node").length,
    edges: document.querySelectorAll(".react-flow__edge").length,
  }));
}

async function caseCanvas(page, tag) {
  await page.getByRole("button", { name: "核例", exact: true }).click();
  await page.getByRole("button", { name: "新建核例" }).click();
  await page.getByLabel("核例名称").fill("等待链");
  // start → 等待 1 → 等待 2 → 等待 3 → 完成
  for (const n of [1, 2, 3]) {
    await page.getByRole("button", { name: "添加等待" }).click();
    await page.getByRole("button", { name: "编辑节点 固定等待" }).last().click();
    await page.getByLabel("节点标题").fill(`等待 ${n}`);
  }
  await page.getByRole("button", { name: "画布编辑" }).click();
  await page.getByRole("button", { name: "自动整理画布" }).click();
  await page.waitForTimeout(500);
  assert.deepEqual(await canvasCounts(page), { nodes: 5, edges: 4 }, `${tag}: the chain is drawn`);
  const node = (id) => page.locator(`.react-flow__node[data-id="${id}"]`);
  const inspectorTitle = () => page.getByLabel("节点检查器").getByLabel("节点标题").inputValue();

  // One Delete, one undo: the steps come back with their edges.
  for (const chosen of [["wait_2"], ["wait_1", "wait_2"]]) {
    await node(chosen[0]).click();
    for (const id of chosen.slice(1)) await node(id).click({ modifiers: ["Control"] });
    await page.keyboard.press("Delete");
    await page.waitForFunction((n) => document.querySelectorAll(".react-flow__node").length === n, 5 - chosen.length);
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.querySelectorAll(".react-flow__node").length === 5);
    await page.waitForTimeout(200);
    assert.deepEqual(
      await canvasCounts(page),
      { nodes: 5, edges: 4 },
      `${tag}: one undo after deleting ${chosen.join(", ")} brings the edges back`,
    );
  }

  // Ctrl+click three steps, then the third again: the inspector leaves it.
  await node("wait_1").click();
  await node("wait_2").click({ modifiers: ["Control"] });
  await node("wait_3").click({ modifiers: ["Control"] });
  assert.equal(await inspectorTitle(), "等待 3");
  await node("wait_3").click({ modifiers: ["Control"] });
  await page.waitForTimeout(200);
  const selected = await page.evaluate(() =>
    [...document.querySelectorAll(".react-flow__node.selected")].map((n) => n.getAttribute("data-id")),
  );
  assert.deepEqual(selected, ["wait_1", "wait_2"], `${tag}: two steps stay selected`);
  assert.equal(await inspectorTitle(), "等待 2", `${tag}: the inspector shows a step that is still selected`);

  await assertStill(
    page,
    page.locator(".editor-header"),
    "核例草稿已保存",
    () => page.keyboard.press("Control+s"),
    `${tag} case editor`,
  );
  await page.getByRole("button", { name: "结构化编辑" }).click();
  await typeThroughSave(page, "核例说明", "核例草稿已保存", tag);
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByText("核例草稿已保存").first().waitFor();
}

async function scenario(page, tag) {
  await page.getByRole("button", { name: "测试场景", exact: true }).click();
  await page.getByRole("button", { name: "新建测试场景" }).click();
  await page.getByLabel("测试场景名称").waitFor();
  await typeThroughSave(page, "测试场景说明", "测试场景草稿已保存", tag);
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByText("测试场景草稿已保存").first().waitFor();
}

async function baseline(page, tag) {
  await page.getByRole("button", { name: "项目基线", exact: true }).click();
  await page.getByRole("button", { name: "新建项目基线" }).click();
  await page.getByLabel("项目基线名称").waitFor();
  await typeThroughSave(page, "项目基线说明", "项目基线草稿已保存", tag);
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.locator(".editor-unsaved").waitFor({ state: "detached" });
}

/** No room is kept above a page for notices that are not there: the page starts at its own padding. */
async function assertNoEmptyBand(page, tag) {
  await closeNotices(page);
  const gap = await page.evaluate(() => {
    const main = document.querySelector(".workspace-main").getBoundingClientRect();
    const header = document
      .querySelector(".workspace-scroll .page-header, .workspace-scroll .editor-header")
      .getBoundingClientRect();
    return Math.round(header.top - main.top);
  });
  assert.ok(gap <= 24, `${tag}: the page header starts ${gap} px below the top of the main area`);
}

/** Read-only fields of a published custom operation: one look for inputs and selects alike. */
async function customOperation(page, tag) {
  await page.getByRole("button", { name: "检查能力", exact: true }).click();
  await page.getByRole("button", { name: "新建检查能力" }).click();
  await page.getByText("自定义能力草稿").waitFor();
  await page.locator(".operation-detail .cm-content").click();
  await page.keyboard.type("echo ok");
  await page.locator(".workspace-scroll").evaluate((el) => el.scrollTo(0, 0));
  const publish = async () => {
    await page.getByRole("button", { name: "发布版本" }).click();
    await page.getByRole("button", { name: "确认发布" }).click();
  };
  await assertStill(
    page,
    page.getByRole("heading", { level: 1, name: "检查能力" }),
    "自定义检查能力版本已发布",
    publish,
    `${tag} operation catalogue`,
  );
  await page.getByText("已发布自定义能力").waitFor();
  const looks = await page.locator(".operation-form").evaluate((form) =>
    [...form.querySelectorAll("input, .vessamond-select")].map((el) => {
      const style = getComputedStyle(el);
      return `${style.backgroundColor} ${style.color} ${style.borderTopColor}`;
    }),
  );
  assert.ok(looks.length >= 6, `${tag}: the operation's fields are there`);
  assert.equal(new Set(looks).size, 1, `${tag}: read-only fields share one look (${[...new Set(looks)].join(" | ")})`);
}

/** The AI dialog's primary action shows whole, whatever the body scrolls. */
async function aiAction(page, tag) {
  await page.getByRole("button", { name: "核例", exact: true }).click();
  await page.getByRole("button", { name: "AI 生成 Case" }).click();
  const dialog = page.getByRole("dialog", { name: "AI 生成 Case" });
  const action = dialog.getByRole("button", { name: "生成预览" });
  await action.waitFor();
  await page.waitForTimeout(400);
  const whole = await action.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const corners = [
      [r.left + 8, r.top + 4],
      [r.right - 8, r.top + 4],
      [r.left + 8, r.bottom - 4],
      [r.right - 8, r.bottom - 4],
    ];
    return corners.every(([x, y]) => el.contains(document.elementFromPoint(x, y)));
  });
  assert.equal(whole, true, `${tag}: the AI dialog's primary button is not cut by its footer`);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
}

export async function editingFlow({ openPage, origin, shot }) {
  for (const [width, height] of [
    [1440, 900],
    [1180, 720],
  ]) {
    const tag = `${width}x${height}`;
    const page = await openPage(width, height, false);
    await page.goto(`${origin}/`);
    await page.getByText("还没有可运行的内容").waitFor();
    await assertNoEmptyBand(page, `${tag} run area`);
    await caseCanvas(page, tag);
    await assertNoEmptyBand(page, `${tag} case editor`);
    await shot(page, `${tag}-60-case-typed-after-save`);
    await scenario(page, tag);
    await shot(page, `${tag}-61-scenario-typed-after-save`);
    await baseline(page, tag);
    await shot(page, `${tag}-62-baseline-typed-after-save`);
    await customOperation(page, tag);
    await shot(page, `${tag}-63-custom-operation-published`);
    await page.getByRole("button", { name: "项目特性", exact: true }).click();
    await page.getByRole("button", { name: "新建项目特性" }).click();
    await page.getByLabel("特性名称").fill("双卡双待");
    await page.keyboard.press("Control+s");
    await page.getByText("项目特性已保存").first().waitFor();
    await shot(page, `${tag}-64-feature-saved-notice`);
    await assertNoEmptyBand(page, `${tag} project features`);
    await aiAction(page, tag);
    await page.context().close();
  }
}
