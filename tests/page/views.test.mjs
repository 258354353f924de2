// The page against the stand-in channel: states the real program cannot be
// driven into here (pairing, connected, warnings, failing commands).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./support/browser.mjs";
import { openStandIn, until } from "./support/session.mjs";
import { bootstrap, status } from "./support/standin.mjs";
import { TEXTS } from "./support/tables.mjs";

const EN = TEXTS["en-US"];
const NAMES = { a: "a".repeat(52), b: "b".repeat(52), c: "c".repeat(52) };
let browser;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe("loading", () => {
  test("starts clean: token taken from the address, bootstrap then status, English title", async () => {
    const s = await openStandIn(browser);
    const { page, standIn } = s;
    assert.equal(new URL(page.url()).hash, "", "the token left the address bar");
    assert.equal(await page.evaluate(() => history.length >= 1 && location.href.includes("token")), false);
    assert.deepEqual(standIn.calls.slice(0, 2).map((c) => c.name), ["get_bootstrap", "get_status"]);
    assert.equal(await page.title(), `Brindlemarch — ${EN.workspace}`);
    assert.equal(await page.getAttribute("html", "lang"), "en-US");
    assert.equal(await page.getAttribute("html", "dir"), "ltr");
    assert.equal(await s.text(".version"), "BRINDLEMARCH · 1.0.7");
    assert.equal(await s.text(".connection-state"), EN.disconnected);
    assert.equal(await s.text(".screen.local figcaption"), "DESK-A");
    assert.equal(await s.text(".screen.remote figcaption"), "?");
    assert.equal(await page.locator(".screen.remote .plain").count(), 1);
    assert.equal(await s.text(".empty-sign"), "⌁");
    assert.equal(await s.text(".empty h3"), EN.noPcs);
    await s.close();
  });

  test("the token leaves the address bar and the history state at once; a reload of the tab keeps working", async () => {
    const s = await openStandIn(browser);
    const { page, standIn } = s;
    assert.equal(new URL(page.url()).hash, "");
    assert.equal(await page.evaluate(() => history.state), null);
    await page.reload();
    await page.locator("#app .shell").waitFor();
    assert.equal(new URL(page.url()).hash, "");
    await page.waitForFunction(() => !document.querySelector("#input-switch").disabled);
    const bootstraps = standIn.callsOf("get_bootstrap").length;
    assert.equal(bootstraps, 2, "the reloaded page started again");

    // Another tab at the same address has no key: it calls nothing.
    const other = await browser.newPage();
    await other.goto(standIn.plainUrl);
    await other.locator("#app .shell").waitFor();
    assert.equal(await other.locator("#input-switch").isDisabled(), true);
    assert.equal(await other.evaluate(() => window.name), "");
    await other.close();
    assert.equal(standIn.callsOf("get_bootstrap").length, bootstraps);
    await s.close();
  });

  test("an address that carries open-settings starts at the settings page", async () => {
    const s = await openStandIn(browser, { url: (standIn) => `${standIn.url}&event=open-settings` });
    const { page } = s;
    await page.locator("#language").waitFor();
    assert.equal(await page.getAttribute(".nav-item.selected", "aria-current"), "page");
    assert.equal(await s.text(".nav-item.selected"), EN.settings);
    assert.equal(new URL(page.url()).hash, "");
    await s.close();
  });

  test("top bar: starting before the network is ready, connected with a PC", async () => {
    const s = await openStandIn(browser, { state: status({ ready: false, local_name: "" }) });
    assert.equal(await s.text(".connection-state"), EN.starting);
    assert.equal(await s.text(".screen.local figcaption"), EN.thisPc);
    s.standIn.setStatus(status({ connected: { id: NAMES.b, name: "LAPTOP-B" } }));
    await s.waitText(".connection-state", EN.connected);
    await s.close();
  });

  test("without a token the page calls nothing and keeps choices to itself", async () => {
    const s = await openStandIn(browser, { url: (standIn) => standIn.plainUrl });
    const { page, standIn } = s;
    assert.equal(await page.locator("#input-switch").isDisabled(), true);
    assert.equal(await page.locator("#clipboard-switch").isDisabled(), true);
    await page.click('[data-side="left"]');
    assert.equal(await page.getAttribute('[data-side="left"]', "aria-pressed"), "true");
    await page.click(".nav-item >> nth=1");
    assert.equal(await page.locator("#reset-sharing").isDisabled(), true);
    assert.equal(await page.locator("#preview-effect").isDisabled(), true);
    await page.selectOption("#language", "de-DE");
    await page.click("#save-language");
    await s.waitText("h1", TEXTS["de-DE"].settings);
    await page.selectOption("#crossing-feel", "balanced");
    await page.waitForFunction(() => document.querySelector("#crossing-feel").value === "balanced" && !document.querySelector("#crossing-feel").disabled);
    assert.equal(standIn.calls.length, 0);
    await s.close();
  });
});

