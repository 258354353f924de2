// Loads the page's script as a module in node, for checks of its tables and
// its language rules without a browser. The script starts itself only where
// a document exists.
import { copyFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const source = fileURLToPath(new URL("../../../ui/assets/app.js", import.meta.url));
const copy = join(mkdtempSync(join(tmpdir(), "brm-page-script-")), "app.mjs");
copyFileSync(source, copy);

export const { TEXTS, LANGUAGES, resolveLanguage, lookup, readAddress } = await import(pathToFileURL(copy).href);
