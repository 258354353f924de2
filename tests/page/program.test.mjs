// The page served by the program itself (host build) over its loopback
// channel, with real replies and real preference files.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, screenshot } from "./support/browser.mjs";
import { until } from "./support/session.mjs";
import { startProgram } from "./support/program.mjs";
import { TEXTS } from "./support/tables.mjs";

const EN = TEXTS["en-US"];
const CSP = "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'";
let browser;
let program;
let page;

before(async () => {
  // A program that does not start, opens no page or answers no status is a
  // failure of the run, never a reason to leave the checks out.
  program = await startProgram({ computerName: "DESK-TEST" });
  const token = new URL(program.url).hash.replace("#token=", "");
  const status = await fetch(`${program.origin}/invoke/get_status`, {
    method: "POST", body: "{}", headers: { Authorization: `Bearer ${token}` } });
  assert.equal(status.status, 200, `get_status: ${await status.text()}`);
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(program.url);
  await page.locator("#app .shell").waitFor();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

describe("the program's own page", () => {
  test("serves the page with its policy and hashed assets, and guards the channel", async () => {
    const index = await fetch(`${program.origin}/`);
    assert.equal(index.status, 200);
    assert.equal(index.headers.get("content-security-policy"), CSP);
    const html = await index.text();
    assert.match(html, /src="\/assets\/app-[0-9a-f]{8}\.js"/);
    assert.match(html, /href="\/assets\/app-[0-9a-f]{8}\.css"/);
    assert.match(html, /<div id="app"><\/div>/);
    const bare = await fetch(`${program.origin}/invoke/get_status`, { method: "POST", body: "{}" });
    assert.equal(bare.status, 401);
  });

  test("loads clean and draws this PC from the program's status", async () => {
    assert.equal(new URL(page.url()).hash, "", "the token left the address bar");
    await page.waitForFunction(() => document.querySelector(".screen.local figcaption")?.textContent === "DESK-TEST");
    assert.equal(await page.title(), `Brindlemarch — ${EN.workspace}`);
    assert.ok([EN.disconnected, EN.starting].includes(await page.locator(".connection-state").innerText()));
    assert.equal(await page.locator(".empty h3").innerText(), EN.noPcs);
    await screenshot(page, "program-workspace");
    assert.deepEqual(page.problems, []);
    assert.deepEqual(await page.cspViolations(), []);
  });

  test("a chosen side is saved by the program", async () => {
    await page.click('[data-side="left"]');
    await until(() => program.readPreference("side-v1.json") === '{"side":"left"}', "side-v1.json");
    assert.equal(await page.getAttribute('[data-side="left"]', "aria-pressed"), "true");
  });

  test("pausing and resuming show the program's state", async () => {
    await page.click(".pause");
    await page.waitForFunction((text) => document.querySelector(".pause")?.textContent === text, EN.resume);
    assert.equal(await page.locator(".alert.paused").innerText(), EN.pausedHelp);
    await page.click(".pause");
    await page.waitForFunction((text) => document.querySelector(".pause")?.textContent === text, EN.pause);
  });

  test("the clipboard switch turns on in the program and shows so", async () => {
    // The host build shares a clipboard of its own, so the program takes the switch.
    await page.click("#clipboard-switch");
    await page.waitForFunction((on) => document.querySelector("#clipboard-switch")?.textContent === on, EN.disableClipboard);
    assert.equal(await page.locator(".alert").count(), 0);
    const token = new URL(program.url).hash.replace("#token=", "");
    const status = await fetch(`${program.origin}/invoke/get_status`, {
      method: "POST", body: "{}", headers: { Authorization: `Bearer ${token}` } });
    assert.equal((await status.json()).clipboard_enabled, true);
    assert.deepEqual(page.problems, []);
  });

  test("crossing preferences and the language are saved by the program", async () => {
    const earlierProblems = page.problems.length;
    await page.click(".nav-item >> nth=1");
    await page.selectOption("#crossing-feel", "balanced");
    await page.locator(".notice").waitFor();
    assert.equal(await page.locator(".notice").innerText(), EN.crossingSaved);
    assert.equal(program.readPreference("crossing-v1.json"), '{"edgeFlash":true,"crossingFeel":"balanced","edgeEffect":"glow"}');
    await page.uncheck("#edge-flash");
    await page.waitForFunction(() => document.querySelector("#edge-effect")?.disabled && !document.querySelector("#edge-flash").checked && !document.querySelector("#edge-flash").disabled);
    assert.equal(program.readPreference("crossing-v1.json"), '{"edgeFlash":false,"crossingFeel":"balanced","edgeEffect":"glow"}');

    await page.selectOption("#language", "ar");
    await page.click("#save-language");
    await page.waitForFunction((text) => document.querySelector(".notice")?.textContent === text, TEXTS.ar.saved);
    assert.equal(program.readPreference("language-v1.json"), '{"language":"ar"}');
    assert.equal(await page.getAttribute("html", "dir"), "rtl");
    await screenshot(page, "program-settings-ar");
    assert.deepEqual(page.problems.slice(earlierProblems), []);
    assert.deepEqual(await page.cspViolations(), []);
  });

  test("a reload keeps the page working; another tab at the address without the secret gets nothing", async () => {
    await page.click(".nav-item >> nth=0");
    await page.reload();
    await page.waitForFunction(() => document.querySelector(".screen.local figcaption")?.textContent === "DESK-TEST");
    assert.equal(new URL(page.url()).hash, "");
    await page.click(".pause");
    await page.waitForFunction((text) => document.querySelector(".pause")?.textContent === text, TEXTS.ar.resume);
    await page.click(".pause");
    await page.waitForFunction((text) => document.querySelector(".pause")?.textContent === text, TEXTS.ar.pause);

    const other = await browser.newPage();
    await other.goto(`${program.origin}/`);
    await other.locator("#app .shell").waitFor();
    assert.equal(await other.locator("#input-switch").isDisabled(), true);
    const refused = await other.evaluate(async () => {
      const reply = await fetch("/invoke/get_status", { method: "POST", body: "{}", credentials: "include" });
      const events = await fetch("/events", { credentials: "include" });
      return [reply.status, events.status];
    });
    assert.deepEqual(refused, [401, 401]);
    await other.close();
  });

  test("after the program ends its page shows so within 5 s, and a window it may close closes", async () => {
    // With history behind it the tab may not close itself: it stays to be looked at.
    const kept = page;
    await kept.waitForFunction(() => document.querySelector(".screen.local figcaption")?.textContent === "DESK-TEST");
    // Chromium lets a page close an app window or one opened by a script; the test can make only the latter.
    const [closing] = await Promise.all([
      browser.context.waitForEvent("page"),
      kept.evaluate((url) => { window.open(url); }, program.url),
    ]);
    await closing.waitForFunction(() => document.querySelector(".screen.local figcaption")?.textContent === "DESK-TEST");
    const closed = closing.waitForEvent("close", { timeout: 5000 });
    const ended = Date.now();
    await program.stop();
    await kept.locator(".ended h1").waitFor({ timeout: 5000 });
    console.log(`  the page showed the end ${Date.now() - ended} ms after the program ended`);
    assert.equal(await kept.locator(".ended h1").innerText(), TEXTS.ar.ended);
    assert.equal(await kept.locator(".connection-state, .pause").count(), 0);
    await closed;
  });
});
