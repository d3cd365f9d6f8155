// Two measures of the language-server client while typing.
// Keystroke to error mark. Ours: the real program with the TypeScript package installed, an
// edit dispatched in its editor, timed in the page until the error mark is drawn (or gone).
// Neovim 0.7's client: the same edit through nvim_buf_set_text, timed in Lua until its
// diagnostics handler gets the list that says so. Each client runs its own
// typescript-language-server 5.3 over a copy of web/src; the edits alternate, the order
// swapping every edit. Goal: median ratio <= 1.0.
// Typing into a 100,000-line file with and without a server: main-thread time per keystroke
// and didChange bytes per flush. Goal: <= 1.1 the time without.
import { appendFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Session, startDriver } from "../../e2e/webdriver.mjs";
import { installTypescriptPackage } from "../../e2e/lspPackage.mjs";
import { Neovim } from "../lsp/neovim.mjs";

const edits = Number(process.env.KIV_BENCH_EDITS ?? 20);
const typed = Number(process.env.KIV_BENCH_TYPED ?? 200);
const work = mkdtempSync(join(tmpdir(), "kiv-lsp-typing-"));
const web = join(work, "web");
cpSync(resolve("web/src"), join(web, "src"), { recursive: true });
cpSync(resolve("web/tsconfig.json"), join(web, "tsconfig.json"));
symlinkSync(resolve("web/node_modules"), join(web, "node_modules"));
const file = join(web, "src", "base", "jsonc.ts");
appendFileSync(file, "export const benchValue: number = 1;\n");
installTypescriptPackage(process.env.XDG_DATA_HOME);
// 100,000 lines: one class of three-line methods, typed into below it.
const bigDir = join(work, "big");
mkdirSync(bigDir);
writeFileSync(join(bigDir, "tsconfig.json"), JSON.stringify({ compilerOptions: { strict: true, noEmit: true } }));
const big = join(bigDir, "big.ts");
const methods = [];
for (let i = 0; i < 33333; i++) methods.push(`  m${i}(a: number): number {\n    return a + ${i};\n  }`);
writeFileSync(big, `export class Big {\n${methods.join("\n")}\n}\n`);

/** The web process of a program (its child WebKitWebProcess). */
function webProcess(programPid) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === programPid && stat.includes("(WebKitWebProces")) return Number(entry);
    } catch {
      // gone
    }
  }
  return null;
}

/** CPU time (ms) of a process's main thread: the scheduler's nanoseconds, else its task's ticks. */
function mainThreadCpu(pid) {
  try {
    const ns = Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]);
    if (ns > 0) return ns / 1e6;
  } catch {
    // no scheduler statistics
  }
  const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

class TypingNeovim extends Neovim {
  async edit(make) {
    return Number((await this.ask(make ? "make" : "clear")).split(" ")[1]);
  }
}

const view = "document.querySelector('.group--active .cm-content')?.cmTile?.root?.view";
const session = await Session.start([web, file]);
const nvim = new TypingNeovim(resolve("bench/lsp-typing/client.lua"), { cwd: web, env: { KIV_BENCH_FILE: file } });
// Page script: notes the time and text of every lsp_send in b.sends, whether it goes as a
// command or (builds that send one way) as a script message.
const noteSends = `
  const f = window.fetch;
  window.fetch = (u, o) => {
    if (String(u).includes("lsp_send")) b.sends.push([performance.now(), String(o?.body ?? "")]);
    return f(u, o);
  };
  // On the handler's prototype: the handler object itself is made again after a collection,
  // without what was set on it.
  const h = window.webkit?.messageHandlers?.kivSend;
  if (h) {
    const proto = Object.getPrototypeOf(h);
    const post = proto.postMessage;
    proto.postMessage = function (m) {
      if (m?.c === "lsp_send") b.sends.push([performance.now(), String(m.b ?? "")]);
      return post.call(this, m);
    };
  }`;

