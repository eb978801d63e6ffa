// Flows of e2e/real-backend.mjs on the workspace the earlier flows filled: typing through a slow
// save in the SF library and a letter typed the moment a project feature's save answers; a slow
// SPD preview overtaken by a second file; 取消编辑 while a save runs; the skipped-records notice
// with damaged execution and session rows, every "删除" free to click.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { assertNotCovered, assertNoticesClear, assertNoSidewaysScroll, assertTextContained } from "./layout-checks.mjs";

const SIZES = [
  [1440, 900],
  [1180, 720],
];

/** Holds every answer to `cmd` (whose arguments `when` accepts) back for `ms`, as a busy back end would. */
async function slowCommand(page, cmd, ms, when = () => true) {
  await page.route("**/__ipc/invoke", async (route) => {
    const call = JSON.parse(route.request().postData() ?? "{}");
    if (call.cmd === cmd && when(call.args ?? {})) await new Promise((r) => setTimeout(r, ms));
    await route.continue();
  });
}

async function isFocused(locator) {
  return locator.evaluate((el) => el === document.activeElement);
}

/** After the answer the field keeps its focus, its text and its editability, and the text is unsaved. */
async function assertStillTyping(page, field, text, what) {
  assert.equal(await field.inputValue(), text, `${what}: the text typed while saving stays`);
  assert.equal(await isFocused(field), true, `${what}: the field keeps the focus`);
  assert.equal(await field.evaluate((el) => el.readOnly), false, `${what}: the field stays editable`);
  await page.locator(".editor-unsaved", { hasText: "未保存" }).waitFor();
  await page.getByRole("button", { name: "保存修改" }).waitFor();
}

// SF 库 → an SF → 编辑 SF; the save takes 2.5 s and the user types on, after 保存修改 and after Ctrl+S.
async function sfTypingThroughSave(page, tag) {
  await slowCommand(page, "save_sf_definition", 2500);
  await page.getByRole("button", { name: "SF 库", exact: true }).click();
  await page.getByRole("searchbox", { name: "搜索公共 SF" }).fill("SF-000123-000456");
  await page.getByRole("button", { name: /SF-000123-000456/ }).click();
  await page.getByRole("button", { name: "编辑 SF" }).click();
  const field = page.getByLabel("SF 名称", { exact: true });
  const before = await field.inputValue();

  await field.click();
  await field.press("End");
  await page.keyboard.type("甲");
  await page.getByRole("button", { name: "保存修改" }).click();
  await field.click();
  await field.press("End");
  await page.keyboard.type("abcde", { delay: 80 });
  await page.getByText("SF 定义已保存").first().waitFor();
  await page.waitForTimeout(300);
  await assertStillTyping(page, field, `${before}甲abcde`, `${tag} 保存修改`);
  await page.keyboard.type("fg");
  assert.equal(await field.inputValue(), `${before}甲abcdefg`, `${tag}: typing goes on after the answer`);

  await page.keyboard.press("Control+s");
  await page.keyboard.type("hij", { delay: 80 });
  await page.getByText("SF 定义已保存").first().waitFor();
  await page.waitForTimeout(300);
  await assertStillTyping(page, field, `${before}甲abcdefghij`, `${tag} Ctrl+S`);

  // Nothing typed while it saves: 保存修改 ends edit mode.
  await page.getByRole("button", { name: "保存修改" }).click();
  await page.getByRole("button", { name: "编辑 SF" }).waitFor({ timeout: 10_000 });
  assert.equal(await field.inputValue(), `${before}甲abcdefghij`);
  assert.equal(await field.evaluate((el) => el.readOnly), true, `${tag}: a clean save leaves edit mode`);
  // The stored name back as it was, for the next size.
  await page.unroute("**/__ipc/invoke");
  await page.getByRole("button", { name: "编辑 SF" }).click();
  await field.fill(before);
  await page.getByRole("button", { name: "保存修改" }).click();
  await page.getByRole("button", { name: "编辑 SF" }).waitFor();
}

