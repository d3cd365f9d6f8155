// Round trips of completion, hover and definition through the real program (lsp_start,
// lsp_send, "lsp-message", from its page) against Neovim 0.7's built-in client, both on one
// typescript-language-server each over web/src, alternated position by position; medians,
// p95 and ratios (goal: median <= 1.05, p95 <= 1.1). Both clients declare the same
// capabilities; every timed answer is held against the other side's, and a method whose
// answers differ gets no verdict. The page's clock counts whole milliseconds, so ours is read
// finer by starting on a tick and counting clock reads up to the tick after the answer.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import { Session } from "../../e2e/webdriver.mjs";
import { Neovim } from "./neovim.mjs";

const root = resolve("web/src");
const cli = process.env.KIV_BENCH_LSP_CLI;
const count = Number(process.env.KIV_BENCH_POSITIONS ?? 30);
const methods = ["textDocument/completion", "textDocument/hover", "textDocument/definition"];
const capabilities = {
  textDocument: {
    synchronization: { didSave: true },
    completion: { completionItem: { snippetSupport: false } },
    hover: { contentFormat: ["markdown", "plaintext"] },
    definition: { linkSupport: false },
  },
};

// One form for both sides' JSON: keys sorted, nulls and empty objects or lists dropped (Neovim
// reads a JSON null as nothing and cannot tell an empty object from an empty list).
function canonical(v) {
  if (Array.isArray(v)) return v.map(canonical);
  if (v === null || typeof v !== "object") return v;
  const out = {};
  for (const k of Object.keys(v).sort()) {
    const c = canonical(v[k]);
    if (c === null || c === undefined || (typeof c === "object" && Object.keys(c).length === 0)) continue;
    out[k] = c;
  }
  return out;
}
const answerOf = (json) => {
  const c = canonical(JSON.parse(json));
  return c === null || (typeof c === "object" && Object.keys(c).length === 0) ? "null" : JSON.stringify(c);
};

// Positions after a "." followed by an identifier, spread over the .ts files (not tests).
function positions() {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (name.endsWith(".ts") && !name.endsWith(".test.ts") && !name.endsWith(".d.ts")) files.push(p);
    }
  };
  walk(root);
  const out = [];
  for (let i = 0; out.length < count && i < files.length * 4; i++) {
    const file = files[(i * 7919) % files.length];
    const lines = readFileSync(file, "utf8").split("\n");
    const line = (i * 104729) % lines.length;
    for (let l = line; l < lines.length; l++) {
      const m = /[A-Za-z_)]\.([A-Za-z_]\w+)/.exec(lines[l]);
      if (m && !lines[l].trimStart().startsWith("//") && !lines[l].trimStart().startsWith("import")) {
        out.push({ file, line: l, dot: m.index + 2, word: m.index + 3 });
        break;
      }
    }
  }
  return out;
}

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

class LspNeovim extends Neovim {
  async request(method, file, line, character) {
    const answer = await this.ask(`${method} ${file} ${line} ${character}`);
    const [, ms] = answer.split(" ", 2);
    return { ms: Number(ms), answer: answerOf(answer.slice(answer.indexOf(" ", 3) + 1)) };
  }
}