try {
  await session.waitFor(`return ${view} !== undefined`, { timeout: 30000 });
  await session.execute("return window.__KIV_PLATFORM__.runCommand('view.toolProblems')");
  await session.waitFor("return document.querySelector('.problems__server')?.textContent.includes('ready')", { timeout: 60000 });
  await session.execute(`const v = ${view}; v.dispatch({ selection: { anchor: v.state.doc.length }, scrollIntoView: true });`);
  // A second listener notes when each diagnostics list reaches the page, to split our time.
  await session.execute(`
    const b = (window.__typingBench = { arrivals: [], sends: [] });
    // What goes to the servers: the time and size of every lsp_send.
    ${noteSends}
    await window.__KIV_FRAMEWORK__.listen("lsp-message", (e) => {
      if (String(e.payload.message).includes('"textDocument/publishDiagnostics"')) b.arrivals.push(performance.now());
    });`);
  const ours = (make) =>
    session.execute(`
      const v = ${view};
      window.__typingBench.arrivals = [];
      window.__typingBench.sends = [];
      const t = v.state.doc.toString();
      const at = t.indexOf("benchValue: number = ") + "benchValue: number = ".length;
      const end = t.indexOf(";", at);
      const count = () => [...v.contentDOM.querySelectorAll(".cm-lintRange-error")].filter((e) => e.textContent === "benchValue").length;
      const want = ${make ? 1 : 0};
      const done = new Promise((resolve, reject) => {
        const mo = new MutationObserver(() => {
          if (count() === want) { mo.disconnect(); resolve(performance.now()); }
        });
        mo.observe(v.contentDOM, { subtree: true, childList: true, attributes: true, characterData: true });
        setTimeout(() => { mo.disconnect(); reject(new Error("no mark in 30 s")); }, 30000);
      });
      const started = performance.now();
      v.dispatch({ changes: { from: at, to: end, insert: ${JSON.stringify(make ? '"x"' : "1")} }, userEvent: "input" });
      const drawn = await done;
      const last = window.__typingBench.arrivals.filter((t) => t <= drawn).pop() ?? drawn;
      return { ms: drawn - started, arrival: last - started, sent: window.__typingBench.sends.map(([t]) => Math.round(t - started)) };`);
  if ((await nvim.next()) !== "ready") throw new Error("neovim's client did not start");
  // Warm: both servers have checked the file and answered one edit each way.
  for (const make of [true, false]) {
    await ours(make);
    await nvim.edit(make);
  }
  console.log(`keystroke to error mark: typescript-language-server 5.3, web/src/base/jsonc.ts, ${edits} edits, load ${loadavg()[0].toFixed(1)}`);
  const a = [];
  const b = [];
  const arrivals = [];
  const sent = [];
  for (let i = 0; i < edits; i++) {
    const make = i % 2 === 0;
    if (i % 2 === 0) {
      const o = await ours(make);
      a.push(o.ms);
      arrivals.push(o.arrival);
      sent.push(o.sent[0] ?? NaN);
      b.push(await nvim.edit(make));
    } else {
      b.push(await nvim.edit(make));
      const o = await ours(make);
      a.push(o.ms);
      arrivals.push(o.arrival);
      sent.push(o.sent[0] ?? NaN);
    }
  }
  console.log(
    `  ours: didChange sent at median ${median(sent.filter(Number.isFinite)).toFixed(1)} ms (at once after a quiet spell; seen for ${sent.filter(Number.isFinite).length} of ${edits} edits), the diagnostics reach the page at ${median(arrivals).toFixed(1)} ms, ` +
      `the mark is drawn ${median(a.map((x, i) => x - arrivals[i])).toFixed(1)} ms later`,
  );
  const ratios = a.map((x, i) => x / b[i]);
  const med = median(ratios);
  console.log(
    `  ours median ${median(a).toFixed(1)} ms (min ${Math.min(...a).toFixed(1)}), neovim median ${median(b).toFixed(1)} ms (min ${Math.min(...b).toFixed(1)}); ` +
      `ratio min ${Math.min(...ratios).toFixed(3)} median ${med.toFixed(3)} (goal <= 1.0, ${med <= 1.0 ? "met" : "MISSED"})`,
  );
} finally {
  nvim.end();
  await session.end();
}

// Typing into the 100,000-line file: with the server attached (a program whose data folder
// has the package) and without (one whose data folder has none), in alternating blocks.
// Main-thread time is the CPU time of the web process's main thread (the scheduler's run time of its task), over
// each block's keystrokes and a second after, with nothing else running in the page. Then, in
// blocks of their own (the probe keeps the thread busy, so no CPU figure is taken there), what a
// probe hopping through a message channel could not run (every gap above 1 ms), which also
// counts time the thread waited for a core.
const probeRun = (chars, probe = false) => `
  const v = ${view};
  const b = window.__typingBench;
  b.sends = [];
  b.received = {};
  let busy = 0, last = performance.now(), running = ${probe};
  const ch = new MessageChannel();
  ch.port1.onmessage = () => {
    const now = performance.now();
    if (now - last > 1) busy += now - last;
    last = now;
    if (running) ch.port2.postMessage(0);
  };
  if (running) ch.port2.postMessage(0);
  for (const c of ${JSON.stringify(chars)}) {
    const at = v.state.selection.main.head;
    v.dispatch({ changes: { from: at, insert: c }, selection: { anchor: at + 1 }, userEvent: "input.type", scrollIntoView: true });
    await new Promise((r) => setTimeout(r, 60));
  }
  await new Promise((r) => setTimeout(r, 1000));
  running = false;
  const changes = b.sends.filter(([, m]) => m.includes("textDocument/didChange"));
  const sent = {};
  for (const [, m] of b.sends) {
    const k = /method[^a-zA-Z$]+([a-zA-Z$/]+)/.exec(m)?.[1] ?? "answer";
    sent[k] = (sent[k] ?? 0) + 1;
  }
  return { busy, flushes: changes.length, bytes: changes.reduce((n, [, m]) => n + m.length, 0), received: b.received, sent };`;

