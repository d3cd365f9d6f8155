// The agent panel against a terminal tab, as a user would see the same answer: a stub claude
// streams a 120 KB Markdown answer (headings, code blocks, lists, tables) as stream-json text
// deltas, about 200 a second, into the panel; a small Node program prints the same pieces at the
// same pace into a terminal tab of the same window. Alternated; for each run the page's
// main-thread busy time (gaps of a message-channel probe longer than 2 ms, summed) and its longest
// task; the order turns every pair. Goal: panel busy <= 1.2x the terminal's, and no task over 50 ms. The probe keeps the
// thread awake, and on a loaded machine it counts the time the thread waits for a core as busy:
// each pair also runs both sides once without it and reads the web process's main-thread CPU
// time from /proc.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { Session, programPids, startDriver } from "../../e2e/webdriver.mjs";

const pairs = Math.max(5, Number(process.env.KIV_BENCH_PAIRS ?? 5));
const PIECE = 60;
const RATE = 200;

function answer() {
  const parts = [];
  for (let i = 0; parts.join("").length < 120 * 1024; i++) {
    parts.push(
      `## Step ${i + 1}: the ${["parser", "cache", "server", "queue"][i % 4]}\n\n`,
      `The change keeps **every** byte of the file and reads \`config_${i}.json\` once; the old path stays for callers that still use it.\n\n`,
      "```ts\n",
      `export function step${i}(input: string): number {\n  const parts = input.split(",");\n  return parts.reduce((n, p) => n + p.length, ${i});\n}\n`,
      "```\n\n",
      `- first item of step ${i}\n- second item with \`code\`\n- third item\n\n`,
      `| file | lines | change |\n|---|---:|---|\n| src/a${i}.ts | ${i * 7} | edited |\n| src/b${i}.ts | ${i * 3} | new |\n\n`,
    );
  }
  return parts.join("");
}

const STUB = `#!/usr/bin/env node
const fs = require("node:fs");
const argv = process.argv.slice(2);
const say = (o) => process.stdout.write(JSON.stringify(o) + "\\n");
if (argv[0] === "--version") { console.log("2.1.0 (bench)"); process.exit(0); }
if (argv[0] === "auth") { console.log(JSON.stringify({ loggedIn: true, authMethod: "bench", email: "bench@example.com" })); process.exit(0); }
const text = fs.readFileSync(process.env.KIV_BENCH_ANSWER, "utf8");
say({ type: "system", subtype: "init", session_id: "bench", model: "bench", mcp_servers: [{ name: "kiv-code", status: "connected" }] });
require("node:readline").createInterface({ input: process.stdin }).on("line", () => {
  say({ type: "stream_event", event: { type: "content_block_start", content_block: { type: "text", text: "" } } });
  const start = Date.now();
  let i = 0;
  const tick = () => {
    while (i * ${PIECE} < text.length && Date.now() - start >= (i * 1000) / ${RATE}) {
      say({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: text.slice(i * ${PIECE}, (i + 1) * ${PIECE}) } } });
      i++;
    }
    if (i * ${PIECE} < text.length) return setTimeout(tick, 2);
    say({ type: "stream_event", event: { type: "content_block_stop" } });
    say({ type: "result", subtype: "success", is_error: false, result: "" });
  };
  tick();
});
`;

const FEED = `const fs = require("node:fs");
const text = fs.readFileSync(process.argv[2], "utf8");
const start = Date.now();
let i = 0;
const tick = () => {
  while (i * ${PIECE} < text.length && Date.now() - start >= (i * 1000) / ${RATE}) {
    process.stdout.write(text.slice(i * ${PIECE}, (i + 1) * ${PIECE}).replace(/\\n/g, "\\r\\n"));
    i++;
  }
  if (i * ${PIECE} < text.length) return setTimeout(tick, 2);
  fs.writeFileSync(process.argv[3], "");
};
tick();
`;

