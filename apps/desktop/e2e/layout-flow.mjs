// Layouts that must hold in both window sizes: a 62-character name without spaces in the run
// area, the case library and the case editor; the first focus of the SF picker; several canvas
// nodes selected and deleted at once; the 330 px side panel of the builders at 1180; and one, two
// or eight notices with the rail open or collapsed, over the page and over a dialog.

import assert from "node:assert/strict";
import {
  assertEdgesMeetHandles,
  assertFocused,
  assertNotCovered,
  assertNoticesClear,
  assertNoticesReadable,
  assertTextContained,
  boxOf,
} from "./layout-checks.mjs";

const LONG_NAME = "Bluetooth_WiFi_Hotspot_Airplane_Mode_Toggle_Regression_Check_1";

async function closeNotices(page) {
  for (const button of await page.getByRole("button", { name: "关闭通知" }).all())
    await button.click().catch(() => undefined);
}

async function canvasNodeCount(page) {
  return page.locator(".react-flow__node").count();
}

// `count` notices: errors of the device refresh, then the success of choosing the evidence folder.
async function showNotices(page, count) {
  for (let i = 1; i < count; i++) await page.getByRole("button", { name: "刷新设备状态" }).click();
  await page.getByRole("button", { name: "应用设置" }).click();
  await page.getByRole("button", { name: "选择新目录" }).click();
  await page.getByRole("dialog", { name: "选择证据存储位置" }).waitFor({ state: "detached" });
  await page.locator(".notice.notice-success").waitFor({ state: "attached" });
}

/**
 * Follows the first error notice from its arrival to its end, frame by frame: when it first stood whole
 * in its list, whether it was cut afterwards, and when it went.
 */
