// One page against a stand-in channel, plus small waits that fail with a
// clear message instead of hanging.
import assert from "node:assert/strict";
import { startStandIn } from "./standin.mjs";

export async function until(condition, what, limitMs = 10000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) assert.fail(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export async function openStandIn(browser, { boot, state, url } = {}) {
  const standIn = await startStandIn({ boot, state });
  const page = await browser.newPage();
  await page.goto(url ? url(standIn) : standIn.url);
  await page.locator("#app .shell").waitFor();
  return {
    standIn,
    page,
    text: (selector) => page.locator(selector).innerText(),
    // Waits until the stand-in has received `count` calls of `name`.
    calls: (name, count = 1) => until(() => standIn.callsOf(name).length >= count && standIn.callsOf(name), `${count} × ${name}`),
    waitText: (selector, text) => page.waitForFunction(
      ([s, t]) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), [selector, text]),
    async close() {
      // Chromium logs every refused request; only those the test asked for
      // are expected.
      const refused = page.problems.filter((p) => p.includes("status of 400 (Bad Request)"));
      assert.equal(refused.length, standIn.refusals, "refused requests");
      assert.deepEqual(page.problems.filter((p) => !refused.includes(p)), [], "console errors or page errors");
      assert.deepEqual(await page.cspViolations(), [], "content security policy violations");
      await page.close();
      await standIn.close();
    },
  };
}
