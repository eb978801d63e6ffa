export const flows = [
  ["explore", async ({ startBackend, openPage, shot }) => {
    const backend = await startBackend("main");
    const page = await openPage(backend, 1440, 900);
    await page.goto(`${backend.origin}/`);
    await page.waitForTimeout(3000);
    await shot(page, "explore-0");
  }],
];
