#!/usr/bin/env node
// How far each report page scrolls sideways, on screens from 360 to 1,600 px wide and printed
// on A4, in headless Chromium (the desktop front end's pinned playwright-core).
//
//   node report_widths.mjs PAGE.html... [--shots DIR]
// Prints one line per page and width: "<page> <width|print> <overflow px>".

import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, join } from "node:path";

const here = new URL(".", import.meta.url).pathname;
const require = createRequire(
  join(here, "../../../../apps/desktop/package.json"),
);
const { chromium } = require("playwright-core");

const args = process.argv.slice(2);
const shotsAt = args.indexOf("--shots");
const shots = shotsAt >= 0 ? args.splice(shotsAt, 2)[1] : "";
const WIDTHS = [360, 600, 761, 780, 1200, 1600];
// A4 at 96 dpi: the full sheet, and the area inside Chromium's default margins.
const PRINT_WIDTHS = [794, 718];

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
const overflow = (page) =>
  page.evaluate(
    () =>
      document.documentElement.scrollWidth -
      document.documentElement.clientWidth,
  );
try {
  for (const file of args) {
    const name = basename(file, ".html");
    const page = await browser.newPage({
      viewport: { width: WIDTHS[0], height: 900 },
    });
    await page.goto(`file://${file}`);
    // Every block open, as a reader who opens them all (printing opens the case blocks).
    await page.evaluate(() =>
      document.querySelectorAll("details").forEach((d) => (d.open = true)),
    );
    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: 900 });
      console.log(`${name} ${width} ${await overflow(page)}`);
      if (shots) {
        mkdirSync(shots, { recursive: true });
        await page.screenshot({
          path: join(shots, `${name}-${width}.png`),
          fullPage: true,
        });
      }
    }
    await page.emulateMedia({ media: "print" });
    for (const width of PRINT_WIDTHS) {
      await page.setViewportSize({ width, height: 1123 });
      console.log(`${name} print-${width} ${await overflow(page)}`);
      if (shots)
        await page.screenshot({
          path: join(shots, `${name}-print-${width}.png`),
          fullPage: true,
        });
    }
    await page.close();
  }
} finally {
  await browser.close();
}