const PROBE = `
  const probe = (window.__benchProbe = { busy: 0, longest: 0, on: true, started: performance.now(), long: [] });
  const ch = new MessageChannel();
  let last = performance.now();
  ch.port1.onmessage = () => {
    const now = performance.now();
    const gap = now - last;
    last = now;
    if (gap > 2) probe.busy += gap;
    if (gap > probe.longest) probe.longest = gap;
    if (gap > 50) probe.long.push([Math.round(now - probe.started), Math.round(gap)]);
    if (probe.on) ch.port2.postMessage(0);
  };
  ch.port2.postMessage(0);`;
const NO_PROBE = "window.__benchProbe = { busy: 0, longest: 0, on: false, started: performance.now(), long: [] };";
const STOP = "const p = window.__benchProbe; p.on = false; return { busy: p.busy, longest: p.longest, wall: performance.now() - p.started, long: p.long };";

/** CPU time (ms) of the main threads of the program's web processes. */
function webMainCpu() {
  const ours = new Set(programPids());
  const fields = (stat) => stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  let ms = 0;
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (!stat.includes("(WebKitWebProces") || !ours.has(Number(fields(stat)[1]))) continue;
      const main = fields(readFileSync(`/proc/${entry}/task/${entry}/stat`, "utf8"));
      ms += ((Number(main[11]) + Number(main[12])) * 1000) / 100;
    } catch {
      // gone, or not ours to read
    }
  }
  return ms;
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const dir = mkdtempSync(join(tmpdir(), "kiv-bench-panel-"));
const bin = join(dir, "bin");
mkdirSync(bin);
const text = answer();
writeFileSync(join(dir, "answer.md"), text);
writeFileSync(join(bin, "claude"), STUB);
chmodSync(join(bin, "claude"), 0o755);
writeFileSync(join(dir, "feed.cjs"), FEED);

