// Pushes KIV_BENCH_MB megabytes through a channel from a backend thread into the page, in
// terminal-sized and large messages; the page checks every byte and its order. Compared
// with the other road a page has to bytes: fetching them as command answers.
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
const pullSeconds = 5;
const pull = (size) => `
  const { invoke } = window.__KIV_FRAMEWORK__;
  const size = ${size}, count = Math.max(1, Math.round(${megabytes} * 1048576 / size));
  let bytes = 0, i = 0;
  const started = performance.now();
  while (i < count && performance.now() - started < ${pullSeconds * 1000})
    bytes += (await invoke("automation:bytes", { size, index: i++ })).byteLength;
  return { bytes, seconds: (performance.now() - started) / 1000 };`;

const mbs = (bytes, seconds) => bytes / 1048576 / seconds;

const session = await Session.start();
try {
  await session.waitFor("return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'", { timeout: 30000 });
  console.log(`channel push of ${megabytes} MB from a backend thread, every byte checked by the page`);
  for (const size of [16384, 65536, 1048576]) {
    const p = await session.execute(push(size));
    if (p.bad || p.messages !== p.expected) {
      console.log(`  ${String(size / 1024).padStart(5)} KB messages: FAILED, lost or damaged bytes: ${JSON.stringify(p)}`);
      process.exitCode = 1;
      continue;
    }
    const rate = mbs(p.bytes, p.seconds);
    console.log(
      `  ${String(size / 1024).padStart(5)} KB messages: ${rate.toFixed(0).padStart(5)} MB/s in ${p.batches} batches ` +
        `(goal >= 100 MB/s: ${rate >= 100 ? "met" : "MISSED"}); ` +
        `page main thread ${(p.takeMs).toFixed(0)} ms of ${(p.seconds * 1000).toFixed(0)} ms ` +
        `(${((p.takeMs / (p.seconds * 1000)) * 100).toFixed(0)}%, checking ${p.checkMs.toFixed(0)} ms)`,
    );
    try {
      const q = await session.execute(pull(size));
      const fetched = mbs(q.bytes, q.seconds);
      console.log(
        `  ${" ".repeat(17)}fetching as answers: ${fetched.toFixed(0)} MB/s (${(q.bytes / 1048576).toFixed(0)} MB in ` +
          `${q.seconds.toFixed(1)} s); push / fetch ${(rate / fetched).toFixed(2)}`,
      );
    } catch (error) {
      console.log(`  ${" ".repeat(17)}fetching as answers failed: ${error.message}`);
    }
  }
} finally {
  await session.end();
}