let failed = false;
const session = await Session.start();
const nvim = new LspNeovim(resolve("bench/lsp/client.lua"), {
  cwd: root,
  env: { KIV_BENCH_LSP_ROOT: root, KIV_BENCH_LSP_CAPABILITIES: JSON.stringify(capabilities) },
});
try {
  await session.waitFor("return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'", { timeout: 30000 });
  // The page's client: one listener, requests answered by id, the server's own requests answered null.
  const clock = await session.execute(`
    const { invoke, listen } = window.__KIV_FRAMEWORK__;
    const b = window.__lspBench = { next: 0, pending: new Map(), opened: new Set() };
    // The clock counts whole ticks: a span starts on a tick's edge, and its end is the tick it
    // falls in plus the part of that tick already gone, from the clock reads left before the
    // next tick against the reads the whole tick after it takes (read then, as the speed of the
    // reads moves with the compiler's warming and the machine's load).
    b.edge = () => { const t = performance.now(); let u; while ((u = performance.now()) === t); return u; };
    const whole = [];
    let tick = Infinity;
    for (let i = 0; i < 41; i++) {
      const t = b.edge();
      let n = 0, u;
      while ((u = performance.now()) === t) n++;
      whole.push(n);
      tick = Math.min(tick, u - t);
    }
    b.tick = tick;
    b.reads = whole.sort((x, y) => x - y)[20];
    b.end = () => {
      const t = performance.now();
      let n = 0, u;
      while ((u = performance.now()) === t) n++;
      let m = 0;
      while (performance.now() === u) m++;
      return t + b.tick * Math.max(0, 1 - n / Math.max(m, 1));
    };
    // One way, as the interface sends (a build without one-way calls invokes).
    b.post = window.__KIV_FRAMEWORK__.send ?? ((c, a) => void invoke(c, a));
    b.send = (m) => b.post("lsp_send", { id: "bench", message: JSON.stringify(m) });
    await listen("lsp-message", (e) => {
      if (e.payload.id !== "bench") return;
      const m = JSON.parse(e.payload.message);
      if (m.method !== undefined && m.id !== undefined) { b.send({ jsonrpc: "2.0", id: m.id, result: null }); return; }
      const p = b.pending.get(m.id);
      if (p) { b.pending.delete(m.id); p(m); }
    });
    b.request = (method, params) => new Promise((resolve) => {
      const id = ++b.next;
      b.pending.set(id, resolve);
      b.send({ jsonrpc: "2.0", id, method, params });
    });
    await invoke("lsp_start", { id: "bench", program: "node", args: [${JSON.stringify(cli)}, "--stdio"], cwd: ${JSON.stringify(root)}, env: null });
    await b.request("initialize", { processId: null, rootUri: ${JSON.stringify("file://" + root)}, capabilities: ${JSON.stringify(capabilities)} });
    await b.send({ jsonrpc: "2.0", method: "initialized", params: {} });
    return { tick: b.tick, reads: b.reads };`);
  const ours = async (method, file, line, character) =>
    session.execute(`
      const b = window.__lspBench;
      const uri = ${JSON.stringify("file://" + file)};
      if (!b.opened.has(uri)) {
        b.opened.add(uri);
        await b.send({ jsonrpc: "2.0", method: "textDocument/didOpen", params: { textDocument: { uri, languageId: "typescript", version: 1, text: ${JSON.stringify(readFileSync(file, "utf8"))} } } });
      }
      const started = b.edge();
      const m = await b.request(${JSON.stringify(method)}, { textDocument: { uri }, position: { line: ${line}, character: ${character} } });
      const ms = b.end() - started;
      return { ms, answer: JSON.stringify(m.result ?? null) };`).then((o) => ({ ms: o.ms, answer: answerOf(o.answer) }));
  console.log(`  our client is up; the page's clock ticks every ${clock.tick} ms, read ${clock.reads} times a tick`);
  if ((await nvim.next()) !== "ready") throw new Error("neovim's client did not start");
  console.log("  neovim's client is up");

  const spots = positions();
  console.log(`language-server round trips: typescript-language-server 5.3 over web/src, ${spots.length} positions, load ${loadavg()[0].toFixed(1)}`);
  for (const method of methods) {
    const column = (s) => (method === "textDocument/completion" ? s.dot : s.word);
    // Warm: every file open and checked once by both, then the same position twice.
    for (const s of spots) {
      await ours(method, s.file, s.line, column(s));
      await nvim.request(method, s.file, s.line, column(s));
    }
    const a = [], b = [];
    let differ = 0, empties = 0, example = null;
    for (let i = 0; i < spots.length; i++) {
      const s = spots[i];
      let o, n;
      if (i % 2 === 0) {
        o = await ours(method, s.file, s.line, column(s));
        n = await nvim.request(method, s.file, s.line, column(s));
      } else {
        n = await nvim.request(method, s.file, s.line, column(s));
        o = await ours(method, s.file, s.line, column(s));
      }
      a.push(o.ms);
      b.push(n.ms);
      if (o.answer === "null" && n.answer === "null") empties++;
      if (o.answer !== n.answer) {
        differ++;
        example ??= `${s.file.slice(root.length + 1)}:${s.line + 1}:${column(s) + 1} ours ${o.answer.slice(0, 160)} / neovim ${n.answer.slice(0, 160)}`;
      }
    }
    const med = quantile(a, 0.5) / quantile(b, 0.5), p95 = quantile(a, 0.95) / quantile(b, 0.95);
    const ratios = a.map((x, i) => x / b[i]);
    const verdict = (ok) => (differ ? "no verdict: the answers differ" : ok ? "met" : "MISSED");
    console.log(`  ${method.slice(13)}: ours min ${Math.min(...a).toFixed(3)} median ${quantile(a, 0.5).toFixed(3)} ms p95 ${quantile(a, 0.95).toFixed(3)} ms; ` +
      `neovim min ${Math.min(...b).toFixed(3)} median ${quantile(b, 0.5).toFixed(3)} ms p95 ${quantile(b, 0.95).toFixed(3)} ms; ` +
      `ratio median ${med.toFixed(3)} (goal <= 1.05, ${verdict(med <= 1.05)}), p95 ${p95.toFixed(3)} (goal <= 1.1, ${verdict(p95 <= 1.1)}); ` +
      `per-position ratio min ${Math.min(...ratios).toFixed(3)}; answers that differ: ${differ} of ${a.length}, empty on both sides: ${empties}; load ${loadavg()[0].toFixed(1)}`);
    if (example) console.log(`    first difference: ${example}`);
    if (differ) failed = true;
  }
  await session.execute(`await window.__KIV_FRAMEWORK__.invoke("lsp_stop", { id: "bench" });`);
  // The program's own share of a round trip: the same path with `cat` as the server, which
  // answers every message with itself at once.
  const echo = await session.execute(`
    const { invoke, listen } = window.__KIV_FRAMEWORK__;
    let answered = null;
    const stop = await listen("lsp-message", (e) => { if (e.payload.id === "echo" && answered) answered(); });
    await invoke("lsp_start", { id: "echo", program: "cat", args: [], cwd: "/", env: null });
    const ms = [], sent = [];
    const b = window.__lspBench;
    for (let i = 0; i < ${count}; i++) {
      const got = new Promise((r) => (answered = r));
      const started = b.edge();
      await invoke("lsp_send", { id: "echo", message: JSON.stringify({ jsonrpc: "2.0", id: i, result: null }) });
      sent.push(b.end() - started);
      await got;
      const start2 = b.edge();
      const got2 = new Promise((r) => (answered = r));
      b.post("lsp_send", { id: "echo", message: JSON.stringify({ jsonrpc: "2.0", id: i, result: null }) });
      await got2;
      ms.push(b.end() - start2);
    }
    await invoke("lsp_stop", { id: "echo" });
    stop();
    return { ms, sent };`);
  console.log(`  the program's own path (page to server and back, \`cat\` as the server): min ${Math.min(...echo.ms).toFixed(3)} median ${quantile(echo.ms, 0.5).toFixed(3)} ms, ` +
    `p95 ${quantile(echo.ms, 0.95).toFixed(3)} ms; of it lsp_send's own answer (page to backend and back): min ${Math.min(...echo.sent).toFixed(3)} ` +
    `median ${quantile(echo.sent, 0.5).toFixed(3)} ms (printed)`);
} finally {
  nvim.end();
  await session.end();
}
if (failed) process.exitCode = 1;