describe("devices panel", () => {
  test("nearby PCs in the status's order; connect calls connect_pc and shows the connection", async () => {
    const nearby = [{ id: NAMES.a, name: "ALPHA" }, { id: NAMES.b, name: "BRAVO" }];
    const s = await openStandIn(browser, { state: status({ nearby }) });
    const { page, standIn } = s;
    assert.deepEqual(await page.locator(".peer .name").allInnerTexts(), ["ALPHA", "BRAVO"]);
    assert.equal(await s.text(".screen.remote figcaption"), "ALPHA");
    await page.click(".peer:has-text('BRAVO') button");
    const [call] = await s.calls("connect_pc");
    assert.deepEqual(call.args, { peerId: NAMES.b });
    await s.waitText(".peer.connected", "BRAVO");
    assert.equal(await page.locator(".peer").count(), 1, "the nearby list is hidden while connected");
    assert.equal(await s.text(".peer.connected .peer-state"), EN.connected);
    assert.equal(await s.text(".screen.remote figcaption"), "BRAVO");
    await s.close();
  });

  test("a pending pairing shows the split code left to right and hides the list and the trusted row", async () => {
    const pairing = { id: NAMES.c, name: "CHARLIE", code: "042917", waiting_for_peer: false };
    const s = await openStandIn(browser, {
      state: status({ pairing, nearby: [{ id: NAMES.a, name: "ALPHA" }], trusted: { id: NAMES.a, name: "ALPHA" } }),
    });
    const { page } = s;
    assert.equal(await s.text(".pairing-code"), "042 917");
    assert.equal(await page.getAttribute(".pairing-code", "dir"), "ltr");
    assert.equal(await s.text(".pairing h3"), EN.compareCode);
    assert.equal(await s.text(".pairing-peer"), "CHARLIE");
    assert.equal(await s.text(".screen.remote figcaption"), "CHARLIE");
    assert.equal(await page.locator(".peer").count(), 0);
    assert.equal(await page.locator(".trusted").count(), 0);
    await s.close();
  });

  for (const allow of [true, false]) {
    test(`answering a pairing (${allow ? "allow" : "deny"}) calls choose_pairing, then waits for the other PC`, async () => {
      const pairing = { id: NAMES.c, name: "CHARLIE", code: "123456", waiting_for_peer: false };
      const s = await openStandIn(browser, { state: status({ pairing }) });
      await s.page.click(`.pairing-actions button >> text=${allow ? EN.allow : EN.deny}`);
      const [call] = await s.calls("choose_pairing");
      assert.deepEqual(call.args, { peerId: NAMES.c, allow });
      await s.waitText(".waiting", EN.waitingForPeer);
      assert.equal(await s.page.locator(".pairing-actions").count(), 0);
      await s.close();
    });
  }

  test("forgetting the trusted PC asks first and calls forget_pc only on yes", async () => {
    const s = await openStandIn(browser, { state: status({ trusted: { id: NAMES.a, name: "ALPHA" } }) });
    const { page, standIn } = s;
    assert.equal(await s.text(".trusted span"), `${EN.trusted}: ALPHA`);
    page.dialogAnswers.push(false);
    await page.click(".trusted button");
    await until(() => page.dialogs.length === 1, "the confirmation");
    assert.equal(page.dialogs[0].message, EN.forgetConfirm);
    assert.equal(standIn.callsOf("forget_pc").length, 0);
    page.dialogAnswers.push(true);
    await page.click(".trusted button");
    const [call] = await s.calls("forget_pc");
    assert.deepEqual(call.args, { peerId: NAMES.a });
    await page.locator(".trusted").waitFor({ state: "detached" });
    await s.close();
  });

  test("names from the network are text, never markup", async () => {
    const evil = "<img src=x onerror=alert(1)>";
    const s = await openStandIn(browser, {
      state: status({ local_name: "<b>me</b>", nearby: [{ id: NAMES.a, name: evil }], trusted: { id: NAMES.a, name: evil } }),
    });
    const { page } = s;
    assert.equal(await s.text(".peer .name"), evil);
    assert.equal(await s.text(".screen.remote figcaption"), evil);
    assert.equal(await s.text(".trusted .name"), evil);
    assert.equal(await s.text(".screen.local figcaption"), "<b>me</b>");
    assert.equal(await page.locator("#app img, #app b").count(), 0);
    s.standIn.setStatus(status({ pairing: { id: NAMES.a, name: evil, code: "111222", waiting_for_peer: false } }));
    await s.waitText(".pairing-peer", evil);
    assert.equal(await page.locator("#app img").count(), 0);
    assert.deepEqual(page.dialogs, [], "no script ran");
    await s.close();
  });

  test("warning line: a known code in words, an unknown code as itself, an action error first", async () => {
    const s = await openStandIn(browser, { state: status({ warning: "identityChanged" }) });
    const { page, standIn } = s;
    assert.equal(await s.text(".alert"), EN.identityChanged);
    standIn.setStatus(status({ warning: "brandNewWarning" }));
    await s.waitText(".alert", "brandNewWarning");
    standIn.failing.add("pause_control");
    await page.click(".pause");
    await s.waitText(".alert", EN.actionFailed);
    assert.equal(await page.locator(".alert").count(), 1);
    standIn.failing.delete("pause_control");
    await page.click(".pause");
    await s.waitText(".alert", EN.pausedHelp);
    assert.deepEqual(await page.locator(".alert").allInnerTexts(), ["brandNewWarning", EN.pausedHelp]);
    await s.close();
  });

  test("a failed status request shows the networking warning until a different status arrives", async () => {
    const s = await openStandIn(browser);
    const { standIn } = s;
    standIn.failing.add("get_status");
    await s.waitText(".alert", EN.networkStartFailed);
    standIn.failing.delete("get_status");
    const before = standIn.callsOf("get_status").length;
    await s.calls("get_status", before + 2);
    assert.equal(await s.text(".alert"), EN.networkStartFailed, "the same status keeps the warning");
    standIn.setStatus(status({ local_name: "DESK-A2" }));
    await s.page.locator(".alert").waitFor({ state: "detached" });
    await s.close();
  });

  test("the poll redraws only for a different status text, nearby order included", async () => {
    const nearby = [{ id: NAMES.a, name: "ALPHA" }, { id: NAMES.b, name: "BRAVO" }];
    const s = await openStandIn(browser, { state: status({ nearby }) });
    const { page, standIn } = s;
    const mark = () => page.evaluate(() => { document.querySelector(".devices").dataset.mark = "1"; });
    const marked = () => page.evaluate(() => document.querySelector(".devices")?.dataset.mark === "1");
    await mark();
    const seen = standIn.callsOf("get_status").length;
    await s.calls("get_status", seen + 2);
    assert.equal(await marked(), true, "an identical status caused a redraw");
    standIn.setStatus(status({ nearby: [...nearby].reverse() }));
    await until(async () => !(await marked()), "a redraw for the new order");
    assert.deepEqual(await page.locator(".peer .name").allInnerTexts(), ["BRAVO", "ALPHA"]);
    await s.close();
  });
});

