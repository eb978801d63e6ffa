#!/usr/bin/env node
// Canvas steps at the size of a real library: case drafts of a few and of many steps and a
// scenario draft of many case calls, made through commands; then, in a page, the time to open
// each on its canvas and the longest task and slowest response while selecting a node, typing in
// the inspector and panning.
//
//   node e2e/scale-canvas.mjs HARNESS [RUNS] [DIST]
// runs the steps on a fresh `ipc-harness --http` and prints each median; with DIST the pages are
// that build instead of the one embedded in the harness. Other scripts import
// `makeCanvasDrafts`, `watchTasks` and `measureCaseCanvas` / `measureScenarioCanvas`.

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, normalize, resolve } from "node:path";
import { createInterface } from "node:readline";

const start = { id: "start", title: "开始", kind: { type: "start" } };
const conclusion = (mode) => ({
  id: "complete",
  title: "流程完成",
  kind: {
    type: "conclusion",
    conclusion: { status: "PASS", summary: "流程完成", details: "", actual: null, expected: null },
    ...(mode ? { mode } : {}),
  },
});

/**
 * A linear graph: start, the middle nodes, a conclusion. Laid out as the canvas lays out a chain
 * (one column, 170 apart), as a draft saved from the editor is; or with no layout, as an imported
 * one may be, which the editor then lays out on opening.
 */
function chain(middle, last, laidOut) {
  const nodes = [start, ...middle, last];
  const edges = nodes.slice(1).map((n, i) => ({ from: nodes[i].id, to: n.id, branch: null }));
  const layout = laidOut ? Object.fromEntries(nodes.map((n, i) => [n.id, { x: 30, y: 30 + i * 170 }])) : {};
  return { nodes, edges, layout };
}

/**
 * Case drafts of `steps` nodes each (start and conclusion counted) and a scenario draft of
 * `calls` calls of one published case, saved through `invoke(cmd, args)`; `laidOut: false` saves
 * them with no layout. Returns their names.
 */
export async function makeCanvasDrafts(
  invoke,
  { steps = [12, 302], calls = 100, prefix = "画布", laidOut = true } = {},
) {
  const cases = [];
  for (const n of steps) {
    const name = `${prefix}核例 ${n} 步`;
    const definition = await invoke("create_case", { name, description: `${n} 个节点的草稿` });
    const middle = Array.from({ length: n - 2 }, (_, i) => ({
      id: `wait_${i + 1}`,
      title: `等待 ${i + 1}`,
      kind: { type: "wait", duration_ms: 10 },
    }));
    await invoke("save_case", { definition: { ...definition, graph: chain(middle, conclusion(), laidOut) } });
    cases.push({ name, steps: n });
  }
  const calledName = `${prefix}被调用核例`;
  const called = await invoke("create_case", { name: calledName, description: "场景调用的核例" });
  const calledSaved = await invoke("save_case", {
    definition: {
      ...called,
      graph: chain([{ id: "wait_1", title: "等待", kind: { type: "wait", duration_ms: 10 } }], conclusion(), true),
    },
  });
  await invoke("publish_case", { definition: calledSaved, confirmHighRisk: false });
  const name = `${prefix}场景 ${calls} 个核例`;
  const scenario = await invoke("create_scenario", { name, description: `${calls} 次核例调用` });
  const middle = Array.from({ length: calls }, (_, i) => ({
    id: `case_${i + 1}`,
    title: `${calledName} ${i + 1}`,
    kind: {
      type: "case_call",
      case_ref: { case_id: calledSaved.id, version: calledSaved.version },
      instance_id: `case_${i + 1}`,
      inputs: {},
      sf_checks: [],
    },
  }));
  await invoke("save_scenario", {
    definition: { ...scenario, graph: chain(middle, conclusion("aggregate_cases"), laidOut) },
  });
  return { cases, scenario: { name, calls } };
}

/** Long tasks and event durations are gathered in the page from its first script on. */
export async function watchTasks(page) {
  await page.addInitScript(() => {
    const seen = { tasks: [], events: [] };
    window.__canvasPerf = seen;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) seen.tasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: "longtask", buffered: true });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) seen.events.push({ name: e.name, start: e.startTime, duration: e.duration });
    }).observe({ type: "event", durationThreshold: 16, buffered: true });
  });
}

const settle = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 250)))));

/** Runs `act` and returns its wall time with the longest task and slowest event during it (ms). */
async function step(page, act) {
  const from = await page.evaluate(() => performance.now());
  await act();
  const to = await page.evaluate(() => performance.now());
  await settle(page);
  const { tasks, events } = await page.evaluate(() => window.__canvasPerf);
  const longest = Math.max(0, ...tasks.filter((t) => t.start >= from).map((t) => t.duration));
  const slowest = Math.max(0, ...events.filter((e) => e.start >= from).map((e) => e.duration));
  return { ms: Math.round(to - from), longestTask: Math.round(longest), slowestEvent: Math.round(slowest) };
}

const drawn = (page) =>
  page.waitForFunction(() => document.querySelectorAll(".react-flow__node").length > 0, null, { timeout: 60_000 });

/** From 打开编辑器 in the list of `area` until the canvas shows the nodes (画布编辑 chosen if needed). */
async function openOnCanvas(page, area, name) {
  await page.getByRole("button", { name: area, exact: true }).click();
  await page.getByRole("searchbox").first().fill(name);
  const open = page.locator(`button[aria-label="打开编辑器：${name}"]`);
  await open.waitFor();
  // CSS selectors while timed: a role query walks the whole page in the page's own thread.
  return step(page, async () => {
    await open.click();
    const canvas = page.locator('button[aria-label="画布编辑"]');
    if ((await canvas.getAttribute("aria-pressed")) !== "true") await canvas.click();
    await drawn(page);
  });
}

