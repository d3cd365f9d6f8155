// The harness itself: scripts/driven.sh ends all a run started however its command ends, two
// runs of the same build side by side each know their own program, and scripts/e2e.sh holds
// each file to a limit of its own while a failing cleanup still runs all its steps.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { waitUntil } from "./lib.mjs";
import { carrying, childrenOf, kill, processOf, running } from "./processes.mjs";
import { Session, cleanUp, programPids } from "./webdriver.mjs";

const root = join(import.meta.dirname, "..");
const bin = process.env.KIV_ZOVA_BIN;
const fixture = (name) => join("e2e", "fixtures", "harness", name);

/** Runs `script` (of scripts/) on the program; `done` resolves with its status and all it printed. */
function run(script, args, { env = {}, stdin = "ignore" } = {}) {
  // Without the test runner's mark, which would make the runs' own runners skip their files.
  const { NODE_TEST_CONTEXT, ...outer } = process.env;
  const child = spawn(join(root, "scripts", script), [bin, ...args], { cwd: root, env: { ...outer, ...env }, stdio: [stdin, "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const done = new Promise((resolve) => child.on("close", (code, signal) => resolve({ code, signal, output })));
  return { child, done, output: () => output };
}

/** Waits for `promise` at most `timeout` ms: a run that does not end fails the test instead of holding it. */
function within(promise, timeout, what) {
  let timer;
  const limit = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} did not end within ${timeout} ms`)), timeout)));
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

describe("scripts/driven.sh", () => {
  const endings = [
    { how: "its command exits with 0", input: "exit 0", status: 0 },
    { how: "its command fails", input: "exit 3", status: 3 },
    { how: "it is sent SIGTERM", signal: "SIGTERM", status: 143 },
    { how: "it is interrupted", signal: "SIGINT", status: 130 },
    { how: "its terminal hangs up", signal: "SIGHUP", status: 129 },
  ];
  for (const { how, input, signal, status } of endings) {
    it(`ends its display, bus, driver, program and their daemons when ${how}`, async () => {
      const probe = run("driven.sh", ["node", fixture("probe.mjs")], { stdin: "pipe" });
      let report;
      try {
        await waitUntil(() => /^probe .*$/m.test(probe.output()) || probe.child.exitCode !== null, 120000, "the probe's report");
        assert.match(probe.output(), /^probe .*$/m, "the probe reports");
        report = JSON.parse(/^probe (.*)$/m.exec(probe.output())[1]);
        const processes = [...Object.entries(report.processes), ...report.below.map((proc) => ["below the driver", proc])];
        // Before: each is there, the program among the driver's children.
        for (const [what, proc] of Object.entries(report.processes)) assert.ok(proc && running(proc), `${what} runs: ${JSON.stringify(report)}`);
        assert.deepEqual(report.programs, [report.processes.program.pid]);
        assert.ok(childrenOf(report.processes.driver.pid).some((p) => p.pid === report.processes.program.pid), "the program is the driver's child");
        if (input) probe.child.stdin.end(`${input}\n`);
        else probe.child.kill(signal);
        const { code } = await within(probe.done, 120000, "driven.sh");
        assert.equal(code, status, probe.output());
        // After: none of them runs, nor anything else that carries the run's mark.
        assert.deepEqual(processes.filter(([, proc]) => running(proc)).map(([what]) => what), []);
        assert.deepEqual(carrying(`KIV_DRIVEN_RUN=${report.mark}`), []);
      } finally {
        // A failed check still ends the run, by driven.sh's own way first.
        if (probe.child.exitCode === null && probe.child.signalCode === null) {
          probe.child.kill("SIGTERM");
          await within(probe.done, 60000, "driven.sh").catch(() => probe.child.kill("SIGKILL"));
        }
        if (report) for (const proc of [...Object.values(report.processes), ...report.below]) if (proc) kill(proc);
      }
    });
  }
});

describe("two runs of the same build at once", () => {
  let dir;
  const runs = [];
  after(() => cleanUp(
    ...runs.map((r) => () => r.child.kill("SIGTERM")),
    () => within(Promise.all(runs.map((r) => r.done)), 120000, "the two runs"),
    () => dir && rmSync(dir, { recursive: true, force: true }),
  ));

  it("each in a display of its own, know their own program and both pass", async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-side-"));
    for (const name of ["a", "b"]) runs.push(run("e2e.sh", [fixture("side_by_side.mjs")], { env: { KIV_HARNESS_DIR: dir, KIV_HARNESS_NAME: name } }));
    const shown = () => runs.map((r) => r.output()).join("\n");
    // Both start their program at the same moment, and both programs run before either ends.
    await waitUntil(() => existsSync(join(dir, "a.ready")) && existsSync(join(dir, "b.ready")), 120000, `both runs ready: ${shown()}`);
    writeFileSync(join(dir, "start"), "");
    await waitUntil(() => existsSync(join(dir, "a.json")) && existsSync(join(dir, "b.json")), 120000, `both programs started: ${shown()}`);
    const [a, b] = ["a", "b"].map((name) => JSON.parse(readFileSync(join(dir, `${name}.json`), "utf8")));
    assert.notEqual(a.display, b.display);
    assert.notEqual(a.program, b.program);
    writeFileSync(join(dir, "end"), "");
    const results = await within(Promise.all(runs.map((r) => r.done)), 180000, "the two runs");
    for (const { code, output } of results) assert.equal(code, 0, output);
  });
});

describe("a session beside another copy of the build", () => {
  let session, other, home;
  after(() => cleanUp(
    () => session?.end(),
    () => other?.kill("SIGKILL"),
    () => home && rmSync(home, { recursive: true, force: true }),
  ));

  it("is the driver's child, and ending it leaves the other copy running", async () => {
    home = mkdtempSync(join(tmpdir(), "kiv-e2e-other-"));
    // Another copy, as a developer's own probe would run (no bus to hand over to, not of this
    // run), started while the driver's program starts.
    const { KIV_DRIVEN_RUN, ...env } = process.env;
    const driver = Number(process.env.KIV_WEBDRIVER_PID);
    const before = new Set(childrenOf(driver).map((p) => p.pid));
    const starting = Session.start();
    await waitUntil(() => childrenOf(driver).some((p) => !before.has(p.pid)), 60000, "the driver starting the program");
    other = spawn(bin, [], { env: { ...env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, "no-bus")}` }, stdio: "ignore" });
    const otherProcess = await new Promise((resolve) => other.on("spawn", () => resolve(processOf(other.pid))));
    session = await starting;
    await session.waitFor("return document.readyState === 'complete'");
    assert.equal(session.pids.length, 1);
    assert.ok(childrenOf(driver).some((p) => p.pid === session.pids[0]), "the program is the driver's child");
    assert.deepEqual(programPids(), session.pids);
    await session.end();
    session = undefined;
    assert.ok(running(otherProcess), "the other copy still runs");
  });
});

