// A web process that dies as it starts (killed about 10 ms after it appears, before its page is
// up), which WebKit's launcher would answer by ending the whole program. Once: the program goes
// on, and the page loaded again comes up and does its work. Four times running: the program goes
// on and the window says in its own widgets, in the user's language, that its page could not
// start, while the unsaved text of the run before stays in the hot-exit store. With no page the
// window is read from the X server (its title and its picture) and closed as a user would.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, describe, it } from "node:test";
import { startDriver, Session, waitForExit, cleanUp } from "./webdriver.mjs";
import { chord, click, CTRL, END, keys, pageProcesses, programWindows, waitUntil } from "./lib.mjs";
import { startKeyring } from "./keyring.mjs";
import { processOf, running } from "./processes.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;
const failedTitle = {
  en: "Kiv Zova could not start this window's page",
  "pt-BR": "O Kiv Zova não conseguiu iniciar a página desta janela",
};
const locales = { en: "en_US.UTF-8", "pt-BR": "pt_BR.UTF-8" };
const fixture = (name) => join(import.meta.dirname, "fixtures", name);

/**
 * Starts the program outside the driver in `home` and kills each of its first `deaths` web
 * processes about 10 ms after it appears. Answers the program's process, what it writes to
 * standard error so far, and a promise of the deaths done.
 */
function startDying(home, args, deaths, lang) {
  const child = spawn(process.env.KIV_ZOVA_BIN, args, {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local", "share"), LANG: lang, LANGUAGE: "", LC_ALL: "" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  const run = { child, proc: null, stderr: "" };
  child.stderr.on("data", (d) => (run.stderr += d));
  run.killed = (async () => {
    await waitUntil(() => (run.proc = processOf(child.pid)) !== null, 10000, "the program's process");
    const done = new Set();
    while (done.size < deaths) {
      const page = pageProcesses(child.pid).find((p) => !done.has(p));
      if (page === undefined) {
        if (!running(run.proc)) throw new Error(`the program ended: ${run.stderr}`);
        await new Promise((r) => setImmediate(r));
        continue;
      }
      done.add(page);
      await new Promise((r) => setTimeout(r, 10));
      try {
        process.kill(page, "SIGKILL");
      } catch {
        // it ended by itself meanwhile
      }
    }
  })();
  return run;
}

function newHome() {
  const home = mkdtempSync(join(tmpdir(), "kiv-e2e-start-deaths-"));
  return home;
}

/** The hot-exit store below `home`: each file's path and bytes. */
function store(home) {
  const root = join(home, ".local", "share", "kiv-code", "Session", "buffers");
  const files = {};
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else files[path.slice(root.length + 1)] = readFileSync(path, "latin1");
    }
  };
  try {
    walk(root);
  } catch {
    // not there yet, or an entry replaced meanwhile: the caller looks again
  }
  return files;
}

describe("a web process that dies as it starts", () => {
  const homes = [];
  const programs = [];
  after(() => cleanUp(
    ...programs.map((p) => () => p.kill("SIGKILL")),
    ...homes.map((h) => () => rmSync(h, { recursive: true, force: true })),
  ));

  it("once: the program goes on and the page comes up and works", async () => {
    const home = newHome();
    homes.push(home);
    const project = mkdtempSync(join(home, "project-"));
    writeFileSync(join(project, "notes.txt"), "a line\n");
    const run = startDying(home, [project, join(project, "notes.txt")], 1, locales.en);
    programs.push(run.child);
    await run.killed;
    // The page's boot names the window after its project and records the file it opened.
    let window;
    await waitUntil(() => (window = programWindows(run.child.pid).find((w) => w.title === `${basename(project)} — Kiv Zova`)), 120000, "the page up, naming the window")
      .catch((e) => assert.fail(`${e.message}: ${JSON.stringify(programWindows(run.child.pid))} ${run.stderr}`));
    const record = join(home, ".local", "share", "kiv-code", "Session", "session.json");
    await waitUntil(() => {
      try {
        return readFileSync(record, "utf8").includes(join(project, "notes.txt"));
      } catch {
        return false;
      }
    }, 60000, "the session record naming the file");
    assert.ok(running(run.proc), `the program runs: ${run.stderr}`);
    assert.match(run.stderr, /a web process ended as it started/);
    assert.equal(pageProcesses(run.child.pid).length, 1, "one web process, the new one");
    execFileSync("/usr/bin/python3", [fixture("close_window.py"), window.id]);
    await waitForExit([run.child.pid], 120000).catch((e) => assert.fail(`${e.message}: ${run.stderr}`));
  });

  for (const language of ["en", "pt-BR"]) {
    it(`four times (${language}): the window says its page could not start, and the unsaved text is kept`, async () => {
      const home = newHome();
      homes.push(home);
      const unsaved = `unsaved words ${language}`;
      if (language === "en") {
        // A run before this one leaves an unsaved edit in the hot-exit store, ended by a logout's SIGTERM.
        const file = join(home, "draft.txt");
        writeFileSync(file, "draft\n");
        const keyring = await startKeyring();
        const driver = await startDriver({ HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local", "share"), LANG: locales.en, LANGUAGE: "", LC_ALL: "" });
        try {
          const session = await Session.start([file], { driver });
          await session.waitFor("return document.querySelector('.group--active .cm-content') !== null", { timeout: 60000 });
          await click(session, ".group--active .cm-content");
          await chord(session, CTRL, END);
          await keys(session, unsaved);
          await session.execute("await window.__KIV_DESKTOP__.sessionWritesDone(); return true");
          await waitUntil(() => Object.keys(store(home)).length > 0, 60000, "the edit in the hot-exit store");
          process.kill(session.pids[0], "SIGTERM");
          await waitForExit(session.pids, 60000);
        } finally {
          driver.stop();
          keyring.kill();
        }
      }
      const kept = store(home);
      const run = startDying(home, [], 4, locales[language]);
      programs.push(run.child);
      await run.killed;
      let window;
      await waitUntil(() => (window = programWindows(run.child.pid).find((w) => w.title === failedTitle[language])), 120000, "the window saying its page could not start");
      assert.ok(running(run.proc), `the program runs: ${run.stderr}`);
      assert.match(run.stderr, /ended again before it came up/);
      assert.equal(pageProcesses(run.child.pid).length, 0, "no page is started again");
      assert.deepEqual(store(home), kept, "the hot-exit store as the run before left it");
      // The window's picture shows the words (written to KIV_SCREENSHOTS to be looked at).
      const picture = join(SHOTS ?? home, `page-start-deaths-${language}.png`);
      await waitUntil(() => {
        try {
          execFileSync("/usr/bin/python3", [fixture("capture_window.py"), window.id, picture], { stdio: "ignore" });
          return true;
        } catch {
          return false;
        }
      }, 30000, "the window's picture");
      execFileSync("/usr/bin/python3", [fixture("close_window.py"), window.id]);
      await waitForExit([run.child.pid], 120000);
      assert.equal(run.child.exitCode ?? 0, 0, run.stderr);
    });
  }
});