/** Selecting a node, typing into its title field and panning the canvas. */
async function interact(page, node, titleField, text) {
  const select = await step(page, () => page.locator(".react-flow__node").filter({ hasText: node }).first().click());
  const field = page.getByLabel(titleField, { exact: true });
  await field.click();
  await field.press("End");
  const typing = await step(page, () => page.keyboard.type(text, { delay: 60 }));
  const pane = await page.locator(".react-flow__pane").boundingBox();
  const x = pane.x + pane.width / 2;
  const y = pane.y + pane.height / 2;
  const pan = await step(page, async () => {
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 30; i += 1) await page.mouse.move(x - i * 8, y - i * 12);
    await page.mouse.up();
  });
  return { select, typing, pan };
}

/** A case draft opened from 核例 on its canvas, then selection, typing and panning. */
export async function measureCaseCanvas(page, name) {
  const open = await openOnCanvas(page, "核例", name);
  return { open, ...(await interact(page, "等待 2", "节点标题", "改名")) };
}

/** A scenario draft opened from 测试场景 on its canvas, then selection, typing and panning. */
export async function measureScenarioCanvas(page, name) {
  const open = await openOnCanvas(page, "测试场景", name);
  return { open, ...(await interact(page, " 2", "场景节点标题", "改名")) };
}

/**
 * Pages of `origin` from the build in `dist`, with the policy the harness gives them (the shell's,
 * connecting to its own origin); the calls go on to the back end.
 */
export async function useLocalBundle(context, origin, dist) {
  const { pagePolicy, shellPolicy } = await import("./serve.mjs");
  const here = dirname(new URL(import.meta.url).pathname);
  const shell = shellPolicy(join(here, "..", "backend", "include", "vessamond", "desktop", "shell", "config.hpp"));
  const csp = pagePolicy(shell.replace("connect-src 'none'", "connect-src 'self'"), dist);
  await context.route(`${origin}/**`, (route) => {
    const { pathname } = new URL(route.request().url());
    if (pathname.startsWith("/__ipc")) return route.continue();
    const file = join(dist, normalize(pathname));
    const found = file.startsWith(dist) && existsSync(file) && statSync(file).isFile();
    const path = found ? file : join(dist, "index.html");
    return route.fulfill({ path, headers: path.endsWith(".html") ? { "Content-Security-Policy": csp } : {} });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

/** Medians of each figure of each step over the runs. */
export function medians(runs) {
  const out = {};
  for (const [stepName, figures] of Object.entries(runs[0]))
    out[stepName] = Object.fromEntries(Object.keys(figures).map((k) => [k, median(runs.map((r) => r[stepName][k]))]));
  return out;
}

// On its own: a fresh harness, the drafts, RUNS runs in Chromium, medians printed as JSON.
async function main() {
  const [harness, runsArg, distArg] = process.argv.slice(2);
  if (!harness || !existsSync(harness)) {
    console.error("usage: scale-canvas.mjs HARNESS [RUNS] [DIST]");
    process.exit(2);
  }
  const { chromium } = await import("playwright-core");
  const here = dirname(new URL(import.meta.url).pathname);
  const adapter = resolve(here, "..", "..", "..", "tests", "support", "ipc-harness", "page-adapter.js");
  const scratch = mkdtempSync(join(tmpdir(), "vessamond-canvas-"));
  const child = spawn(harness, ["--data-dir", join(scratch, "data"), "--http"], { stdio: ["pipe", "pipe", "inherit"] });
  const { origin, token } = JSON.parse(
    await new Promise((r) => createInterface({ input: child.stdout }).once("line", r)),
  );
  const invoke = async (cmd, args) => {
    const response = await fetch(`${origin}/__ipc/invoke`, {
      method: "POST",
      headers: { "X-Vessamond-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args }),
    });
    const envelope = await response.json();
    if (!envelope.ok) throw new Error(`${cmd}: ${JSON.stringify(envelope.error)}`);
    return envelope.value;
  };
  await invoke("set_archive_root", { rootPath: join(scratch, "evidence") });
  const drafts = await makeCanvasDrafts(invoke);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  const results = {};
  try {
    for (let run = 0; run < Number(runsArg ?? 3); run += 1) {
      const each = [
        ...drafts.cases.map((c) => [`case ${c.steps}`, (page) => measureCaseCanvas(page, c.name)]),
        [`scenario ${drafts.scenario.calls}`, (page) => measureScenarioCanvas(page, drafts.scenario.name)],
      ];
      for (const [label, measure] of each) {
        const context = await browser.newContext({
          viewport: { width: 1440, height: 900 },
          locale: "zh-CN",
          extraHTTPHeaders: { "X-Vessamond-Token": token },
        });
        await context.addInitScript({ path: adapter });
        if (distArg) await useLocalBundle(context, origin, resolve(distArg));
        const page = await context.newPage();
        await watchTasks(page);
        await page.goto(`${origin}/`);
        page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
        (results[label] ??= []).push(await measure(page));
        await context.close();
      }
    }
    for (const [label, runs] of Object.entries(results)) console.log(label, JSON.stringify(medians(runs)));
  } finally {
    await browser.close();
    child.stdin.end();
    await new Promise((r) => (child.exitCode === null ? child.once("exit", r) : r()));
    rmSync(scratch, { recursive: true, force: true });
  }
}

// Run on its own, not when imported.
if (resolve(process.argv[1] ?? "") === new URL(import.meta.url).pathname) await main();
