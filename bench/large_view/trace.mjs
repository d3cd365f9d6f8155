// The frame split of the large-file view's scroll scenarios (KIV_BENCH_TRACE=1): a tracer put
// into the page before the scenarios start splits each step's frame into the step's script,
// the layout its reads forced, its style and layout (brought to the step's end by one read), the
// paint the main thread does after it before its next task, and the wait for the next frame; the web
// process's main thread is sampled from /proc (CPU time and the wait for a core), and a bare
// block of the same rows in the same font, its text replaced each frame, is timed the same way.
import { readdirSync, readFileSync } from "node:fs";

// schedstat: time on a processor, time waiting on a run queue (ns).
function schedstat(pid, task) {
  try {
    const [run, wait] = readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ").map(Number);
    return { run: run / 1e6, wait: wait / 1e6 };
  } catch {
    return null;
  }
}

// Every thread's counters, summed and by name (numbered pools, llvmpipe-0…N, as one).
function allThreads(pid) {
  let run = 0;
  let wait = 0;
  const byName = {};
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const s = schedstat(pid, task);
      if (!s) continue;
      run += s.run;
      wait += s.wait;
      let name = "?";
      try {
        name = readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim().replace(/\d+$/, "#");
      } catch {
        // gone
      }
      if (Number(task) === pid) name = "main";
      const n = (byName[name] ??= { run: 0, wait: 0 });
      n.run += s.run;
      n.wait += s.wait;
    }
  } catch {
    // gone
  }
  return { run, wait, byName };
}

/** Samples the main thread every 2 ms and all threads every 20 ms, on the epoch clock (ms). */
export function startSampler(pid) {
  const main = [];
  const all = [];
  let stop = false;
  let n = 0;
  const now = () => performance.timeOrigin + performance.now();
  const tick = () => {
    if (stop) return;
    const s = schedstat(pid, pid);
    if (s) main.push({ t: now(), ...s });
    if (n++ % 10 === 0) all.push({ t: now(), ...allThreads(pid) });
    setTimeout(tick, 2);
  };
  tick();
  return {
    main,
    all,
    stop() {
      stop = true;
    },
  };
}

// The value of a sampled counter at `t`, interpolated between the samples around it.
function at(samples, key, t) {
  if (samples.length === 0) return 0;
  let lo = 0;
  let hi = samples.length - 1;
  if (t <= samples[0].t) return samples[0][key];
  if (t >= samples[hi].t) return samples[hi][key];
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (samples[mid].t <= t) lo = mid;
    else hi = mid;
  }
  const a = samples[lo];
  const b = samples[hi];
  return a[key] + ((b[key] - a[key]) * (t - a.t)) / (b.t - a.t || 1);
}
const over = (samples, key, from, to) => at(samples, key, to) - at(samples, key, from);

/**
 * Put into the page (session.execute): wraps requestAnimationFrame to see the benchmark's own
 * frames (its callbacks are promise resolvers, native functions), times forced layout reads,
 * and marks when the first task after each step runs (the rendering of the step done).
 */
export const TRACER = String.raw`
if (window.__frameTrace) return "again";
const T = (window.__frameTrace = { steps: [], layout: 0, types: (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [] });
const clock = () => performance.timeOrigin + performance.now();
const label = () => document.querySelector(".large__bench-running")?.textContent.trim() ?? "";
const timed = (fn) => function (...args) { const s = performance.now(); try { return fn.apply(this, args); } finally { T.layout += performance.now() - s; } };
for (const [proto, names] of [[Element.prototype, ["getBoundingClientRect", "getClientRects", "scrollIntoView"]], [window, ["getComputedStyle"]]]) {
  for (const name of names) if (typeof proto[name] === "function") proto[name] = timed(proto[name]);
}
for (const [proto, names] of [[HTMLElement.prototype, ["offsetHeight", "offsetWidth", "offsetTop", "offsetLeft"]], [Element.prototype, ["clientHeight", "clientWidth", "scrollHeight", "scrollWidth", "scrollTop"]]]) {
  for (const name of names) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    if (d && d.get) Object.defineProperty(proto, name, { ...d, get: timed(d.get) });
  }
}
// The step's style and layout, brought forward to its end by one read (not counted as forced).
const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight").get;
const flush = () => { const s = clock(); offsetHeight.call(document.body); return clock() - s; };
const channel = new MessageChannel();
let pendingAfter = null;
channel.port1.onmessage = () => { if (pendingAfter) { pendingAfter.after = clock(); pendingAfter = null; } };
const raf = window.requestAnimationFrame.bind(window);
const isNative = (f) => Function.prototype.toString.call(f).includes("[native code]");
let open = null;
window.requestAnimationFrame = (cb) => {
  if (!isNative(cb)) return raf(cb);
  const called = clock();
  if (open) {
    // The step that began when the last frame fired ends here, as the benchmark asks for its next frame.
    open.end = called;
    open.layout = T.layout - open.layout0;
    open.style = flush();
    T.steps.push(open);
    pendingAfter = open;
    channel.port2.postMessage(0);
    open = null;
  }
  return raf((ts) => {
    open = { label: label(), fired: clock(), layout0: T.layout };
    cb(ts);
  });
};
return "ok";
`;

