// Channels of the real program: ordered messages from a backend thread, bytes as bytes,
// a throwing callback, and the end.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Session } from "./webdriver.mjs";

describe("channels", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await session.waitFor("return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'");
  });
  after(() => session?.end());

  it("deliver 100,000 JSON messages in order, each once, and then the end", async () => {
    const r = await session.execute(`
      const { Channel, invoke } = window.__KIV_FRAMEWORK__;
      let next = 0, wrong = 0;
      const ended = new Promise((resolve) => {
        const channel = new Channel((m) => { if (m.i !== next) wrong++; next++; });
        channel.onclose = resolve;
        invoke("automation:channel_burst", { channel, count: 100000, kind: "json" });
      });
      await ended;
      return { next, wrong };`);
    assert.deepEqual(r, { next: 100000, wrong: 0 });
  });

  it("deliver bytes as byte arrays with every byte in place", async () => {
    const r = await session.execute(`
      const { Channel, invoke } = window.__KIV_FRAMEWORK__;
      const size = 65536, count = 64;
      let i = 0, bad = 0, kinds = new Set();
      await new Promise((resolve) => {
        const channel = new Channel((m) => {
          kinds.add(Object.prototype.toString.call(m));
          if (m.length !== size) bad++;
          for (let j = 0; j < m.length; j++) if (m[j] !== ((i * 131 + j * 7) & 255)) { bad++; break; }
          i++;
        });
        channel.onclose = resolve;
        invoke("automation:channel_burst", { channel, count, size, kind: "bytes" });
      });
      return { i, bad, kinds: [...kinds] };`);
    assert.deepEqual(r, { i: 64, bad: 0, kinds: ["[object Uint8Array]"] });
  });

  it("keep going after the callback throws", async () => {
    const r = await session.execute(`
      const { Channel, invoke } = window.__KIV_FRAMEWORK__;
      const seen = [];
      await new Promise((resolve) => {
        const channel = new Channel((m) => { if (m.i % 3 === 1) throw new Error("callback fails"); seen.push(m.i); });
        channel.onclose = resolve;
        invoke("automation:channel_burst", { channel, count: 7, kind: "json" });
      });
      return seen;`);
    assert.deepEqual(r, [0, 2, 3, 5, 6]);
  });

  it("keep two streams of one page apart", async () => {
    const r = await session.execute(`
      const { Channel, invoke } = window.__KIV_FRAMEWORK__;
      const got = { a: [], b: [] };
      const run = (name, count) => new Promise((resolve) => {
        const channel = new Channel((m) => got[name].push(m.i));
        channel.onclose = resolve;
        invoke("automation:channel_burst", { channel, count, kind: "json" });
      });
      await Promise.all([run("a", 3000), run("b", 2000)]);
      const ordered = (list) => list.every((v, k) => v === k);
      return { a: got.a.length, b: got.b.length, ordered: ordered(got.a) && ordered(got.b) };`);
    assert.deepEqual(r, { a: 3000, b: 2000, ordered: true });
  });
});