/**
 * A letter typed the moment the save's answer is drawn, before React runs that render's effects,
 * stays: the workspace read that follows the save does not rebuild the copy it was typed into.
 */
async function featureKeystrokeAsTheSaveAnswers(page, tag) {
  await page.getByRole("button", { name: "项目特性", exact: true }).click();
  await page.getByRole("button", { name: "新建项目特性" }).click();
  await page.getByRole("heading", { name: "新项目特性", level: 2 }).waitFor();
  const field = page.getByLabel("特性名称");
  await field.fill("特性二丙");
  await page.locator(".editor-unsaved").waitFor();
  await page.evaluate(() => {
    const input = [...document.querySelectorAll("input")].find((el) => el.placeholder === "例如：双卡");
    // Typed from a mutation observer, which runs right after the commit that clears "未保存".
    const observer = new MutationObserver(() => {
      if (document.querySelector(".editor-unsaved")) return;
      observer.disconnect();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, `${input.value}a`);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    observer.observe(document.body, { childList: true, subtree: true });
    // A busy machine: every clock reading finds React's time slice used up, so it yields between
    // drawing a render and running its effects.
    const real = performance.now.bind(performance);
    let skew = 0;
    performance.now = () => real() + (skew += 10);
    window.__restoreClock = () => (performance.now = real);
  });
  await field.press("Control+s");
  await page.getByText("项目特性已保存").first().waitFor();
  await page.evaluate(() => window.__restoreClock());
  await page.waitForTimeout(300);
  assert.equal(await field.inputValue(), "特性二丙a", `${tag}: the letter typed as the save answered stays`);
  await page.locator(".editor-unsaved").waitFor();
}

export async function libraryTypingFlow({ openPage, shot }, backend) {
  for (const [width, height] of SIZES) {
    const tag = `${width}x${height}`;
    const page = await openPage(backend, width, height);
    await page.goto(`${backend.origin}/`);
    await sfTypingThroughSave(page, tag);
    await shot(page, `${tag}-30-sf-after-save`);
    await featureKeystrokeAsTheSaveAnswers(page, tag);
    await assertNoticesClear(page, `${tag} project features`);
    await shot(page, `${tag}-31-feature-typed-at-answer`);
    await page.context().close();
  }
}

const SPD_HEAD = "特性编码,一级特性,二级特性,OP,IN\r\n";
const A_CSV = `${SPD_HEAD}SF-000900-000001,影像,甲,支持,支持\r\n`;
const B_CSV = `${SPD_HEAD}SF-000900-000002,影像,乙,支持,支持\r\nSF-000900-000003,影像,丙,支持,不支持\r\n`;
const SLOW_PREVIEW_MS = 2500;

/**
 * a.csv chosen while its preview is slow, then b.csv: the dialog shows b.csv with b.csv's counts,
 * before and after a.csv's late answer, and confirming imports b.csv.
 */
async function pickOverSlowPreview(page, dialog, label, cmd, tag) {
  await slowCommand(page, cmd, SLOW_PREVIEW_MS, (args) => (args.content ?? "").includes("SF-000900-000001"));
  const asked = page.waitForRequest((r) => (r.postData() ?? "").includes("SF-000900-000001"));
  await dialog.getByLabel(label).setInputFiles({ name: "a.csv", mimeType: "text/csv", buffer: Buffer.from(A_CSV) });
  await asked;
  await dialog.getByLabel(label).setInputFiles({ name: "b.csv", mimeType: "text/csv", buffer: Buffer.from(B_CSV) });
  const rows = dialog.locator(".spd-counts div", { hasText: "数据行" }).locator("dd");
  await rows.waitFor();
  assert.equal(await rows.textContent(), "2", `${tag}: b.csv's preview`);
  await page.waitForTimeout(SLOW_PREVIEW_MS + 500);
  assert.equal(await rows.textContent(), "2", `${tag}: a.csv's late preview is not shown`);
  await dialog.getByText("b.csv").first().waitFor();
  await page.unroute("**/__ipc/invoke");
}

export async function slowSpdPreviewFlow({ openPage, shot }, backend) {
  const page = await openPage(backend, 1440, 900);
  await page.goto(`${backend.origin}/`);

  // Into a baseline draft.
  await page.getByRole("button", { name: "项目基线", exact: true }).click();
  await page.getByRole("button", { name: "打开编辑器：X100 海外版" }).click();
  await page.getByRole("button", { name: "编辑", exact: true }).click();
  await page.getByText("已从发布版本创建新草稿").first().waitFor();
  await page.getByRole("button", { name: "导入 SPD CSV" }).click();
  const draftDialog = page.getByRole("dialog", { name: "导入 SPD CSV" });
  await pickOverSlowPreview(page, draftDialog, "选择 UTF-8 CSV", "preview_spd_import", "baseline draft");
  await shot(page, "1440x900-50-spd-second-file");
  await draftDialog.getByRole("button", { name: "确认导入草稿" }).click();
  await page.getByText("SPD 数据已导入当前草稿").first().waitFor();
  const baseline = (await backend.invoke("bootstrap_workspace")).project_baselines.find(
    (b) => b.name === "X100 海外版",
  );
  const { draft } = await backend.invoke("get_project_baseline", { baselineId: baseline.id });
  const last = draft.import_history.at(-1);
  assert.deepEqual([last.file_name, last.added], ["b.csv", 2], "the history records b.csv and its two SFs");
  const ids = Object.keys(draft.sf_assignments);
  assert.ok(ids.includes("SF-000900-000002") && !ids.includes("SF-000900-000001"), `b.csv's SFs: ${ids}`);

  // Into the SF library.
  await page.getByRole("button", { name: "SF 库", exact: true }).click();
  await page.getByRole("button", { name: "从 SPD 添加" }).click();
  const libraryDialog = page.getByRole("dialog", { name: "从 SPD 添加 SF" });
  await pickOverSlowPreview(page, libraryDialog, "选择 SF SPD CSV", "preview_sf_catalog_spd_import", "SF library");
  await libraryDialog.getByRole("button", { name: "确认添加到 SF 库" }).click();
  await libraryDialog.waitFor({ state: "detached" });
  const library = (await backend.invoke("bootstrap_workspace")).sf_definitions.map((sf) => sf.sf_id);
  assert.equal(library.includes("SF-000900-000001"), false, "a.csv's SF is not added");
  await page.context().close();
}

/**
 * 夜景三 → 夜景四, 保存修改 with a slow save, 取消编辑 300 ms later: once the save answers the page
 * shows the stored 夜景四, read-only and saved, and a later edit of 特性层级 alone keeps 夜景四.
 */
export async function cancelDuringSaveFlow({ openPage, shot }, backend) {
  const stored = async () =>
    (await backend.invoke("bootstrap_workspace")).sf_definitions.find((sf) => sf.sf_id === "SF-000123-000457");
  const page = await openPage(backend, 1440, 900);
  await page.goto(`${backend.origin}/`);
  await page.getByRole("button", { name: "SF 库", exact: true }).click();
  await page.getByRole("searchbox", { name: "搜索公共 SF" }).fill("SF-000123-000457");
  await page.getByRole("button", { name: /SF-000123-000457/ }).click();
  const name = page.getByLabel("SF 名称", { exact: true });
  await page.getByRole("button", { name: "编辑 SF" }).click();
  await name.fill("夜景三");
  await page.getByRole("button", { name: "保存修改" }).click();
  await page.getByRole("button", { name: "编辑 SF" }).waitFor();

  await slowCommand(page, "save_sf_definition", 2500);
  await page.getByRole("button", { name: "编辑 SF" }).click();
  await name.fill("夜景四");
  const answered = page.waitForResponse((r) => (r.request().postData() ?? "").includes('"save_sf_definition"'));
  await page.getByRole("button", { name: "保存修改" }).click();
  await page.waitForTimeout(300);
  await page.getByRole("button", { name: "取消编辑" }).click();
  await answered;
  await page.waitForTimeout(300);
  assert.equal((await stored()).name, "夜景四");
  assert.equal(await name.inputValue(), "夜景四", "the page shows the stored name");
  assert.equal(await name.evaluate((el) => el.readOnly), true, "read-only after 取消编辑");
  assert.equal(await page.locator(".editor-unsaved").count(), 0, "nothing unsaved");
  await shot(page, "1440x900-51-sf-cancel-during-save");

  await page.unroute("**/__ipc/invoke");
  await page.getByRole("button", { name: "编辑 SF" }).click();
  await page.getByLabel("特性层级").fill("连接 / NFC / 近场");
  await page.getByRole("button", { name: "保存修改" }).click();
  await page.getByRole("button", { name: "编辑 SF" }).waitFor();
  const after = await stored();
  assert.deepEqual([after.name, after.feature_path], ["夜景四", ["连接", "NFC", "近场"]]);
  await page.context().close();
}

function databaseOf(backend) {
  const walk = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
      e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)],
    );
  const found = walk(backend.dataDir).filter((p) => /\.(db|sqlite3?)$/.test(p));
  assert.equal(found.length, 1, `one workspace database in ${backend.dataDir}: ${found.join(", ")}`);
  return found[0];
}

