// A test double of the program's loopback channel: serves ui/ from the source
// tree and answers the 14 commands with canned replies shaped like the
// program's, for page states the real program cannot be driven into here
// (a pairing shown, a PC connected, warnings, failing commands).
import { createServer } from "node:http";
import { randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const UI_DIR = fileURLToPath(new URL("../../../ui/", import.meta.url));
export const CSP =
  "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'";
export const COMMANDS = [
  "get_bootstrap", "get_status", "set_language", "set_side", "set_input", "set_clipboard",
  "reset_sharing_preferences", "pause_control", "connect_pc", "choose_pairing", "forget_pc",
  "set_crossing_preferences", "preview_edge_effect", "open_website",
];
const CODES = ["en-US", "zh-CN", "zh-TW", "ja-JP", "ko-KR", "es-ES", "fr-FR", "de-DE", "pt-BR", "ru-RU", "ar", "hi-IN"];
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

export function bootstrap(overrides = {}) {
  return {
    language: "automatic",
    system_language: "en-US",
    resolved_language: "en-US",
    device_id: "b".repeat(52),
    side: "right",
    edge_flash: true,
    crossing_feel: "instant",
    edge_effect: "glow",
    ...overrides,
  };
}

export function status(overrides = {}) {
  return {
    ready: true,
    local_name: "DESK-A",
    nearby: [],
    pairing: null,
    connected: null,
    trusted: null,
    warning: null,
    paused: false,
    input_enabled: false,
    clipboard_enabled: false,
    ...overrides,
  };
}

// Each handler changes the canned state the way the program would and
// returns the reply.
function handlers(s) {
  const needs = (args, key, type) => {
    if (typeof args[key] !== type) throw `${key} must be a ${type}`;
    return args[key];
  };
  return {
    get_bootstrap: () => s.boot,
    get_status: () => s.status,
    set_language: (a) => {
      const language = needs(a, "language", "string");
      if (language !== "automatic" && !CODES.includes(language)) throw "Unsupported language selection";
      s.boot = { ...s.boot, language, resolved_language: CODES.includes(language) ? language : "en-US" };
      return s.boot;
    },
    set_side: (a) => {
      s.boot = { ...s.boot, side: needs(a, "side", "string") };
      return null;
    },
    set_input: (a) => {
      needs(a, "side", "string");
      s.status = { ...s.status, input_enabled: needs(a, "enabled", "boolean") };
      return null;
    },
    set_clipboard: (a) => {
      s.status = { ...s.status, clipboard_enabled: needs(a, "enabled", "boolean") };
      return null;
    },
    reset_sharing_preferences: () => {
      s.status = { ...s.status, input_enabled: false, clipboard_enabled: false };
      return null;
    },
    pause_control: (a) => {
      s.status = { ...s.status, paused: needs(a, "paused", "boolean") };
      return null;
    },
    connect_pc: (a) => {
      const peer = s.status.nearby.find((p) => p.id === needs(a, "peerId", "string"));
      if (!peer) throw "unknown peer";
      s.status = { ...s.status, connected: { id: peer.id, name: peer.name } };
      return null;
    },
    choose_pairing: (a) => {
      needs(a, "peerId", "string");
      needs(a, "allow", "boolean");
      if (s.status.pairing) s.status = { ...s.status, pairing: { ...s.status.pairing, waiting_for_peer: true } };
      return null;
    },
    forget_pc: (a) => {
      needs(a, "peerId", "string");
      s.status = { ...s.status, trusted: null };
      return null;
    },
    set_crossing_preferences: (a) => {
      const reply = {
        edgeFlash: needs(a, "edgeFlash", "boolean"),
        crossingFeel: needs(a, "crossingFeel", "string"),
        edgeEffect: needs(a, "edgeEffect", "string"),
      };
      s.boot = { ...s.boot, edge_flash: reply.edgeFlash, crossing_feel: reply.crossingFeel, edge_effect: reply.edgeEffect };
      return reply;
    },
    preview_edge_effect: () => null,
    open_website: () => null,
  };
}

export async function startStandIn({ boot = bootstrap(), state = status() } = {}) {
  const token = randomBytes(32).toString("hex");
  const s = { boot, status: state };
  const calls = [];
  const failing = new Set();
  const held = new Map();
  const streams = new Set();
  const refusals = { count: 0 };
  const run = handlers(s);
  let port = 0;
  // After end(): every request the page still makes, each refused as an unknown key.
  let after = null;

  const server = createServer(async (req, res) => {
    const send = (code, body, type = "application/json") => {
      res.writeHead(code, { "Content-Type": type, "Content-Security-Policy": CSP, "Cache-Control": "no-store" });
      res.end(body);
    };
    if (after !== null) {
      after.push(`${req.method} ${req.url}`);
      return send(401, "");
    }
    if (req.headers.host !== `127.0.0.1:${port}`) return send(403, "");
    if (req.headers.origin && req.headers.origin !== `http://127.0.0.1:${port}`) return send(403, "");
    const url = new URL(req.url, `http://127.0.0.1:${port}`);
    const authorised = req.headers.authorization === `Bearer ${token}`;

    if (req.method === "GET" && url.pathname === "/events") {
      if (!authorised) return send(401, "");
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      res.write(": open\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
      return;
    }
    if (url.pathname.startsWith("/invoke/")) {
      if (req.method !== "POST") return send(405, "");
      if (!authorised) return send(401, "");
      const name = url.pathname.slice("/invoke/".length);
      let body = "";
      for await (const chunk of req) body += chunk;
      let args;
      try {
        args = JSON.parse(body || "{}");
      } catch {
        return send(400, JSON.stringify("Arguments are not JSON"));
      }
      calls.push({ name, args });
      if (!COMMANDS.includes(name)) return send(400, JSON.stringify(`Unknown command ${name}`));
      if (held.has(name)) await held.get(name).promise;
      if (failing.has(name)) {
        refusals.count += 1;
        return send(400, JSON.stringify(`${name} failed on purpose`));
      }
      try {
        return send(200, JSON.stringify(run[name](args)));
      } catch (sentence) {
        refusals.count += 1;
        return send(400, JSON.stringify(String(sentence)));
      }
    }
    if (req.method !== "GET") return send(405, "");
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    const file = normalize(join(UI_DIR, path));
    if (!file.startsWith(UI_DIR)) return send(404, "");
    try {
      return send(200, await readFile(file), TYPES[extname(file)] ?? "application/octet-stream");
    } catch {
      return send(404, "");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  port = server.address().port;

  return {
    url: `http://127.0.0.1:${port}/#token=${token}`,
    plainUrl: `http://127.0.0.1:${port}/`,
    origin: `http://127.0.0.1:${port}`,
    token,
    calls,
    // How many commands were refused; the browser logs each refusal.
    get refusals() { return refusals.count; },
    // Commands named here are refused with an error sentence.
    failing,
    get boot() { return s.boot; },
    get status() { return s.status; },
    setStatus(next) { s.status = next; },
    setBoot(next) { s.boot = next; },
    // Holds a command's answer until the returned function is called.
    hold(name) {
      let release;
      const promise = new Promise((resolve) => { release = resolve; });
      held.set(name, { promise });
      return () => { held.delete(name); release(); };
    },
    callsOf(name) { return calls.filter((c) => c.name === name); },
    sendEvent(name) {
      for (const res of streams) res.write(`event: ${name}\ndata: null\n\n`);
      return streams.size;
    },
    // The program ends and another takes its port, still listening: nothing there knows the key.
    end() {
      after = [];
      for (const res of streams) res.destroy();
    },
    // The requests made since end().
    get afterEnd() { return after ?? []; },
    async close() {
      for (const res of streams) res.destroy();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
