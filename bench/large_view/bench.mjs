// The large-file view's scrolling benchmark in the real program: a generated file of numbered
// lines (10 GiB by default) opened with "--bench-scroll", whose view runs its scroll scenarios
// (wheel, notches, Page Down, dragging the scroll bar, word wrap, with and without read-ahead)
// and then the same large_viewport calls alone. Printed per scenario: the frames' rate, the
// view's work per frame (median and worst, from the step to its rows shown) beside the
// command's own median and worst, and the verdict against the goal: the view adds at most
// 4 ms to the command's median, and no frame's work takes over 16 ms. "in view" is the median
// of the same calls as the view waited for them during the scenario.
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { Session, startDriver } from "../../e2e/webdriver.mjs";
import { pageProcesses } from "../../e2e/lib.mjs";
import { BARE, TRACER, report, spanCpu, splitSteps, startSampler } from "./trace.mjs";

const GiB = Number(process.env.KIV_BENCH_GIB ?? 10);
// KIV_BENCH_TRACE=1 adds the split of each step's frame in the page (bench/large_view/trace.mjs).
const TRACE = process.env.KIV_BENCH_TRACE === "1";
const load = () => loadavg().map((v) => v.toFixed(1)).join(" ");
const LINE = 32;
const folder = mkdtempSync(join(tmpdir(), "kiv-bench-view-"));
const path = join(folder, "numbers.txt");

function generate() {
  const fd = openSync(path, "w");
  const per = 524288;
  const chunk = Buffer.alloc(per * LINE);
  const lines = (GiB * 1024 ** 3) / LINE;
  for (let base = 0; base < lines; base += per) {
    for (let i = 0; i < per; i++) chunk.write(`${String(base + i).padStart(10, "0")} abcdefghijklmnopqrst\n`, i * LINE, "latin1");
    writeSync(fd, chunk);
  }
  closeSync(fd);
}

/** The split of every scenario's frames, then the bare rows' the same way. */
async function traced(sampler) {
  const trace = await session.execute("return { steps: window.__frameTrace.steps, types: window.__frameTrace.types }");
  console.log(`frame split (ms; load ${load()}); the engine's entry types: ${trace.types.join(", ") || "none"}`);
  const bare = await session.execute(BARE, FRAMES_BARE);
  sampler.stop();
  const labels = [...new Set(trace.steps.map((s) => s.label))];
  for (const [label, steps] of [...labels.map((l) => [l, trace.steps.filter((s) => s.label === l)]), [`bare, ${bare.rows} rows`, bare.steps]]) {
    const split = splitSteps(steps, sampler);
    report(label, split);
    if (split.length) {
      const c = spanCpu(sampler, split[0].fired, split[split.length - 1].next);
      console.log(`${"".padEnd(22)} over the scenario: wall ${c.wall.toFixed(0)}, main thread CPU ${c.mainCpu.toFixed(0)} and waiting for a core ${c.mainWait.toFixed(0)}; all the web process's threads CPU ${c.allCpu.toFixed(0)}, waiting ${c.allWait.toFixed(0)}`);
      console.log(`${"".padEnd(22)} busiest threads (CPU / waiting): ${c.threads.map((t) => `${t.name} ${t.run.toFixed(0)} / ${t.wait.toFixed(0)}`).join(", ")}`);
    }
  }
}
const FRAMES_BARE = 120;

const fmt = (v) => (v === null || v === undefined ? "-" : v.toFixed(2));
// The generated file goes whatever happens: it is as big as the benchmark asks.
const cleanUp = () => rmSync(folder, { recursive: true, force: true });
process.on("exit", cleanUp);
console.log(`generating ${GiB} GiB ...`);
generate();
const driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
const session = await Session.start(["--bench-scroll", path], { driver });
let failed = false;
try {
  await session.waitFor("return document.querySelector('.large__bench') !== null", { timeout: 120000 });
  let sampler = null;
  if (TRACE) {
    console.log(`tracer: ${await session.execute(TRACER)}`);
    const pid = pageProcesses(session.pids[0])[0] ?? null;
    if (pid === null) throw new Error("no web process found");
    sampler = startSampler(pid);
  }
  console.log(`indexing, then the scenarios ... (load ${load()})`);
  await session.waitFor("return document.querySelector('.large__bench')?.dataset.figures !== undefined", { timeout: 3600000, interval: 1000 });
  const figures = JSON.parse(await session.execute("return document.querySelector('.large__bench').dataset.figures"));
  console.log(`scrolling a ${GiB} GiB file, ${figures[0]?.frames ?? 0} frames per scenario (ms):`);
  console.log(`${"scenario".padEnd(20)} ${"fps".padStart(6)} ${"view med".padStart(9)} ${"view max".padStart(9)} ${"in view".padStart(8)} ${"cmd med".padStart(8)} ${"cmd max".padStart(8)} ${"added".padStart(7)} ${"missed".padStart(6)} ${"reqs".padStart(5)}  verdict`);
  const added = [];
  for (const f of figures) {
    const extra = f.commandMedianMs === null ? f.workMs : f.workMs - f.commandMedianMs;
    added.push(extra);
    const ok = extra <= 4 && f.workWorstMs <= 16;
    failed ||= !ok;
    console.log(
      `${f.name.padEnd(20)} ${f.fps.toFixed(0).padStart(6)} ${fmt(f.workMs).padStart(9)} ${fmt(f.workWorstMs).padStart(9)} ${fmt(f.inViewMs).padStart(8)} ${fmt(f.commandMedianMs).padStart(8)} ${fmt(f.commandWorstMs).padStart(8)} ${fmt(extra).padStart(7)} ${String(f.missed).padStart(6)} ${String(f.requests).padStart(5)}  ${ok ? "met" : "missed"}`,
    );
  }
  const sorted = [...added].sort((a, b) => a - b);
  console.log(`view over command: min ${fmt(sorted[0])} ms, median ${fmt(sorted[Math.floor(sorted.length / 2)])} ms (goal ≤ 4 ms; worst frame ≤ 16 ms): ${failed ? "goal missed" : "goal met"}`);
  console.log(`load ${load()}`);
  if (TRACE) await traced(sampler);
} catch (error) {
  failed = true;
  console.log(`the benchmark stopped: ${error?.stack ?? error}`);
} finally {
  await session.end().catch((error) => console.log(`ending the program: ${error.message}`));
  driver.stop();
  cleanUp();
}