const driver = await startDriver({ PATH: `${bin}:${process.env.PATH}`, KIV_BENCH_ANSWER: join(dir, "answer.md") });
const session = await Session.start([dir], { driver });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (script, timeout = 120000) => session.waitFor(script, { timeout, interval: 50 });
try {
  await until("return window.__KIV_AGENTS__ !== undefined && performance.getEntriesByName('kiv:shown').length === 1");
  await session.execute("await window.__KIV_AGENTS__.listening();");
  await session.execute("await window.__KIV_DESKTOP__.setSetting('agent_mcp_port', arguments[0]); await window.__KIV_DESKTOP__.setSetting('agent_mcp_enabled', true);", await freePort());
  await until("return window.__KIV_AGENTS__.mcpServerState()?.running === true", 15000).catch(async (e) => {
    console.log(await session.execute("return [window.__KIV_AGENTS__.mcpServerState(), window.__KIV_PLATFORM__.toasts.map((t) => t.text), document.title, location.href]"));
    throw e;
  });
  await session.execute("document.querySelector('[data-agent-toggle]').click();");
  await until("return document.querySelector('[data-agent-engine]') !== null && window.__KIV_AGENTS__.chat.state.login?.loggedIn === true");

  async function panel(probe = true) {
    await session.execute("await window.__KIV_AGENTS__.chat.newConversation();");
    await pause(300);
    await session.execute(probe ? PROBE : NO_PROBE);
    const cpu = webMainCpu();
    await session.execute("window.__KIV_AGENTS__.chat.sendMessage('bench');");
    await until("return window.__KIV_AGENTS__.chat.state.busy === false && window.__KIV_AGENTS__.chat.state.items.some((i) => i.kind === 'done');");
    // The last frame of the answer is drawn before the probe stops.
    await session.execute("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    const r = await session.execute(STOP);
    const cpuMs = webMainCpu() - cpu;
    const shown = await session.execute("return document.querySelector('[data-chat-item=\"assistant\"]')?.textContent.length ?? 0;");
    return { ...r, shown, cpuMs };
  }

  let runs = 0;
  async function terminal(probe = true) {
    const done = join(dir, `done-${++runs}`);
    await session.execute("window.__KIV_PLATFORM__.runCommand('terminal.new');");
    await until("return document.querySelector('.xterm-helper-textarea') !== null && document.activeElement?.classList.contains('xterm-helper-textarea');", 30000);
    await pause(1500);
    await session.execute(probe ? PROBE : NO_PROBE);
    const cpu = webMainCpu();
    const line = `node ${join(dir, "feed.cjs")} ${join(dir, "answer.md")} ${done}\n`;
    await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [...line].flatMap((c) => [{ type: "keyDown", value: c === "\n" ? "\uE007" : c }, { type: "keyUp", value: c === "\n" ? "\uE007" : c }]) }] });
    while (!existsSync(done)) await pause(20);
    await session.execute("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    const r = await session.execute(STOP);
    const cpuMs = webMainCpu() - cpu;
    await session.execute("window.__KIV_PLATFORM__.runCommand('terminal.close');");
    await session.execute("document.querySelector('[data-agent-input]')?.focus();");
    return { ...r, cpuMs };
  }

  const rows = [];
  for (let i = 0; i < pairs; i++) {
    // The order turns every pair, so that neither side always runs in the other's wake.
    let p, t, pc, tc;
    if (i % 2 === 0) {
      p = await panel();
      t = await terminal();
      tc = (await terminal(false)).cpuMs;
      pc = (await panel(false)).cpuMs;
    } else {
      t = await terminal();
      p = await panel();
      pc = (await panel(false)).cpuMs;
      tc = (await terminal(false)).cpuMs;
    }
    rows.push({ p, t, pc, tc });
    if (process.env.KIV_BENCH_VERBOSE) console.log("panel tasks over 50 ms [at, ms]:", JSON.stringify(p.long), "terminal:", JSON.stringify(t.long));
    console.log(
      `pair ${i + 1} (${i % 2 === 0 ? "panel" : "terminal"} first): panel busy ${p.busy.toFixed(0)} ms (longest ${p.longest.toFixed(1)} ms, wall ${p.wall.toFixed(0)} ms, ${p.shown} chars shown) · terminal busy ${t.busy.toFixed(0)} ms (longest ${t.longest.toFixed(1)} ms, wall ${t.wall.toFixed(0)} ms) · ratio ${(p.busy / t.busy).toFixed(2)}`,
    );
    console.log(`        without the probe, main-thread CPU: panel ${pc.toFixed(0)} ms · terminal ${tc.toFixed(0)} ms · ratio ${(pc / tc).toFixed(2)}`);
  }
  const ratios = rows.map((r) => r.p.busy / r.t.busy).sort((a, b) => a - b);
  const median = ratios[Math.floor(ratios.length / 2)];
  const longest = Math.max(...rows.map((r) => r.p.longest));
  const longestSorted = rows.map((r) => r.p.longest).sort((a, b) => a - b);
  const cpuRatios = rows.map((r) => r.pc / r.tc).sort((a, b) => a - b);
  const cpuMedian = cpuRatios[Math.floor(cpuRatios.length / 2)];
  console.log(`answer ${text.length} bytes, ${Math.ceil(text.length / PIECE)} deltas at ${RATE}/s; load ${loadavg()[0].toFixed(1)}`);
  console.log(`busy ratio panel/terminal: min ${ratios[0].toFixed(2)}, median ${median.toFixed(2)}; panel's longest task min ${longestSorted[0].toFixed(1)}, median ${longestSorted[Math.floor(longestSorted.length / 2)].toFixed(1)}, worst ${longest.toFixed(1)} ms`);
  console.log(`main-thread CPU ratio panel/terminal (no probe): min ${cpuRatios[0].toFixed(2)}, median ${cpuMedian.toFixed(2)} (${cpuMedian <= 1.2 ? "within" : "over"} 1.2); terminal's longest task ${Math.max(...rows.map((r) => r.t.longest)).toFixed(1)} ms`);
  console.log(`verdict: ratio ${median <= 1.2 ? "MET" : "MISSED"} (goal <= 1.2), longest task ${longest <= 50 ? "MET" : "MISSED"} (goal <= 50 ms)`);
} catch (e) {
  // The end of the session may fail too: this failure comes first.
  console.error(e);
  throw e;
} finally {
  await session.end();
  driver.stop();
  rmSync(dir, { recursive: true, force: true });
}
