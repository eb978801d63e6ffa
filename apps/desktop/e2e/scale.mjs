#!/usr/bin/env node
// On demand: how the pages hold up at the size of a real library. Builds two workspaces through
// the real back end (`ipc-harness --http`), a small one and one of 1,000 cases, 1,000 scenarios,
// 500 test sessions and 5,000 SFs, then runs the same journeys in Chromium on both, alternating,
// and prints the median time of each step, its longest task and the ratio large/small.
//
//   node e2e/scale.mjs HARNESS FAKE_ADB [--cases N] [--dist DIR] [--data DIR] [--reps N] [--only a,b] [--trace DIR]
//
//   --cases  published cases of the large workspace (default 1000); its other sizes stay
//   --dist   serve the pages from this build (npm run build: dist) instead of the harness's own bundle
//   --data   keep the built workspaces in DIR and use them again on the next run
//   --reps   repetitions per step (default 5); the median is printed
//   --only   run these journeys only (names as printed by --list)
//   --trace  write one Chromium performance trace per journey and workspace (first repetition)
//
// Journeys are exported: another script can import { journeys, measure } from it.

import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { pathToFileURL } from "node:url";
import { startHarness } from "./harness-process.mjs";
import {
  baselineName,
  buildWorkspace,
  callsScenarios,
  caseName,
  draftNames,
  scenarioName,
  sessionCaseName,
} from "./scale-seed.mjs";

const here = dirname(new URL(import.meta.url).pathname);
const repoRoot = resolve(here, "..", "..", "..");
const TIMEOUT = 60_000;
// Long tasks that start this long after a step's result is shown still belong to the step.
const SETTLE_MS = 150;

export const sizes = {
  small: { cases: 10, scenarios: 10, sessions: 5, sfs: 50 },
  large: { cases: 1000, scenarios: 1000, sessions: 500, sfs: 5000 },
};

const describeSize = (size) =>
  `${size.cases} cases, ${size.scenarios} scenarios, ${size.sessions} sessions, ${size.sfs} SFs`;

// Collects long tasks and slow input events from the first script on.
function probe() {
  window.__scaleLong = [];
  window.__scaleEvents = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__scaleLong.push([e.startTime, e.duration]);
  }).observe({ type: "longtask", buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__scaleEvents.push([e.name, e.startTime, e.duration]);
  }).observe({ type: "event", durationThreshold: 16, buffered: true });
}

// Predicates evaluated in the page at every animation frame.
const shownIn = {
  // At least `min` (1) elements match `sel`, the first holding `text` when given.
  some: ({ sel, text, min = 1 }) => {
    const found = document.querySelectorAll(sel);
    return found.length >= min && (text === undefined || found[0].textContent.includes(text));
  },
  // An element of `sel` whose text is exactly `text`.
  exact: ({ sel, text }) => [...document.querySelectorAll(sel)].some((e) => e.textContent.trim() === text),
  // A drawn graph node, laid out and visible.
  canvas: () =>
    [...document.querySelectorAll(".react-flow__node")].some((n) => {
      const box = n.getBoundingClientRect();
      return box.width > 0 && getComputedStyle(n).visibility !== "hidden";
    }),
  // The field named `label` (by aria-label or by its <label>) holds `value`.
  inputValue: ({ label, value }) => {
    const named = document.querySelector(`[aria-label="${label}"]`);
    const labelled = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === label)?.control;
    return (named ?? labelled)?.value === value;
  },
};

async function waitShown(page, kind, arg) {
  const expression = `(${shownIn[kind]})(${JSON.stringify(arg ?? {})}) && performance.now()`;
  const handle = await page.waitForFunction(expression, null, { polling: "raf", timeout: TIMEOUT });
  return handle.jsonValue();
}

async function longestTask(page, from, to) {
  await page.waitForTimeout(SETTLE_MS);
  return page.evaluate(
    ([from, to]) => Math.max(0, ...window.__scaleLong.filter(([s, d]) => s + d > from && s < to).map(([, d]) => d)),
    [from, to + SETTLE_MS],
  );
}

/**
 * Times `action` from its start until the predicate `kind` holds in the page; `action` null
 * times from the navigation's start. Records { ms, longest } under `name`.
 */
export async function measure(record, page, name, action, kind, arg) {
  const from = action ? await page.evaluate(() => performance.now()) : 0;
  if (action) await action();
  const to = await waitShown(page, kind, arg);
  const sample = { ms: to - from, longest: await longestTask(page, from, to) };
  record(name, sample);
  return sample;
}

