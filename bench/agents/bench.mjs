// A streamed provider answer of 200,000 "data:" lines (about 25 MB) sent at socket speed by a
// fake provider on 127.0.0.1, read by the real program (agent_api_request from its page, a
// custom provider, each line a channel message the page parses) and by Node's fetch reading
// and splitting the same answer in this plain Node process, as the providers' Node clients
// do. Alternated, five pairs; time to the first and to the last line, min and median ratio
// (goal: ours <= 1.0x Node to the last line).
import { createServer } from "node:http";
import { loadavg } from "node:os";
import { Session } from "../../e2e/webdriver.mjs";

const lines = Number(process.env.KIV_BENCH_LINES ?? 200000);
const pairs = Number(process.env.KIV_BENCH_PAIRS ?? 5);

// One answer, built once: chat-completion chunks of about 125 bytes each.
const chunks = [];
for (let i = 0; i < lines; i++) {
  chunks.push(`data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"w${String(i).padStart(6, "0")} "}}]}\n\n`);
}
chunks.push("data: [DONE]\n\n");
const body = Buffer.from(chunks.join(""));

const server = createServer((req, res) => {
  if (req.url.endsWith("/models")) {
    res.writeHead(404).end();
    return;
  }
  req.resume();
  req.on("end", () => {
    res.writeHead(200, { "content-type": "text/event-stream" });
    res.end(body);
  });
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}/v1`;

async function node() {
  const started = performance.now();
  let first = 0, count = 0, last = "";
  const response = await fetch(`${base}/chat/completions`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: "Bearer bench" },
    body: JSON.stringify({ model: "m", stream: true }),
  });
  const decoder = new TextDecoder();
  let pending = "";
  for await (const piece of response.body) {
    pending += decoder.decode(piece, { stream: true });
    let nl;
    while ((nl = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      if (!line.startsWith("data:")) continue;
      const payload = line.slice(5).trimStart();
      if (payload !== "[DONE]") JSON.parse(payload);
      if (!count) first = performance.now() - started;
      count++;
      last = payload;
    }
  }
  return { first, total: performance.now() - started, count, last };
}

const ours = (i) => `
  const { Channel, invoke, stats } = window.__KIV_FRAMEWORK__;
  const before = { ...stats };
  const started = performance.now();
  let first = 0, count = 0, last = "";
  const events = new Channel((m) => {
    if (m.line !== "[DONE]") JSON.parse(m.line);
    if (!count) first = performance.now() - started;
    count++;
    last = m.line;
  });
  const ended = new Promise((r) => (events.onclose = r));
  await invoke("agent_api_request", { id: "bench-${i}", providerId: "custom:bench", path: "chat/completions",
    body: { model: "m", stream: true }, base: ${JSON.stringify(base)}, proxy: null, events });
  await ended;
  return { first, total: performance.now() - started, count, last, pageMs: stats.milliseconds - before.milliseconds,
           batches: stats.batches - before.batches };`;

const session = await Session.start();
try {
  await session.waitFor("return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'", { timeout: 30000 });
  await session.execute(`await window.__KIV_FRAMEWORK__.invoke("agent_api_key_set",
    { providerId: "custom:bench", key: "bench", base: ${JSON.stringify(base)}, proxy: null });`);
  console.log(`streamed provider answer: ${lines} data lines, ${(body.length / 1048576).toFixed(1)} MB, ${pairs} pairs, load ${loadavg()[0].toFixed(1)}`);
  await node();
  await session.execute(ours("warm"));
  const a = [], b = [];
  for (let i = 0; i < pairs; i++) {
    let o, n;
    if (i % 2 === 0) {
      o = await session.execute(ours(i));
      n = await node();
    } else {
      n = await node();
      o = await session.execute(ours(i));
    }
    if (o.count !== n.count || o.last !== n.last) throw new Error(`answers differ: ours ${o.count} lines, node ${n.count}`);
    a.push(o);
    b.push(n);
    console.log(`  pair ${i + 1}: ours first ${o.first.toFixed(1)} ms last ${o.total.toFixed(1)} ms; node first ${n.first.toFixed(1)} ms last ${n.total.toFixed(1)} ms; ` +
      `the page took ${o.pageMs.toFixed(0)} ms over ${o.batches} batches`);
  }
  const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
  const ratios = a.map((o, i) => o.total / b[i].total);
  const firsts = a.map((o, i) => o.first / b[i].first);
  const med = median(ratios);
  console.log(`  to the last line: ratio min ${Math.min(...ratios).toFixed(3)} median ${med.toFixed(3)} (goal <= 1.0, ${med <= 1.0 ? "met" : "MISSED"})`);
  console.log(`  to the first line: ratio min ${Math.min(...firsts).toFixed(3)} median ${median(firsts).toFixed(3)}`);
} finally {
  await session.end();
  server.close();
}
