// Batches with saved values on servers in the real program, against the loopback sshd whose
// user's shell is bash: a server terminal asks its shell and fills the values by bash's rules,
// and "run on several servers" does the same on two connections, each in a terminal of its own.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { english } from "./home.mjs";
import { startKeyring } from "./keyring.mjs";
import { cleanUp, shot, startSession } from "./lib.mjs";
import { S, saveKeyConnections } from "./ssh_page.mjs";
import { sshReady, startSshd } from "./sshd.mjs";
import { startDriver } from "./webdriver.mjs";

const T = "const t = window.__KIV_TERMINAL__; const b = window.__KIV_BATCHES__;";

// A value that runs commands wherever a shell reads it as code.
const VALUE = "v'; touch PWNED1; echo '$(touch PWNED2) `touch PWNED3` \"q\" *";
const BATCH = ["#kiv save v", "cat value.txt", "printf '<%s>\\n' {{v}}", 'echo "[{{v}}]"', "echo end-$((40+2))"].join("\n");
const OUTPUTS = [VALUE, `<${VALUE}>`, `[${VALUE}]`, "end-42"];

describe("batches with saved values on servers", () => {
  let sshd, keyring, driver, session, ids;

  before(async () => {
    sshd = startSshd("kiv-e2e-batch-sshd-");
    keyring = await startKeyring();
    driver = await startDriver({ ...english, SHELL: "/bin/bash" });
    session = await startSession(driver, [], { ready: `${sshReady} && !!window.__KIV_BATCHES__` });
    ids = await saveKeyConnections(session, sshd.env, ["Values A", "Values B"]);
  });

  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => sshd?.stop(),
  ));

  const put = (name, text) => {
    writeFileSync(join(sshd.env.REMOTE_HOME, name), text);
    sshd.own();
  };
  const noMarks = () => {
    for (const f of ["PWNED1", "PWNED2", "PWNED3"]) assert.equal(existsSync(join(sshd.env.REMOTE_HOME, f)), false, f);
  };

  it("a server terminal whose shell is bash runs a batch with saved values to its end", async () => {
    put("value.txt", `${VALUE}\n`);
    const connecting = session.execute(`${S} return await s.store.connect(${JSON.stringify(ids[0])});`);
    await session.waitFor(`${S} const q = s.store.prompts[0]; return q && q.kind === "host" && document.querySelector('.ssh-prompt') ? true : null;`, { timeout: 20000 });
    await session.execute("document.querySelector('.ssh-prompt__remember').click();");
    assert.ok(await connecting);
    const key = await session.execute(`${T} return (await t.panel.newTerminal({ remote: ${JSON.stringify(ids[0])}, cwd: ${JSON.stringify(sshd.env.REMOTE_HOME)} })).key;`);
    const { failed } = await session.waitFor(
      `${T} const x = t.terminals.find((x) => x.key === ${key}); if (x?.status !== "running" || !b.runner.atPrompt(${key})) return false;
       return { failed: await b.runner.startBatch(${key}, b.parseBatch(${JSON.stringify(BATCH)}), null, ${JSON.stringify(BATCH)}) };`,
      { timeout: 30000 },
    );
    assert.equal(failed, null);
    await session.waitFor(`${T} const s = b.batchRuns.get(${key})?.state; return s === "done" || s === "stopped";`, { timeout: 60000 });
    const run = await session.execute(`${T} const r = b.batchRuns.get(${key}); return { state: r.state, stopReason: r.stopReason, outputs: r.steps.map((s) => s.output) };`);
    assert.equal(run.state, "done", run.stopReason);
    assert.deepEqual(run.outputs, OUTPUTS);
    noMarks();
    await shot(session, "batch-server-values");
    await session.execute(`${T} t.panel.closeTerminal(${key});`);
  });

  it("runs a batch with saved values to its end on two servers, one after the other", async () => {
    put("value.txt", `${VALUE}\n`);
    const earlier = await session.execute(`${T} return [...b.batchRuns.keys()];`);
    await session.execute(`const b = window.__KIV_BATCHES__; await b.runBatchOnServers(${JSON.stringify(ids)}, b.parseBatch(${JSON.stringify(BATCH)}), null, ${JSON.stringify(BATCH)});`);
    const runs = await session.execute(
      `${T} const earlier = ${JSON.stringify(earlier)}; return [...b.batchRuns.values()].filter((r) => !earlier.includes(r.key)).map((r) => ({ where: r.where, state: r.state, stopReason: r.stopReason, outputs: r.steps.map((s) => s.output) }));`,
    );
    assert.deepEqual(
      runs.map((r) => [r.where, r.state, r.stopReason]),
      [
        ["Values A", "done", null],
        ["Values B", "done", null],
      ],
    );
    for (const r of runs) assert.deepEqual(r.outputs, OUTPUTS);
    noMarks();
    // Each server's log holds what its commands printed.
    const logs = join(driver.home, ".local", "share", "kiv-code", "Batches", "logs");
    const texts = readdirSync(logs, { recursive: true })
      .map((f) => join(logs, f))
      .filter((f) => statSync(f).isFile())
      .map((f) => readFileSync(f, "utf8"));
    assert.equal(texts.filter((t) => t.includes("Values B") && t.includes("end-42")).length, 1, texts.join("\n---\n"));
  });
});
