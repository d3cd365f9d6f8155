// `cat` of KIV_BENCH_MB megabytes of generated 50-byte source lines in a real terminal tab of the
// program (200 × 50, the view drawing every byte and acknowledging what its emulator has
// processed as it does in use), beside the same emulator in an identical view on the same page fed the
// same bytes from memory in the backend's batches under the same window of flow control (the
// ceiling), and the same `cat` in a detached 200 × 50 tmux pane;
// alternated round by round, with the "auto" renderer and then with WebGL. Beside each round, the
// time the tab's emulator had nothing queued between two messages: it waited for data.
import { spawnSync } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { Session } from "../../e2e/webdriver.mjs";
import { generator } from "./lines.mjs";

const megabytes = Number(process.env.KIV_BENCH_MB ?? 256);
const rounds = Math.max(5, Number(process.env.KIV_BENCH_ROUNDS ?? 5));
const COLS = 200;
const ROWS = 50;
// The backend's batch under a fast stream and its window of bytes sent and not yet acknowledged.
const BATCH = 262144;
const WINDOW = 4194304;

const nextLine = eval(generator);
const tailLines = 40;
const tail = [];

const work = mkdtempSync(join(tmpdir(), "kiv-bench-view-"));
const file = join(work, "source.txt");
const lines = Math.floor((megabytes * 1048576) / 51);
{
  const fd = openSync(file, "w");
  let chunk = "";
  for (let i = 0; i < lines; i++) {
    const line = nextLine();
    chunk += line + "\n";
    if (i >= lines - tailLines) tail.push(line);
    if (chunk.length > 1 << 20) {
      writeSync(fd, chunk);
      chunk = "";
    }
  }
  writeSync(fd, chunk);
  closeSync(fd);
}
// What the emulator gets: every line ending turned into CR LF by the pseudo-terminal.
const expected = lines * 52;

function tmux() {
  const socket = `kivbenchview${process.pid}`;
  const started = performance.now();
  const r = spawnSync("sh", ["-c",
    `tmux -L ${socket} -f /dev/null new-session -d -x ${COLS} -y ${ROWS} "cat '${file}'; tmux -L ${socket} wait-for -S done" && ` +
    `tmux -L ${socket} wait-for done`], { encoding: "utf8" });
  const seconds = (performance.now() - started) / 1000;
  spawnSync("tmux", ["-L", socket, "kill-server"]);
  if (r.status !== 0) throw new Error(`tmux: ${r.stderr}`);
  return { bytes: expected, seconds };
}

const T = "const t = window.__KIV_TERMINAL__;";

// The last rows the emulator holds, for the byte-for-byte check of what it drew.
const screenTail = (term) => `(() => {
  const b = ${term}.buffer.active, rows = [];
  for (let y = Math.max(0, b.length - 120); y < b.length; y++) rows.push(b.getLine(y)?.translateToString(true) ?? "");
  return rows.join("\\n");
})()`;
// Rows are compared without their trailing blanks.
const wantTail = tail.map((l) => l.trimEnd()).join("\n");

// Opens the reference view once: the feature's own view (same options, theme and renderer) in a
// pane of the real pane's size laid over it, never bound to a backend terminal, and the bytes.
const prepare = (renderer) => `${T}
  const real = document.querySelector(".terminal-pane:not([style*='display: none'])");
  const box = real.getBoundingClientRect();
  const pane = document.createElement("div");
  pane.className = "terminal-host terminal-pane";
  Object.assign(pane.style, { position: "fixed", left: box.left + "px", top: box.top + "px", width: box.width + "px",
                              height: box.height + "px", zIndex: 50, visibility: "hidden" });
  document.body.appendChild(pane);
  const tab = { ...t.terminals[0], key: 1e9, status: "running", remote: "bench" };
  const controller = { restart() {}, zoom() {}, exited() {} };
  const view = t.views.mountTerminalView(tab, pane, controller);
  // Both views keep 200 × 50 whatever their pane's size.
  view.fit.fit = () => {};
  view.term.resize(${COLS}, ${ROWS});
  const next = ${generator};
  const encoder = new TextEncoder();
  const chunks = [];
  let text = "";
  for (let i = 0; i < ${lines}; i++) {
    text += next() + "\\r\\n";
    if (text.length >= ${BATCH}) { chunks.push(encoder.encode(text)); text = ""; }
  }
  if (text) chunks.push(encoder.encode(text));
  window.__kivBench = { pane, view, chunks };
  // The WebGL renderer loads on its own time.
  for (let i = 0; i < 40 && ${renderer === "webgl"} && !view.webgl; i++) await new Promise((r) => setTimeout(r, 50));
  const probe = document.createElement("canvas");
  return { chunks: chunks.length, webgl: view.webgl !== null, context: !!(probe.getContext("webgl2") ?? probe.getContext("webgl")) };`;

