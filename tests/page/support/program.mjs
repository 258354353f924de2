// Starts a host build of the program the way a user's session would: its
// "browser" is a small script that writes the page's address to a file.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// The sanitizer build that the test command has already made, unless BRM_PROGRAM names another.
export const PROGRAM =
  process.env.BRM_PROGRAM ?? fileURLToPath(new URL("../../../build/host-test/brindlemarch", import.meta.url));
const APP_ID = "com.zephyrgrain.brindlemarch";
// AddressSanitizer, LeakSanitizer and UBSan reports.
const SANITIZER_REPORT = /ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer/;

// Resolves to a running program with its page address; throws when the
// program is not built, ends without opening a page or opens none in 20 s.
export async function startProgram({ computerName = "DESK-TEST" } = {}) {
  if (!existsSync(PROGRAM)) throw new Error(`${PROGRAM} is not built`);
  const dir = mkdtempSync(join(tmpdir(), "brm-page-program-"));
  const urlFile = join(dir, "url");
  const browser = join(dir, "browser.sh");
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" > '${urlFile}.part' && mv '${urlFile}.part' '${urlFile}'\n`);
  chmodSync(browser, 0o755);
  const dataHome = join(dir, "data");
  const child = spawn(PROGRAM, [], {
    env: { ...process.env, BROWSER: browser, XDG_DATA_HOME: dataHome, COMPUTERNAME: computerName },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => { output += d; });
  child.stderr.on("data", (d) => { output += d; });
  let exited = null;
  const exit = new Promise((resolve) => child.on("exit", (code, signal) => { exited = { code, signal }; resolve(); }));

  const deadline = Date.now() + 20000;
  while (!existsSync(urlFile) && exited === null && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const end = async (signal, wait) => {
    if (exited === null) {
      child.kill(signal);
      const killer = setTimeout(() => child.kill("SIGKILL"), wait);
      await exit;
      clearTimeout(killer);
    }
    rmSync(dir, { recursive: true, force: true });
  };
  // Ends the program as a user does (SIGTERM stands for the tray's exit item), and fails unless
  // it ended by itself with code 0 and no sanitizer report on its standard error.
  let stopped = null;
  const stop = () => {
    stopped ??= end("SIGTERM", 20000).then(() => {
      const report = output.search(SANITIZER_REPORT);
      if (report >= 0) throw new Error(`the program's standard error holds a sanitizer report:\n${output.slice(report, report + 3000)}`);
      if (exited.code !== 0) {
        throw new Error(`the program ended with ${exited.code ?? exited.signal}${output ? `: ${output.trim().slice(-400)}` : ""}`);
      }
    });
    return stopped;
  };
  if (!existsSync(urlFile)) {
    await end("SIGKILL", 0);
    const why = exited ? `ended (${exited.code ?? exited.signal}) without opening a page` : "opened no page in 20 s";
    throw new Error(`the program ${why}${output ? `: ${output.trim().slice(0, 400)}` : ""}`);
  }
  const url = readFileSync(urlFile, "utf8").trim();
  return {
    url,
    origin: new URL(url).origin,
    dataDir: join(dataHome, APP_ID),
    readPreference: (name) => {
      const path = join(dataHome, APP_ID, name);
      return existsSync(path) ? readFileSync(path, "utf8") : null;
    },
    output: () => output,
    stop,
  };
}
