// The baseline, library, transfer and AI screens in headless Chromium on the browser preview:
// 5,000 SFs from an SPD file into the SF library (with frame times while the directory
// scrolls), a rule and generated test assets, a feature, a baseline filled from an SPD file
// and published, a selection exported and imported again, and an AI draft saved as a case.

import assert from "node:assert/strict";
import { assertFocused, assertFocusReturns, assertNoticesClear, boxOf } from "./layout-checks.mjs";
import { readFileSync } from "node:fs";

const SF_COUNT = 5000;
const LEVEL1 = ["通信", "影像", "显示", "系统"];

async function choose(page, label, option) {
  await page.getByRole("combobox", { name: label, exact: true }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

function sfId(i) {
  return `SF-${String(100000 + Math.floor(i / 1000)).padStart(6, "0")}-${String(i % 1000).padStart(6, "0")}`;
}

function catalogueCsv() {
  const lines = ["特性编码,一级特性,二级特性,三级特性,配置属性名,配置方法分类"];
  for (let i = 0; i < SF_COUNT; i++) {
    const l1 = LEVEL1[i % LEVEL1.length];
    lines.push(
      `${sfId(i)},${l1},${l1}能力 ${Math.floor(i / 50) % 20},功能项 ${i},${i % 3 === 0 ? "" : `persist.vendor.f${i}`},${i % 3 === 0 ? "界面检查" : "属性"}`,
    );
  }
  return lines.join("\r\n");
}

const BASELINE_CSV = [
  "特性编码,一级特性,二级特性,三级特性,OP,IN,OPPJ,备注",
  `${sfId(0)},通信,通信能力 0,功能项 0,支持,不支持,支持,双卡主卡`,
  `${sfId(1)},影像,影像能力 0,功能项 1,支持,支持,,`,
  `${sfId(2)},显示,显示能力 0,功能项 2,不适用,支持,不支持,`,
  `${sfId(3)},系统,系统能力 0,功能项 3,,,N/A,`,
  "SF-1-2,系统,,,支持,,,",
  `${sfId(4)},通信,通信能力 0,功能项 4,是,,,`,
].join("\n");

/** Frame deltas (ms) while the directory scrolls by a fixed step each animation frame. */
async function scrollFrames(page, frames, step) {
  return page.evaluate(
    async ({ frames, step }) => {
      const el = document.querySelector("[data-testid=sf-directory]");
      const deltas = [];
      const built = [];
      let last = performance.now();
      for (let i = 0; i < frames; i++) {
        el.scrollTop += step;
        await new Promise((r) => requestAnimationFrame(r));
        const t = performance.now();
        deltas.push(t - last);
        built.push(el.querySelectorAll(".sf-row").length);
        last = t;
      }
      return { deltas, built, height: el.scrollHeight, top: el.scrollTop };
    },
    { frames, step },
  );
}

function stats(deltas) {
  const sorted = [...deltas].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = deltas.reduce((s, d) => s + d, 0) / deltas.length;
  return {
    frames: deltas.length,
    mean: +mean.toFixed(1),
    median: +at(0.5).toFixed(1),
    p95: +at(0.95).toFixed(1),
    max: +sorted.at(-1).toFixed(1),
    over50: deltas.filter((d) => d > 50).length,
  };
}

async function libraries(page, shot, tag, figures) {
  // SF library: empty, then 5,000 SFs from an SPD file.
  await page.getByRole("button", { name: "SF 库", exact: true }).click();
  await page.getByRole("heading", { name: "还没有公共 SF" }).waitFor();
  await page.getByRole("button", { name: "从 SPD 添加" }).click();
  const dialog = page.getByRole("dialog", { name: "从 SPD 添加 SF" });
  await dialog
    .getByLabel("选择 SF SPD CSV")
    .setInputFiles({ name: "bad.csv", mimeType: "text/csv", buffer: Buffer.from([0x41, 0xff, 0xfe, 0x0a]) });
  await dialog.getByText(/^只接受有效的 UTF-8 CSV：/).waitFor();
  await dialog
    .getByLabel("选择 SF SPD CSV")
    .setInputFiles({ name: "sf-catalogue.csv", mimeType: "text/csv", buffer: Buffer.from(catalogueCsv()) });
  await dialog.getByText("保持不变").waitFor();
  await shot(page, `${tag}-10-sf-spd-dialog`);
  await dialog.getByRole("button", { name: "确认添加到 SF 库" }).click();
  await page.getByText(`已从 SPD 添加 ${SF_COUNT} 个 SF`).waitFor();
  await page.getByText(`${SF_COUNT}/${SF_COUNT}`).waitFor();

  const directory = page.getByTestId("sf-directory");
  const first = await directory.evaluate((el) => ({
    height: el.scrollHeight,
    rows: el.querySelectorAll(".sf-row").length,
    viewport: el.clientHeight,
  }));
  assert.equal(first.height, SF_COUNT * 52, "the directory keeps the full scroll height");
  assert.ok(first.rows < 60, `only a window of rows is built (${first.rows})`);
  const run = await scrollFrames(page, 240, 520);
  assert.equal(run.height, SF_COUNT * 52);
  assert.ok(Math.max(...run.built) < 70, "the window stays small while scrolling");
  figures[tag] = {
    viewport: first.viewport,
    builtAtTop: first.rows,
    builtMax: Math.max(...run.built),
    ...stats(run.deltas.slice(5)),
  };
  await directory.evaluate((el) => (el.scrollTop = 0));

  // Filters: search and a second feature level.
  await page.getByLabel("搜索公共 SF").fill("功能项 12");
  await page.getByText(/^\d+\/5000$/).waitFor();
  await page.getByLabel("搜索公共 SF").fill("");
  await page.getByRole("button", { name: /^特性层级/ }).click();
  await choose(page, "第 1 级", "通信");
  await choose(page, "第 2 级", "通信能力 0");
  await page.getByText("通信 / 通信能力 0").waitFor();
  await shot(page, `${tag}-11-sf-filters`);
  await page.getByRole("heading", { name: "SF 库" }).click();
  await page.getByRole("dialog", { name: "按特性层级筛选" }).waitFor({ state: "detached" });

  // Generation of test assets for two SFs.
  await page.getByLabel(`选择 ${sfId(0)} 生成测试资产`).check();
  await page.getByLabel(`选择 ${sfId(4)} 生成测试资产`).check();
  await page.getByText("2 个 SF · 1 个测试场景").waitFor();
  await page.getByText("配置方法“界面检查”没有可自动执行的检查").waitFor();

  // A rule between the shown SF and another one.
  await page.getByRole("button", { name: "选择冲突对象" }).click();
  const picker = page.getByRole("dialog", { name: "选择冲突 SF" });
  await assertFocused(page, "搜索冲突对象", "the conflict target picker");
  await picker.getByText("请先输入搜索条件").waitFor();
  await picker.getByLabel("搜索冲突对象").fill(sfId(1));
  await picker.getByRole("button", { name: new RegExp(sfId(1)) }).click();
  await shot(page, `${tag}-14-rule-target-picker`);
  await picker.getByRole("button", { name: "确认选择" }).click();
  await page.getByLabel("冲突原因").fill("双卡与该影像模式不能同时启用");
  await page.getByRole("button", { name: "新建规则" }).click();
  await page.getByText("SF ↔ SF").waitFor();
  await shot(page, `${tag}-12-sf-library`);
  await page.getByRole("button", { name: "生成测试资产（2）" }).click();
  await page.getByText(/^已生成测试场景“SF 验证场景（2 项）”；新建或升级 2 个、复用 0 个核例$/).waitFor();

  // Project feature library.
  await page.getByRole("button", { name: "项目特性", exact: true }).click();
  await page.getByRole("heading", { name: "还没有项目特性" }).waitFor();
  await page.getByRole("button", { name: "新建项目特性" }).click();
  await page.getByLabel("特性名称").fill("双卡");
  await page.getByLabel("特性说明").fill("支持两张 SIM 卡同时待机");
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByText("项目特性已保存").waitFor();
  await shot(page, `${tag}-13-feature-library`);
}

async function baseline(page, shot, tag, width) {
  await page.getByRole("button", { name: "项目基线", exact: true }).click();
  await page.getByRole("button", { name: "新建项目基线" }).click();
  await page.getByRole("button", { name: "返回" }).click();
  await page.getByRole("heading", { name: "未命名项目基线" }).waitFor();
  await shot(page, `${tag}-19-baseline-library`);
  await page.getByRole("button", { name: "打开编辑器", exact: true }).click();
  await page.getByRole("tab", { name: "SF 支持", selected: true }).waitFor();
  await page.getByLabel("项目基线名称").fill("Nova 12 国内版");
  await assertFocusReturns(page, "添加已有 SF", `${tag} SF picker`);
  await page.getByRole("button", { name: "导入 SPD CSV" }).click();
  const dialog = page.getByRole("dialog", { name: "导入 SPD CSV" });
  await dialog
    .getByLabel("选择 UTF-8 CSV")
    .setInputFiles({ name: "nova12-spd.csv", mimeType: "text/csv", buffer: Buffer.from(BASELINE_CSV) });
  await dialog.getByText("确认市场列映射").waitFor();
  await dialog.getByText("第 6 行 · SF-1-2：无效 SF 编码").waitFor();
  const confirm = dialog.getByRole("button", { name: "确认导入草稿" });
  assert.equal(await confirm.isDisabled(), true, "issues must be skipped first");
  await dialog.getByText(/导入后草稿将产生 \d+ 条项目兼容性告警/).waitFor();
  await assertNoticesClear(page, `${tag} SPD dialog`);
  await shot(page, `${tag}-20-spd-dialog`);
  await dialog.getByLabel(/我确认跳过以上 2 个问题项/).check();
  await dialog.getByText("已处理 0/4").waitFor();
  assert.equal(await confirm.isDisabled(), true, "conflicts must be resolved first");
  await dialog.getByRole("button", { name: "全部保留" }).click();
  await dialog.getByText("已处理 4/4").waitFor();
  await confirm.click();
  await page.getByText("SPD 数据已导入当前草稿").waitFor();
  await page.getByText("共 4 条，当前第 1 / 1 页").waitFor();

  // The status filter over all markets: a row passes when one market has the state.
  await choose(page, "状态筛选", "明确不支持");
  await page.getByText("共 2 条，当前第 1 / 1 页").waitFor();
  await choose(page, "状态筛选", "未配置");
  await page.getByText("共 2 条，当前第 1 / 1 页").waitFor();
  await page.getByText(sfId(3), { exact: true }).waitFor();
  await choose(page, "状态筛选", "全部状态");
  await choose(page, `${sfId(3)} OP 支持状态`, "支持");
  await shot(page, `${tag}-21-baseline-sf`);

  await page.getByRole("tab", { name: "市场变体" }).click();
  await page.getByRole("button", { name: "添加市场" }).click();
  await page.getByLabel("市场名称 4").fill("TR");
  await page.getByLabel("TR 设备匹配值").fill("tr, turkey ,,tr_eu");
  await shot(page, `${tag}-22-baseline-variants`);
  // The inspector stands beside the content, 330 px wide at the window's minimum width.
  const main = await boxOf(page.locator(".baseline-main"));
  const inspector = await boxOf(page.locator(".baseline-inspector"));
  assert.ok(inspector.x >= main.x + main.width, `${tag}: the baseline inspector stands beside the content`);
  if (width === 1180) assert.equal(Math.round(inspector.width), 330, "the baseline inspector is 330 px at 1180");

  await page.getByRole("tab", { name: "项目特性" }).click();
  await assertFocusReturns(page, "添加已有特性", `${tag} feature picker`);
  await page.getByRole("button", { name: "添加已有特性" }).click();
  const features = page.getByRole("dialog", { name: "选择项目特性" });
  await assertFocused(page, await features.getByRole("searchbox").getAttribute("aria-label"), "the feature picker");
  await features.getByText("双卡").click();
  await shot(page, `${tag}-25-feature-picker`);
  await features.getByRole("button", { name: "确认选择" }).click();
  await page.getByText("具备", { exact: true }).first().waitFor();
  await shot(page, `${tag}-23-baseline-features`);
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByText("项目基线草稿已保存").waitFor();

  await page.getByRole("button", { name: "发布基线" }).click();
  await page.getByRole("alertdialog", { name: "发现项目兼容性告警" }).waitFor();
  await page.getByRole("button", { name: "仍然发布" }).click();
  await page.getByText("项目基线版本已发布").waitFor();
  await page.getByRole("button", { name: "编辑", exact: true }).waitFor();
  await page.getByRole("tab", { name: "导入历史" }).click();
  await page.getByText("新增 4 · 更新 0 · 跳过 2").waitFor();
  await shot(page, `${tag}-24-baseline-published`);
}

async function transfer(page, shot, tag) {
  await page.getByRole("button", { name: "数据传输" }).click();
  const dialog = page.getByRole("dialog", { name: "数据传输" });
  await dialog.getByText(/^将导出 \d+ 项内容$/).waitFor();
  await dialog.getByText("选择具体内容").click();
  await dialog.getByRole("checkbox", { name: /Nova 12 国内版/ }).check();
  await dialog.getByText(/^其中 \d+ 项为自动携带的依赖$/).waitFor();
  await shot(page, `${tag}-30-transfer-export`);
  const download = page.waitForEvent("download");
  await dialog.getByRole("button", { name: "导出所选内容" }).click();
  const file = await (await download).path();
  await page.getByText(/^已触发浏览器下载：vessamond-selection-/).waitFor();

  await page.getByRole("button", { name: "数据传输" }).click();
  await dialog.getByRole("tab", { name: "导入" }).click();
  await dialog.getByLabel("选择 Vessamond 传输包").setInputFiles({
    name: "bad.vessamond.json",
    mimeType: "application/json",
    buffer: Buffer.from('{"format_version":12}'),
  });
  await dialog.getByText(/不支持的传输包格式版本 12/).waitFor();
  await dialog
    .getByLabel("选择 Vessamond 传输包")
    .setInputFiles({ name: "nova12.vessamond.json", mimeType: "application/json", buffer: readFileSync(file) });
  await dialog.getByText("预检通过").waitFor();
  await shot(page, `${tag}-31-transfer-import`);
  await dialog.getByRole("button", { name: "确认导入所选内容" }).click();
  await page.getByText(/^浏览器预览不会保存导入内容；已预检 \d+ 项，请在桌面应用中导入$/).waitFor();
  assert.equal(await page.getByText(/^已导入 \d+ 项内容$/).count(), 0, "the preview does not claim to have imported");
}

async function ai(page, shot, tag) {
  await page.getByRole("button", { name: "核例", exact: true }).click();
  await page.getByRole("button", { name: "AI 生成 Case" }).click();
  const dialog = page.getByRole("dialog", { name: "AI 生成 Case" });
  await dialog.getByText("配置尚未保存").waitFor();
  await dialog.getByLabel("生成要求").fill("在设备上执行 shell 命令 echo ok，输出 ok 则通过。");
  assert.equal(await dialog.getByRole("button", { name: "生成预览" }).isDisabled(), true, "no key stored yet");
  await dialog.getByPlaceholder("服务支持的模型 ID").fill("gpt-test");
  await dialog.getByLabel("API Key").fill("sk-preview");
  await shot(page, `${tag}-40-ai-settings`);
  await dialog.getByRole("button", { name: "保存设置" }).click();
  await page.getByText("AI 服务设置已保存").waitFor();
  await assertNoticesClear(page, `${tag} AI dialog`);
  await dialog.getByText("密钥已保存到本机").waitFor();
  await dialog.getByRole("button", { name: "生成预览" }).click();
  await dialog.getByText("只读预览").waitFor();
  await dialog.getByText("AI 脚本检查").first().waitFor();
  await dialog.getByText("72%").waitFor();
  await shot(page, `${tag}-41-ai-preview`);
  await dialog.getByRole("button", { name: "确认保存草稿并编辑" }).click();
  await page.getByLabel("核例名称").waitFor();
  assert.equal(await page.getByLabel("核例名称").inputValue(), "AI 脚本检查");
}

export async function baselineFlow({ openPage, origin, shot }) {
  const figures = {};
  for (const [width, height] of [
    [1440, 900],
    [1180, 720],
  ]) {
    const tag = `${width}x${height}`;
    const page = await openPage(width, height, false);
    await page.goto(`${origin}/`);
    await page.getByText("还没有可运行的内容").waitFor();
    await libraries(page, shot, tag, figures);
    await baseline(page, shot, tag, width);
    await transfer(page, shot, tag);
    await ai(page, shot, tag);
    await page.context().close();
  }
  console.log(`SF directory frame times (ms): ${JSON.stringify(figures)}`);
  return figures;
}
