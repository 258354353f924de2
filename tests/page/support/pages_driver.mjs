// Drives the pages of several PCs for a shell script, one browser per PC, as
// a user would: it reads one JSON array per line on standard input,
// [verb, pc, ...arguments], and answers each with one JSON line,
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
// A text argument written "@key" stands for the page's English text of that key.
//   open PC URL [BROWSER]   opens the page from the URL the program handed out;
//                           BROWSER runs Chromium in that PC's network
//   close PC                closes that PC's browser
//   click PC SELECTOR       clicks the first match once it is visible
//   switch PC SELECTOR TEXT clicks the first match until its text contains TEXT
//   text PC SELECTOR        the text of the first match, once there is one
//   texts PC SELECTOR       the texts of every match, now
//   has PC SELECTOR TEXT    waits until a match's text contains TEXT
//   gone PC SELECTOR        waits until nothing matches
//   confirm PC yes|no       the answer to the next confirmation dialog
//   problems PC             console and page errors seen so far on that PC, in every page
//                           opened there, closed ones included
//   say - KEY               the page's English text of KEY
//   seen PC                 what the page shows, as text, with a screenshot in output/
// Waits give up after BRM_PAGE_WAIT_MS (default 30000).
import { createInterface } from "node:readline";
import { launchBrowser, screenshot } from "./browser.mjs";
import { TEXTS } from "./tables.mjs";

const EN = TEXTS["en-US"];
const limit = Number(process.env.BRM_PAGE_WAIT_MS ?? 30000);
const pcs = new Map();
// The problems of each PC's closed pages, kept for the end of the run.
const earlier = new Map();

const english = (text) => (text?.startsWith("@") ? EN[text.slice(1)] ?? text : text);

function pageOf(pc) {
  const entry = pcs.get(pc);
  if (!entry) throw new Error(`no page is open for ${pc}`);
  return entry.page;
}

const verbs = {
  async open(pc, url, executablePath) {
    await verbs.close(pc);
    const browser = await launchBrowser({ executablePath });
    pcs.set(pc, { browser, page: null });
    const page = await browser.newPage();
    pcs.get(pc).page = page;
    await page.goto(url);
    await page.locator("#app .shell").waitFor({ timeout: limit });
  },
  async close(pc) {
    const entry = pcs.get(pc);
    pcs.delete(pc);
    if (entry?.page) earlier.set(pc, [...(earlier.get(pc) ?? []), ...entry.page.problems]);
    await entry?.browser.close();
  },
  async click(pc, selector) {
    await pageOf(pc).locator(selector).first().click({ timeout: limit });
  },
  // As a user does when a click seemed lost (the page redrew under the
  // pointer): clicks again if the text has not come within a few seconds.
  async switch(pc, selector, text) {
    const page = pageOf(pc);
    const end = Date.now() + limit;
    for (;;) {
      await page.locator(selector).first().click({ timeout: limit });
      try {
        await page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent.includes(t),
          [selector, english(text)], { timeout: 6000, polling: 50 });
        return;
      } catch (error) {
        if (Date.now() > end) throw error;
      }
    }
  },
  async text(pc, selector) {
    const first = pageOf(pc).locator(selector).first();
    await first.waitFor({ timeout: limit });
    return first.innerText();
  },
  texts: (pc, selector) => pageOf(pc).locator(selector).allInnerTexts(),
  async has(pc, selector, text) {
    await pageOf(pc).waitForFunction(([s, t]) =>
      [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)),
    [selector, english(text)], { timeout: limit, polling: 50 });
  },
  async gone(pc, selector) {
    await pageOf(pc).locator(selector).first().waitFor({ state: "detached", timeout: limit });
  },
  confirm(pc, answer) {
    pageOf(pc).dialogAnswers.push(answer === "yes");
  },
  problems: (pc) => [...(earlier.get(pc) ?? []), ...(pcs.get(pc)?.page?.problems ?? [])],
  say: (pc, key) => EN[key] ?? "",
  async seen(pc) {
    const page = pageOf(pc);
    await screenshot(page, `two-pcs-${pc}`);
    return page.locator("#app").innerText();
  },
};

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  let reply;
  try {
    const [verb, ...args] = JSON.parse(line);
    if (!Object.hasOwn(verbs, verb)) throw new Error(`unknown verb ${verb}`);
    reply = { ok: true, value: (await verbs[verb](...args)) ?? null };
  } catch (error) {
    reply = { ok: false, error: String(error?.message ?? error).split("\n")[0] };
  }
  process.stdout.write(`${JSON.stringify(reply)}\n`);
}
for (const pc of [...pcs.keys()]) await verbs.close(pc);