const plain = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
const withPackage = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
installTypescriptPackage(join(withPackage.home, ".local", "share"));
// KIV_BENCH_SETTINGS: settings for both programs, to take a feature out of the typing figures.
for (const d of [plain, withPackage])
  if (process.env.KIV_BENCH_SETTINGS) {
    mkdirSync(join(d.config, "kiv-code"), { recursive: true });
    writeFileSync(join(d.config, "kiv-code", "settings.json"), process.env.KIV_BENCH_SETTINGS);
  }
const served = await Session.start([bigDir, big], { driver: withPackage });
const bare = await Session.start([bigDir, big], { driver: plain });
try {
  for (const s of [served, bare]) {
    await s.waitFor(`return (document.querySelector('.group--active .tab--active')?.textContent ?? '').includes('big.ts') && ${view} !== undefined`, { timeout: 60000 });
    await s.execute(`const v = ${view}; v.focus(); v.dispatch({ selection: { anchor: v.state.doc.length }, scrollIntoView: true });
      const b = (window.__typingBench = { sends: [], received: {} });
      await window.__KIV_FRAMEWORK__.listen("lsp-message", (e) => {
        const m = /"method":"([^"]+)"/.exec(String(e.payload.message))?.[1] ?? "answer";
        const r = (b.received[m] ??= [0, 0]);
        r[0]++;
        r[1] += String(e.payload.message).length;
      });
      ${noteSends}`);
  }
  await served.execute("return window.__KIV_PLATFORM__.runCommand('view.toolProblems')");
  await served.waitFor("return document.querySelector('.problems__server')?.textContent.includes('ready')", { timeout: 120000 });
  // The panel was only needed to see the server start; the other program shows none.
  await served.execute("return window.__KIV_PLATFORM__.runCommand('view.toolProblems')");
  const line = "const total = Math.max(1, 2) + [3, 4].length;\n";
  const text = line.repeat(Math.ceil((typed * 2) / line.length)).slice(0, typed * 2);
  const blocks = 8;
  const size = typed / blocks;
  // Warm: a line each, not counted.
  await served.execute(probeRun(line));
  await bare.execute(probeRun(line));
  const webOf = new Map();
  for (const s of [served, bare]) {
    const pid = s.pids.map(webProcess).find((p) => p !== null);
    if (!pid) throw new Error("no web process found");
    webOf.set(s, pid);
  }
  console.log(`typing into big.ts (100,000 lines), ${typed} characters each with and without the server, 60 ms apart, load ${loadavg()[0].toFixed(1)}`);
  const ratios = [];
  let withBusy = 0, withoutBusy = 0, withCpu = 0, withoutCpu = 0, flushes = 0, bytes = 0;
  const probeRatios = [];
  for (let i = 0; i < blocks; i++) {
    const chunk = text.slice(i * size, (i + 1) * size);
    const order = i % 2 === 0 ? [served, bare] : [bare, served];
    const got = new Map();
    const cpu = new Map();
    for (const s of order) {
      const before = mainThreadCpu(webOf.get(s));
      got.set(s, await s.execute(probeRun(chunk)));
      cpu.set(s, mainThreadCpu(webOf.get(s)) - before);
    }
    const w = got.get(served), wo = got.get(bare);
    if (process.env.KIV_BENCH_TRACE) console.log("  block", i, "sent", JSON.stringify(w.sent), "received", JSON.stringify(w.received));
    withBusy += w.busy;
    withoutBusy += wo.busy;
    withCpu += cpu.get(served);
    withoutCpu += cpu.get(bare);
    flushes += w.flushes;
    bytes += w.bytes;
    ratios.push(cpu.get(served) / Math.max(cpu.get(bare), 1));
  }
  // The probe's blocks, on the rest of the text.
  for (let i = 0; i < 4; i++) {
    const chunk = text.slice(typed + i * size, typed + (i + 1) * size);
    const got = new Map();
    for (const s of i % 2 === 0 ? [served, bare] : [bare, served]) got.set(s, await s.execute(probeRun(chunk, true)));
    withBusy += got.get(served).busy;
    withoutBusy += got.get(bare).busy;
    probeRatios.push(got.get(served).busy / Math.max(got.get(bare).busy, 0.001));
  }
  const perKey = (ms) => (ms / typed).toFixed(2);
  const med = median(ratios);
  const probeKey = (ms) => (ms / (4 * size)).toFixed(2);
  console.log(
    `  main-thread CPU per keystroke: with the server ${perKey(withCpu)} ms, without ${perKey(withoutCpu)} ms; ` +
      `ratio per block min ${Math.min(...ratios).toFixed(3)} median ${med.toFixed(3)} (goal <= 1.1, ${med <= 1.1 ? "met" : "MISSED"}), load ${loadavg()[0].toFixed(1)}\n` +
      `  probe, in blocks of its own (counts waiting for a core too): with ${probeKey(withBusy)} ms, without ${probeKey(withoutBusy)} ms, ratio median ${median(probeRatios).toFixed(3)}; ` +
      `didChange: ${flushes} flushes, ${flushes ? Math.round(bytes / flushes) : 0} bytes per flush`,
  );
} finally {
  await served.end();
  await bare.end();
  plain.stop();
  withPackage.stop();
  rmSync(work, { recursive: true, force: true });
}
