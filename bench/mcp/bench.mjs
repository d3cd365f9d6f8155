// KIV_BENCH_CALLS calls of each kind from the MCP SDK's client: to the real program's
// endpoint and to the SDK's own McpServer (a process of its own), in alternated rounds whose
// order swaps every pair; a bare Node server with fixed answers shows the client's floor.
//   ping               ours (answered by the server)  vs  the SDK server's ping
//   list_windows       ours (answered by the server)  vs  the SDK server's echo tool
//   forwarded tool     ours (the page answers at once) vs the SDK server's echo tool
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { cpus, loadavg } from "node:os";
import { startKeyring } from "../../e2e/keyring.mjs";
import { Session } from "../../e2e/webdriver.mjs";

const sdk = (path) => import(new URL(`../../e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`, import.meta.url));
const { Client } = await sdk("client/index.js");
const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");

const calls = Number(process.env.KIV_BENCH_CALLS ?? 2000);
const rounds = 10;
const perRound = Math.max(1, Math.round(calls / rounds));
const load = () => `${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`;
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const quantile = (xs, q) => sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const median = (xs) => quantile(xs, 0.5);

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

function startPeer(kind) {
  const child = spawn(process.execPath, [new URL("peer_server.mjs", import.meta.url).pathname, kind], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve) => child.stdout.once("data", (d) => resolve({ child, url: `http://127.0.0.1:${String(d).trim()}/mcp` })));
}

async function connect(url, headers = {}) {
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
  return client;
}

// One round of `n` calls; the latency of each in milliseconds. Answers are checked.
async function round(call, check, n) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const t = process.hrtime.bigint();
    const answer = await call(i);
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
    if (i === 0) check(answer);
  }
  return times;
}

// The token goes to a keyring of the run's own, unlocked.
const keyring = await startKeyring();
const session = await Session.start();
const peers = [];
try {
  await session.waitFor("return window.__KIV_AGENTS__ !== undefined && document.readyState === 'complete'");
  // The window's own executor follows the settings (the server off) once its features load:
  // it steps aside first, so that neither stops the server nor answers the calls.
  await session.execute("await window.__KIV_AGENTS__.listening(); window.__KIV_AGENTS__.stopListener();");
  const status = await session.execute(`return await window.__KIV_FRAMEWORK__.invoke("mcp_start", { port: ${await freePort()} });`);
  // The page answers "echo" at once, one way as the interface's tool executor does (a build
  // without one-way calls answers by the command).
  await session.execute(`
    const { listen, invoke } = window.__KIV_FRAMEWORK__;
    const send = window.__KIV_FRAMEWORK__.send ?? ((c, a) => void invoke(c, a));
    await listen("agent-request", (e) => {
      const { id, tool, args } = e.payload;
      const result = tool === "__catalog" ? { ok: [] } : { ok: { content: [{ type: "text", text: JSON.stringify(args) }], isError: false } };
      send("agent_reply", { id, result });
    });`);
  const sdkPeer = await startPeer("sdk"), barePeer = await startPeer("bare");
  peers.push(sdkPeer.child, barePeer.child);
  const ours = await connect(status.url, { Authorization: `Bearer ${status.token}` });
  const peer = await connect(sdkPeer.url);
  const bare = await connect(barePeer.url);

  console.log(`MCP round trips from the SDK client (${Client.name}), ${calls} calls per kind in ${rounds} alternated rounds; ${load()}`);
  const isOk = (a) => { if (a.isError) throw new Error(`tool failed: ${JSON.stringify(a)}`); };
  const kinds = [
    { name: "ping", goal: 0.7, ours: () => ours.ping(), peer: () => peer.ping(), bare: () => bare.ping(), check: () => {} },
    {
      name: "tools/call list_windows (server) vs echo", goal: 0.7,
      ours: () => ours.callTool({ name: "list_windows", arguments: {} }),
      peer: (i) => peer.callTool({ name: "echo", arguments: { text: `t${i}` } }),
      bare: () => bare.callTool({ name: "echo", arguments: {} }), check: isOk,
    },
    {
      name: "tools/call forwarded to the page vs echo", goal: 1.3,
      ours: (i) => ours.callTool({ name: "echo", arguments: { text: `t${i}` } }),
      peer: (i) => peer.callTool({ name: "echo", arguments: { text: `t${i}` } }),
      bare: () => bare.callTool({ name: "echo", arguments: {} }),
      check: (a) => { isOk(a); if (!a.content?.[0]?.text?.includes('"text"')) throw new Error(`unexpected answer ${JSON.stringify(a)}`); },
    },
  ];
  for (const k of kinds) {
    const mine = [], theirs = [], floor = [], ratios = [];
    for (let r = 0; r < rounds; r++) {
      let a, b;
      if (r % 2 === 0) {
        a = await round(k.ours, k.check, perRound);
        b = await round(k.peer, k.check, perRound);
      } else {
        b = await round(k.peer, k.check, perRound);
        a = await round(k.ours, k.check, perRound);
      }
      floor.push(...(await round(k.bare, () => {}, Math.max(1, Math.round(perRound / 4)))));
      mine.push(...a);
      theirs.push(...b);
      ratios.push(median(a) / median(b));
    }
    const ratio = median(ratios);
    const f = (xs) => `p50 ${median(xs).toFixed(3)} ms, p99 ${quantile(xs, 0.99).toFixed(3)} ms, min ${sorted(xs)[0].toFixed(3)} ms`;
    console.log(`  ${k.name}:`);
    console.log(`    ours ${f(mine)}`);
    console.log(`    SDK  ${f(theirs)}`);
    console.log(`    bare ${f(floor)} (the client's floor)`);
    console.log(`    ours / SDK: min ${Math.min(...ratios).toFixed(2)}, median ${ratio.toFixed(2)} (goal <= ${k.goal}: ${ratio <= k.goal ? "met" : "MISSED"})`);
  }
  // Where a forwarded call's time goes: agent_reply as a command with its answer (for an id nobody
  // waits for, in a loop timed in the page, whose clock is too coarse for one call), the leg back
  // as it was before it went one way; the rest over a call the server answers itself is the
  // event's leg to the page.
  const legs = perRound * 2;
  const back = await session.execute(`
    const { invoke } = window.__KIV_FRAMEWORK__;
    const t = performance.now();
    for (let i = 0; i < ${legs}; i++) await invoke("agent_reply", { id: 0, result: null });
    return (performance.now() - t) / ${legs};`);
  console.log(`  agent_reply as a command, answered: mean ${back.toFixed(3)} ms over ${legs} calls`);
  console.log(`  (${load()})`);
  await Promise.all([ours.close(), peer.close(), bare.close()]);
} finally {
  for (const c of peers) c.kill();
  await session.end();
  keyring.kill();
}
