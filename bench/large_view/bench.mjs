// A fixed sample of page moves in the large-file view of the real program, each followed by
// the view's own lastViewportMs (the time of its last large_viewport call as the page saw it).
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, startDriver } from "../../e2e/webdriver.mjs";

const GiB = Number(process.env.KIV_BENCH_GIB ?? 10);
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

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
console.log(`generating ${GiB} GiB ...`);
generate();
const driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
const session = await Session.start([path], { driver });
const keys = (chord) =>
  session.cmd("POST", "/actions", {
    actions: [{ type: "key", id: "kb", actions: [...chord.map((value) => ({ type: "keyDown", value })), ...[...chord].reverse().map((value) => ({ type: "keyUp", value }))] }],
  });
const viewportMs = () =>
  session.execute(`const item = [...document.querySelectorAll('.status__item')].find((n) => n.textContent.includes('Viewport'));
    return item ? item.textContent : null;`);
try {
  await session.waitFor("return document.querySelectorAll('.large__row').length > 10", { timeout: 60000 });
  await session.waitFor("return document.querySelector('.large__indexing') === null", { timeout: 600000, interval: 500 });
  const PAGE_DOWN = "\uE00F", PAGE_UP = "\uE00E", CTRL = "\uE009", END = "\uE010", HOME = "\uE011";
  const moves = [
    ...Array(20).fill(["Page Down", [PAGE_DOWN]]),
    ...Array(10).fill(["Page Up", [PAGE_UP]]),
    ["Ctrl+End", [CTRL, END]],
    ...Array(10).fill(["Page Up", [PAGE_UP]]),
    ["Ctrl+Home", [CTRL, HOME]],
    ...Array(10).fill(["Page Down", [PAGE_DOWN]]),
  ];
  const times = [];
  for (const [name, chord] of moves) {
    await keys(chord);
    await pause(250);
    const text = await viewportMs();
    const ms = text ? Number(text.replace(/[^0-9.]/g, "")) : NaN;
    times.push(ms);
    console.log(`${name.padEnd(10)} ${text}`);
  }
  const sorted = times.filter(Number.isFinite).sort((a, b) => a - b);
  console.log(`lastViewportMs over ${sorted.length} page moves of a ${GiB} GiB file: median ${sorted[Math.floor(sorted.length / 2)]} ms, worst ${sorted[sorted.length - 1]} ms (goal for the command: median ≤ 8 ms, worst ≤ 16 ms; this includes the page's own round trip)`);
} finally {
  await session.end();
  driver.stop();
  rmSync(folder, { recursive: true, force: true });
}