// Three damaged execution rows and two damaged session rows (the runs of the run flow, and a copy
// of one): the run page at both sizes shows the notice with every "删除" free and every reason whole.
export async function skippedRecordsFlow({ openPage, shot }, backend) {
  execFileSync("sqlite3", [
    databaseOf(backend),
    "CREATE TEMP TABLE copied AS SELECT * FROM executions LIMIT 1;" +
      "UPDATE copied SET id='0e000000-0000-4000-8000-00000000000e';" +
      "INSERT INTO executions SELECT * FROM copied;" +
      "UPDATE executions SET snapshot_json='{';" +
      "UPDATE test_sessions SET snapshot_json='[]';",
  ]);
  const skipped = (await backend.invoke("bootstrap_workspace")).skipped_records;
  assert.deepEqual(
    skipped.map((r) => r.list).sort(),
    ["executions", "executions", "executions", "sessions", "sessions"],
    `the damaged rows are skipped: ${JSON.stringify(skipped)}`,
  );
  for (const [width, height] of SIZES) {
    const tag = `${width}x${height}`;
    const page = await openPage(backend, width, height);
    await page.goto(`${backend.origin}/`);
    await page.getByRole("heading", { name: "组合项目与测试内容" }).waitFor();
    const notice = page.locator(".status-banner", { hasText: "部分已存储的记录无法使用" });
    await notice.waitFor();
    const buttons = await notice.getByRole("button", { name: "删除" }).all();
    assert.equal(buttons.length, 5, `${tag}: a 删除 for each damaged row`);
    for (const [i, button] of buttons.entries()) await assertNotCovered(button, `${tag} run page: 删除 ${i + 1}`);
    for (const record of skipped)
      await assertTextContained(page, record.reason, `${tag} run page: the reason of ${record.id}`);
    const reasons = await notice.locator("span").evaluateAll((spans) =>
      spans.map((s) => {
        const r = s.getBoundingClientRect();
        const hit = document.elementFromPoint(r.right - 4, r.top + r.height / 2);
        return s.contains(hit);
      }),
    );
    assert.deepEqual(
      reasons,
      reasons.map(() => true),
      `${tag}: the end of every reason is free`,
    );
    await assertNoticesClear(page, `${tag} run page with skipped records`);
    await assertNoSidewaysScroll(page, `${tag} run page with skipped records`);
    await shot(page, `${tag}-40-run-skipped-records`);
    const start = page.getByRole("button", { name: "开始运行" });
    await start.scrollIntoViewIfNeeded();
    await assertNotCovered(start, `${tag} run page: 开始运行`);
    await page.context().close();
  }
}

