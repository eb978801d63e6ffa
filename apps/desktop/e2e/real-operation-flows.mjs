// A flow of e2e/real-backend.mjs on its own workspace: a custom operation's parameter keys typed
// a key at a time, a taken key held by its field until it is free, `__proto__` as an ordinary key,
// and what the back end stores read back.

import assert from "node:assert/strict";
import { assertNoSidewaysScroll, assertNoticesClear } from "./layout-checks.mjs";

const SIZES = [
  [1440, 900],
  [1180, 720],
];

async function storedInputKeys(backend, operationId) {
  const boot = await backend.invoke("bootstrap_workspace");
  const asset = boot.custom_operations.find((a) => a.operation_id === operationId);
  assert.ok(asset?.draft, `the draft of ${operationId} is stored`);
  return Object.keys(asset.draft.inputs);
}

async function keysFlow(page, backend, tag, shot) {
  await page.getByRole("button", { name: "检查能力", exact: true }).click();
  await page.getByRole("button", { name: "新建检查能力" }).click();
  const operationId = await page.getByLabel("系统能力标识").inputValue();
  await page.getByText("流程传入的参数（可选）").click();
  await page.getByRole("button", { name: "添加参数" }).click();
  await page.getByRole("button", { name: "添加参数" }).click();
  const keys = page.getByLabel("脚本标识，如 url");
  await keys.first().click();
  await page.keyboard.press("Control+A");
  await keys.first().pressSequentially("input_1", { delay: 30 });
  const error = page.locator(".schema-key-error");
  assert.equal(await error.textContent(), "字段标识已存在", `${tag}: the taken key is refused`);
  assert.equal(await keys.first().inputValue(), "input_1", `${tag}: the field keeps what was typed`);
  await shot(page, `${tag}-40-operation-key-taken`);
  await page.keyboard.press("Control+S");
  await page.getByText("字段标识“input_1”已存在，修改后才能保存").waitFor();
  assert.deepEqual(await storedInputKeys(backend, operationId), [], `${tag}: nothing else is stored meanwhile`);

  await page.getByRole("button", { name: "删除参数 input_1" }).click();
  await error.waitFor({ state: "detached" });
  assert.deepEqual(await keys.evaluateAll((fields) => fields.map((f) => f.value)), ["input_1"]);
  await page.keyboard.press("Control+S");
  await page.getByText("自定义检查能力草稿已保存").waitFor();
  assert.deepEqual(await storedInputKeys(backend, operationId), ["input_1"], `${tag}: the key shown is stored`);

  await keys.first().click();
  await page.keyboard.press("Control+A");
  await keys.first().pressSequentially("__proto__", { delay: 30 });
  assert.equal(await page.getByLabel("显示名称，如接口地址").inputValue(), "输入参数", `${tag}: the row stays`);
  await page.locator(".schema-section summary", { hasText: "流程传入的参数" }).getByText("1 项").waitFor();
  await page.keyboard.press("Control+S");
  await page.getByText("自定义检查能力草稿已保存").last().waitFor();
  await page.locator(".editor-unsaved").waitFor({ state: "detached" });
  assert.deepEqual(await storedInputKeys(backend, operationId), ["__proto__"], `${tag}: __proto__ is stored`);
  await assertNoSidewaysScroll(page, `${tag} custom operation`);
  await shot(page, `${tag}-41-operation-keys-saved`);
  await assertNoticesClear(page, `${tag} custom operation`);
}

export async function customOperationKeysFlow({ startBackend, openPage, shot, scratch }) {
  const backend = await startBackend("operations");
  await backend.invoke("set_archive_root", { rootPath: `${scratch}/operations-evidence` });
  for (const [width, height] of SIZES) {
    const tag = `${width}x${height}`;
    const page = await openPage(backend, width, height);
    await page.goto(`${backend.origin}/`);
    await keysFlow(page, backend, tag, shot);
    await page.context().close();
  }
}
