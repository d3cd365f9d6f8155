// The Git panel over 12,000 changes, measured in the page as a user sees it: from the action
// (the panel's key, the "Read again" button) to the first frame painted once the panel shows
// the answer, and the longest task the page ran meanwhile (goals: shown within 300 ms, no task
// over 50 ms). The peer is `git status` on the same repository, run between our steps, the
// floor under any panel's refresh. Each step's rows are checked against the repository.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { Session } from "../../e2e/webdriver.mjs";

const rounds = Math.max(3, Number(process.env.KIV_BENCH_ROUNDS ?? 7));
// KIV_BENCH_CHANGES sets another count (a dozen shows what the panel costs without its lists).
const COUNT = Number(process.env.KIV_BENCH_CHANGES ?? 12000);
const root = mkdtempSync(join(tmpdir(), "kiv-bench-gitp-"));
const env = { ...process.env, GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null", GIT_AUTHOR_NAME: "b", GIT_AUTHOR_EMAIL: "b@example.com",
  GIT_COMMITTER_NAME: "b", GIT_COMMITTER_EMAIL: "b@example.com" };
const git = (...args) => execFileSync("git", ["-C", root, ...args], { env, maxBuffer: 1 << 30 });
const load = () => `${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs) => `min ${Math.min(...xs).toFixed(1)} / median ${median(xs).toFixed(1)} / max ${Math.max(...xs).toFixed(1)} ms`;

// In the page: the longest gap between two turns of a zero-delay timer (a task that held the
// page), and a wait for a condition followed by the next painted frame.
const PROBE = `
window.__probe = { long: 0 };
let last = performance.now();
(function tick() { const now = performance.now(); window.__probe.long = Math.max(window.__probe.long, now - last); last = now; setTimeout(tick, 0); })();
window.__shownAfter = (start, test) => new Promise((resolve) => {
  const check = () => { if (test()) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0)); else requestAnimationFrame(check); };
  check();
});`;
// The count in any language's digit grouping, and the first rows.
const changes = (n) => `(document.querySelector('.gitp__changes')?.textContent ?? '').replace(/\\D/g, '') === '${n}' && document.querySelector('[data-git-unstaged]') !== null`;

const result = { open: [], openLong: [], sameLong: [], added: [], addedLong: [], git: [], drawn: [] };
let session;
try {
  console.log(`Git panel over ${COUNT} changed files, ${rounds} rounds; ${load()}`);
  git("init", "-q", "-b", "main");
  git("config", "gc.auto", "0");
  const rels = [];
  for (let d = 0; d < 40; d++) mkdirSync(join(root, `src/m${d}`), { recursive: true });
  for (let i = 0; i < COUNT; i++) rels.push(`src/m${i % 40}/file${i}.ts`);
  for (const rel of rels) writeFileSync(join(root, rel), `export const value = ${rels.indexOf(rel)};\n`);
  git("add", "-A");
  git("commit", "-q", "-m", "files");
  rels.forEach((rel, i) => writeFileSync(join(root, rel), `export const value = ${i}; // reformatted\n`));

  session = await Session.start([root]);
  await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
  await session.execute(PROBE);
  const toggle = () => session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "\uE00A" }, { type: "keyDown", value: "9" }, { type: "keyUp", value: "9" }, { type: "keyUp", value: "\uE00A" }] }] });
  // The store reads the repositories once after the window shows; the first opening waits for that.
  await session.waitFor("return document.querySelector('.status__git') !== null", { timeout: 60000 });
  for (let round = 0; round <= rounds; round++) {
    // Open: the panel's key to its count and first rows painted.
    await session.execute("window.__probe.long = 0; window.__t = performance.now();");
    await toggle();
    const open = await session.execute(`return window.__shownAfter(window.__t, () => ${changes(COUNT + round)})`);
    const openLong = await session.execute("return window.__probe.long");
    result.drawn.push(await session.execute("return document.querySelectorAll('.gitp__row').length"));

    // A refresh that finds all as it was.
    const started = performance.now();
    git("status", "--porcelain");
    result.git.push(performance.now() - started);
    await session.execute("window.__probe.long = 0; document.querySelector('.gitp__again').click();");
    // The refresh runs git in the backend; the page is idle again when no task ran for a while.
    await new Promise((r) => setTimeout(r, 1500));
    const sameLong = await session.execute("return window.__probe.long");

    // A refresh that finds one new file.
    writeFileSync(join(root, `new${round}.txt`), "new\n");
    const added = await session.execute(`
      window.__probe.long = 0;
      const t = performance.now();
      document.querySelector('.gitp__again').click();
      return window.__shownAfter(t, () => ${changes(COUNT + round + 1)});`);
    await new Promise((r) => setTimeout(r, 500));
    const addedLong = await session.execute("return window.__probe.long");
    // The new file is the last row; it must be there.
    await session.execute(`const b = document.querySelector('.gitp__body'); b.scrollTop = b.scrollHeight;
      return window.__shownAfter(performance.now(), () => document.querySelector('[data-git-unstaged][data-rel="new${round}.txt"]') !== null);`);
    await toggle();
    await session.waitFor("return document.querySelector('[data-git-panel]') === null || document.querySelector('[data-git-panel]').offsetParent === null", { timeout: 10000 });
    if (round === 0) continue; // the first round warms the page and the caches
    result.open.push(open);
    result.openLong.push(openLong);
    result.sameLong.push(sameLong);
    result.added.push(added);
    result.addedLong.push(addedLong);
  }
} finally {
  await session?.end();
  rmSync(root, { recursive: true, force: true });
}

const longest = Math.max(...result.openLong, ...result.sameLong, ...result.addedLong);
const shown = Math.max(...result.open);
console.log(`  git status --porcelain:          ${fmt(result.git)}`);
console.log(`  panel opened, count and rows:    ${fmt(result.open)}; longest task ${fmt(result.openLong)}`);
console.log(`  refresh finding nothing new:     longest task ${fmt(result.sameLong)}`);
console.log(`  refresh finding a new file:      ${fmt(result.added)}; longest task ${fmt(result.addedLong)}`);
console.log(`  rows in the page: ${Math.max(...result.drawn)} of ${COUNT}`);
console.log(`  ratio of the refresh to git status: ${(Math.min(...result.added) / Math.min(...result.git)).toFixed(2)} / ${(median(result.added) / median(result.git)).toFixed(2)}`);
console.log(`  verdict: shown within 300 ms ${shown <= 300 ? "met" : "MISSED"} (worst ${shown.toFixed(0)} ms); no task over 50 ms ${longest <= 50 ? "met" : "MISSED"} (worst ${longest.toFixed(0)} ms); ${load()}`);