describe("scripts/e2e.sh", () => {
  let dir, result;
  after(() => cleanUp(() => dir && rmSync(dir, { recursive: true, force: true })));

  it("holds each file to a limit of its own and goes on after one that hangs", async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-limit-"));
    const files = ["hangs.mjs", "after_throws.mjs", "holds_handle.mjs", "slow_cleanup.mjs", "passes.mjs"].map(fixture);
    const e2e = run("e2e.sh", files, { env: { KIV_HARNESS_DIR: dir, KIV_E2E_FILE_LIMIT: "30" } });
    result = await within(e2e.done, 300000, "scripts/e2e.sh");
    const { code, output } = result;
    assert.equal(code, 1, output);
    assert.match(output, /e2e: e2e\/fixtures\/harness\/hangs\.mjs did not end within 30 s/);
    assert.match(output, /^ok \d+ - passes after the others$/m);
    assert.match(output, /^e2e: 2 of 5 files passed$/m);
    assert.match(output, /^e2e: failed: e2e\/fixtures\/harness\/hangs\.mjs \(did not end within 30 s\)$/m);
    for (const name of ["after_throws", "holds_handle"]) assert.match(output, new RegExp(`^e2e: failed: e2e/fixtures/harness/${name}\\.mjs$`, "m"));
    // The hung file's driver went with it.
    const { driver } = JSON.parse(readFileSync(join(dir, "hangs.json"), "utf8"));
    assert.equal(running(driver), false);
  });

  it("still runs the cleanup steps after one that throws", () => {
    assert.match(result.output, /the first cleanup step failed/);
    assert.deepEqual(JSON.parse(readFileSync(join(dir, "after_throws.json"), "utf8")), { driverRuns: false, serverListens: false });
    assert.doesNotMatch(result.output, /after_throws\.mjs: its tests have ended, but it still holds open/);
  });

  it("fails a file that holds a handle open once its tests end, by its name", () => {
    assert.match(result.output, /holds_handle\.mjs: its tests have ended, but it still holds open: .*TCPServerWrap/);
    assert.doesNotMatch(result.output, /holds_handle\.mjs did not end/);
  });

  it("waits for a file's own last hook that is still cleaning up", () => {
    assert.doesNotMatch(result.output, /slow_cleanup\.mjs: its tests have ended/);
    assert.doesNotMatch(result.output, /e2e: failed: e2e\/fixtures\/harness\/slow_cleanup\.mjs/);
  });
});
