import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchProgram, waitUntil } from "./lib.mjs";
import { Session, invokeScript } from "./webdriver.mjs";
import { processOf, running } from "./processes.mjs";

const folder = mkdtempSync(join(tmpdir(), "kiv-e2e-"));
const file = join(folder, "notes.txt");
writeFileSync(file, "hello\n");

/** Whether `proc` sleeps on a timer, as between two looks at something. */
function sleeping(proc) {
  try {
    return /nanosleep/.test(readFileSync(`/proc/${proc.pid}/wchan`, "utf8"));
  } catch {
    return false; // gone
  }
}

async function call(session, command, args) {
  const r = await session.execute(invokeScript(command, args));
  return { status: r.status, value: JSON.parse(r.body) };
}

describe("launch arguments", () => {
  let session;
  before(async () => {
    session = await Session.start([`${file}:3:2`, "--search", "needle", folder]);
    await session.waitFor("return window.__KIV_INTERNALS__ !== undefined && document.readyState === 'complete'");
  });
  after(() => session?.end());

  it("reach the main window through open_args", async () => {
    const r = await call(session, "open_args");
    assert.equal(r.status, 200);
    assert.deepEqual(r.value, {
      items: [
        { path: file, line: 3, col: 2, isDir: false },
        { path: folder, line: null, col: null, isDir: true },
      ],
      search: "needle",
      benchScroll: false,
      waitToken: null,
      diff: false,
    });
  });

  it("reach it through initial_file in the older form", async () => {
    const r = await call(session, "initial_file");
    assert.deepEqual(r.value, { path: file, line: 3, col: 2, search: "needle", benchScroll: false });
  });

  it("refuse wait_done without a token, with the argument error", async () => {
    const r = await call(session, "wait_done", {});
    assert.equal(r.status, 400);
    assert.equal(r.value, "invalid args `token` for command `wait_done`: command wait_done missing required key token");
  });
});

describe("a second launch", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await session.waitFor("return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'");
    await session.execute(`
      window.__openArgs = [];
      await window.__KIV_FRAMEWORK__.listen("open-args", (e) => window.__openArgs.push(e.payload));`);
  });
  after(() => session?.end());

  it("hands its files to the running editor as open-args and ends with status 0", async () => {
    const { code } = await launchProgram(["notes.txt:7", "-d", "--search", "x y"], { cwd: folder });
    assert.equal(code, 0);
    const payload = await session.waitFor("return window.__openArgs[0] ?? null");
    assert.deepEqual(payload, {
      items: [{ path: file, line: 7, col: null, isDir: false }],
      search: "x y",
      benchScroll: false,
      waitToken: null,
      diff: true,
    });
  });
});

describe("the clipboard", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await session.waitFor("return window.__KIV_INTERNALS__ !== undefined && document.readyState === 'complete'");
  });
  after(() => session?.end());

  it("gives back the text that was set, empty text included", async () => {
    for (const text of ["äöü → clip\nline 2", ""]) {
      assert.deepEqual(await call(session, "clipboard_set_text", { text }), { status: 200, value: null });
      assert.deepEqual(await call(session, "clipboard_text"), { status: 200, value: text });
    }
  });
});

describe("the waiting launcher", () => {
  let session;
  before(async () => {
    // The running editor; the launcher's child hands its arguments over to it.
    session = await Session.start();
    await session.waitFor("return window.__KIV_INTERNALS__ !== undefined && document.readyState === 'complete'");
  });
  after(() => session?.end());

  it("returns once the interface reports the documents done", async () => {
    let launcher;
    let exited = null;
    const exit = launchProgram(["--wait", file], { onSpawn: (c) => (launcher = c) }).then(({ code }) => (exited = code));
    // Its own token, named after its process: another run's launcher may wait in the same folder.
    const own = `kiv-code-wait-${launcher.pid}-`;
    let token = null;
    try {
      await waitUntil(() => (token = readdirSync(tmpdir()).find((n) => n.startsWith(own)) ?? null), 30000, "the launcher's token");
      // It sleeps between looks at the token only after a look that found it, so once it is
      // seen asleep it has looked and gone on waiting.
      const proc = processOf(launcher.pid);
      assert.ok(proc, "the launcher runs");
      await waitUntil(() => !running(proc) || sleeping(proc), 30000, "the launcher asleep between looks");
      assert.ok(running(proc) && exited === null, "still waiting while the token exists");
      // What the interface does once the launch's documents are closed.
      assert.deepEqual(await call(session, "wait_done", { token: join(tmpdir(), token) }), { status: 200, value: null });
      assert.equal(await exit, 0);
      assert.equal(existsSync(join(tmpdir(), token)), false);
    } finally {
      // A launcher left waiting would keep this file from ending.
      if (exited === null) launcher.kill("SIGKILL");
      if (token) rmSync(join(tmpdir(), token), { force: true });
    }
  });
});

describe("a start-up that cannot build the application", () => {
  it("says why with the product's words and ends with status 101", async () => {
    // No display to open, and no bus through which another editor could take the launch.
    const env = { ...process.env };
    for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]) delete env[name];
    const { code, stderr } = await launchProgram([], { env, stderr: true });
    assert.equal(code, 101, stderr);
    assert.match(stderr, /^failed to start Kiv Zova: cannot open display: ?$/m);
  });
});
