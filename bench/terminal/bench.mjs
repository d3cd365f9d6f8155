// `cat` of KIV_BENCH_MB megabytes of generated 50-byte source lines: in a terminal of the real
// program (a page checks every byte as the pseudo-terminal delivers it, "\n" as "\r\n", and
// acknowledges each message, as a view that keeps up does), from a bare pseudo-terminal read by a
// C++ loop (the ceiling), and in a detached tmux pane (the peer); within each round the order
// turns, so that no side always runs on the heels of the same one (the page cache, writeback and
// the scheduler's state left by one run land on the next).
import { spawnSync } from "node:child_process";
import { mkdtempSync, openSync, rmSync, writeSync, closeSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { Session } from "../../e2e/webdriver.mjs";
import { generator } from "./lines.mjs";

const megabytes = Number(process.env.KIV_BENCH_MB ?? 256);
const rounds = Number(process.env.KIV_BENCH_ROUNDS ?? 5);
const ptyReader = process.env.KIV_BENCH_PTY;

const nextLine = eval(generator);

const work = mkdtempSync(join(tmpdir(), "kiv-bench-terminal-"));
const file = join(work, "source.txt");
const lines = Math.floor((megabytes * 1048576) / 51);
{
  const fd = openSync(file, "w");
  let chunk = "";
  for (let i = 0; i < lines; i++) {
    chunk += nextLine() + "\n";
    if (chunk.length > 1 << 20) {
      writeSync(fd, chunk);
      chunk = "";
    }
  }
  writeSync(fd, chunk);
  closeSync(fd);
}
const expected = lines * 52;

// In the page: one terminal running cat, every byte checked, every message acknowledged.
const inPage = `
  const { Channel, invoke } = window.__KIV_FRAMEWORK__;
  const next = ${generator};
  // The expected bytes are made before the clock starts, so the check costs one compare a byte.
  const encoder = new TextEncoder();
  const want = new Uint8Array(${expected});
  for (let at = 0; at < want.length; ) at += encoder.encodeInto(next() + "\\r\\n", want.subarray(at)).written;
  let pos = 0, bad = -1, id = 0, unacked = 0, messages = 0;
  let resolveExit;
  const exited = new Promise((r) => (resolveExit = r));
  const output = new Channel((m) => {
    if (bad < 0) {
      const w = want.subarray(pos, pos + m.length);
      for (let j = 0; j < m.length; j++) if (m[j] !== w[j]) { bad = pos + j; break; }
      if (bad < 0 && m.length > w.length) bad = pos + w.length;
    }
    pos += m.length;
    messages++;
    if (id) invoke("terminal_ack", { id, bytes: m.length }); else unacked += m.length;
  });
  const events = new Channel((e) => resolveExit(e));
  // The framework's own count of the time it spends taking batches in (parse, decode, deliver).
  const stats = window.__KIV_FRAMEWORK__.stats, before = { ...stats };
  const started = performance.now();
  const reply = await invoke("terminal_spawn", { custom: { program: "cat", args: [${JSON.stringify(file)}] },
                                                 cols: 80, rows: 24, output, events });
  id = reply.id;
  if (unacked) invoke("terminal_ack", { id, bytes: unacked });
  const exit = await exited;
  const seconds = (performance.now() - started) / 1000;
  await invoke("terminal_kill", { id });
  const receive = { batches: stats.batches - before.batches, ms: stats.milliseconds - before.milliseconds };
  return { bytes: pos, bad, seconds, exit, messages, receive };`;

function bare() {
  const r = spawnSync(ptyReader, [file], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`kiv-bench-pty: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

function tmux() {
  const socket = `kivbench${process.pid}`;
  const started = performance.now();
  const r = spawnSync("sh", ["-c",
    `tmux -L ${socket} -f /dev/null new-session -d -x 80 -y 24 "cat '${file}'; tmux -L ${socket} wait-for -S done" && ` +
    `tmux -L ${socket} wait-for done`], { encoding: "utf8" });
  const seconds = (performance.now() - started) / 1000;
  spawnSync("tmux", ["-L", socket, "kill-server"]);
  if (r.status !== 0) throw new Error(`tmux: ${r.stderr}`);
  return { bytes: expected, seconds };
}

const load = () => `load ${loadavg().map((x) => x.toFixed(1)).join(" ")}`;
const mbs = (r) => r.bytes / 1e6 / r.seconds;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const session = await Session.start();
try {
  await session.waitFor("return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'",
                        { timeout: 30000 });
  // A round of the page runs as long as the pty delivers, far past WebDriver's 30 s default on a loaded machine.
  await session.cmd("POST", "/timeouts", { script: 30 * 60 * 1000 });
  console.log(`terminal output: cat of ${megabytes} MiB (${lines} lines of 50 bytes), ${rounds} rounds`);
  const vsBare = [], vsTmux = [];
  for (let round = 1; round <= rounds; round++) {
    // The three sides in the round's turn: ours first, second and third in turn.
    const order = [["ours", "bare", "tmux"], ["bare", "ours", "tmux"], ["tmux", "bare", "ours"],
                   ["ours", "tmux", "bare"], ["bare", "tmux", "ours"], ["tmux", "ours", "bare"]][(round - 1) % 6];
    const got = {};
    for (const side of order) got[side] = side === "ours" ? await session.execute(inPage) : side === "bare" ? bare() : tmux();
    const { ours, bare: b, tmux: t } = got;
    if (ours.bad >= 0 || ours.bytes !== expected || b.bytes !== expected)
      throw new Error(`lost, damaged or reordered bytes: ${JSON.stringify({ ours, bare: b, expected })}`);
    vsBare.push(mbs(ours) / mbs(b));
    vsTmux.push(mbs(ours) / mbs(t));
    console.log(`  round ${round} (${order.join(", ")}): bare pty ${mbs(b).toFixed(1)} MB/s, tmux ${mbs(t).toFixed(1)} MB/s, ` +
                `the program ${mbs(ours).toFixed(1)} MB/s in ${ours.messages} messages ` +
                `(${ours.receive.batches} batches taken in ${ours.receive.ms.toFixed(0)} ms; every byte checked, exit ${ours.exit.zova})`);
  }
  const verdict = (x, goal) => (x >= goal ? "met" : "MISSED");
  console.log(`  the program / bare pty: min ${Math.min(...vsBare).toFixed(2)}, median ${median(vsBare).toFixed(2)} ` +
              `(goal 0.90: ${verdict(median(vsBare), 0.9)}); ${load()}`);
  console.log(`  the program / tmux:     min ${Math.min(...vsTmux).toFixed(2)}, median ${median(vsTmux).toFixed(2)} ` +
              `(goal 1.50: ${verdict(median(vsTmux), 1.5)}); ${load()}`);
} finally {
  await session.end();
  rmSync(work, { recursive: true, force: true });
}
