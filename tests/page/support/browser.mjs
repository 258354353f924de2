// Debian's Chromium driven by playwright-core, with a watch on console
// errors, page errors and content-security-policy violations.
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const OUTPUT_DIR = fileURLToPath(new URL("../output/", import.meta.url));

// `executablePath` may name a wrapper that runs Chromium elsewhere (another
// network namespace); it must pass its arguments and open descriptors on.
export async function launchBrowser({ executablePath } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "brm-page-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: executablePath ?? process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1080, height: 720 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      return watch(page);
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Collects what would show a broken page; `problems` must stay empty.
function watch(page) {
  const problems = [];
  const dialogs = [];
  page.on("console", (message) => {
    // A failed request names only its status; where it went tells which command was refused.
    const where = message.location()?.url;
    if (message.type() === "error") problems.push(`console: ${message.text()}${where ? ` (${where})` : ""}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("dialog", (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    const answer = page.dialogAnswers?.shift() ?? false;
    if (answer) dialog.accept(); else dialog.dismiss();
  });
  page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
    window.__alerts = 0;
  });
  page.problems = problems;
  page.dialogs = dialogs;
  page.dialogAnswers = [];
  page.cspViolations = () => page.evaluate(() => window.__cspViolations);
  return page;
}

export async function screenshot(page, name) {
  mkdirSync(OUTPUT_DIR, { recursive: true });
  await page.screenshot({ path: join(OUTPUT_DIR, `${name}.png`), fullPage: true });
}