/**
 * Rule rows stored under keys that are no UUID ("rule-junk", in braces, without hyphens), on a
 * workspace of their own: the export refuses them, the notice deletes each one after its
 * confirmation, then the workspace exports and a second one imports the package.
 */
export async function damagedRuleKeysFlow({ startBackend, openPage, shot, scratch }) {
  const backend = await startBackend("damaged-rules");
  await backend.invoke("set_archive_root", { rootPath: join(scratch, "damaged-rules-evidence") });
  const sfs = [1, 2, 3, 4, 5].map((n) => `SF-000777-00000${n}`);
  const sheet = `\uFEFF特性编码,一级特性,OP,IN,配置属性名\r\n${sfs.map((id, i) => `${id},规则端 ${i + 1},支持,,\r\n`).join("")}`;
  const spd = await backend.invoke("preview_sf_catalog_spd_import", { content: sheet });
  await backend.invoke("confirm_sf_catalog_spd_import", {
    request: { content: sheet, skip_invalid: false, expected_sha256: spd.sha256, sf_conflict_resolutions: {} },
  });
  const rules = [];
  for (const right of sfs.slice(1)) {
    const relation = { type: "sf_sf", left_sf_id: sfs[0], right_sf_id: right };
    rules.push(await backend.invoke("create_compatibility_rule", { relation, reason: `不能与 ${right} 并存` }));
  }
  const keys = ["rule-junk", `{${rules[1].id}}`, rules[2].id.replaceAll("-", "")];
  execFileSync("sqlite3", [
    databaseOf(backend),
    `UPDATE compatibility_rules SET id='${keys[0]}' WHERE id='${rules[0].id}';` +
      `UPDATE compatibility_rules SET id='${keys[1]}' WHERE id='${rules[1].id}';` +
      `UPDATE compatibility_rules SET id='${keys[2]}' WHERE id='${rules[2].id}';`,
  ]);
  const skipped = (await backend.invoke("bootstrap_workspace")).skipped_records;
  assert.deepEqual(
    skipped.map((r) => r.id).sort(),
    [...keys].sort(),
    `the three rows are named: ${JSON.stringify(skipped)}`,
  );
  await assert.rejects(backend.invoke("export_workspace"), (e) => e.error?.code === "damaged_record");

  const page = await openPage(backend, 1440, 900);
  await page.goto(`${backend.origin}/`);
  const notice = page.locator(".status-banner", { hasText: "部分已存储的记录无法使用" });
  await notice.waitFor();
  assert.equal(await notice.getByRole("button", { name: "删除" }).count(), 3, "a 删除 for each rule row");
  await shot(page, "1440x900-41-damaged-rule-keys");
  for (const [i, key] of keys.entries()) {
    const entry = notice.locator("span", { hasText: key });
    await entry.getByRole("button", { name: "删除" }).click();
    await page.getByText(`公共兼容性规则“${key}”将被永久删除，此操作无法恢复。`).waitFor();
    await page.getByRole("button", { name: "永久删除" }).click();
    await page.getByText("公共兼容性规则已删除").first().waitFor();
    if (i < keys.length - 1) await entry.waitFor({ state: "detached" });
  }
  await notice.waitFor({ state: "detached" });
  await page.context().close();

  const left = await backend.invoke("bootstrap_workspace");
  assert.deepEqual(left.skipped_records, [], "no row is skipped any more");
  assert.deepEqual(
    left.compatibility_rules.map((r) => r.id),
    [rules[3].id],
    "the sound rule stays",
  );
  const exported = await backend.invoke("export_workspace");
  const target = await startBackend("damaged-rules-target");
  const imported = await target.invoke("import_transfer_package", {
    content: readFileSync(exported.path, "utf8"),
    confirmHighRisk: false,
    sfConflictResolutions: {},
    compatibilityRuleResolutions: {},
  });
  assert.equal(imported.compatibility_rules, 1, "the package's rule is imported");
  assert.equal(imported.sf_definitions, sfs.length, "so are its SFs");
}