const fromMemory = `
  const { pane, view, chunks } = window.__kivBench;
  pane.style.visibility = "visible";
  view.term.reset();
  await new Promise((r) => requestAnimationFrame(r));
  const started = performance.now();
  let bytes = 0;
  // At most the window waits in the emulator, as the backend's flow control lets through.
  await new Promise((resolve) => {
    let i = 0, pending = 0;
    const pump = () => {
      while (i < chunks.length && pending < ${WINDOW}) {
        const c = chunks[i++];
        pending += c.length;
        bytes += c.length;
        view.term.write(c, () => {
          pending -= c.length;
          if (i >= chunks.length && pending === 0) resolve();
          else pump();
        });
      }
    };
    pump();
  });
  const seconds = (performance.now() - started) / 1000;
  const screen = ${screenTail("view.term")};
  pane.style.visibility = "hidden";
  return { bytes, seconds, screen };`;

// A real tab running cat (after a second, so that it is 200 × 50 by then): bytes counted as they reach the view, the end when the emulator has
// processed the last of them after the exit.
const inTab = `${T}
  const key = await t.panel.newTerminal({ profile: "custom:bench" }).then((x) => x.key);
  await new Promise((r) => setTimeout(r, 0));
  let bytes = 0, started = 0, output = false;
  t.views.setOutputTap((k, b) => { if (k === key) { if (!started) started = performance.now(); bytes += b.length; output = true; } });
  const tab = () => t.terminals.find((x) => x.key === key);
  for (let i = 0; i < 600 && !t.views.terminalViews.get(key)?.opened; i++) await new Promise((r) => setTimeout(r, 50));
  const view = t.views.terminalViews.get(key);
  view.fit.fit = () => {};
  view.term.resize(${COLS}, ${ROWS});
  // Time the emulator had nothing queued between its first and last message: it waited for data.
  const idle = { ms: 0, over5: 0, gaps: 0, queued: 0, since: 0 };
  const write = view.term.write.bind(view.term);
  view.term.write = (data, done) => {
    // Only the terminal's own output counts: the end's line comes after the last of it.
    if (idle.queued === 0 && idle.since && output) {
      const gap = performance.now() - idle.since;
      idle.ms += gap;
      idle.gaps++;
      if (gap > 5) idle.over5 += gap;
    }
    output = false;
    idle.queued++;
    write(data, () => {
      if (--idle.queued === 0) idle.since = performance.now();
      done?.();
    });
  };
  const stats = window.__KIV_IPC__?.stats ?? { batches: 0, milliseconds: 0 }, before = { ...stats };
  const begun = performance.now();
  while (tab().status !== "exited") await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => view.term.write("", r));
  const seconds = (performance.now() - (started || begun)) / 1000;
  const receive = { batches: stats.batches - before.batches, ms: stats.milliseconds - before.milliseconds };
  t.views.setOutputTap(null);
  view.term.write = write;
  const size = [view.term.cols, view.term.rows];
  const screen = ${screenTail("view.term")};
  t.panel.closeTerminal(key);
  return { bytes, seconds, size, webgl: view.webgl !== null, screen, receive, idle };`;

/** Runs a long page script in the background and polls for its answer (a driver call lasts a minute at most). */
async function inBackground(session, script) {
  await session.execute(`window.__kivResult = null; window.__kivFailure = null;
    (async () => { ${script} })().then((r) => (window.__kivResult = r), (e) => (window.__kivFailure = String(e)));`);
  const got = await session.waitFor("return window.__kivResult ?? (window.__kivFailure && { failure: window.__kivFailure });", {
    timeout: 3_600_000,
    interval: 1000,
  });
  if (got.failure) throw new Error(got.failure);
  return got;
}

const mbs = (r) => r.bytes / 1e6 / r.seconds;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const verdict = (x, goal) => (x >= goal ? "met" : "MISSED");