async function watchError(page) {
  await page.evaluate(() => {
    const watch = { whole: 0, cut: false, gone: 0 };
    window.__errorWatch = watch;
    const tick = () => {
      const el = document.querySelector(".notice-error");
      if (!el) {
        if (watch.whole) watch.gone = performance.now();
        else requestAnimationFrame(tick);
        return;
      }
      const r = el.getBoundingClientRect();
      const list = el.closest(".notice-stack").getBoundingClientRect();
      const whole = r.top >= list.top - 1 && r.bottom <= list.bottom + 1 && r.bottom <= innerHeight;
      if (whole && !watch.whole) watch.whole = performance.now();
      if (!whole && watch.whole) watch.cut = true;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

async function noticeFlow(page, tag, shot) {
  for (const collapsed of [false, true]) {
    const rail = collapsed ? "collapsed" : "open";
    if (collapsed) await page.getByRole("button", { name: "收起导航栏" }).click();
    for (const count of [1, 2, 8]) {
      const what = `${tag} rail ${rail}, ${count} notices`;
      if (count === 2 && !collapsed) await watchError(page);
      await showNotices(page, count);
      if (collapsed) await page.getByRole("button", { name: /^查看 \d+ 条通知$/ }).click();
      await assertNoticesReadable(page, what);
      await shot(page, `${tag}-53-notices-${rail}-${count}`);
      await page.getByRole("button", { name: "应用设置" }).click();
      await page.getByRole("dialog", { name: "选择证据存储位置" }).waitFor();
      await assertNoticesReadable(page, `${what}, under a dialog`);
      if (count === 8) await shot(page, `${tag}-54-notices-${rail}-dialog`);
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "选择证据存储位置" }).waitFor({ state: "detached" });
      if (count === 2 && !collapsed) {
        // An error followed by another notice stands whole for its full time.
        await page.waitForFunction(() => window.__errorWatch.gone, null, { timeout: 20_000 });
        const watch = await page.evaluate(() => window.__errorWatch);
        assert.equal(watch.cut, false, `${what}: the error is never cut`);
        assert.ok(watch.gone - watch.whole >= 4000, `${what}: the error stands ${watch.gone - watch.whole} ms`);
      }
      // Each closes with its own button (some may have run their time meanwhile).
      while ((await page.locator(".notice").count()) > 0) {
        if (collapsed && (await page.locator(".notice-popover[hidden]").count()))
          await page
            .locator(".notice-count")
            .click({ timeout: 2000 })
            .catch(() => undefined);
        await page
          .getByRole("button", { name: "关闭通知" })
          .first()
          .click({ timeout: 2000 })
          .catch(() => undefined);
      }
    }
  }
  await page.getByRole("button", { name: "展开导航栏" }).click();
}

export async function layoutFlow({ openPage, origin, shot }) {
  assert.equal(LONG_NAME.length, 62);
  for (const [width, height] of [
    [1440, 900],
    [1180, 720],
  ]) {
    const tag = `${width}x${height}`;
    const page = await openPage(width, height, false);
    await page.addInitScript((name) => {
      window.__vessamondPreviewReady = (hooks) => hooks.seedManualTaskCaseForTest(name);
    }, LONG_NAME);
    await page.goto(`${origin}/`);

    // The run area: the list column keeps its card, both tabs stay usable, the title wraps.
    await page.getByRole("heading", { name: "组合项目与测试内容" }).waitFor();
    await page.getByRole("heading", { name: LONG_NAME }).waitFor();
    await assertNotCovered(page.getByRole("tab", { name: "核例" }), `${tag} run area: the 核例 tab`);
    await assertNotCovered(page.getByRole("tab", { name: "测试场景" }), `${tag} run area: the 测试场景 tab`);
    await assertNotCovered(page.getByRole("heading", { name: LONG_NAME }), `${tag} run area: the content title`);
    await assertTextContained(page, LONG_NAME, `${tag} run area`);
    await page.getByRole("tab", { name: "核例" }).click();
    await page.getByRole("tab", { name: "核例", selected: true }).waitFor();
    await shot(page, `${tag}-50-run-long-name`);
    await noticeFlow(page, tag, shot);

    // The case library: card and detail title.
    await page.getByRole("button", { name: "核例", exact: true }).click();
    await page.getByRole("heading", { name: "核例", level: 1 }).waitFor();
    await assertTextContained(page, LONG_NAME, `${tag} case library`);
    await assertNoticesClear(page, `${tag} case library`);
    await shot(page, `${tag}-51-case-library-long-name`);

    // The case editor: a new draft, the SF picker, then the canvas.
    await page.getByRole("button", { name: "打开编辑器", exact: true }).click();
    await page.getByRole("button", { name: "编辑", exact: true }).click();
    await page.getByRole("button", { name: /关联 SF/ }).click();
    await page.getByRole("button", { name: "选择 SF" }).click();
    await page.getByRole("dialog").getByText("关联核例 SF").waitFor();
    await assertFocused(page, "搜索 SF", `${tag} SF picker`);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /关联 SF/ }).click();
    await page.getByRole("button", { name: "画布编辑" }).click();
    const toolbar = page.getByRole("toolbar", { name: "画布工具" });
    await toolbar.getByRole("button", { name: "等待" }).click();
    await toolbar.getByRole("button", { name: "等待" }).click();
    await page.locator('.react-flow__node[data-id="wait_2"]').waitFor();
    await page.getByRole("button", { name: "自动整理画布" }).click();
    await page.waitForTimeout(500);
    await closeNotices(page);
    assert.equal(await canvasNodeCount(page), 5);
    await assertEdgesMeetHandles(page, `${tag} canvas`);

    // Ctrl+click holds a selection of two; Delete removes both.
    const modifier = process.platform === "darwin" ? "Meta" : "Control";
    await page.locator('.react-flow__node[data-id="wait_1"]').click();
    await page.locator('.react-flow__node[data-id="wait_2"]').click({ modifiers: [modifier] });
    await page.waitForTimeout(200);
    assert.equal(
      await page.locator(".react-flow__node.selected").count(),
      2,
      `${tag}: Ctrl+click keeps both nodes selected`,
    );
    await assertEdgesMeetHandles(page, `${tag} canvas with two nodes selected`);
    await page.keyboard.press("Delete");
    await page.waitForFunction(() => document.querySelectorAll(".react-flow__node").length === 3);
    // The selection the deletion leaves settles before a new one is drawn.
    await page.waitForTimeout(400);

    // Shift+drag selects the step and the conclusion together; Delete removes both.
    const step = await boxOf(page.locator('.react-flow__node[data-id="confirm_brightness"]'));
    const end = await boxOf(page.locator('.react-flow__node[data-id="conclusion"]'));
    const left = Math.min(step.x, end.x) - 12;
    const top = Math.min(step.y, end.y) - 12;
    const right = Math.max(step.x + step.width, end.x + end.width) + 12;
    const bottom = Math.max(step.y + step.height, end.y + end.height) + 12;
    await page.keyboard.down("Shift");
    await page.mouse.move(left, top);
    await page.mouse.down();
    await page.mouse.move(right, bottom, { steps: 12 });
    await page.mouse.up();
    await page.keyboard.up("Shift");
    await page.waitForTimeout(200);
    assert.equal(
      await page.locator(".react-flow__node.selected").count(),
      2,
      `${tag}: Shift+drag keeps both nodes selected`,
    );
    await page.keyboard.press("Delete");
    await page.waitForFunction(() => document.querySelectorAll(".react-flow__node").length === 1);

    // The inspector column: 330 px at the window's minimum width.
    const inspector = await boxOf(page.locator(".builder-inspector-column"));
    if (width === 1180) assert.equal(Math.round(inspector.width), 330, "the canvas side panel is 330 px at 1180");
    await page.getByRole("button", { name: "结构化编辑" }).click();
    const structured = await boxOf(page.locator(".builder-structured-layout > :last-child"));
    if (width === 1180) assert.equal(Math.round(structured.width), 330, "the structured side panel is 330 px at 1180");
    await assertTextContained(page, LONG_NAME, `${tag} case editor`);
    await assertNoticesClear(page, `${tag} case editor`);
    await shot(page, `${tag}-52-case-editor-long-name`);
    await page.context().close();
  }
}
