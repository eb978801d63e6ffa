// Geometry checks shared by the browser flows: nothing covered, nothing pushed out of its box,
// nothing scrolling sideways, the first focus of a picker, and where a notice would stand.

import assert from "node:assert/strict";

/** The middle of the element is the element itself (or inside it), not something drawn over it. */
export async function assertNotCovered(locator, what) {
  const free = await locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit !== null && (hit === el || el.contains(hit));
  });
  assert.ok(free, `${what} is not covered`);
}

/** Every element whose own text holds `text` fits in its box (wrapped or cut with an ellipsis) and in its card. */
export async function assertTextContained(page, text, what) {
  const problems = await page.evaluate((needle) => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent?.includes(needle)) continue;
      const el = node.parentElement;
      if (!el || el.closest("[hidden],[aria-hidden='true'],.visually-hidden")) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0) continue;
      const style = getComputedStyle(el);
      const cut = style.textOverflow === "ellipsis" || style.webkitLineClamp !== "none";
      if (el.scrollWidth > el.clientWidth + 1 && !cut)
        out.push(`${el.tagName}.${el.className} overflows by ${el.scrollWidth - el.clientWidth}px`);
      const box = el.parentElement?.closest(".card, .modal, [role=dialog]");
      if (box) {
        const b = box.getBoundingClientRect();
        if (r.right > b.right + 1 || r.left < b.left - 1)
          out.push(`${el.tagName}.${el.className} leaves its card (${Math.round(r.right)} > ${Math.round(b.right)})`);
      }
    }
    return out;
  }, text);
  assert.deepEqual(problems, [], `${what}: long names stay in their boxes`);
}

/** After the dialog's first frames, the focus is on the field with this accessible name. */
export async function assertFocused(page, label, what) {
  await page
    .waitForFunction((name) => document.activeElement?.getAttribute("aria-label") === name, label, { timeout: 5000 })
    .catch(() => undefined);
  const focused = await page.evaluate(
    () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? "",
  );
  assert.equal(focused, label, `${what} opens with the focus on its search field`);
}

/** A picker closed with Escape gives the focus back to the button that opened it. */
export async function assertFocusReturns(page, opener, what) {
  const button = page.getByRole("button", { name: opener, exact: true });
  await button.click();
  await page.waitForFunction(() => document.activeElement?.closest("[role='dialog']"), null, { timeout: 5000 });
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector("[role='dialog'][aria-modal='true']"), null, {
    timeout: 5000,
  });
  const focused = await button.evaluate((el) => el === document.activeElement);
  assert.equal(focused, true, `${what}: Escape gives the focus back to “${opener}”`);
}

/**
 * A notice shown now would cover no title and no control: a probe notice of two lines is put into the
 * notice stack in place of the notices shown, measured against every visible heading and control (those
 * of the open dialog when there is one), and removed.
 */
export async function assertNoticesClear(page, what) {
  const covered = await page.evaluate(() => {
    const stack = document.querySelector(".notice-stack");
    if (!stack) return [];
    // The part of an element not clipped by a scrolling ancestor or the window.
    const shown = (el, r) => {
      let { left, top, right, bottom } = r;
      for (let a = el.parentElement; a; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const c = a.getBoundingClientRect();
        left = Math.max(left, c.left);
        top = Math.max(top, c.top);
        right = Math.min(right, c.right);
        bottom = Math.min(bottom, c.bottom);
      }
      return { left, top: Math.max(top, 0), right: Math.min(right, innerWidth), bottom: Math.min(bottom, innerHeight) };
    };
    const probe = document.createElement("div");
    probe.className = "notice notice-info";
    probe.innerHTML =
      '<span class="notice-message">已生成测试场景“示例”；新建或升级 2 个、复用 0 个核例，请在桌面应用中查看</span><button class="icon-button">×</button>';
    // The probe alone: how many earlier notices are still shown depends on the machine's speed.
    const earlier = [...stack.children].map((n) => [n, n.style.display]);
    for (const [n] of earlier) n.style.display = "none";
    stack.appendChild(probe);
    const notices = [probe];
    const areas = notices.map((n) => n.getBoundingClientRect());
    const dialogs = [...document.querySelectorAll("[aria-modal='true']")];
    const scope = dialogs.at(-1) ?? document;
    const wanted = "h1, h2, .page-heading, button, input, textarea, [role=tab], [role=combobox], [role=checkbox]";
    const out = [];
    for (const el of scope.querySelectorAll(wanted)) {
      // The lane's own count belongs to the notices.
      if (notices.some((n) => n.contains(el)) || el.closest("[hidden], [aria-hidden='true'], .notice-lane")) continue;
      // A heading is its text, not the width of its block.
      const heading = /^H[1-6]$/.test(el.tagName) || el.classList.contains("page-heading");
      const range = document.createRange();
      range.selectNodeContents(el);
      const b = shown(el, heading ? range.getBoundingClientRect() : el.getBoundingClientRect());
      if (b.right <= b.left || b.bottom <= b.top) continue;
      if (areas.some((a) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)) {
        out.push(
          `${el.tagName.toLowerCase()} ${el.textContent?.trim().slice(0, 30) || el.getAttribute("aria-label") || ""}`,
        );
      }
    }
    probe.remove();
    for (const [n, display] of earlier) n.style.display = display;
    return out;
  });
  assert.deepEqual(covered, [], `${what}: notices cover no title and no control`);
}