describe("desk panel", () => {
  test("side buttons start from the saved side; with input off a choice only saves it", async () => {
    const s = await openStandIn(browser, { boot: bootstrap({ side: "above" }) });
    const { page, standIn } = s;
    assert.equal(await page.getAttribute('[data-side="above"]', "aria-pressed"), "true");
    await page.click('[data-side="left"]');
    const [call] = await s.calls("set_side");
    assert.deepEqual(call.args, { side: "left" });
    assert.equal(await page.getAttribute('[data-side="left"]', "aria-pressed"), "true");
    assert.equal(await page.locator(".side.active").count(), 1);
    await page.waitForTimeout(100);
    assert.equal(standIn.callsOf("set_input").length, 0);
    await s.close();
  });

  test("with input on, a new side re-applies input sharing with it", async () => {
    const s = await openStandIn(browser, { state: status({ input_enabled: true }) });
    await s.page.click('[data-side="below"]');
    const [call] = await s.calls("set_input");
    assert.deepEqual(call.args, { enabled: true, side: "below" });
    await s.close();
  });

  test("a refused side goes back to the previous one; a refused re-apply shows the sharing error", async () => {
    const s = await openStandIn(browser, { state: status({ input_enabled: true }) });
    const { page, standIn } = s;
    standIn.failing.add("set_side");
    await page.click('[data-side="left"]');
    await s.waitText(".alert", EN.actionFailed);
    assert.equal(await page.getAttribute('[data-side="right"]', "aria-pressed"), "true");
    assert.equal(standIn.callsOf("set_input").length, 0);
    standIn.failing.delete("set_side");
    standIn.failing.add("set_input");
    await page.click('[data-side="left"]');
    await s.waitText(".alert", EN.sharingSaveFailed);
    await s.close();
  });

  test("the switches call set_input and set_clipboard and follow the status", async () => {
    const s = await openStandIn(browser, { boot: bootstrap({ side: "left" }) });
    const { page, standIn } = s;
    assert.equal(await s.text("#input-switch"), EN.enableInput);
    assert.equal(await s.text("#clipboard-switch"), EN.enableFileClipboard);
    await page.click("#input-switch");
    assert.deepEqual((await s.calls("set_input"))[0].args, { enabled: true, side: "left" });
    await s.waitText("#input-switch", EN.disableInput);
    await page.click("#clipboard-switch");
    assert.deepEqual((await s.calls("set_clipboard"))[0].args, { enabled: true });
    await s.waitText("#clipboard-switch", EN.disableClipboard);
    await page.click("#input-switch");
    assert.deepEqual((await s.calls("set_input", 2))[1].args, { enabled: false, side: "left" });
    await s.waitText("#input-switch", EN.enableInput);
    standIn.failing.add("set_clipboard");
    await page.click("#clipboard-switch");
    await s.waitText(".alert", EN.sharingSaveFailed);
    assert.equal(await s.text("#clipboard-switch"), EN.disableClipboard);
    await s.close();
  });

  test("pause and resume call pause_control and show the paused line", async () => {
    const s = await openStandIn(browser);
    const { page } = s;
    assert.equal(await s.text(".pause"), EN.pause);
    await page.click(".pause");
    assert.deepEqual((await s.calls("pause_control"))[0].args, { paused: true });
    await s.waitText(".pause", EN.resume);
    await s.waitText(".alert.paused", EN.pausedHelp);
    await page.click(".pause");
    assert.deepEqual((await s.calls("pause_control", 2))[1].args, { paused: false });
    await page.locator(".alert.paused").waitFor({ state: "detached" });
    await s.close();
  });

  test("every workspace action clears the earlier action error when it starts", async () => {
    const s = await openStandIn(browser);
    const { page, standIn } = s;
    const starts = [
      ["set_side", () => page.click('[data-side="above"]')],
      ["open_website", () => page.click(".website")],
      ["set_input", () => page.click("#input-switch")],
    ];
    for (const [name, start] of starts) {
      standIn.failing.add("pause_control");
      await page.click(".pause");
      await s.waitText(".alert", EN.actionFailed);
      standIn.failing.delete("pause_control");
      const release = standIn.hold(name);
      await start();
      await s.calls(name);
      await page.locator(".alert").waitFor({ state: "detached" });
      release();
      standIn.calls.length = 0;
    }
    await s.close();
  });

  test("the website link opens through the program, not the page", async () => {
    const s = await openStandIn(browser);
    const { page, standIn } = s;
    const link = page.locator(".website");
    assert.equal(await link.getAttribute("href"), "https://zephyrgrain.com/brindlemarch");
    assert.equal(await link.getAttribute("target"), "_blank");
    assert.match(await link.getAttribute("rel"), /noreferrer/);
    assert.equal(await link.innerText(), `${EN.website} ↗`);
    const pages = browser.context.pages().length;
    await link.click();
    await s.calls("open_website");
    assert.equal(browser.context.pages().length, pages, "no browsing context was opened");
    standIn.failing.add("open_website");
    await link.click();
    await s.waitText(".alert", EN.actionFailed);
    await s.close();
  });
});

