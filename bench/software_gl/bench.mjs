// The page's crash rate on software GL, both ways: each run starts the program on a file,
// types into it, scrolls, opens a terminal and types there, while spinning processes keep the
// machine loaded; a web process that ended under the run is counted from the program's log.
// The two sides alternate, the order swapping every pair. The side that paints with GL runs
// with WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 (so the program does not choose for itself; its web
// process then has Skia's GPU workers), the other with it set to 1.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { Session, startDriver } from "../../e2e/webdriver.mjs";
import { CTRL, END, chord, keys } from "../../e2e/lib.mjs";

const RUNS = Number(process.env.KIV_BENCH_RUNS ?? 20);
const SPINNERS = Number(process.env.KIV_BENCH_SPINNERS ?? 24);
const load = () => loadavg().map((v) => v.toFixed(1)).join(" ");
const folder = mkdtempSync(join(tmpdir(), "kiv-bench-gl-"));
const file = join(folder, "notes.txt");
writeFileSync(file, Array.from({ length: 3000 }, (_, i) => `line ${i} ${"lorem ipsum dolor sit amet ".repeat(3)}`).join("\n"));

// Each spinner ends by itself after an hour, whatever happens to this script.
const spinners = Array.from({ length: SPINNERS }, () =>
  spawn("timeout", ["3600", "sh", "-c", "while :; do :; done"], { stdio: "ignore" }));
const stop = () => {
  for (const s of spinners) s.kill("SIGKILL");
  rmSync(folder, { recursive: true, force: true });
};
process.on("exit", stop);

const SIDES = { gl: "0", cpu: "1" };
const ended = { gl: 0, cpu: 0 };
const failedStarts = { gl: 0, cpu: 0 };

async function run(side) {
  const log = join(folder, `${side}.log`);
  writeFileSync(log, "");
  const driver = await startDriver(
    { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "", WEBKIT_SKIA_ENABLE_CPU_RENDERING: SIDES[side] },
    { log },
  );
  let session;
  try {
    session = await Session.start([file], { driver });
    await session.waitFor("return document.querySelector('.group--active .cm-content') !== null", { timeout: 60000 });
    await session.execute("document.querySelector('.group--active .cm-content').focus()");
    for (let i = 0; i < 5; i++) {
      await keys(session, `typed under load ${i} `);
      await chord(session, CTRL, END);
      await session.execute("document.querySelector('.group--active .cm-scroller').scrollTop = Math.random() * 60000; return true");
    }
    await chord(session, CTRL, "`");
    await session.waitFor("return document.querySelector('.xterm') !== null", { timeout: 30000 });
    await keys(session, "echo hello; seq 1 2000\n");
  } catch {
    failedStarts[side]++;
  } finally {
    await session?.end().catch(() => {});
    driver.stop();
  }
  const text = readFileSync(log, "utf8");
  const deaths = (text.match(/the page of window \S+ ended/g) ?? []).length;
  ended[side] += deaths;
  return deaths;
}

console.log(`${RUNS} runs per side, ${SPINNERS} spinning processes (load ${load()})`);
for (let pair = 0; pair < RUNS; pair++) {
  const order = pair % 2 ? ["cpu", "gl"] : ["gl", "cpu"];
  const line = [];
  for (const side of order) line.push(`${side} ${await run(side)}`);
  console.log(`pair ${pair + 1}: web processes ended: ${line.join(", ")} (load ${load()})`);
}
for (const side of Object.keys(SIDES))
  console.log(`${side}: ${ended[side]} web processes ended in ${RUNS} runs; ${failedStarts[side]} runs cut short`);
process.exit(0);
