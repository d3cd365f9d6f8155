// search_text from the MCP SDK's client through the real program's MCP server and the
// window's tool executor, on kiv-bench-find's generated tree opened as the window's project,
// beside `rg -n --no-heading` with the same ignore settings spawned from this Node process, as
// an agent's own shell tool runs it. Four classes (rare literal, whole word, expression,
// alternated), five alternated pairs each; the first pair checks that both give the same
// lines. Goal: ours <= 1.0x rg.
//   KIV_BENCH_TREE=<folder holding generated/> scripts/driven.sh <program> node bench/mcp/search.mjs
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { startKeyring } from "../../e2e/keyring.mjs";
import { Session } from "../../e2e/webdriver.mjs";

const sdk = (path) => import(new URL(`../../e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`, import.meta.url));
const { Client } = await sdk("client/index.js");
const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");

const tree = join(process.env.KIV_BENCH_TREE ?? "/tmp/kiv-bench-find", "generated");
if (!existsSync(join(tree, ".ready"))) {
  console.error(`no generated tree at ${tree}: run build/<preset>/bench/kiv-bench-find --generate ${dirname(tree)} first`);
  process.exit(2);
}
const pairs = Math.max(5, Number(process.env.KIV_BENCH_PAIRS ?? 5));
const load = () => `${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function dirname(p) {
  return p.slice(0, p.lastIndexOf("/")) || "/";
}

// Each case stays under search_text's 2000 lines, so both answers are whole.
const cases = [
  { name: "rare literal", pattern: "parse_417", regex: false, word: false },
  { name: "whole word", pattern: "token_88", regex: false, word: true },
  { name: "expression", pattern: "handle_5\\d7\\s+void", regex: true, word: false },
  { name: "alternated", pattern: "config_123|stream_456", regex: true, word: false },
];

function rg(c) {
  const args = ["--no-ignore-global", "--no-ignore-dot", "--no-require-git", "--no-config", "-n", "--no-heading", "--color", "never", "-i"];
  if (!c.regex) args.push("-F");
  if (c.word) args.push("-w");
  args.push("-e", c.pattern, tree);
  return new Promise((resolve, reject) => {
    const child = spawn("rg", args, { stdio: ["ignore", "pipe", "inherit"] });
    const chunks = [];
    child.stdout.on("data", (d) => chunks.push(d));
    child.on("error", reject);
    child.on("close", (code) => (code === 0 || code === 1 ? resolve(Buffer.concat(chunks).toString("utf8")) : reject(new Error(`rg exited ${code}`))));
  });
}

const linesOfRg = (out) =>
  new Set(
    out
      .split("\n")
      .filter(Boolean)
      .map((l) => {
        const a = l.indexOf(":");
        const b = l.indexOf(":", a + 1);
        return `${l.slice(0, a)}:${l.slice(a + 1, b)}`;
      }),
  );
const linesOfOurs = (value) => new Set(value.matches.map((m) => m.slice(0, m.indexOf(": "))));

const keyring = await startKeyring();
const session = await Session.start([tree]);
try {
  await session.waitFor("return window.__KIV_AGENTS__ !== undefined && document.readyState === 'complete'", { timeout: 60000 });
  await session.execute("await window.__KIV_AGENTS__.listening();");
  const status = await session.execute("return await window.__KIV_FRAMEWORK__.invoke('mcp_start', { port: 0 });");
  const client = new Client({ name: "bench-search", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(status.url), { requestInit: { headers: { Authorization: `Bearer ${status.token}`, "x-kivcode-window": "main" } } }));
  const ours = async (c) => {
    const r = await client.callTool({ name: "search_text", arguments: { pattern: c.pattern, regex: c.regex, whole_word: c.word, max_results: 2000 } }, undefined, { timeout: 600_000 });
    if (r.isError) throw new Error(r.content[0].text);
    return JSON.parse(r.content[0].text);
  };
  const timed = async (fn) => {
    const t = process.hrtime.bigint();
    const value = await fn();
    return { ms: Number(process.hrtime.bigint() - t) / 1e6, value };
  };
  // The tree is read once by both before anything is timed (the page cache holds it then).
  await rg(cases[0]);
  await ours(cases[0]);

  console.log(`search_text through the MCP server vs rg -n --no-heading (same ignore settings), ${pairs} alternated pairs on ${tree}; ${load()}`);
  let met = true;
  for (const c of cases) {
    const mine = [], theirs = [], ratios = [];
    let check = "";
    for (let i = 0; i < pairs; i++) {
      let a, b;
      if (i % 2 === 0) {
        a = await timed(() => ours(c));
        b = await timed(() => rg(c));
      } else {
        b = await timed(() => rg(c));
        a = await timed(() => ours(c));
      }
      if (i === 0) {
        const x = linesOfOurs(a.value), y = linesOfRg(b.value);
        const onlyOurs = [...x].filter((l) => !y.has(l)).length, onlyRg = [...y].filter((l) => !x.has(l)).length;
        check = a.value.truncated ? "ours TRUNCATED at 2000 lines" : onlyOurs || onlyRg ? `DIFFERENT: ${onlyOurs} lines only ours, ${onlyRg} only rg's` : `the same ${x.size} lines as rg`;
        if (a.value.truncated || onlyOurs || onlyRg) met = false;
      }
      mine.push(a.ms);
      theirs.push(b.ms);
      ratios.push(a.ms / b.ms);
    }
    const ratio = median(ratios);
    if (ratio > 1.0) met = false;
    console.log(`  ${c.name} (${c.pattern}): ${check}`);
    console.log(`    ours median ${median(mine).toFixed(1)} ms, min ${Math.min(...mine).toFixed(1)} ms; rg median ${median(theirs).toFixed(1)} ms, min ${Math.min(...theirs).toFixed(1)} ms`);
    console.log(`    ours / rg: min ${Math.min(...ratios).toFixed(2)}, median ${ratio.toFixed(2)} (goal <= 1.0: ${ratio <= 1.0 ? "met" : "MISSED"})`);
  }
  console.log(`  verdict: ${met ? "goal met" : "goal MISSED"} (${load()})`);
  await client.close();
} finally {
  await session.end();
  keyring.kill();
}