describe("the end of the program", () => {
  // Chromium logs the refused connections of the end; nothing else may show up.
  const unexpected = (page) =>
    page.problems.filter((p) => !/ERR_CONNECTION_REFUSED|ERR_INCOMPLETE_CHUNKED_ENCODING|status of 401/.test(p));

  test("the page shows the ended state without connection marks and stops calling", async () => {
    const { startStandIn } = await import("./support/standin.mjs");
    const standIn = await startStandIn({ state: status({ connected: { id: NAMES.b, name: "LAPTOP-B" } }) });
    // A tab with history behind it may not close itself, so it stays to be looked at.
    const page = await browser.newPage();
    try {
      await page.goto("data:text/html,before");
      await page.goto(standIn.url);
      await page.waitForFunction((text) => document.querySelector(".connection-state")?.textContent === text, EN.connected);
      // The address still answers after the end, so every call the page goes on making is seen.
      standIn.end();
      await page.locator(".ended h1").waitFor({ timeout: 5000 });
      assert.equal(await page.locator(".ended h1").innerText(), EN.ended);
      assert.equal(await page.locator(".ended .help").innerText(), EN.endedHelp);
      assert.equal(await page.locator(".connection-state, .dot, .peer, .pause").count(), 0);
      assert.equal(await page.evaluate(() => window.name), "", "the key is gone with the program");
      const calls = standIn.afterEnd.length;
      assert.ok(calls > 0, "the page saw the end without asking");
      // Longer than the status poll and the event stream's retry.
      await page.waitForTimeout(3000);
      assert.deepEqual(standIn.afterEnd.slice(calls), []);
      assert.deepEqual(unexpected(page), []);
    } finally {
      await page.close();
      await standIn.close();
    }
  });

  test("a window the browser lets it close closes itself", async () => {
    const { startStandIn } = await import("./support/standin.mjs");
    const standIn = await startStandIn();
    // Chromium lets a page close a window with one history entry (an app
    // window) or one opened by a script; the test can make only the latter.
    const opener = await browser.newPage();
    const [page] = await Promise.all([
      browser.context.waitForEvent("page"),
      opener.evaluate((url) => { window.open(url); }, standIn.url),
    ]);
    await page.locator("#app .shell").waitFor();
    const closed = page.waitForEvent("close", { timeout: 5000 });
    await standIn.close();
    await closed;
    await opener.close();
  });
});

