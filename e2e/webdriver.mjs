// A small W3C WebDriver client for driving the real program through WebKitWebDriver.
import assert from "node:assert/strict";
import { readdirSync, readlinkSync, realpathSync } from "node:fs";

const server = process.env.KIV_WEBDRIVER_URL ?? "http://127.0.0.1:4444";
const binary = process.env.KIV_ZOVA_BIN;

async function request(method, path, body) {
  const response = await fetch(server + path, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    // A stuck driver or program fails the test within a minute instead of hanging the run.
    signal: AbortSignal.timeout(60000),
  });
  const data = await response.json();
  if (!response.ok) {
    const error = new Error(`${method} ${path}: ${data.value?.error}: ${data.value?.message}`);
    error.webdriver = data.value;
    throw error;
  }
  return data.value;
}

/** Ids of the running processes of the program under test. */
export function programPids() {
  const exe = realpathSync(binary);
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === exe) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

/** Waits until none of `pids` runs any more. */
export async function waitForExit(pids, timeout = 15000) {
  const until = Date.now() + timeout;
  const alive = () => programPids().filter((p) => pids.includes(p));
  while (alive().length > 0) {
    if (Date.now() > until) throw new Error(`the program still runs: ${alive().join(", ")}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export class Session {
  constructor(id) {
    this.id = id;
  }

  /** Starts the program under automation; extra arguments follow --automation. */
  static async start(args = []) {
    assert.ok(binary, "KIV_ZOVA_BIN names the program under test");
    const running = new Set(programPids());
    const value = await request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } },
      },
    });
    const session = new Session(value.sessionId);
    // The process the driver started for this session.
    session.pids = programPids().filter((p) => !running.has(p));
    return session;
  }

  cmd(method, path, body) {
    return request(method, `/session/${this.id}${path}`, body);
  }

  /** Runs `script` in the page; it may return a promise. */
  execute(script, ...args) {
    return this.cmd("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve((async function() { ${script} }).apply(null, Array.from(arguments).slice(0, -1)))
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
      args,
    }).then((result) => {
      if (!result.ok) throw new Error(result.error);
      return result.value;
    });
  }

  async waitFor(script, { timeout = 10000, interval = 100 } = {}) {
    const until = Date.now() + timeout;
    for (;;) {
      const value = await this.execute(script);
      if (value) return value;
      if (Date.now() > until) throw new Error(`timed out waiting for: ${script}`);
      await new Promise((r) => setTimeout(r, interval));
    }
  }

  windowRect() {
    return this.cmd("GET", "/window/rect");
  }

  setWindowRect(rect) {
    return this.cmd("POST", "/window/rect", rect);
  }

  handles() {
    return this.cmd("GET", "/window/handles");
  }

  /** Opens another window through the driver; resolves with its handle. */
  async newWindow() {
    const value = await this.cmd("POST", "/window/new", { type: "window" });
    return value.handle;
  }

  switchTo(handle) {
    return this.cmd("POST", "/window", { handle });
  }

  currentHandle() {
    return this.cmd("GET", "/window");
  }

  /** Ends the session and waits until its program has gone. */
  async end() {
    await request("DELETE", `/session/${this.id}`).catch(() => {});
    await waitForExit(this.pids ?? []);
  }
}

/** Calls a command from inside the page the way the interface's transport does. */
export function invokeScript(command, args = {}, { key = true } = {}) {
  return `
    const headers = { "Content-Type": "application/json" };
    ${key ? 'headers["Kiv-Invoke-Key"] = window.__KIV_INTERNALS__.invokeKey;' : ""}
    const response = await fetch("ipc://localhost/" + encodeURIComponent(${JSON.stringify(command)}),
      { method: "POST", headers, body: ${JSON.stringify(JSON.stringify(args))} });
    const text = await response.text();
    return { status: response.status, type: response.headers.get("Content-Type"), body: text };`;
}
