// Pushes KIV_BENCH_MB megabytes through a channel from a backend thread into the page, in
// terminal-sized and large messages; the page checks every byte and its order. Compared
// with the other road a page has to bytes: fetching them as command answers.
import { cpus, loadavg } from "node:os";
import { Session } from "../../e2e/webdriver.mjs";

const megabytes = Number(process.env.KIV_BENCH_MB ?? 512);

// Runs in the page: one burst, every byte checked against the backend's pattern.
const push = (size) => `
  const { Channel, invoke, stats } = window.__KIV_FRAMEWORK__;
  const size = ${size}, count = Math.max(1, Math.round(${megabytes} * 1048576 / size));
  let i = 0, bad = 0, bytes = 0, handler = 0;
  const before = { ...stats };
  const started = performance.now();
  await new Promise((resolve) => {
    const channel = new Channel((m) => {
      const t = performance.now();
      if (m.length !== size) bad++;
      const base = (i * 131) & 255;
      for (let j = 0; j < m.length; j++) if (m[j] !== ((base + j * 7) & 255)) { bad++; break; }
      bytes += m.length;
      i++;
      handler += performance.now() - t;
    });
    channel.onclose = resolve;
    invoke("automation:channel_burst", { channel, count, size, kind: "bytes" });
  });
  const seconds = (performance.now() - started) / 1000;
  return { messages: i, expected: count, bad, bytes, seconds, batches: stats.batches - before.batches,
           takeMs: stats.milliseconds - before.milliseconds, checkMs: handler };`;

// The same kind of bytes fetched as raw command answers, one after another: as many as fit
// in a few seconds (one answer per round trip is far slower than the push, and a script
// must end inside WebDriver's script time limit of 30 s).
const pullSeconds = 2;
const pull = (size) => `
  const { invoke } = window.__KIV_FRAMEWORK__;
  const size = ${size}, count = Math.max(1, Math.round(${megabytes} * 1048576 / size));
  let bytes = 0, i = 0;
  const started = performance.now();
  while (i < count && performance.now() - started < ${pullSeconds * 1000})
    bytes += (await invoke("automation:bytes", { size, index: i++ })).byteLength;
  return { bytes, seconds: (performance.now() - started) / 1000 };`;

const mbs = (bytes, seconds) => bytes / 1048576 / seconds;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () => `${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`;
const pairs = Math.max(5, Number(process.env.KIV_BENCH_PAIRS ?? 5));

const session = await Session.start();
try {
  await session.waitFor("return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'", { timeout: 30000 });
  console.log(`channel push of ${megabytes} MB from a backend thread, every byte checked by the page, against fetching ` +
    `as command answers (${pullSeconds} s a pair), ${pairs} alternated pairs per size; ${load()}`);
  for (const size of [16384, 65536, 1048576]) {
    const label = `${String(size / 1024).padStart(5)} KB messages`;
    const pushes = [], fetches = [];
    let failed = null, batches = 0, take = 0, check = 0, wall = 0;
    for (let pair = 0; pair < pairs && !failed; pair++) {
      const runPush = async () => {
        const p = await session.execute(push(size));
        if (p.bad || p.messages !== p.expected) failed = p;
        pushes.push(mbs(p.bytes, p.seconds));
        batches += p.batches;
        take += p.takeMs;
        check += p.checkMs;
        wall += p.seconds * 1000;
      };
      const runFetch = async () => {
        try {
          const q = await session.execute(pull(size));
          fetches.push(mbs(q.bytes, q.seconds));
        } catch (error) {
          console.log(`  ${label}: fetching as answers failed: ${error.message}`);
        }
      };
      // The order swaps every pair.
      if (pair % 2 === 0) {
        await runPush();
        await runFetch();
      } else {
        await runFetch();
        await runPush();
      }
    }
    if (failed) {
      console.log(`  ${label}: FAILED, lost or damaged bytes: ${JSON.stringify(failed)}`);
      process.exitCode = 1;
      continue;
    }
    const rate = median(pushes);
    console.log(
      `  ${label}: push min ${Math.min(...pushes).toFixed(0)}, median ${rate.toFixed(0)} MB/s in ${batches} batches ` +
        `(goal >= 100 MB/s: ${rate >= 100 ? "met" : "MISSED"}); fetching as answers median ${median(fetches).toFixed(0)} MB/s, ` +
        `push / fetch ${(rate / median(fetches)).toFixed(2)}; page main thread ${(100 * take / wall).toFixed(0)}% of the push ` +
        `(checking ${(100 * check / wall).toFixed(0)}%)`,
    );
  }
  console.log(`  (${load()})`);
} finally {
  await session.end();
}
