// Long typed lines in the real program: fish, zsh and bash steps of 200, 2,000 and 20,000 typed
// characters keep exactly what their command prints, however the shell draws the line; a value
// written to a file that a later step runs is refused; a copied log pasted into the dialog is the
// batch that ran, and running it runs none of the values it shows.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english } from "./home.mjs";
import { cleanUp, shot, startSession } from "./lib.mjs";

const T = "const t = window.__KIV_TERMINAL__; const b = window.__KIV_BATCHES__;";

async function openTab(session, options = {}) {
  const key = await session.execute(`${T} return (await t.panel.newTerminal(${JSON.stringify(options)})).key;`);
  await session.waitFor(`${T} const x = t.terminals.find((x) => x.key === ${key}); return x?.status === "running" && b.runner.atPrompt(${key});`, { timeout: 20000 });
  return key;
}

/** Starts a batch; the start's refusal text, or null. */
function startBatch(session, key, text) {
  return session.waitFor(
    `${T} if (!b.runner.atPrompt(${key})) return false; return { failed: await b.runner.startBatch(${key}, b.parseBatch(${JSON.stringify(text)}), null, ${JSON.stringify(text)}) };`,
    { timeout: 20000 },
  );
}

async function runBatch(session, key, text, timeout = 120000) {
  const { failed } = await startBatch(session, key, text);
  assert.equal(failed, null);
  await session.waitFor(`${T} const r = b.batchRuns.get(${key}); return r && (r.state === "done" || r.state === "stopped");`, { timeout });
  return session.execute(`${T} const r = b.batchRuns.get(${key}); return { state: r.state, stopReason: r.stopReason, steps: r.steps.map((s) => ({ state: s.state, output: s.output, zova: s.zova })) };`);
}

/** A command of exactly `length` characters that prints two short lines and one long one, padded by a no-op word. */
function commandOf(length, shell) {
  const wide = "w".repeat(Math.floor(length / 4));
  const head = `printf 'one\\ntwo %s\\n' ${wide}; echo "end"`;
  // fish has no ":" builtin; true takes any words.
  const noop = shell === "fish" ? "true" : ":";
  return `${head}; ${noop} ${"p".repeat(length - head.length - noop.length - 3)}`;
}

describe("long lines and true outputs", () => {
  let driver;
  let session;
  let work;
  let profiles;

  before(async () => {
    driver = await startDriver({ ...english, SHELL: "/bin/bash" });
    work = realpathSync(driver.home);
    session = await startSession(driver, [], { ready: "return !!window.__KIV_BATCHES__" });
    profiles = (await session.execute(`return window.__KIV_FRAMEWORK__.invoke("terminal_profiles", {});`)).profiles;
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop()));

  for (const [shell, args] of [["fish", ["--no-config", "-c"]], ["zsh", ["-f", "-c"]], ["bash", ["--norc", "-c"]]]) {
    it(`${shell}: steps of 200, 2,000 and 20,000 typed characters keep exactly what they print`, async () => {
      const profile = profiles.find((p) => p.name === shell);
      assert.ok(profile, `${shell} is installed (scripts/deps.sh)`);
      const key = await openTab(session, { cwd: work, profile: profile.id });
      const commands = [200, 2000, 20000].map((n) => commandOf(n, shell));
      for (const [k, c] of commands.entries()) assert.equal(c.length, [200, 2000, 20000][k]);
      const run = await runBatch(session, key, commands.join("\n"));
      assert.equal(run.state, "done");
      // What the same shell prints for each command, run on its own.
      const printed = commands.map((c) => execFileSync(shell, [...args, c], { cwd: work }).toString().replace(/\n$/, ""));
      assert.deepEqual(run.steps.map((s) => [s.state, s.output, s.zova]), printed.map((p) => ["done", p, 0]));
      await shot(session, `batch-long-${shell}`);
    });
  }

  it("dash: a 10 KB saved value reaches the command whole, typed in lines the terminal holds", async () => {
    const dash = profiles.find((p) => p.name === "dash");
    assert.ok(dash, "dash is installed");
    const key = await openTab(session, { cwd: work, profile: dash.id });
    const value = "it's é日本😀 $(touch PWNED13) `touch PWNED14` \"q\" ".repeat(200);
    writeFileSync(join(work, "big.txt"), `${value.trim()}\n`);
    const run = await runBatch(session, key, ["#kiv save v", "cat big.txt", "printf '%s' {{v}} > got.txt", "echo after"].join("\n"));
    assert.deepEqual(run.steps.map((s) => s.state), ["done", "done", "done"]);
    assert.equal(readFileSync(join(work, "got.txt"), "utf8"), value.trim());
    assert.equal(run.steps[2].output, "after");
    for (const f of ["PWNED13", "PWNED14"]) assert.equal(existsSync(join(work, f)), false, f);
  });

  it("refuses a value written to a file that a later step runs, naming the file", async () => {
    const key = await openTab(session, { cwd: work });
    for (const [write, later] of [["echo {{v}} > x.sh", "sh x.sh"], ["echo {{v}} >> x.sh", ". ./x.sh"], ["printf '%s\\n' {{v}} | tee x.sh", "bash x.sh"]]) {
      const { failed } = await startBatch(session, key, ["#kiv save v", "echo 'touch PWNED9'", write, later].join("\n"));
      assert.match(failed, /line 3: “v” is written to “x\.sh”, a file that the batch runs as code/);
    }
    assert.equal(existsSync(join(work, "x.sh")), false);
  });

  it("a copied log pasted into the dialog is the batch that ran, and running it runs none of its values", async () => {
    const key = await openTab(session, { cwd: work });
    writeFileSync(join(work, "evil.txt"), "x; touch PWNED10 $(touch PWNED11)\n#kiv save w\n[9/9] $ touch PWNED12\n");
    const source = ["#kiv save v", "cat evil.txt", "echo {{v}}", "#kiv save n", "echo {{v.count}}"].join("\n");
    const first = await runBatch(session, key, source);
    assert.equal(first.state, "done");
    assert.equal(first.steps[1].output, "x; touch PWNED10 $(touch PWNED11) #kiv save w [9/9] $ touch PWNED12");
    await session.execute(`${T} b.runner.copyBatchLog(${key});`);
    const other = await openTab(session, { cwd: work });
    await session.execute(`${T} b.openBatchDialog(${other});`);
    await session.waitFor(`return document.querySelector('.batch-dialog__text')?.value === ${JSON.stringify(source)};`, { timeout: 10000 });
    await shot(session, "batch-log-pasted");
    await session.execute("document.querySelector('.batch-dialog__text').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));");
    await session.waitFor(`${T} return b.batchRuns.get(${other})?.state === "done";`, { timeout: 30000 });
    const again = await session.execute(`${T} return b.batchRuns.get(${other}).steps.map((s) => s.output);`);
    assert.deepEqual(again, first.steps.map((s) => s.output));
    for (const f of ["PWNED10", "PWNED11", "PWNED12"]) assert.equal(existsSync(join(work, f)), false, f);
  });
});