// Between two keystrokes, as a brisk typist leaves (ten a second): sent back to back, each would
// wait for the frame of the one before, which measures the queue rather than the page.
const KEYSTROKE_GAP_MS = 100;

/** Keystrokes into the focused field, one at a time: the slowest to its next paint, and the longest task. */
async function measureTyping(record, page, name, text, done) {
  const from = await page.evaluate(() => performance.now());
  for (const ch of text) {
    await page.keyboard.type(ch);
    await page.waitForTimeout(KEYSTROKE_GAP_MS);
  }
  const to = await waitShown(page, done.kind, done.arg);
  const longest = await longestTask(page, from, to);
  const slowest = await page.evaluate(
    (from) =>
      Math.max(
        0,
        ...window.__scaleEvents
          .filter(([n, s]) => s >= from && /^(keydown|keypress|input)$/.test(n))
          .map(([, , d]) => d),
      ),
    from,
  );
  record(name, { ms: slowest, longest });
}

/** The canvas pane dragged by the mouse in small moves: the slowest frame, and the longest task. */
async function measurePan(record, page, name) {
  const pane = await page.locator(".react-flow__pane").boundingBox();
  const x = pane.x + pane.width * 0.7;
  const y = pane.y + pane.height * 0.5;
  const from = await page.evaluate(() => {
    window.__scaleFrames = [];
    let last = performance.now();
    const tick = (t) => {
      if (!window.__scaleFrames) return;
      window.__scaleFrames.push(t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return performance.now();
  });
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 30; i++) await page.mouse.move(x - i * 15, y - i * 6);
  await page.mouse.up();
  const to = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
  const slowest = await page.evaluate(() => {
    const frames = window.__scaleFrames.slice(1);
    window.__scaleFrames = null;
    return Math.max(0, ...frames);
  });
  record(name, { ms: slowest, longest: await longestTask(page, from, to) });
}

function countMatching(names, query) {
  return names.filter((n) => n.includes(query)).length;
}

// What a workspace of `size` lists, for the expected counts of its searches.
function contents(size) {
  const cases = [...Array.from({ length: size.cases }, (_, i) => caseName(i + 1))];
  return {
    caseTotal: size.cases + 3, // and the two drafts and the case the sessions ran
    caseNames: [...cases, draftNames.small, draftNames.large, sessionCaseName],
    publishedCases: size.cases + 1,
    publishedCaseNames: [...cases, sessionCaseName],
    scenarios: size.scenarios + Object.keys(callsScenarios).length,
    scenarioNames: [
      ...Array.from({ length: size.scenarios }, (_, i) => scenarioName(i + 1)),
      ...Object.values(callsScenarios).map((s) => s.name),
    ],
  };
}

const QUERY = "07";

async function openWorkspace(page, ws) {
  await page.goto(`${ws.origin}/`);
  await waitShown(page, "some", { sel: ".run-targets .list-row" });
}

async function openBuild(page, library, heading) {
  await page.getByRole("button", { name: library, exact: true }).click();
  await page.getByRole("heading", { name: heading, level: 1 }).waitFor();
}

/** The editor opened from the library's search, then its canvas; both and their sum are recorded. */
async function openOnCanvas(record, page, ws, label, { library, search, name, nameField }) {
  await openBuild(page, library, library);
  await page.getByLabel(search).fill(name);
  const total = library === "核例" ? ws.contents.caseTotal : ws.contents.scenarios;
  await waitShown(page, "exact", { sel: ".library-list-head .search-count", text: `1/${total}` });
  const editor = await measure(
    record,
    page,
    `${label}: editor opened`,
    () => page.getByRole("button", { name: `打开编辑器：${name}` }).click(),
    "inputValue",
    { label: nameField, value: name },
  );
  const canvas = await measure(
    record,
    page,
    `${label}: canvas shown`,
    () => page.getByLabel("画布编辑").click(),
    "canvas",
  );
  record(`${label}: opened on its canvas`, {
    ms: editor.ms + canvas.ms,
    longest: Math.max(editor.longest, canvas.longest),
  });
}

/** A node of the canvas selected, five characters typed into its title in the inspector, the canvas panned. */
async function onCanvas(record, page, label, node, titleField) {
  const target = page.locator(".react-flow__node").filter({ hasText: node }).first();
  await measure(record, page, `${label}: node selected`, () => target.click(), "inputValue", {
    label: titleField,
    value: node,
  });
  await page.getByLabel(titleField, { exact: true }).focus();
  await page.keyboard.press("End");
  await measureTyping(record, page, `${label}: keystroke in the inspector shown`, "甲乙丙丁戊", {
    kind: "inputValue",
    arg: { label: titleField, value: `${node}甲乙丙丁戊` },
  });
  await measurePan(record, page, `${label}: canvas panned (slowest frame)`);
}

async function caseCanvas(page, ws, record, label, name) {
  await openWorkspace(page, ws);
  await openOnCanvas(record, page, ws, label, { library: "核例", search: "搜索核例库", name, nameField: "核例名称" });
  await onCanvas(record, page, label, "等待步骤 3", "节点标题");
}

async function scenarioCanvas(page, ws, record, { name, calls }) {
  const label = `scenario of ${calls} calls`;
  await openWorkspace(page, ws);
  await openOnCanvas(record, page, ws, label, {
    library: "测试场景",
    search: "筛选资料库",
    name,
    nameField: "测试场景名称",
  });
  await onCanvas(record, page, label, caseName(3), "场景节点标题");
}

/** Steps compared within one workspace: the second journey's against the first's. */
export const pairs = [
  ["12-step case", "302-step case"],
  [`scenario of ${callsScenarios.small.calls} calls`, `scenario of ${callsScenarios.large.calls} calls`],
];

/** Each journey runs on a fresh page of one workspace; `record(step, sample)` keeps its figures. */
export const journeys = {
  async library(page, ws, record) {
    const c = ws.contents;
    await page.goto(`${ws.origin}/`);
    await measure(record, page, "page opened → workspace shown", null, "some", { sel: ".run-targets .list-row" });
    await measure(
      record,
      page,
      "核例 clicked → list shown",
      () => page.getByRole("button", { name: "核例", exact: true }).click(),
      "exact",
      { sel: ".library-list-head .search-count", text: `${c.caseTotal}/${c.caseTotal}` },
    );
    await page.getByLabel("搜索核例库").focus();
    const expected = countMatching(c.caseNames, QUERY);
    await measure(
      record,
      page,
      "2 characters typed in the search → filtered",
      () => page.keyboard.type(QUERY),
      "exact",
      { sel: ".library-list-head .search-count", text: `${expected}/${c.caseTotal}` },
    );
  },

  case12: (page, ws, record) => caseCanvas(page, ws, record, "12-step case", draftNames.small),
  case302: (page, ws, record) => caseCanvas(page, ws, record, "302-step case", draftNames.large),
  scenario5: (page, ws, record) => scenarioCanvas(page, ws, record, callsScenarios.small),
  scenario100: (page, ws, record) => scenarioCanvas(page, ws, record, callsScenarios.large),

  async records(page, ws, record) {
    await openWorkspace(page, ws);
    await measure(
      record,
      page,
      "记录 clicked → sessions shown",
      () => page.getByRole("button", { name: "记录", exact: true }).click(),
      "some",
      { sel: ".list-column .list-row" },
    );
    await page.getByLabel("搜索测试会话").focus();
    await measure(
      record,
      page,
      "2 characters typed in the session search → filtered",
      () => page.keyboard.type(QUERY),
      "exact",
      { sel: ".list-column .search-count", text: String(countMatching(ws.sessionNames, QUERY)) },
    );
  },

  async sfLibrary(page, ws, record) {
    await openWorkspace(page, ws);
    const total = ws.size.sfs;
    await measure(
      record,
      page,
      "SF 库 clicked → directory shown",
      () => page.getByRole("button", { name: "SF 库", exact: true }).click(),
      "some",
      { sel: ".sf-row" },
    );
    await page.getByLabel("搜索公共 SF").focus();
    await measure(record, page, "SF search typed → filtered", () => page.keyboard.type("功能项 7"), "exact", {
      sel: ".directory-head .muted",
      text: `${countMatching(sfNames(total), "功能项 7")}/${total}`,
    });
  },

  async baselineSf(page, ws, record) {
    await openWorkspace(page, ws);
    await openBuild(page, "项目基线", "项目基线");
    // The working copy is checked once it has rested; the search is typed after that check, as
    // by a user who first reads the list opened.
    const checked = page.waitForResponse((r) =>
      (r.request().postData() ?? "").startsWith('{"cmd":"preview_project_compatibility"'),
    );
    await measure(
      record,
      page,
      "baseline opened → SF support shown",
      async () => {
        await page.getByRole("button", { name: `打开编辑器：${baselineName}` }).click();
        await page.getByRole("tab", { name: "SF 支持" }).click();
      },
      "some",
      { sel: ".sf-filters" },
    );
    await checked;
    await page.getByLabel("搜索项目 SF").focus();
    await measure(record, page, "baseline SF search typed → filtered", () => page.keyboard.type("功能项 7"), "some", {
      sel: "body",
      text: `共 ${countMatching(sfNames(ws.size.sfs), "功能项 7")} 条`,
    });
  },

  async runPickers(page, ws, record) {
    const c = ws.contents;
    await openWorkspace(page, ws);
    await measure(
      record,
      page,
      "run page: 核例 tab → case picker shown",
      () => page.getByRole("tab", { name: "核例" }).click(),
      "exact",
      { sel: ".run-targets .search-count", text: `${c.publishedCases}/${c.publishedCases}` },
    );
    await page.getByLabel("搜索核例").focus();
    await measure(
      record,
      page,
      "run page: 2 characters typed in the case picker → filtered",
      () => page.keyboard.type(QUERY),
      "exact",
      {
        sel: ".run-targets .search-count",
        text: `${countMatching(c.publishedCaseNames, QUERY)}/${c.publishedCases}`,
      },
    );
  },
};

const sfNames = (n) => Array.from({ length: n }, (_, i) => `功能项 ${i}`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Serves the pages from a local build while the harness answers the calls.
async function routeDist(context, dist) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };
  await context.route(
    (url) => !url.pathname.startsWith("/__ipc/"),
    (route) => {
      const path = new URL(route.request().url()).pathname;
      const file = join(dist, path === "/" || !extname(path) ? "index.html" : path);
      if (!existsSync(file)) return route.fulfill({ status: 404, body: "not found" });
      return route.fulfill({
        body: readFileSync(file),
        contentType: types[extname(file)] ?? "application/octet-stream",
      });
    },
  );
}

