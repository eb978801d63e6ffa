#!/usr/bin/env node
// End-to-end flows in headless Chromium on the real back end: `ipc-harness --http` serves the
// embedded bundle and answers the pages' calls, the page adapter stands in for the shell's
// bridge, the fake adb plays the device and a fake chat-completions server the AI service.
//
//   node e2e/real-backend.mjs HARNESS FAKE_ADB FAKE_CHAT_SERVER [SCREENSHOT_DIR]
// Exits 77 (skipped) when Chromium is missing. A page error fails the run.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, cpSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { startHarness } from "./harness-process.mjs";

const here = dirname(new URL(import.meta.url).pathname);
const [harnessPath, fakeAdbPath, fakeChatPath, shotsArg] = process.argv.slice(2);
if (!harnessPath || !fakeAdbPath || !fakeChatPath) {
  console.error("usage: real-backend.mjs HARNESS FAKE_ADB FAKE_CHAT_SERVER [SCREENSHOT_DIR]");
  process.exit(2);
}
const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.log(`SKIP: no Chromium at ${chromiumPath}`);
  process.exit(77);
}
const { chromium } = await import("playwright-core");

const adapter = resolve(here, "..", "..", "..", "tests", "support", "ipc-harness", "page-adapter.js");
const shots = shotsArg ?? "";
const TIMEOUT = 30_000;
const scratch = mkdtempSync(join(tmpdir(), "vessamond-e2e-"));

// The fake adb (found on PATH as adb) with a copy of its fixtures, so its logs stay in the scratch folder.
const adbFixtures = join(scratch, "fake-adb.d");
cpSync(resolve(here, "..", "..", "..", "tests", "support", "fake-adb", "fake-adb.d"), adbFixtures, { recursive: true });
const backendEnv = {
  ...process.env,
  PATH: `${dirname(resolve(fakeAdbPath))}:${process.env.PATH}`,
  FAKE_ADB_DIR: adbFixtures,
  FAKE_ADB_LOG: join(scratch, "adb.log"),
};

const backends = [];
// One harness on its own data folder; resolves once it listens.
async function startBackend(name) {
  const backend = { name, ...(await startHarness(harnessPath, join(scratch, name), backendEnv)) };
  backends.push(backend);
  return backend;
}

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  // The private session bus is the back end's (its keyring), not the browser's.
  env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: "disabled:" },
});

const problems = [];
async function openPage(backend, width, height) {
  const context = await browser.newContext({
    viewport: { width, height },
    locale: "zh-CN",
    extraHTTPHeaders: { "X-Vessamond-Token": backend.token },
  });
  await context.addInitScript({ path: adapter });
  const page = await context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}\n${error.stack ?? ""}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  return page;
}

async function shot(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: false, animations: "disabled" });
}

const env = { startBackend, openPage, shot, scratch };

let failed = false;
let stopHelpers = () => {};
try {
  const { flows, configure } = await import("./real-flows.mjs");
  stopHelpers = configure({ fakeChatPath: resolve(fakeChatPath), scratch });
  for (const [name, flow] of flows) {
    const began = Date.now();
    await flow(env);
    console.log(
      `${name}: passed in ${((Date.now() - began) / 1000).toFixed(1)} s${problems.length ? ` (${problems.length} page problems so far)` : ""}`,
    );
  }
  assert.deepEqual(problems, [], "no page errors and no policy violations");
  console.log("real back-end flows passed");
} catch (error) {
  failed = true;
  console.error(error);
  for (const context of browser.contexts()) {
    for (const [i, page] of context.pages().entries()) await shot(page, `failure-${i}`).catch(() => {});
  }
  if (problems.length) console.error(problems.join("\n"));
} finally {
  await browser.close();
  stopHelpers();
  await Promise.all(backends.map((b) => b.stop()));
  if (failed) console.error(`kept the scratch folder ${scratch}`);
  // A child of the back end (the fake adb) may still be writing there as it ends.
  else rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
process.exit(failed ? 1 : 0);
