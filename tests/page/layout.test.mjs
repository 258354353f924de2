// Every language at a small and a large window: nothing wider than the box
// it sits in, and in the languages that put spaces between words no word
// broken across two lines. A screenshot of each view lands in output/.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, screenshot } from "./support/browser.mjs";
import { openStandIn } from "./support/session.mjs";
import { bootstrap, status } from "./support/standin.mjs";
import { LANGUAGES } from "./support/tables.mjs";

const ID = (c) => c.repeat(52);
const SIZES = [[760, 560], [1080, 720]];
// Chinese and Japanese lines may break between any two characters.
const WITHOUT_SPACES = new Set(["zh-CN", "zh-TW", "ja-JP"]);

// Each view with the devices panel element that shows it has been drawn.
const VIEWS = [
  ["workspace", ".peer >> nth=1", status({
    nearby: [{ id: ID("b"), name: "LAPTOP-B" }, { id: ID("c"), name: "STUDIO-C" }],
    trusted: { id: ID("b"), name: "LAPTOP-B" },
    warning: "noAnswer",
  })],
  ["pairing", ".pairing-code", status({ pairing: { id: ID("c"), name: "STUDIO-C", code: "123456", waiting_for_peer: false }, paused: true })],
  ["empty", ".empty", status({ ready: false, warning: "sharingRestoreFailed" })],
];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// What the page shows wrongly: elements whose content is wider than they
// are, and words (a break after a hyphen is an ordinary one) whose pieces
// stand on more than one line.
function layoutFaults(page, checkWords) {
  return page.evaluate((checkWords) => {
    const app = document.getElementById("app");
    const wide = [...app.querySelectorAll("*")]
      .filter((e) => e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1)
      .map((e) => `<${e.localName} class="${e.className}">`);
    if (document.documentElement.scrollWidth > window.innerWidth) wide.push("the document");
    const broken = [];
    if (checkWords) {
      const walker = document.createTreeWalker(app, NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) {
        const node = walker.currentNode;
        for (const word of node.data.matchAll(/[^\s-]+/g)) {
          const range = document.createRange();
          range.setStart(node, word.index);
          range.setEnd(node, word.index + word[0].length);
          const boxes = [...range.getClientRects()].filter((r) => r.width > 0);
          const tops = boxes.map((r) => r.top);
          const lineHeight = Math.min(...boxes.map((r) => r.height));
          if (boxes.length > 1 && Math.max(...tops) - Math.min(...tops) > lineHeight / 2) broken.push(word[0]);
        }
      }
    }
    return { wide, broken };
  }, checkWords);
}

for (const [code] of LANGUAGES) {
  test(`${code}: every view fits at ${SIZES.map((s) => s.join("x")).join(" and ")}`, async () => {
    const s = await openStandIn(browser, { boot: bootstrap({ language: code, resolved_language: code }), state: VIEWS[0][2] });
    const { page, standIn } = s;
    const check = async (size, view) => {
      const { wide, broken } = await layoutFaults(page, !WITHOUT_SPACES.has(code));
      assert.deepEqual(wide, [], `${size} ${view}: content wider than its box`);
      assert.deepEqual(broken, [], `${size} ${view}: words broken across lines`);
      await screenshot(page, `layout-${code}-${size}-${view}`);
    };
    // A new status shows only at the next poll, so each one is taken once.
    const atEachSize = async (view) => {
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await check(`${width}x${height}`, view);
      }
    };
    for (const [view, shown, state] of VIEWS) {
      standIn.setStatus(state);
      await page.locator(shown).waitFor();
      await atEachSize(view);
    }
    await page.click(".nav-item >> nth=1");
    await page.locator("#crossing-feel").waitFor();
    await atEachSize("settings");
    await s.close();
  });
}
