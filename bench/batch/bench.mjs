// 50 quick steps (`echo step-N`) in bash with integration, bash with the typed hook and zsh:
// for each step after the first, the time from the prompt's return (the last output of the
// step before) to the command typed, over the floor of 350 ms quiet + 120 ms pause; every
// step's output and code checked.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Session } from "../../e2e/webdriver.mjs";

const steps = Number(process.env.KIV_BENCH_STEPS ?? 50);
const FLOOR = 350 + 120;
const T = "const t = window.__KIV_TERMINAL__; const b = window.__KIV_BATCHES__;";
const config = join(process.env.XDG_CONFIG_HOME, "kiv-code");
mkdirSync(config, { recursive: true });
writeFileSync(join(process.env.HOME, ".zshrc"), "PROMPT='%~ %# '\n");

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length - 1) * p))];

console.log(`batch runner: ${steps} quick steps, the time from a prompt's return to the next command typed (floor ${FLOOR} ms)`);
for (const [name, settings, shell] of [
  ["bash, shell integration", {}, "bash"],
  ["bash, the typed hook", { terminal_shell_integration: false }, "bash"],
  ["zsh, shell integration", {}, "zsh"],
]) {
  writeFileSync(join(config, "settings.json"), JSON.stringify(settings));
  const session = await Session.start();
  try {
    await session.waitFor("return performance.getEntriesByName('kiv:shown').length === 1 && !!window.__KIV_BATCHES__", { timeout: 30000 });
    const profiles = await session.execute(`return window.__KIV_FRAMEWORK__.invoke("terminal_profiles", {});`);
    const profile = profiles.profiles.find((p) => p.name === shell).id;
    const key = await session.execute(`${T} return (await t.panel.newTerminal({ profile: ${JSON.stringify(profile)} })).key;`);
    // The earlier rounds' terminals come back with the window session: this round's is the one with its key.
    await session.waitFor(`${T} return t.terminals.find((x) => x.key === ${key})?.status === "running" && b.runner.atPrompt(${key});`,
                          { timeout: 30000 });
    await new Promise((r) => setTimeout(r, 800));
    const text = Array.from({ length: steps }, (_, i) => `echo step-${i + 1}`).join("\n");
    const failed = await session.execute(`${T} return b.runner.startBatch(${key}, b.parseBatch(${JSON.stringify(text)}), null);`);
    if (failed) throw new Error(failed);
    await session.waitFor(`${T} return b.batchRuns.get(${key}).state === "done";`, { timeout: steps * 5000, interval: 250 });
    const r = await session.execute(
      `${T} return { steps: b.batchRuns.get(${key}).steps.map((s) => [s.output, s.zova]), times: b.runner.stepTimes.get(${key}) };`,
    );
    const misread = r.steps.filter(([output, zova], i) => output !== `step-${i + 1}` || zova !== 0).length;
    const gaps = r.times.typed.slice(1).map((typed, i) => typed - r.times.back[i]);
    const median = pct(gaps, 0.5);
    const p95 = pct(gaps, 0.95);
    const ratio = median / FLOOR;
    console.log(
      `  ${name}: median ${median} ms, p95 ${p95} ms, min ${Math.min(...gaps)} ms; median / floor ${ratio.toFixed(2)} ` +
        `(goal 1.30: ${ratio <= 1.3 ? "met" : "MISSED"}); ${misread} of ${steps} steps misread`,
    );
  } finally {
    await session.end();
  }
}