/**
 * Every notice can be read whole and closed: brought into view in its list, it lies inside the window
 * and the list, its icon, message and close button are its own to the pointer, and it covers no title
 * or control of the page or of the open dialog (a list the reader opened from the count aside).
 */
export async function assertNoticesReadable(page, what) {
  const problems = await page.evaluate(() => {
    const out = [];
    const inside = (r, b) =>
      r.left >= b.left - 1 && r.top >= b.top - 1 && r.right <= b.right + 1 && r.bottom <= b.bottom + 1;
    const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const window = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    const dialogs = [...document.querySelectorAll("[aria-modal='true']")];
    const scope = dialogs.at(-1) ?? document;
    const wanted = "h1, h2, .page-heading, button, input, textarea, [role=tab], [role=combobox], [role=checkbox]";
    const controls = [...scope.querySelectorAll(wanted)].filter(
      (el) => !el.closest(".notice-lane, .notice-stack, [hidden], [aria-hidden='true']"),
    );
    // Each is brought into view in turn; the lists scroll back as they were before the next frame.
    const lists = [...document.querySelectorAll(".notice-stack")].map((list) => [list, list.scrollTop]);
    for (const notice of document.querySelectorAll(".notice")) {
      const name = notice.textContent?.trim().slice(0, 24) ?? "";
      if (notice.closest("[hidden]")) {
        if (!document.querySelector(".notice-count")) out.push(`${name}: hidden without a count`);
        continue;
      }
      notice.scrollIntoView({ block: "nearest" });
      const r = notice.getBoundingClientRect();
      const list = notice.closest(".notice-stack")?.getBoundingClientRect();
      if (!inside(r, window)) out.push(`${name}: outside the window`);
      if (list && !inside(r, list)) out.push(`${name}: cut by its list`);
      for (const part of notice.querySelectorAll(".notice-icon, .notice-message, [aria-label='关闭通知']")) {
        const p = part.getBoundingClientRect();
        const hit = document.elementFromPoint(p.left + p.width / 2, p.top + Math.min(p.height / 2, 9));
        if (!hit || !part.contains(hit)) out.push(`${name}: ${part.className} is covered`);
      }
      if (notice.closest(".notice-popover")) continue;
      for (const el of controls) {
        const b = el.getBoundingClientRect();
        if (b.width > 0 && b.height > 0 && overlap(r, b))
          out.push(`${name}: covers ${el.tagName.toLowerCase()} ${el.textContent?.trim().slice(0, 20) ?? ""}`);
      }
    }
    for (const [list, top] of lists) list.scrollTop = top;
    return out;
  });
  assert.deepEqual(problems, [], `${what}: every notice whole, closable and over no control`);
}

/** Nothing in the page scrolls sideways except what scrolls by nature (code and canvases). */
export async function assertNoSidewaysScroll(page, what) {
  const scrolling = await page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll("body *")) {
      if (el.closest(".cm-editor, .react-flow, pre")) continue;
      const style = getComputedStyle(el);
      if (style.overflowX !== "auto" && style.overflowX !== "scroll") continue;
      if (el.scrollWidth > el.clientWidth + 1 && el.getBoundingClientRect().width > 0) {
        out.push(
          `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} scrolls by ${el.scrollWidth - el.clientWidth}px`,
        );
      }
    }
    return out;
  });
  assert.deepEqual(scrolling, [], `${what}: nothing scrolls sideways`);
}

export async function boxOf(locator) {
  const box = await locator.boundingBox();
  assert.ok(box, "element is on screen");
  return box;
}

/**
 * Every drawn edge of the canvas starts at the outer side of its source node's handle and ends at
 * its target's (within a pixel): the places the canvas is told for the handles are the ones the
 * nodes draw.
 */
export async function assertEdgesMeetHandles(page, what) {
  const problems = await page.evaluate(() => {
    const handle = (node, pos) =>
      document.querySelector(`.react-flow__node[data-id="${CSS.escape(node)}"] .react-flow__handle-${pos}`);
    const out = [];
    for (const edge of document.querySelectorAll(".react-flow__edge")) {
      const path = edge.querySelector("path.react-flow__edge-path");
      const [, from, to] = /^Edge from (.+) to (.+)$/.exec(edge.getAttribute("aria-label") ?? "") ?? [];
      const ends = [
        [handle(from, "bottom"), 0, "bottom"],
        [handle(to, "top"), path.getTotalLength(), "top"],
      ];
      for (const [h, at, side] of ends) {
        if (!h) continue;
        const p = path.getPointAtLength(at).matrixTransform(path.getScreenCTM());
        const r = h.getBoundingClientRect();
        const c = { x: r.left + r.width / 2, y: r[side] };
        if (Math.abs(p.x - c.x) > 1 || Math.abs(p.y - c.y) > 1)
          out.push(
            `${edge.getAttribute("data-id")}: ${p.x.toFixed(1)},${p.y.toFixed(1)} ≠ ${c.x.toFixed(1)},${c.y.toFixed(1)}`,
          );
      }
    }
    return out;
  });
  assert.deepEqual(problems, [], `${what}: edges meet the handles`);
}