/** A bare block of the view's rows in its font, over the view, its text replaced each frame. */
export const BARE = String.raw`
const frames = arguments[0];
return new Promise((done) => {
const body = document.querySelector(".large__text");
const line = document.querySelector(".large__line");
const rows = document.querySelectorAll(".large__text .large__row").length;
const r = body.getBoundingClientRect();
const cs = getComputedStyle(line);
const rowH = document.querySelector(".large__row").getBoundingClientRect().height;
const box = document.createElement("div");
box.style.cssText = "position:fixed;overflow:hidden;z-index:1000;background:#fff;color:#000;left:" + r.left + "px;top:" + r.top + "px;width:" + r.width + "px;height:" + r.height + "px;font:" + cs.font + ";white-space:pre";
const els = [];
for (let i = 0; i < rows; i++) { const d = document.createElement("div"); d.style.cssText = "position:absolute;left:0;right:0;top:" + i * rowH + "px;height:" + rowH + "px"; box.appendChild(d); els.push(d); }
document.body.appendChild(box);
const clock = () => performance.timeOrigin + performance.now();
const steps = [];
const channel = new MessageChannel();
let pending = null;
channel.port1.onmessage = () => { if (pending) { pending.after = clock(); pending = null; } };
let frame = 0;
const step = () => {
  if (frame === frames) { box.remove(); done({ rows, steps }); return; }
  const s = { label: "bare", fired: clock(), layout: 0 };
  const base = (frame + 1) * rows * 7;
  for (let i = 0; i < rows; i++) els[i].textContent = String(base + i + 1).padStart(8, " ") + "  " + String(base + i).padStart(10, "0") + " abcdefghijklmnopqrst";
  s.end = clock();
  const f = clock(); void document.body.offsetHeight; s.style = clock() - f;
  steps.push(s);
  pending = s;
  channel.port2.postMessage(0);
  frame++;
  requestAnimationFrame(step);
};
requestAnimationFrame(() => requestAnimationFrame(step));
});
`;

const q = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.max(0, Math.ceil(p * s.length) - 1))] : 0;
};
const f1 = (v) => v.toFixed(1);

/**
 * Each step's split: script (its handler up to the next frame asked, less forced layout),
 * forced layout, style and layout, the paint after it (to the first task after), the wait to
 * the next frame,
 * and over the step's whole frame the main thread's CPU and run-queue wait.
 */
export function splitSteps(steps, sampler) {
  const out = [];
  for (let i = 0; i < steps.length; i++) {
    const s = steps[i];
    const next = steps[i + 1]?.label === s.label ? steps[i + 1].fired : null;
    if (next === null || s.after === undefined) continue;
    const frame = next - s.fired;
    out.push({
      label: s.label,
      fired: s.fired,
      next,
      frame,
      script: s.end - s.fired - s.layout,
      layout: s.layout,
      style: s.style,
      paint: s.after - s.end - s.style,
      rest: next - s.after,
      cpu: over(sampler.main, "run", s.fired, next),
      wait: over(sampler.main, "wait", s.fired, next),
    });
  }
  return out;
}

export function report(label, split) {
  if (split.length === 0) return;
  const keys = ["frame", "script", "layout", "style", "paint", "rest", "cpu", "wait"];
  const med = Object.fromEntries(keys.map((k) => [k, q(split.map((s) => s[k]), 0.5)]));
  const worst = [...split].sort((a, b) => b.frame - a.frame).slice(0, 3);
  const over25 = split.filter((s) => s.frame > 25).length;
  console.log(
    `${label.padEnd(22)} n ${String(split.length).padStart(3)}  median: frame ${f1(med.frame)} = script ${f1(med.script)} + forced layout ${f1(med.layout)} + style and layout ${f1(med.style)} + paint ${f1(med.paint)} + to next frame ${f1(med.rest)}; main thread CPU ${f1(med.cpu)}, waiting for a core ${f1(med.wait)}; frames over 25 ms: ${over25}`,
  );
  for (const w of worst)
    console.log(`${"".padEnd(22)} worst frame ${f1(w.frame)} = script ${f1(w.script)} + layout ${f1(w.layout)} + style ${f1(w.style)} + paint ${f1(w.paint)} + to next ${f1(w.rest)}; CPU ${f1(w.cpu)}, wait for a core ${f1(w.wait)}`);
}

// The nearest sample at or after `t` (threads come and go, so no interpolation by name).
function sampleAt(samples, t) {
  return samples.find((s) => s.t >= t) ?? samples[samples.length - 1];
}

/** Main thread and all threads over a span (ms): wall, CPU, run-queue wait, the busiest by name. */
export function spanCpu(sampler, from, to) {
  const a = sampleAt(sampler.all, from);
  const b = sampleAt(sampler.all, to);
  const names = Object.keys(b.byName).map((name) => ({
    name,
    run: b.byName[name].run - (a.byName[name]?.run ?? 0),
    wait: b.byName[name].wait - (a.byName[name]?.wait ?? 0),
  }));
  names.sort((x, y) => y.run - x.run);
  return {
    threads: names.slice(0, 5),
    wall: to - from,
    mainCpu: over(sampler.main, "run", from, to),
    mainWait: over(sampler.main, "wait", from, to),
    allCpu: over(sampler.all, "run", from, to),
    allWait: over(sampler.all, "wait", from, to),
  };
}
