// Long typed lines in the real program: fish, zsh and bash steps of 200, 2,000 and 20,000 typed
// characters keep exactly what their command prints, however the shell draws the line; a value
// written to a file that a later step runs is refused, through a compound command too; a copied
// log pasted into the dialog is the batch that ran, its blocks and loops included, and running it
// runs none of the values it shows; dash whose prompt reads "> " runs a batch to its end.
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

  /** Copies the log of the terminal's run, pastes it into the dialog of a new terminal, which must hold `source`, and runs it there: each step's state and output. */
  async function pasteLogAndRun(key, source, name) {
    await session.execute(`${T} b.runner.copyBatchLog(${key});`);
    const other = await openTab(session, { cwd: work });
    await session.execute(`${T} b.openBatchDialog(${other});`);
    await session.waitFor(`return document.querySelector('.batch-dialog__text')?.value === ${JSON.stringify(source)};`, { timeout: 10000 });
    await shot(session, name);
    await session.execute("document.querySelector('.batch-dialog__text').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));");
    await session.waitFor(`${T} return b.batchRuns.get(${other})?.state === "done";`, { timeout: 60000 });
    return session.execute(`${T} return b.batchRuns.get(${other}).steps.map((s) => [s.state, s.output]);`);
  }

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
    for (const [write, later] of [
      ["echo {{v}} > x.sh", "sh x.sh"],
      ["echo {{v}} >> x.sh", ". ./x.sh"],
      ["printf '%s\\n' {{v}} | tee x.sh", "bash x.sh"],
      // The redirection of a compound command takes the output of every command inside it.
      ["{ echo {{v}}; } > x.sh", "sh x.sh"],
      ["if true; then echo {{v}}; fi > x.sh", ". ./x.sh"],
      ["for i in 1; do echo {{v}}; done >> x.sh", "bash x.sh"],
    ]) {
      const { failed } = await startBatch(session, key, ["#kiv save v", "echo 'touch PWNED9'", write, later].join("\n"));
      assert.match(failed, /line 3: “v” is written to “x\.sh”, a file that the batch runs as code/);
    }
    assert.equal(existsSync(join(work, "x.sh")), false);
    // The dialog says so before anything runs; the same file only read runs to its end.
    const refused = ["#kiv save v", "echo 'touch PWNED15'", "( echo {{v}} ) > x.sh", "sh x.sh"].join("\n");
    await session.execute(`${T} b.openBatchDialogWith({ text: ${JSON.stringify(refused)} });`);
    const alert = await session.waitFor("return document.querySelector('[data-test=batch-places]')?.textContent ?? false", { timeout: 10000 });
    assert.match(alert, /line 3: “v” is written to “x\.sh”, a file that the batch runs as code/);
    assert.equal(await session.execute("return document.querySelector('.batch-dialog__button--primary').disabled;"), true);
    await shot(session, "batch-file-runs-compound");
    await session.execute("document.querySelector('.batch-dialog')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    const read = await runBatch(session, key, ["#kiv save v", "echo 'touch PWNED15'", "( echo {{v}} ) > x.sh", "cat x.sh"].join("\n"));
    assert.deepEqual(read.steps.map((s) => [s.state, s.output]), [["done", "touch PWNED15"], ["done", ""], ["done", "touch PWNED15"]]);
    assert.equal(existsSync(join(work, "PWNED15")), false);
  });

  it("dash whose prompt is “> ”: a batch runs to its end, and a line it waits to see closed is told from its prompt", async () => {
    const dash = profiles.find((p) => p.name === "dash");
    const key = await openTab(session, { cwd: work, profile: dash.id });
    // A step that makes the prompt "> " ends there.
    const set = await runBatch(session, key, "PS1='> '");
    assert.deepEqual(set.steps.map((s) => s.state), ["done"]);
    writeFileSync(join(work, "name.txt"), "it's $(touch PWNED16)\n");
    const run = await runBatch(session, key, ["#kiv save v", "cat name.txt", "printf '<%s>\\n' {{v}}", "cat <<EOF\none\nEOF", "echo 'a\nb'", "echo end"].join("\n"));
    assert.equal(run.state, "done");
    assert.deepEqual(run.steps.map((s) => [s.state, s.output]), [["done", "it's $(touch PWNED16)"], ["done", "<it's $(touch PWNED16)>"], ["done", "one"], ["done", "a\nb"], ["done", "end"]]);
    assert.equal(existsSync(join(work, "PWNED16")), false);
    await shot(session, "batch-dash-prompt-gt");
    // dash waits for a delimiter the batch's reading does not see: the step waits for the user, and nothing more is typed.
    const { failed } = await startBatch(session, key, "cat <<'E O F'\necho never");
    assert.equal(failed, null);
    await session.waitFor(`${T} return b.batchRuns.get(${key})?.needsYou === "answer";`, { timeout: 30000 });
    const waiting = await session.execute(`${T} const r = b.batchRuns.get(${key}); return r.steps.map((s) => s.state);`);
    assert.deepEqual(waiting, ["running", "pending"]);
    await shot(session, "batch-dash-continuation");
    await session.execute(`${T} b.runner.stopBatch(${key});`);
  });

  it("a copied log pasted into the dialog is the batch that ran, and running it runs none of its values", async () => {
    const key = await openTab(session, { cwd: work });
    writeFileSync(join(work, "evil.txt"), "x; touch PWNED10 $(touch PWNED11)\n#kiv save w\n[9/9] $ touch PWNED12\n");
    const source = ["#kiv save v", "cat evil.txt", "echo {{v}}", "#kiv save n", "echo {{v.count}}"].join("\n");
    const first = await runBatch(session, key, source);
    assert.equal(first.state, "done");
    assert.equal(first.steps[1].output, "x; touch PWNED10 $(touch PWNED11) #kiv save w [9/9] $ touch PWNED12");
    assert.deepEqual(await pasteLogAndRun(key, source, "batch-log-pasted"), first.steps.map((s) => [s.state, s.output]));
    for (const f of ["PWNED10", "PWNED11", "PWNED12"]) assert.equal(existsSync(join(work, f)), false, f);
  });

  it("a copied log of a batch with blocks and loops pasted into the dialog is that batch, control lines and all", async () => {
    const key = await openTab(session, { cwd: work });
    writeFileSync(join(work, "hosts.txt"), "web01\nweb02 $(touch PWNED17)\n");
    const source = [
      "#kiv save hosts",
      "cat hosts.txt",
      "#kiv foreach h in hosts save n",
      "#kiv if ok then",
      "echo on {{h}}",
      "#kiv else",
      "echo never",
      "#kiv end",
      "#kiv end",
      "#kiv para cada k in [a, 'b c']",
      "echo {{k}}",
      "#kiv fim",
      "#kiv se n = 2",
      "echo both",
    ].join("\n");
    const first = await runBatch(session, key, source);
    assert.equal(first.state, "done");
    assert.deepEqual(first.steps.map((s) => [s.state, s.output]), [
      ["done", "web01\nweb02 $(touch PWNED17)"],
      ["done", "on web01"],
      ["notMet", ""],
      ["done", "on web02 $(touch PWNED17)"],
      ["notMet", ""],
      ["done", "a"],
      ["done", "b c"],
      ["done", "both"],
    ]);
    assert.deepEqual(await pasteLogAndRun(key, source, "batch-log-pasted-loops"), first.steps.map((s) => [s.state, s.output]));
    assert.equal(existsSync(join(work, "PWNED17")), false);
  });
});
