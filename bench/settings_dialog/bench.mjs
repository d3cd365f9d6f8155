// The settings dialog against the command palette, measured inside the page as a user sees
// it: from the key press to the next frame painted after the view (or its filtered rows)
// changed. Rounds alternate the two; each keystroke's rows are checked against the search.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Session } from "../../e2e/webdriver.mjs";

const rounds = Number(process.env.KIV_BENCH_ROUNDS ?? 15);
const LETTERS = "fon";
const config = join(process.env.XDG_CONFIG_HOME, "kiv-code");
mkdirSync(config, { recursive: true });
writeFileSync(join(config, "settings.json"), "// bench\n{\n}\n");
writeFileSync(join(process.env.HOME, "a.txt"), "hello\n");

// A probe in the page: the time from each keydown to the first frame after `selector`'s
// subtree changed (or appeared), and the longest stretch the page spent in script meanwhile.
const PROBE = `
window.__probe = { marks: [], long: 0 };
const p = window.__probe;
let pending = null;
window.addEventListener("keydown", (e) => { pending = { t: e.timeStamp }; }, true);
const VIEWS = ".palette, [data-settings-dialog]";
const ours = (n) => n && n.nodeType === 1 ? n.matches(VIEWS) || !!n.closest(VIEWS) || !!n.querySelector(VIEWS) : !!n?.parentElement?.closest(VIEWS);
const mo = new MutationObserver((records) => {
  if (!pending || !records.some((r) => ours(r.target) || [...r.addedNodes, ...r.removedNodes].some(ours))) return;
  const start = pending.t;
  pending = null;
  requestAnimationFrame(() => setTimeout(() => p.marks.push(performance.now() - start), 0));
});
mo.observe(document.body, { subtree: true, childList: true, characterData: true });
let last = performance.now();
(function tick() { const now = performance.now(); p.long = Math.max(p.long, now - last); last = now; setTimeout(tick, 0); })();
`;

async function keys(session, held, text) {
  const down = held.map((value) => ({ type: "keyDown", value }));
  const up = [...held].reverse().map((value) => ({ type: "keyUp", value }));
  await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [...down, ...up] }] });
  if (text) for (const ch of text) await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: ch }, { type: "keyUp", value: ch }] }] });
}
const CTRL = "\uE009";
const ALT = "\uE00A";
const SHIFT = "\uE008";
const ESC = "\uE00C";

async function measured(session, action, settled) {
  await session.execute("window.__probe.marks = []; window.__probe.long = 0;");
  await action();
  await session.waitFor(settled, { timeout: 10000, interval: 20 });
  await session.waitFor("return window.__probe.marks.length > 0", { timeout: 5000, interval: 20 });
  await new Promise((r) => setTimeout(r, 50));
  return session.execute("return { ms: window.__probe.marks[0], long: window.__probe.long }");
}

