// The translation tables and the language rules, checked without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TEXTS, LANGUAGES, resolveLanguage, lookup, readAddress } from "./support/tables.mjs";

const ENGLISH = TEXTS["en-US"];
const KEYS = Object.keys(ENGLISH);
const OTHERS = LANGUAGES.map(([code]) => code).filter((code) => code !== "en-US");

// Each language not written in Latin letters must use its own script in
// every text.
const SCRIPTS = {
  "zh-CN": /\p{Script=Han}/u,
  "zh-TW": /\p{Script=Han}/u,
  "ja-JP": /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u,
  "ko-KR": /\p{Script=Hangul}/u,
  "ru-RU": /\p{Script=Cyrillic}/u,
  ar: /\p{Script=Arabic}/u,
  "hi-IN": /\p{Script=Devanagari}/u,
};

test("the languages are the 12 codes in list order, each with its own name", () => {
  assert.deepEqual(LANGUAGES, [
    ["en-US", "English"], ["zh-CN", "简体中文"], ["zh-TW", "繁體中文"], ["ja-JP", "日本語"],
    ["ko-KR", "한국어"], ["es-ES", "Español"], ["fr-FR", "Français"], ["de-DE", "Deutsch"],
    ["pt-BR", "Português (Brasil)"], ["ru-RU", "Русский"], ["ar", "العربية"], ["hi-IN", "हिन्दी"],
  ]);
  assert.deepEqual(Object.keys(TEXTS), LANGUAGES.map(([code]) => code));
});

test("English has the 78 keys and the ended state's two, with the typographic characters as written", () => {
  assert.equal(KEYS.length, 80);
  assert.deepEqual(KEYS.slice(78), ["ended", "endedHelp"]);
  assert.equal(ENGLISH.ended, "Brindlemarch has ended");
  assert.equal(ENGLISH.saveFailed, "Couldn't save the language. Try again.");
  assert.equal(ENGLISH.identityChanged, "The other PC’s identity changed. The connection was refused.");
  assert.equal(ENGLISH.allow, "Codes match — allow");
  assert.equal(ENGLISH.starting, "Starting local connection…");
});

for (const code of OTHERS) {
  test(`${code}: every key translated, no English left, names kept`, () => {
    const table = TEXTS[code];
    assert.deepEqual(Object.keys(table), KEYS, "same keys in the same order");
    for (const key of KEYS) {
      const text = table[key];
      assert.equal(typeof text, "string", key);
      assert.ok(text.trim().length > 0, `${key} is empty`);
      assert.notEqual(text, ENGLISH[key], `${key} is still English`);
      assert.doesNotMatch(text, /[<>{}]/, `${key} holds markup or a placeholder`);
      if (SCRIPTS[code]) assert.match(text, SCRIPTS[code], `${key} is not written in the language's script`);
      for (const kept of ["Brindlemarch", "Zephyrgrain", "Windows"]) {
        if (ENGLISH[key].includes(kept)) assert.ok(text.includes(kept), `${key} lost "${kept}"`);
      }
    }
  });
}

test("the given rows of the other languages are used verbatim", () => {
  const rows = {
    "zh-CN": ["这台电脑", "访问 Zephyrgrain", "配对码一致，允许"],
    "zh-TW": ["這台電腦", "造訪 Zephyrgrain", "配對碼相同，允許"],
    "ja-JP": ["この PC", "Zephyrgrain を開く", "コードが一致 — 許可"],
    "ko-KR": ["이 PC", "Zephyrgrain 방문", "코드 일치 — 허용"],
    "es-ES": ["Este PC", "Visitar Zephyrgrain", "Los códigos coinciden — permitir"],
    "fr-FR": ["Ce PC", "Visiter Zephyrgrain", "Codes identiques — autoriser"],
    "de-DE": ["Dieser PC", "Zephyrgrain besuchen", "Codes stimmen überein — erlauben"],
    "pt-BR": ["Este PC", "Acessar Zephyrgrain", "Códigos iguais — permitir"],
    "ru-RU": ["Этот ПК", "Перейти на Zephyrgrain", "Коды совпадают — разрешить"],
    ar: ["هذا الحاسوب", "زيارة Zephyrgrain", "الرمزان متطابقان — سماح"],
    "hi-IN": ["यह पीसी", "Zephyrgrain पर जाएँ", "कोड समान हैं — अनुमति दें"],
  };
  for (const [code, [thisPc, website, allow]] of Object.entries(rows)) {
    assert.deepEqual([TEXTS[code].thisPc, TEXTS[code].website, TEXTS[code].allow], [thisPc, website, allow], code);
  }
});

test("a lookup falls back to English, then to the key itself", () => {
  assert.equal(lookup("de-DE", "noAnswer"), TEXTS["de-DE"].noAnswer);
  assert.equal(lookup("xx", "noAnswer"), ENGLISH.noAnswer);
  assert.equal(lookup("de-DE", "someNewWarning"), "someNewWarning");
  for (const inherited of ["constructor", "toString", "__proto__"]) assert.equal(lookup("de-DE", inherited), inherited);
});

test("the language in use follows a saved code, else the display language", () => {
  const cases = [
    ["de-DE", "fr-FR", "de-DE"],
    ["DE-de", "fr-FR", "fr-FR"],
    ["de", "fr-FR", "fr-FR"],
    ["automatic", "en-GB", "en-US"],
    ["automatic", "pt-PT", "pt-BR"],
    ["automatic", "es-MX", "es-ES"],
    ["automatic", "fr-CA", "fr-FR"],
    ["automatic", "ar-SA", "ar"],
    ["automatic", "hi", "hi-IN"],
    ["automatic", "zh-Hant-TW", "zh-TW"],
    ["automatic", "zh-HK", "zh-TW"],
    ["automatic", "zh_MO", "zh-TW"],
    ["automatic", "zh-Hant", "zh-TW"],
    ["automatic", "zh-Hans-HK", "zh-TW"],
    ["automatic", "zh", "zh-CN"],
    ["automatic", "zh-SG", "zh-CN"],
    ["automatic", "zh-Hans-CN", "zh-CN"],
    ["automatic", " JA_jp ", "ja-JP"],
    ["automatic", "nl-NL", "en-US"],
    ["automatic", "", "en-US"],
    ["automatic", "   ", "en-US"],
  ];
  for (const [saved, display, expected] of cases) {
    assert.equal(resolveLanguage(saved, display), expected, `${saved} / ${JSON.stringify(display)}`);
  }
});

test("the key comes from the address, or from this tab's window name only on a reload", () => {
  const key = "ab".repeat(32);
  const kept = `brindlemarch-token:${key}`;
  const cases = [
    [`#token=${key}`, "", false, { token: key, event: "" }],
    [`#token=${key}&event=open-settings`, "", false, { token: key, event: "open-settings" }],
    [`#token=${key}`, `brindlemarch-token:${"cd".repeat(32)}`, true, { token: key, event: "" }],
    ["#token=123", kept, true, { token: "", event: "" }],
    [`#token=${key}&event=<b>`, "", false, { token: "", event: "" }],
    ["", kept, true, { token: key, event: "" }],
    ["", kept, false, { token: "", event: "" }],
    ["", key, true, { token: "", event: "" }],
    ["", "brindlemarch-token:xyz", true, { token: "", event: "" }],
    ["#other", kept, true, { token: key, event: "" }],
  ];
  for (const [hash, windowName, reloaded, expected] of cases) {
    assert.deepEqual(readAddress(hash, windowName, reloaded), expected, `${hash} / ${windowName} / ${reloaded}`);
  }
});