describe("settings", () => {
  test("the program's open-settings event shows settings and keeps the notice; the sidebar clears it", async () => {
    const s = await openStandIn(browser);
    const { page, standIn } = s;
    await page.click(".nav-item >> nth=1");
    await page.click("#preview-effect");
    await s.calls("preview_edge_effect");
    await page.selectOption("#crossing-feel", "deliberate");
    await s.waitText(".notice", EN.crossingSaved);
    await page.click(".nav-item >> nth=0");
    await until(() => standIn.sendEvent("open-settings") > 0 && page.locator("#language").count(), "the settings page");
    assert.equal(await s.text(".notice"), EN.crossingSaved);
    assert.equal(await page.getAttribute(".nav-item.selected", "aria-current"), "page");
    await page.click(".nav-item >> nth=1");
    assert.equal(await page.locator(".notice").count(), 0);
    await s.close();
  });

  test("the language list shows automatic and the 12 own names; saving Arabic turns the page right to left", async () => {
    const s = await openStandIn(browser, { state: status({ pairing: { id: NAMES.c, name: "CHARLIE", code: "987654", waiting_for_peer: false } }) });
    const { page } = s;
    await page.click(".nav-item >> nth=1");
    const options = await page.locator("#language option").allInnerTexts();
    assert.deepEqual(options, [EN.automatic, "English", "简体中文", "繁體中文", "日本語", "한국어", "Español", "Français", "Deutsch", "Português (Brasil)", "Русский", "العربية", "हिन्दी"]);
    await page.selectOption("#language", "ar");
    await page.click("#save-language");
    assert.deepEqual((await s.calls("set_language"))[0].args, { language: "ar" });
    await s.waitText(".notice", TEXTS.ar.saved);
    assert.equal(await page.getAttribute("html", "dir"), "rtl");
    assert.equal(await page.getAttribute("html", "lang"), "ar");
    assert.equal(await page.title(), `Brindlemarch — ${TEXTS.ar.workspace}`);
    assert.equal(await page.inputValue("#language"), "ar");
    await page.click(".nav-item >> nth=0");
    assert.equal(await page.getAttribute(".pairing-code", "dir"), "ltr");
    assert.equal(await page.locator(".pairing-code").evaluate((e) => getComputedStyle(e).direction), "ltr");
    assert.equal(await s.text(".pairing-code"), "987 654");
    await s.close();
  });

  test("crossing controls call set_crossing_preferences with all three values and follow the reply", async () => {
    const s = await openStandIn(browser, { boot: bootstrap({ crossing_feel: "balanced", edge_effect: "jelly" }) });
    const { page } = s;
    await page.click(".nav-item >> nth=1");
    assert.equal(await page.inputValue("#crossing-feel"), "balanced");
    assert.equal(await page.inputValue("#edge-effect"), "jelly");
    await page.selectOption("#edge-effect", "gravity-wave");
    assert.deepEqual((await s.calls("set_crossing_preferences"))[0].args, { edgeFlash: true, crossingFeel: "balanced", edgeEffect: "gravity-wave" });
    await s.waitText(".notice", EN.crossingSaved);
    await page.uncheck("#edge-flash");
    assert.deepEqual((await s.calls("set_crossing_preferences", 2))[1].args, { edgeFlash: false, crossingFeel: "balanced", edgeEffect: "gravity-wave" });
    await page.waitForFunction(() => document.querySelector("#edge-effect").disabled && document.querySelector("#preview-effect").disabled && !document.querySelector("#edge-flash").checked);
    assert.equal(await page.locator("#crossing-feel").isDisabled(), false);
    s.standIn.failing.add("set_crossing_preferences");
    await page.click("#edge-flash");
    await s.waitText(".notice.error", EN.crossingSaveFailed);
    assert.equal(await page.isChecked("#edge-flash"), false, "a refused change shows the saved values");
    await s.close();
  });

  test("controls wait while their command runs", async () => {
    const s = await openStandIn(browser);
    const { page, standIn } = s;
    await page.click(".nav-item >> nth=1");
    const release = standIn.hold("set_crossing_preferences");
    await page.selectOption("#crossing-feel", "balanced");
    await s.calls("set_crossing_preferences");
    for (const id of ["#crossing-feel", "#edge-flash", "#edge-effect", "#preview-effect"]) {
      assert.equal(await page.locator(id).isDisabled(), true, id);
    }
    release();
    await s.waitText(".notice", EN.crossingSaved);
    assert.equal(await page.locator("#crossing-feel").isDisabled(), false);
    const releaseLanguage = standIn.hold("set_language");
    await page.click("#save-language");
    await s.calls("set_language");
    assert.equal(await page.locator("#save-language").isDisabled(), true);
    releaseLanguage();
    await s.waitText(".notice", EN.saved);
    await s.close();
  });

  test("failures show the page's own error notices, never the program's sentence", async () => {
    const s = await openStandIn(browser);
    const { page, standIn } = s;
    await page.click(".nav-item >> nth=1");
    standIn.failing.add("set_language").add("preview_edge_effect").add("reset_sharing_preferences");
    await page.click("#save-language");
    await s.waitText(".notice.error", EN.saveFailed);
    await page.click("#preview-effect");
    await s.waitText(".notice.error", EN.crossingSaveFailed);
    page.dialogAnswers.push(true);
    await page.click("#reset-sharing");
    await s.waitText(".notice.error", EN.sharingSaveFailed);
    assert.doesNotMatch(await page.locator("#app").innerText(), /failed on purpose/);
    await s.close();
  });

  test("resetting the switches asks first, then resets and reports it", async () => {
    const s = await openStandIn(browser, { state: status({ input_enabled: true, clipboard_enabled: true }) });
    const { page, standIn } = s;
    await page.click(".nav-item >> nth=1");
    page.dialogAnswers.push(false);
    await page.click("#reset-sharing");
    await until(() => page.dialogs.length === 1, "the confirmation");
    assert.equal(page.dialogs[0].message, EN.resetSharingConfirm);
    assert.equal(standIn.callsOf("reset_sharing_preferences").length, 0);
    page.dialogAnswers.push(true);
    await page.click("#reset-sharing");
    await s.calls("reset_sharing_preferences");
    await s.waitText(".notice", EN.sharingReset);
    await page.click(".nav-item >> nth=0");
    assert.equal(await s.text("#input-switch"), EN.enableInput);
    assert.equal(await s.text("#clipboard-switch"), EN.enableFileClipboard);
    await s.close();
  });

  test("the poll never rebuilds the settings page; the workspace shows the news on return", async () => {
    const s = await openStandIn(browser);
    const { page, standIn } = s;
    await page.click(".nav-item >> nth=1");
    await page.evaluate(() => { document.querySelector(".settings-card").dataset.mark = "1"; });
    standIn.setStatus(status({ nearby: [{ id: NAMES.a, name: "ALPHA" }] }));
    const seen = standIn.callsOf("get_status").length;
    await s.calls("get_status", seen + 2);
    assert.equal(await page.evaluate(() => document.querySelector(".settings-card").dataset.mark), "1");
    await page.click(".nav-item >> nth=0");
    assert.equal(await s.text(".peer .name"), "ALPHA");
    await s.close();
  });

  test("a failed start-up request leaves the defaults and shows the save error in settings", async () => {
    const s = await openStandIn(browser, {
      boot: bootstrap({ language: "de-DE" }),
      url: (standIn) => { standIn.failing.add("get_bootstrap"); return standIn.url; },
    });
    const { page, standIn } = s;
    assert.equal(await page.getAttribute("html", "lang"), "en-US", "the browser's own language");
    await until(() => standIn.sendEvent("open-settings") > 0 && page.locator("#language").count(), "the settings page");
    assert.equal(await s.text(".notice.error"), EN.saveFailed);
    await s.close();
  });
});