const session = await Session.start([join(process.env.HOME, "a.txt")]);
const result = { palette: { open: [], keys: [] }, dialog: { open: [], keys: [], save: [] }, long: [], longBy: {}, longAll: {} };
const noteLong = (step, ms) => {
  result.long.push(ms);
  result.longBy[step] = Math.max(result.longBy[step] ?? 0, ms);
  (result.longAll[step] ??= []).push(ms);
};
try {
  await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 30000 });
  await session.waitFor("return document.querySelector('.group--active .cm-content') !== null", { timeout: 30000 });
  await session.execute(PROBE);
  await new Promise((r) => setTimeout(r, 1000));
  for (let round = 0; round < rounds; round++) {
    for (const which of round % 2 === 0 ? ["palette", "dialog"] : ["dialog", "palette"]) {
      await session.execute("document.querySelector('.group--active .cm-content').focus()");
      if (which === "palette") {
        const open = await measured(session, () => keys(session, [CTRL, SHIFT, "a"]), "return document.querySelector('.palette input') !== null");
        result.palette.open.push(open.ms);
        noteLong("palette open", open.long);
        for (let i = 1; i <= LETTERS.length; i++) {
          const k = await measured(session, () => keys(session, [], LETTERS[i - 1]), `return document.querySelector('.palette input').value === ${JSON.stringify(LETTERS.slice(0, i))}`);
          result.palette.keys.push(k.ms);
          noteLong("palette keystroke", k.long);
        }
        await keys(session, [ESC]);
        await session.waitFor("return document.querySelector('.palette input') === null");
      } else {
        const open = await measured(session, () => keys(session, [CTRL, ALT, "s"]), "return document.querySelector('[data-settings-dialog] [data-set-row]') !== null");
        result.dialog.open.push(open.ms);
        noteLong("dialog open", open.long);
        // The other sections' rows are made in the frames after the first paint.
        await session.waitFor("const n = document.querySelectorAll('[data-set-row]').length; const same = window.__rows === n; window.__rows = n; return same;", { timeout: 10000, interval: 150 });
        for (let i = 1; i <= LETTERS.length; i++) {
          const q = LETTERS.slice(0, i);
          const k = await measured(session, () => keys(session, [], LETTERS[i - 1]), `return document.querySelector('[data-set-search]').value === ${JSON.stringify(q)}`);
          result.dialog.keys.push(k.ms);
          noteLong("dialog keystroke", k.long);
        }
        // The rows shown are those the search finds.
        const rows = await session.execute("return [...document.querySelectorAll('[data-set-row]')].filter((r) => r.offsetParent !== null).map((r) => r.dataset.setRow)");
        if (!rows.includes("font_face") || rows.includes("minimap")) throw new Error(`search "${LETTERS}" shows ${rows.join(", ")}`);
        // One change, saved.
        const size = 14 + (round % 2);
        await session.execute(`const f = document.querySelector('#set-c-font_size'); f.focus(); f.select();`);
        await keys(session, [], String(size));
        const save = await measured(
          session,
          () => keys(session, [CTRL, "s"]),
          "return document.querySelector('[data-settings-dialog]') === null",
        );
        result.dialog.save.push(save.ms);
        noteLong("dialog save", save.long);
        const text = readFileSync(join(config, "settings.json"), "utf8");
        if (size === 15 ? /font_size/.test(text) : !text.includes(`"font_size": ${size}`)) throw new Error(`settings.json after saving ${size}: ${text}`);
      }
    }
  }
} finally {
  await session.end();
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;
console.log(`settings dialog vs command palette, ${rounds} alternated rounds, search "${LETTERS}"`);
console.log(`  palette first paint:      ${fmt(result.palette.open)}`);
console.log(`  dialog first paint:       ${fmt(result.dialog.open)}`);
console.log(`  palette keystroke rows:   ${fmt(result.palette.keys)}`);
console.log(`  dialog keystroke rows:    ${fmt(result.dialog.keys)}`);
console.log(`  dialog save and close:    ${fmt(result.dialog.save)}`);
const ratio = (a, b) => median(a) / median(b);
const minRatio = (a, b) => Math.min(...a) / Math.min(...b);
const openRatio = ratio(result.dialog.open, result.palette.open);
const keyRatio = ratio(result.dialog.keys, result.palette.keys);
const longest = Math.max(...result.long);
console.log(`  first paint dialog / palette: median ${openRatio.toFixed(2)}, min ${minRatio(result.dialog.open, result.palette.open).toFixed(2)} (goal 1.50: ${openRatio <= 1.5 ? "met" : "MISSED"})`);
console.log(`  keystroke dialog / palette:   median ${keyRatio.toFixed(2)}, min ${minRatio(result.dialog.keys, result.palette.keys).toFixed(2)} (goal 1.50: ${keyRatio <= 1.5 ? "met" : "MISSED"})`);
// The first opening of each runs cold code: the per-step spread tells it from the others.
console.log(`  longest task per step, min / median / max: ${Object.entries(result.longAll).map(([k, v]) => `${k} ${Math.min(...v).toFixed(0)} / ${median(v).toFixed(0)} / ${Math.max(...v).toFixed(0)}`).join(", ")}`);
console.log(`  longest task: ${longest.toFixed(1)} ms (goal 50: ${longest <= 50 ? "met" : "MISSED"}); by step: ${Object.entries(result.longBy).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(", ")}`);