const load = () => `${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`;
console.log(`terminal view: cat of ${megabytes} MiB (${lines} lines of 50 bytes) into a ${COLS} × ${ROWS} tab, ${rounds} rounds; ${load()}`);
try {
  for (const renderer of ["auto", "webgl"]) {
    const config = join(process.env.XDG_CONFIG_HOME, "kiv-code");
    mkdirSync(config, { recursive: true });
    writeFileSync(
      join(config, "settings.json"),
      JSON.stringify({ font_size: 11, terminal_renderer: renderer, terminal_custom_profiles: [{ name: "bench", program: "sh", args: ["-c", `sleep 1; exec cat '${file}'`] }] }),
    );
    const session = await Session.start();
    try {
      await session.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
      await session.waitFor("return performance.getEntriesByName('kiv:shown').length === 1 && !!window.__KIV_TERMINAL__", { timeout: 30000 });
      await session.execute(`${T} await t.panel.newTerminal({ name: "bench" });`);
      await session.waitFor("return !!document.querySelector('.terminal-host .xterm')", { timeout: 30000 });
      await session.execute("document.querySelector('.tool-window--bottom .tool-window__button')?.click();");
      await new Promise((r) => setTimeout(r, 500));
      const setup = await inBackground(session, prepare(renderer));
      console.log(`  renderer "${renderer}" (${setup.webgl ? "WebGL" : "DOM"} in use; the web view ${setup.context ? "offers" : "offers no"} WebGL context):`);
      const ratios = [];
      const vsTmux = [];
      for (let round = 1; round <= rounds; round++) {
        // The order swaps every round.
        let memory, tab;
        if (round % 2) {
          memory = await inBackground(session, fromMemory);
          tab = await inBackground(session, inTab);
        } else {
          tab = await inBackground(session, inTab);
          memory = await inBackground(session, fromMemory);
        }
        const mux = tmux();
        if (tab.bytes !== expected) throw new Error(`the tab got ${tab.bytes} bytes of ${expected}`);
        if (memory.bytes !== expected) throw new Error(`the view fed from memory got ${memory.bytes} bytes of ${expected}`);
        // Both end with the file's last lines drawn exactly: a view that skipped or mangled bytes fails.
        // (A row keeps the blanks that were written; the wanted lines are compared without them.)
        const trimmed = (screen) => screen.split("\n").map((r) => r.trimEnd()).join("\n");
        tab.screen = trimmed(tab.screen);
        memory.screen = trimmed(memory.screen);
        const lastRows = (screen) => {
          // The first of the wanted rows that the screen does not hold in order, with its place.
          const rows = screen.split("\n"), want = wantTail.split("\n");
          const at = rows.lastIndexOf(want[want.length - 1]);
          for (let k = want.length - 1; k >= 0; k--)
            if (rows[at - (want.length - 1 - k)] !== want[k])
              return JSON.stringify({ row: k, got: rows[at - (want.length - 1 - k)], want: want[k], end: rows.slice(-3) });
          return JSON.stringify(rows.slice(-3));
        };
        if (!tab.screen.includes(wantTail))
          throw new Error(`the tab does not show the file's last lines: it ends ${lastRows(tab.screen)}, want ${lastRows(wantTail)}`);
        if (!memory.screen.includes(wantTail))
          throw new Error(`the view fed from memory does not show the file's last lines: it ends ${lastRows(memory.screen)}`);
        ratios.push(mbs(tab) / mbs(memory));
        vsTmux.push(mbs(tab) / mbs(mux));
        console.log(
          `    round ${round}: from memory ${mbs(memory).toFixed(1)} MB/s, the tab ${mbs(tab).toFixed(1)} MB/s ` +
            `(${tab.size.join(" × ")}, ${tab.webgl ? "WebGL" : "DOM"}, every byte there; ${tab.receive.batches} batches taken in ` +
            `${tab.receive.ms.toFixed(0)} ms; the emulator waited for data ${tab.idle.ms.toFixed(0)} ms in ${tab.idle.gaps} gaps, ` +
            `${tab.idle.over5.toFixed(0)} ms of them over 5 ms), tmux ${mbs(mux).toFixed(1)} MB/s`,
        );
      }
      console.log(`    the tab / from memory: min ${Math.min(...ratios).toFixed(2)}, median ${median(ratios).toFixed(2)} (goal 0.90: ${verdict(median(ratios), 0.9)})`);
      console.log(`    the tab / tmux:        min ${Math.min(...vsTmux).toFixed(2)}, median ${median(vsTmux).toFixed(2)} (${load()})`);
    } finally {
      await session.end();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
