// A small W3C WebDriver client for driving the real program through WebKitWebDriver.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, readdirSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const defaultServer = process.env.KIV_WEBDRIVER_URL ?? "http://127.0.0.1:4444";
const binary = process.env.KIV_ZOVA_BIN;

async function request(method, path, body, server = defaultServer) {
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

/** Ids of the running processes of the program under test (or of another program). */
export function programPids(program = binary) {
  const exe = realpathSync(program);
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

/** Waits until none of `pids` runs any more (a bound on a hang: a debug build on a busy machine ends slowly). */
export async function waitForExit(pids, timeout = 60000, program = binary) {
  const until = performance.now() + timeout;
  const alive = () => programPids(program).filter((p) => pids.includes(p));
  while (alive().length > 0) {
    if (performance.now() > until) throw new Error(`the program still runs: ${alive().join(", ")}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** A loopback port free at the moment of asking, for a server a test makes the program start. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

/**
 * A driver of its own, for a program that needs its own environment: a fresh home and
 * configuration folder (the first run), or another language. `stop` ends the driver
 * and removes the home folder.
 */
export async function startDriver(env = {}) {
  const home = mkdtempSync(join(tmpdir(), "kiv-e2e-home-"));
  const config = join(home, ".config");
  mkdirSync(config);
  const port = await freePort();
  const child = spawn("WebKitWebDriver", ["--host=127.0.0.1", `--port=${port}`], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: config, XDG_DATA_HOME: join(home, ".local", "share"), ...env },
    // KIV_PROGRAM_LOG keeps what the driver and the program print, for a failure to be read.
    stdio: process.env.KIV_PROGRAM_LOG ? ["ignore", openSync(process.env.KIV_PROGRAM_LOG, "a"), openSync(process.env.KIV_PROGRAM_LOG, "a")] : "ignore",
  });
  // A hook that failed before `stop` leaves the driver running: it goes with the file.
  endsWithFile(child);
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      await fetch(url + "/status", { signal: AbortSignal.timeout(500) });
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const started = new Set();
  const programs = new Set([binary]);
  return {
    url,
    home,
    config,
    started,
    programs,
    // A program a failed test left running would hold the bus name, and later launches would reach it.
    stop() {
      for (const program of programs) for (const pid of programPids(program).filter((p) => started.has(p))) process.kill(pid, "SIGKILL");
      child.kill();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Programs this test file started: one that a failed test left running goes with the file,
// as do the helper processes (drivers, keyrings) a failed hook did not stop.
const startedHere = new Set();
const programsHere = new Set([binary]);
const helpers = new Set();
process.on("exit", () => {
  for (const program of programsHere) for (const pid of programPids(program).filter((p) => startedHere.has(p))) process.kill(pid, "SIGKILL");
  for (const child of helpers) child.kill();
});

/** Ends `child` with the test file's process unless it ends first; it does not hold that process. */
export function endsWithFile(child) {
  child.unref();
  helpers.add(child);
  child.on("exit", () => helpers.delete(child));
  return child;
}

export class Session {
  constructor(id, server = defaultServer) {
    this.id = id;
    this.server = server;
  }

  /**
   * Starts the program under automation (`program`: another build of it); extra arguments
   * follow --automation.
   */
  static async start(args = [], { driver, program = binary } = {}) {
    assert.ok(program, "KIV_ZOVA_BIN names the program under test");
    const server = driver?.url ?? defaultServer;
    const running = new Set(programPids(program));
    const value = await request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation", ...args] } },
      },
    }, server);
    const session = new Session(value.sessionId, server);
    session.program = program;
    // The process the driver started for this session.
    session.pids = programPids(program).filter((p) => !running.has(p));
    driver?.programs.add(program);
    programsHere.add(program);
    for (const pid of session.pids) {
      driver?.started.add(pid);
      startedHere.add(pid);
    }
    return session;
  }

  cmd(method, path, body) {
    return request(method, `/session/${this.id}${path}`, body, this.server);
  }

  /** Saves a screenshot of the window as a PNG file. */
  async screenshot(path) {
    const data = await this.cmd("GET", "/screenshot");
    const { writeFileSync } = await import("node:fs");
    writeFileSync(path, Buffer.from(data, "base64"));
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

  // The default allows for a debug build booting on a loaded machine; it bounds a hang, not speed.
  async waitFor(script, { timeout = 30000, interval = 100 } = {}) {
    const until = performance.now() + timeout;
    for (;;) {
      let value;
      try {
        value = await this.execute(script);
      } catch (error) {
        // A page that is being reloaded answers no script; the next poll sees the new one.
        if (!/unload event|no such frame/.test(String(error)) || performance.now() > until) throw error;
      }
      if (value) return value;
      if (performance.now() > until) throw new Error(`timed out waiting for: ${script}`);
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

  /**
   * Ends the session and waits until its program has gone. A program that does not go (its
   * page died, or it hangs on closing) fails the test and is killed, so that nothing waits on it.
   */
  async end() {
    await request("DELETE", `/session/${this.id}`, undefined, this.server).catch(() => {});
    try {
      await waitForExit(this.pids ?? [], undefined, this.program);
    } catch (error) {
      for (const pid of programPids(this.program).filter((p) => (this.pids ?? []).includes(p))) process.kill(pid, "SIGKILL");
      throw error;
    }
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