async function main() {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      cases: { type: "string" },
      dist: { type: "string" },
      data: { type: "string" },
      reps: { type: "string", default: "5" },
      only: { type: "string" },
      trace: { type: "string" },
      list: { type: "boolean" },
    },
  });
  if (values.list) {
    console.log(Object.keys(journeys).join("\n"));
    return;
  }
  const [harnessPath, fakeAdbPath] = positionals;
  if (!harnessPath || !fakeAdbPath) {
    console.error(
      "usage: scale.mjs HARNESS FAKE_ADB [--cases N] [--dist DIR] [--data DIR] [--reps N] [--only a,b] [--trace DIR]",
    );
    process.exit(2);
  }
  const large = { ...sizes.large };
  if (values.cases !== undefined) {
    large.cases = Number(values.cases);
    if (!Number.isInteger(large.cases) || large.cases < 1) {
      console.error(`--cases takes a whole number of cases, not ${values.cases}`);
      process.exit(2);
    }
  }
  const chosenSizes = { small: sizes.small, large };
  const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
  const { chromium } = await import("playwright-core");
  const root = values.data ? resolve(values.data) : mkdtempSync(join(tmpdir(), "vessamond-scale-"));
  const adbFixtures = join(root, "fake-adb.d");
  if (!existsSync(adbFixtures))
    cpSync(join(repoRoot, "tests", "support", "fake-adb", "fake-adb.d"), adbFixtures, { recursive: true });
  const env = {
    ...process.env,
    PATH: `${dirname(resolve(fakeAdbPath))}:${process.env.PATH}`,
    FAKE_ADB_DIR: adbFixtures,
    FAKE_ADB_LOG: join(root, "adb.log"),
  };

  const workspaces = [];
  for (const [name, size] of Object.entries(chosenSizes)) {
    // Each size of the large workspace is kept in a folder of its own.
    const folder = name === "large" && size.cases !== sizes.large.cases ? `large-${size.cases}` : name;
    const dataDir = join(root, folder);
    const ready = join(dataDir, "scale-ready");
    const backend = await startHarness(resolve(harnessPath), dataDir, env);
    workspaces.push({ name, size, contents: contents(size), origin: backend.origin, token: backend.token, backend });
    if (!existsSync(ready)) {
      const began = Date.now();
      mkdirSync(join(root, `${folder}-evidence`), { recursive: true });
      await buildWorkspace(backend, size, join(root, `${folder}-evidence`), (what) =>
        console.log(`${name}: ${what} after ${((Date.now() - began) / 1000).toFixed(1)} s`),
      );
      writeFileSync(ready, "");
    }
    // The back end hands the pages the newest of the sessions, not all of them.
    const boot = await backend.invoke("bootstrap_workspace");
    workspaces.at(-1).sessionNames = boot.sessions.map((s) => s.scenario.scenario.name);
  }

  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  const samples = new Map(); // step -> { small: [], large: [] }
  const problems = [];
  const chosen = values.only ? values.only.split(",") : Object.keys(journeys);
  const reps = Number(values.reps);
  try {
    for (const journey of chosen) {
      if (!journeys[journey]) throw new Error(`no journey ${journey}`);
      for (let rep = 0; rep < reps; rep++) {
        for (const ws of workspaces) {
          const context = await browser.newContext({
            viewport: { width: 1440, height: 900 },
            locale: "zh-CN",
            extraHTTPHeaders: { "X-Vessamond-Token": ws.token },
          });
          if (values.dist) await routeDist(context, resolve(values.dist));
          await context.addInitScript({ path: join(repoRoot, "tests", "support", "ipc-harness", "page-adapter.js") });
          await context.addInitScript(probe);
          const page = await context.newPage();
          page.setDefaultTimeout(TIMEOUT);
          page.on("pageerror", (error) => problems.push(`${journey}/${ws.name}: ${error.message}`));
          const tracing = values.trace && rep === 0;
          if (tracing) {
            mkdirSync(values.trace, { recursive: true });
            await browser.startTracing(page, { path: join(values.trace, `${journey}-${ws.name}.json`) });
          }
          const record = (step, sample) => {
            if (!samples.has(step)) samples.set(step, { small: [], large: [] });
            samples.get(step)[ws.name].push(sample);
            console.log(
              `${ws.name} #${rep + 1} ${step}: ${Math.round(sample.ms)} ms (${Math.round(sample.longest)} ms)`,
            );
          };
          try {
            await journeys[journey](page, ws, record);
          } catch (error) {
            // The other journeys still run; the failure is told at the end.
            const shot = join(root, `failure-${journey}-${ws.name}.png`);
            await page.screenshot({ path: shot }).catch(() => {});
            problems.push(`${journey}/${ws.name}: ${error.message.split("\n")[0]} (${shot})`);
          } finally {
            if (tracing) await browser.stopTracing();
            await context.close();
          }
        }
      }
    }
  } finally {
    await browser.close();
    await Promise.all(workspaces.map((ws) => ws.backend.stop()));
    if (!values.data && problems.length === 0)
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }

  const ms = (x) => `${Math.round(x)} ms`;
  console.log(`\nsmall: ${describeSize(chosenSizes.small)}; large: ${describeSize(chosenSizes.large)}`);
  console.log(`medians over ${reps} repetitions (longest task in brackets)`);
  console.log("| step | small | large | ratio |\n|---|---|---|---|");
  for (const [step, { small, large }] of samples) {
    const [a, b] = [small, large].map((s) => ({
      ms: median(s.map((x) => x.ms)),
      longest: median(s.map((x) => x.longest)),
    }));
    console.log(
      `| ${step} | ${ms(a.ms)} (${ms(a.longest)}) | ${ms(b.ms)} (${ms(b.longest)}) | ${(b.ms / a.ms).toFixed(2)} |`,
    );
  }
  const paired = pairs.flatMap(([few, many]) =>
    [...samples.keys()]
      .filter((step) => step.startsWith(`${few}: `) && samples.has(step.replace(few, many)))
      .map((step) => [step.slice(few.length + 2), few, many, samples.get(step), samples.get(step.replace(few, many))]),
  );
  if (paired.length) {
    console.log(`\nwithin each workspace: the larger draft against the smaller (medians)`);
    console.log("| step | drafts | small workspace | large workspace |\n|---|---|---|---|");
    for (const [step, few, many, a, b] of paired) {
      const cell = (size) => {
        const [x, y] = [a[size], b[size]].map((s) => median(s.map((v) => v.ms)));
        return `${ms(x)} → ${ms(y)} (${(y / x).toFixed(2)})`;
      };
      console.log(`| ${step} | ${few} → ${many} | ${cell("small")} | ${cell("large")} |`);
    }
  }
  if (problems.length) {
    console.error(problems.join("\n"));
    process.exit(1);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) await main();
