// One running editor per desktop session: a second launch reaches the first process, a
// restart comes back as one running editor with its windows where they were.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { cleanUp, launchProgram, programWindows } from "./lib.mjs";
import { Session, programPids, waitForExit } from "./webdriver.mjs";

const ready = "return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** The process that owns the bus name `id`, or null. */
function busOwner(id) {
  try {
    const out = execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", id], { encoding: "utf8" });
    return Number(/\(uint32 (\d+),\)/.exec(out)?.[1] ?? NaN);
  } catch {
    return null;
  }
}

/** Starts the program as a user would; resolves with its exit status. */
async function launch(args, cwd) {
  return (await launchProgram(args, { cwd })).code;
}

/** Forgets kept window states, so later tests start from the declared geometry. */
function forgetWindowStates() {
  const walk = (dir) => {
    let entries = [];
    try {
      entries = readdirSync(dir);
    } catch {
      return;
    }
    for (const e of entries) {
      const p = join(dir, e);
      if (e === "window-state.json") rmSync(p, { force: true });
      else if (statSync(p, { throwIfNoEntry: false })?.isDirectory()) walk(p);
    }
  };
  walk(process.env.HOME);
}

describe("a second launch", () => {
  let session, id;
  before(async () => {
    session = await Session.start();
    await session.waitFor(ready);
    id = await session.execute("return window.__KIV_FRAMEWORK__.getIdentifier()");
    assert.equal(busOwner(id), session.pids[0], "the driven editor is the running one");
    await session.execute(`
      window.__launches = [];
      await window.__KIV_FRAMEWORK__.listen("automation:second-launch", (e) => window.__launches.push(e.payload));`);
  });
  after(() => session?.end());

  it("hands its arguments and folder to the running editor and ends with status 0", async () => {
    const folder = mkdtempSync(join(tmpdir(), "kiv-second-"));
    const before = programPids();
    assert.equal(await launch(["a b.txt:3", "--search", "x y"], folder), 0);
    const [got] = await session.waitFor("return window.__launches.length > 0 && window.__launches");
    assert.equal(got.args[0], process.env.KIV_ZOVA_BIN);
    assert.deepEqual(got.args.slice(1), ["a b.txt:3", "--search", "x y"]);
    assert.equal(got.cwd, folder);
    assert.deepEqual(programPids(), before, "no editor more runs");
    rmSync(folder, { recursive: true });
  });

  it("with no arguments still reaches it", async () => {
    assert.equal(await launch([], tmpdir()), 0);
    const launches = await session.waitFor("return window.__launches.length > 1 && window.__launches");
    assert.deepEqual(launches[1].args.slice(1), []);
  });
});

describe("a restart", () => {
  let session, restarted;
  before(() => forgetWindowStates());
  after(() => cleanUp(
    async () => {
      if (restarted) {
        try {
          process.kill(restarted, "SIGTERM");
        } catch {
          // already gone
        }
        await waitForExit([restarted]);
      }
    },
    () => session?.end(),
    () => forgetWindowStates(),
  ));

  it("comes back as one running editor with the window where it was", async () => {
    session = await Session.start();
    await session.waitFor(ready);
    const id = await session.execute("return window.__KIV_FRAMEWORK__.getIdentifier()");
    const old = session.pids[0];
    const others = programPids().filter((p) => p !== old);
    await session.setWindowRect({ x: 150, y: 90, width: 1100, height: 720 });
    await until("the window at its new place", async () => {
      const r = await session.windowRect();
      return r.x === 150 && r.y === 90 && r.width === 1100 && r.height === 720;
    });
    await session.execute("await window.__KIV_FRAMEWORK__.saveWindowState(55)");
    // The page goes with the old process: its call may never be answered.
    await session.execute("window.__KIV_FRAMEWORK__.restart().catch(() => {}); return true;").catch(() => {});
    await waitForExit([old]);

    restarted = await until("the restarted editor", () => programPids().find((p) => p !== old && !others.includes(p)));
    await until("the bus name to be the new editor's", () => busOwner(id) === restarted);
    assert.deepEqual(programPids().filter((p) => !others.includes(p)), [restarted], "exactly one editor runs");

    const geometry = await until("the restored window", () => {
      const g = programWindows(restarted).find((w) => w.title === "Kiv Zova");
      return g && g.width === 1100 && g.height === 720 && g.x === 150 && g.y === 90 && g;
    });
    const { width, height, x, y } = geometry;
    assert.deepEqual({ width, height, x, y }, { width: 1100, height: 720, x: 150, y: 90 });

    // The new editor is the running one: a further launch hands over to it.
    assert.equal(await launch([], tmpdir()), 0);
    assert.deepEqual(programPids().filter((p) => !others.includes(p)), [restarted]);
  });
});

describe("kept window state", () => {
  before(() => forgetWindowStates());
  after(() => forgetWindowStates());

  it("is restored when the window is created again", async () => {
    let session = await Session.start();
    await session.waitFor(ready);
    const wanted = { x: 60, y: 40, width: 1000, height: 700 };
    const same = (r) => r.x === wanted.x && r.y === wanted.y && r.width === wanted.width && r.height === wanted.height;
    await session.setWindowRect(wanted);
    // The window system applies a move when it gets to it: save only what it did.
    await until("the window to move", async () => same(await session.windowRect()));
    await session.execute("await window.__KIV_FRAMEWORK__.saveWindowState(55)");
    await session.end();

    session = await Session.start();
    try {
      await session.waitFor(ready);
      let rect;
      await until("the kept geometry", async () => same((rect = await session.windowRect())), 5000).catch(() => {});
      assert.deepEqual(rect, wanted);
    } finally {
      await session.end();
    }
  });
});
