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

// KIV_BENCH_SPLIT=1: only the typing without a server, each keystroke split in the page (the
// dispatch, the wait for the next frame, the frame's callbacks and rendering, microtasks, the
// components' updates, the backend calls), for the program's editor and for a bare CodeMirror
// view made in the same page with the same language support and text.
if (process.env.KIV_BENCH_SPLIT) {
  const driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
  const s = await Session.start([bigDir, big], { driver });
  try {
    await s.waitFor(`return (document.querySelector('.group--active .tab--active')?.textContent ?? '').includes('big.ts') && ${view} !== undefined`, { timeout: 60000 });
    // The editor's language support, or its language, from the state's configuration (it loads after the view).
    const languageOf = `const languageOf = (v) => {
      let language = null, support = null;
      const seen = new Set();
      const look = (x, depth) => {
        if (!x || typeof x !== "object" || depth > 14 || seen.has(x)) return;
        seen.add(x);
        if (x.parser && x.extension && !language) language = x;
        if (x.language?.parser && "support" in x && !support) support = x;
        if (Array.isArray(x)) for (const y of x) look(y, depth + 1);
        else for (const k of Object.keys(x)) if (k !== "doc" && k !== "tree") look(x[k], depth + 1);
      };
      look(v.state.config, 0);
      if (support) return { extension: support, name: support.language.name + " (its language support)" };
      return language ? { extension: language.extension, name: language.name + " (the language alone)" } : null;
    };`;
    await s.waitFor(`${languageOf} return languageOf(${view}) !== null`, { timeout: 60000 });
    const setup = await s.execute(`
      ${languageOf}
      const v = ${view};
      const t = (window.__split = { active: null, depth: 0, calls: [] });
      const now = () => performance.now();
      // Time spent in microtask callbacks (promise reactions and queueMicrotask), outermost only.
      const timed = (f, kind) => typeof f !== "function" ? f : function (...a) {
        const k = t.active;
        if (!k || t.depth) return f.apply(this, a);
        t.depth++;
        const s = now();
        try { return f.apply(this, a); } finally { t.depth--; k[kind] += now() - s; k[kind + "N"]++; }
      };
      const then = Promise.prototype.then;
      Promise.prototype.then = function (a, b) { return then.call(this, timed(a, "micro"), timed(b, "micro")); };
      const qm = window.queueMicrotask;
      window.queueMicrotask = (f) => qm(timed(f, "micro"));
      // Backend calls: commands through fetch, one-way messages through the handler's prototype.
      const note = (name, bytes, ms) => { const k = t.active; if (k) { k.calls++; k.callBytes += bytes; k.callMs += ms; (k.names[name] = (k.names[name] ?? 0) + 1); } };
      const f = window.fetch;
      window.fetch = function (u, o) {
        const s = now();
        const p = f.call(this, u, o);
        note("fetch " + (/[^/]+$/.exec(String(u))?.[0] ?? String(u)), String(o?.body ?? "").length, now() - s);
        return p;
      };
      const h = window.webkit?.messageHandlers?.kivSend;
      if (h) {
        const proto = Object.getPrototypeOf(h);
        const post = proto.postMessage;
        proto.postMessage = function (m) {
          const s = now();
          try { return post.call(this, m); } finally { note("post " + (m?.c ?? "?"), String(m?.b ?? "").length, now() - s); }
        };
      }
      // The components' render effects: their updates, outermost only (a parent's patch runs its children's).
      const seen = new WeakSet();
      t.wrapComponents = () => {
        let n = 0;
        const walk = (vnode) => {
          if (!vnode || typeof vnode !== "object") return;
          const c = vnode.component;
          if (c && !seen.has(c)) {
            seen.add(c);
            n++;
            const e = c.effect;
            if (e && typeof e.fn === "function") {
              const fn = e.fn;
              const name = c.type?.__name ?? c.type?.name ?? "?";
              e.fn = function (...a) {
                const k = t.active;
                if (k) { k.renders++; k.comps[name] = (k.comps[name] ?? 0) + 1; }
                if (!k || t.vue) return fn.apply(this, a);
                t.vue = true;
                const s = now();
                try { return fn.apply(this, a); } finally { t.vue = false; k.vue += now() - s; }
              };
            }
          }
          if (c) walk(c.subTree);
          if (Array.isArray(vnode.children)) for (const ch of vnode.children) walk(ch);
          if (Array.isArray(vnode.dynamicChildren)) for (const ch of vnode.dynamicChildren) walk(ch);
          if (vnode.suspense?.activeBranch) walk(vnode.suspense.activeBranch);
        };
        for (const el of document.querySelectorAll("*")) if (el._vnode) walk(el._vnode);
        return n;
      };
      const components = t.wrapComponents();
      // Which view a measure belongs to: CodeMirror's frame callback calls the view's measure.
      const measure = v.constructor.prototype.measure;
      v.constructor.prototype.measure = function (...a) { t.measured = this; return measure.apply(this, a); };
      const owner = () => {
        const o = t.measured;
        if (!o) return "";
        if (o === t.bare) return "(the bare view) ";
        const up = [];
        for (let e = o.dom; e && up.length < 4; e = e.parentElement) up.push(e.className || e.tagName);
        return "(" + (o.constructor === v.constructor ? "a view " : "another class's view ") + (o.dom.isConnected ? "in " : "out of the page, in ") + up.join(" < ") + ", " + o.state.doc.lines + " lines) ";
      };
      // Frame callbacks: CodeMirror's measure (the id the view keeps) apart from the others.
      const raf = (t.raf = window.requestAnimationFrame.bind(window));
      window.requestAnimationFrame = function (cb) {
        const asked = t.active && ${!!process.env.KIV_BENCH_SPLIT_STACKS} ? new Error().stack.split("\\n").slice(1, 5).join(" < ") : "";
        const id = raf((ts) => {
          const k = t.active;
          if (!k) return cb(ts);
          // The typed view keeps the id of its pending measure until that measure runs.
          k.viewNext = k.view?.measureScheduled;
          t.measured = null;
          const s = now();
          try { return cb(ts); } finally {
            const d = now() - s;
            if (id === k.cmId) k.measure += d;
            else {
              k.otherFrame += d;
              k.otherFrameN++;
              const src = (id === k.viewNext ? "the typed view, a later frame: " : "another view or script: " + owner()) + (asked ? "[asked at " + asked + "] " : "") + String(cb).replace(/[\\s]+/g, " ").slice(0, 60);
              k.frameSrc[src] = (k.frameSrc[src] ?? 0) + d;
            }
          }
        });
        return id;
      };
      // The bare view: CodeMirror's own classes and the editor's language (its support if found).
      const support = languageOf(v);
      const r = v.scrollDOM.getBoundingClientRect();
      const host = document.createElement("div");
      host.style.cssText = "position:fixed;z-index:99999;background:#fff;left:" + r.left + "px;top:" + r.top + "px;width:" + r.width + "px;height:" + r.height + "px";
      document.body.appendChild(host);
      const bare = new v.constructor({ state: v.state.constructor.create({ doc: v.state.doc, extensions: [support.extension] }), parent: host });
      bare.dom.style.height = "100%";
      t.bare = bare;
      return { components, language: support.name, loaf: (PerformanceObserver.supportedEntryTypes ?? []).includes("long-animation-frame"), types: PerformanceObserver.supportedEntryTypes ?? [] };`);
    const run = (which, chars, trace = true) => `
      const t = window.__split;
      const v = ${which === "bare" ? "t.bare" : view};
      v.focus();
      const now = () => performance.now();
      const keys = [];
      const ch = new MessageChannel();
      for (const c of ${JSON.stringify(chars)}) {
        const k = { micro: 0, microN: 0, vue: 0, renders: 0, comps: {}, calls: 0, callBytes: 0, callMs: 0, names: {}, cmId: null, view: v, measure: 0, otherFrame: 0, otherFrameN: 0, frameSrc: {} };
        t.active = ${trace} ? k : null;
        // The frame's first callback (asked for before the dispatch) and one after CodeMirror's
        // measure (asked for after it); a message posted from the last runs after the frame's rendering.
        const first = new Promise((r) => t.raf(() => r(now())));
        const at = v.state.selection.main.head;
        const s = now();
        v.dispatch({ changes: { from: at, insert: c }, selection: { anchor: at + 1 }, userEvent: "input.type", scrollIntoView: true });
        k.dispatch = now() - s;
        k.cmId = v.measureScheduled;
        k.callMsInDispatch = k.callMs;
        const microAtDispatch = k.micro;
        const painted = new Promise((r) => t.raf(() => {
          const b0 = now();
          // The style and layout the frame would do, forced here; what is left up to the message is its paint.
          if (${trace}) document.documentElement.getBoundingClientRect();
          const b = now();
          k.layout = b - b0;
          const m0 = k.micro;
          ch.port1.onmessage = () => { k.microInRender = k.micro - m0; r([b, now(), m0]); };
          ch.port2.postMessage(0);
        }));
        const frame = await first;
        k.microBeforeFrame = k.micro - microAtDispatch;
        const [lastCb, afterPaint, microAtLast] = await painted;
        k.toFrame = frame - (s + k.dispatch);
        k.callbacks = lastCb - k.layout - frame;
        k.render = afterPaint - lastCb;
        await new Promise((r) => setTimeout(r, 60));
        t.active = null;
        delete k.view;
        keys.push(k);
      }
      return keys;`;
    const pid = s.pids.map(webProcess).find((p) => p !== null);
    const line = "const total = Math.max(1, 2) + [3, 4].length;\n";
    const text = line.repeat(Math.ceil((typed * 2) / line.length)).slice(0, typed * 2);
    await s.execute(`const v = ${view}; v.dispatch({ selection: { anchor: v.state.doc.length }, scrollIntoView: true }); const b = window.__split.bare; b.dispatch({ selection: { anchor: b.state.doc.length }, scrollIntoView: true });`);
    await s.execute(run("ours", line));
    await s.execute(run("bare", line));
    setup.components += await s.execute("return window.__split.wrapComponents()");
    console.log(`typing split: big.ts (100,000 lines), no server, ${typed} characters into each view, 60 ms apart, ` +
      `language ${setup.language}, long-animation-frame ${setup.loaf ? "available" : "not available"}, ${setup.components} components wrapped, load ${loadavg()[0].toFixed(1)}`);
    const blocks = 8;
    const size = typed / blocks;
    // First the same keystrokes untraced (the wrappers pass through), for the CPU figures alone.
    const plainCpu = { ours: 0, bare: 0 };
    for (let i = 0; i < blocks; i++) {
      for (const which of i % 2 === 0 ? ["ours", "bare"] : ["bare", "ours"]) {
        const before = mainThreadCpu(pid);
        await s.execute(run(which, text.slice(typed + i * size, typed + (i + 1) * size), false));
        plainCpu[which] += mainThreadCpu(pid) - before;
      }
    }
    console.log(`  untraced, main-thread CPU per keystroke: ours ${(plainCpu.ours / typed).toFixed(2)} ms, bare ${(plainCpu.bare / typed).toFixed(2)} ms, ratio ${(plainCpu.ours / plainCpu.bare).toFixed(2)} (goal <= 1.3), load ${loadavg()[0].toFixed(1)}`);
    const all = { ours: [], bare: [] };
    const cpu = { ours: 0, bare: 0 };
    for (let i = 0; i < blocks; i++) {
      for (const which of i % 2 === 0 ? ["ours", "bare"] : ["bare", "ours"]) {
        const chunk = text.slice(i * size, (i + 1) * size);
        const before = mainThreadCpu(pid);
        all[which].push(...(await s.execute(run(which, chunk))));
        cpu[which] += mainThreadCpu(pid) - before;
      }
    }
    const parts = [
      ["dispatch", (k) => k.dispatch],
      ["dispatch end to the frame's first callback", (k) => k.toFrame],
      ["  of it microtasks", (k) => k.microBeforeFrame],
      ["the frame's callbacks", (k) => k.callbacks],
      ["  of it CodeMirror's measure", (k) => k.measure],
      ["  of it others (any frame in the keystroke)", (k) => k.otherFrame],
      ["  their number", (k) => k.otherFrameN],
      ["the frame's style and layout (forced at its last callback)", (k) => k.layout],
      ["the frame's paint (up to a message posted then)", (k) => k.render],
      ["  of it microtasks (tasks ahead of the message)", (k) => k.microInRender],
      ["microtasks in the keystroke", (k) => k.micro],
      ["  of it components' updates", (k) => k.vue],
      ["components updated", (k) => k.renders],
      ["backend calls", (k) => k.calls],
      ["  their bytes", (k) => k.callBytes],
      ["  their time (the call itself)", (k) => k.callMs],
      ["    of it in the dispatch", (k) => k.callMsInDispatch],
    ];
    const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
    const fmt = (xs) => `${median(xs).toFixed(2)} / ${mean(xs).toFixed(2)}`;
    console.log(`  per keystroke in ms (the page's clock counts whole ms: the mean is the figure), median / mean: ours | bare`);
    for (const [name, get] of parts) console.log(`  ${name.padEnd(48)} ${fmt(all.ours.map(get)).padStart(14)} | ${fmt(all.bare.map(get))}`);
    const names = {};
    for (const k of all.ours) for (const [n, c] of Object.entries(k.names)) names[n] = (names[n] ?? 0) + c;
    const bareNames = {};
    for (const k of all.bare) for (const [n, c] of Object.entries(k.names)) bareNames[n] = (bareNames[n] ?? 0) + c;
    console.log(`  calls over ${typed} keystrokes: ours ${JSON.stringify(names)}, bare ${JSON.stringify(bareNames)}`);
    const comps = {};
    for (const k of all.ours) for (const [n, c] of Object.entries(k.comps)) comps[n] = (comps[n] ?? 0) + c;
    console.log(`  components updated over ${typed} keystrokes (ours): ${JSON.stringify(comps)}`);
    const frames = {};
    for (const k of all.ours) for (const [n, d] of Object.entries(k.frameSrc)) frames[n] = (frames[n] ?? 0) + d / typed;
    console.log(`  other frame callbacks (ours), ms per keystroke: ${Object.entries(frames).map(([n, d]) => `${d.toFixed(2)} ${n}`).join("; ")}`);
    const dispatchOurs = mean(all.ours.map((k) => k.dispatch)), dispatchBare = mean(all.bare.map((k) => k.dispatch));
    console.log(
      `  traced, main-thread CPU per keystroke (the web process's main thread over each block and its waits): ours ${(cpu.ours / typed).toFixed(2)} ms, bare ${(cpu.bare / typed).toFixed(2)} ms, ratio ${(cpu.ours / cpu.bare).toFixed(2)} (goal <= 1.3); ` +
        `after the dispatch ours ${(cpu.ours / typed - dispatchOurs).toFixed(2)}, bare ${(cpu.bare / typed - dispatchBare).toFixed(2)} ms; load ${loadavg()[0].toFixed(1)}`,
    );
  } catch (error) {
    // Said before the session's end, which can fail on its own after a page error.
    console.error(error);
    process.exitCode = 1;
  } finally {
    await s.end();
    driver.stop();
    rmSync(work, { recursive: true, force: true });
  }
  process.exit();
}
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
