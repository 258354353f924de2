// Every language in the browser: each view drawn only from that language's
// table (plus names and the fixed marks), the right direction, and a
// screenshot of each view in output/ for review.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, screenshot } from "./support/browser.mjs";
import { openStandIn } from "./support/session.mjs";
import { bootstrap, status } from "./support/standin.mjs";
import { LANGUAGES, TEXTS } from "./support/tables.mjs";

const ID = (c) => c.repeat(52);
const NAMES = ["DESK-A", "LAPTOP-B", "STUDIO-C"];
const FIXED = ["B", "Brindlemarch", "BRINDLEMARCH · 1.0.7", "?", "⌁", "123 456", ...LANGUAGES.map(([, own]) => own)];
const ENGLISH = new Set(Object.values(TEXTS["en-US"]));

const VIEWS = [
  ["workspace", status({
    nearby: [{ id: ID("b"), name: "LAPTOP-B" }, { id: ID("c"), name: "STUDIO-C" }],
    trusted: { id: ID("b"), name: "LAPTOP-B" },
    warning: "noAnswer",
  })],
  ["pairing", status({ pairing: { id: ID("c"), name: "STUDIO-C", code: "123456", waiting_for_peer: false }, paused: true })],
  ["connected", status({
    connected: { id: ID("b"), name: "LAPTOP-B" },
    trusted: { id: ID("b"), name: "LAPTOP-B" },
    input_enabled: true,
    clipboard_enabled: true,
  })],
  ["empty", status({ ready: false, warning: "sharingRestoreFailed" })],
];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The texts of #app, one per text node, with the fixed marks the page adds
// to a text taken off.
function shownTexts(page) {
  return page.evaluate(() => {
    const texts = [];
    const walker = document.createTreeWalker(document.getElementById("app"), NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const text = walker.currentNode.textContent.replace(/ ↗$/, "").replace(/: $/, "").trim();
      if (text) texts.push(text);
    }
    return texts;
  });
}

for (const [code] of LANGUAGES) {
  test(`${code}: every view in its own language`, async () => {
    const table = TEXTS[code];
    const allowed = new Set([...Object.values(table), ...FIXED, ...NAMES]);
    const s = await openStandIn(browser, { boot: bootstrap({ language: code, resolved_language: code }), state: VIEWS[0][1] });
    const { page, standIn } = s;
    assert.equal(await page.getAttribute("html", "lang"), code);
    assert.equal(await page.getAttribute("html", "dir"), code === "ar" ? "rtl" : "ltr");
    assert.equal(await page.title(), `Brindlemarch — ${table.workspace}`);

    const check = async (view) => {
      for (const text of await shownTexts(page)) {
        assert.ok(allowed.has(text), `${view}: "${text}" is not a ${code} text`);
        if (code !== "en-US") assert.ok(!ENGLISH.has(text), `${view}: "${text}" is English`);
      }
      await screenshot(page, `${code}-${view}`);
    };

    for (const [view, state] of VIEWS) {
      standIn.setStatus(state);
      await waitForState(page, view);
      await check(view);
    }
    if (code === "ar") {
      assert.equal(await page.locator(".pairing-code").count(), 0);
      assert.equal(await page.locator(".nav-item.selected").evaluate((e) => getComputedStyle(e).borderRightColor), "rgb(121, 217, 206)",
        "the accent line stands on the start side, the right in right-to-left");
    }

    await page.click(".nav-item >> nth=1");
    await page.selectOption("#crossing-feel", "deliberate");
    await s.waitText(".notice", table.crossingSaved);
    await check("settings");
    await s.close();
  });
}

// Waits until the devices panel shows what the view's status asks for.
function waitForState(page, view) {
  const selector = { workspace: ".peer >> nth=1", pairing: ".pairing-code", connected: ".peer.connected", empty: ".empty" }[view];
  return page.locator(selector).waitFor();
}
