// The flows of e2e/real-backend.mjs, in the order they run; later flows use what earlier made.

import assert from "node:assert/strict";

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

export const flows = [["case: create, save, publish", caseFlow]];
