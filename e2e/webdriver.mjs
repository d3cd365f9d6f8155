// A small W3C WebDriver client for driving the real program through WebKitWebDriver.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after } from "node:test";
import { carrying, childrenOf, kill, processOf, running } from "./processes.mjs";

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

/**
 * Ids of the running processes of the program under test (or of another program) in this run:
 * scripts/driven.sh marks the environment of all a run starts, so another run of the same
 * build is not counted.
 */
export function programPids(program = binary) {
  const exe = realpathSync(program);
  const mark = process.env.KIV_DRIVEN_RUN;
  const candidates = mark === undefined ? readdirSync("/proc").filter((e) => /^\d+$/.test(e)).map(Number) : carrying(`KIV_DRIVEN_RUN=${mark}`).map((p) => p.pid);
  return candidates.filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === exe;
    } catch {
      return false; // gone, or not ours to read
    }
  });
}

/** Waits until none of `procs` runs any more; throws naming those still running after `timeout` ms. */
async function waitGone(procs, timeout) {
  const until = performance.now() + timeout;
  const alive = () => procs.filter(running);
  while (alive().length > 0) {
    if (performance.now() > until) throw new Error(`the program still runs: ${alive().map((p) => p.pid).join(", ")}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** What the threads of a process that does not end are doing: their names and where each waits in the kernel. */
function threadsOf(pid) {
  const seen = new Map();
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return "gone meanwhile";
  }
  for (const task of tasks) {
    const read = (name) => {
      try {
        return readFileSync(`/proc/${pid}/task/${task}/${name}`, "utf8").trim();
      } catch {
        return "?";
      }
    };
    const stat = read("stat");
    const state = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
    const wchan = read("wchan");
    const key = `${read("comm")} (${state}${/^[a-z_]/i.test(wchan) ? ` in ${wchan}` : ""})`;
    seen.set(key, (seen.get(key) ?? 0) + 1);
  }
  return `${[...seen].map(([key, n]) => (n > 1 ? `${n}× ${key}` : key)).join(", ")}; ${childrenOf(pid).length} child processes`;
}

/** Waits until none of `pids` runs any more (a bound on a hang: a debug build on a busy machine ends slowly). */
export function waitForExit(pids, timeout = 60000) {
  return waitGone(pids.map(processOf).filter((proc) => proc !== null), timeout);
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
 * configuration folder (the first run), or another language, and a working folder of its
 * own (`cwd`). `log` names a file that takes what the driver and the program print. `stop`
 * ends the driver and removes the home folder.
 */
export async function startDriver(env = {}, { cwd, log = process.env.KIV_PROGRAM_LOG } = {}) {
  const home = mkdtempSync(join(tmpdir(), "kiv-e2e-home-"));
  const config = join(home, ".config");
  mkdirSync(config);
  const port = await freePort();
  // The program starts in the driver's working folder.
  const child = spawn("WebKitWebDriver", ["--host=127.0.0.1", `--port=${port}`], {
    cwd,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: config, XDG_DATA_HOME: join(home, ".local", "share"), ...env },
    // KIV_PROGRAM_LOG keeps what the driver and the program print, for a failure to be read.
    stdio: log ? ["ignore", openSync(log, "a"), openSync(log, "a")] : "ignore",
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
  return {
    url,
    pid: child.pid,
    home,
    config,
    started,
    // A program a failed test left running would hold the bus name, and later launches would reach it.
    stop() {
      for (const proc of started) kill(proc);
      child.kill();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Programs this test file started: one that a failed test left running goes with the file,
// as do the helper processes (drivers, keyrings) a failed hook did not stop.
const startedHere = new Set();
const helpers = new Set();
process.on("exit", () => {
  for (const proc of startedHere) kill(proc);
  for (const child of helpers) child.kill();
});

// Cleanups (and sessions ending) at work: a hook of the file's own may run after the one below.
let cleaning = 0;

// A file whose tests and hooks have all run but that still holds a server, a timer or a child
// open would keep the test runner waiting for it: after a grace for closing, it fails, named.
if (process.env.NODE_TEST_CONTEXT) {
  after(() => {
    const check = () => {
      if (cleaning > 0) return setTimeout(check, 1000).unref();
      console.error(`${process.argv[1]}: its tests have ended, but it still holds open: ${process.getActiveResourcesInfo().join(", ")}`);
      process.exit(1);
    };
    setTimeout(check, 10000).unref();
  });
}

/**
 * Runs each of `steps` (functions, maybe async) in order, whatever the ones before did, so that
 * a cleanup that fails early still stops the servers and drivers after it; then throws the
 * first error (the later ones are printed).
 */
export async function cleanUp(...steps) {
  const errors = [];
  cleaning++;
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      errors.push(error);
    }
  }
  cleaning--;
  for (const error of errors.slice(1)) console.error("a later cleanup step failed as well:", error);
  if (errors.length > 0) throw errors[0];
}

/** Ends `child` with the test file's process unless it ends first; it does not hold that process. */
export function endsWithFile(child) {
  child.unref();
  helpers.add(child);
  child.on("exit", () => helpers.delete(child));
  return child;
}

// The start under way through each driver (by its process id): the next one waits for it.
const starting = new Map();

export class Session {
  constructor(id, server = defaultServer) {
    this.id = id;
    this.server = server;
  }

  /**
   * Starts the program under automation (`program`: another build of it); extra arguments
   * follow --automation. Its process is the one the driver started meanwhile (starts through
   * one driver take turns), whatever else runs the same build.
   */
  static async start(args = [], { driver, program = binary } = {}) {
    assert.ok(program, "KIV_ZOVA_BIN names the program under test");
    const server = driver?.url ?? defaultServer;
    const driverPid = driver?.pid ?? Number(process.env.KIV_WEBDRIVER_PID);
    assert.ok(driverPid > 0, "KIV_WEBDRIVER_PID names the driver's process (scripts/driven.sh sets it)");
    const start = async () => {
      const before = new Set(childrenOf(driverPid).map((p) => p.pid));
      const value = await request("POST", "/session", {
        capabilities: {
          alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation", ...args] } },
        },
      }, server);
      const session = new Session(value.sessionId, server);
      const programs = childrenOf(driverPid).filter((p) => !before.has(p.pid));
      for (const proc of programs) {
        driver?.started.add(proc);
        startedHere.add(proc);
      }
      if (programs.length !== 1) {
        await request("DELETE", `/session/${session.id}`, undefined, server).catch(() => {});
        for (const proc of programs) kill(proc);
        throw new Error(`the driver (process ${driverPid}) started ${programs.length} processes for one session`);
      }
      session.programs = programs;
      session.pids = programs.map((p) => p.pid);
      return session;
    };
    const turn = (starting.get(driverPid) ?? Promise.resolve()).then(start);
    starting.set(driverPid, turn.catch(() => {}));
    return turn;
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
   * page died, or it hangs on closing) fails the test and is killed, so that nothing waits on it;
   * the failure says how long it had, what the driver answered to the end and where its threads were.
   */
  async end() {
    const programs = this.programs ?? [];
    cleaning++;
    const since = performance.now();
    try {
      // The program may still end by itself when the driver does not answer.
      let refused = null;
      await request("DELETE", `/session/${this.id}`, undefined, this.server).catch((error) => {
        refused = error;
      });
      await waitGone(programs, 60000).catch(() => {
        const seconds = Math.round((performance.now() - since) / 1000);
        const answer = refused ? `the driver failed the end: ${refused.message}` : "the driver ended the session";
        const left = programs.filter(running).map((p) => `process ${p.pid}: ${threadsOf(p.pid)}`);
        throw new Error(
          `the program still ran ${seconds} s after its session was ended (${answer}); it was killed. ${left.join("; ")}`,
        );
      });
    } catch (error) {
      for (const proc of programs) kill(proc);
      throw error;
    } finally {
      cleaning--;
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
