// A UTF-16 file in the large-file view of the real program, held by two documents at once (a
// second tab of it, as a window restore or a large compare makes): the other one is closed,
// then the tab is typed into and saved, and the file reads back byte for byte as UTF-16LE
// with its mark. A range exported over the file itself is refused and leaves it whole, and a
// document opened after the file was touched under the tab reads a working copy of its own,
// so that the tab's text never changes under it. Also the scrolling benchmark, started with "--bench-scroll", shows its figures,
// and a program whose session ends while it runs still ends.
import assert from "node:assert/strict";
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, utimesSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { CTRL, shot, invoke, keys, waitUntil, cleanUp } from "./lib.mjs";


const LINE = "0000000000 abcdefghijklmnopqrst\n"; // 32 characters, numbered per line

/** `lines` numbered lines, as UTF-16LE with a byte-order mark (or as UTF-8 when asked). */
function writeNumbered(path, lines, utf16 = true) {
  const fd = openSync(path, "w");
  if (utf16) writeSync(fd, Buffer.from([0xff, 0xfe]));
  const per = 65536;
  for (let base = 0; base < lines; base += per) {
    let text = "";
    for (let i = base; i < Math.min(lines, base + per); i++) text += `${String(i).padStart(10, "0")}${LINE.slice(10)}`;
    writeSync(fd, Buffer.from(text, utf16 ? "utf16le" : "latin1"));
  }
  closeSync(fd);
}

/** The desktop's save dialog is out of the page's reach: from now on it answers `window.__savePath`. */
const answerSaveDialog = (session, path) =>
  session.execute(
    `window.__savePath = arguments[0];
     if (!window.__saveStubbed) {
       window.__saveStubbed = true;
       const real = window.fetch.bind(window);
       window.fetch = (url, init) =>
         String(url).endsWith(encodeURIComponent("plugin:dialog|save")) || String(url).endsWith("plugin:dialog|save")
           ? Promise.resolve(new Response(JSON.stringify(window.__savePath), { status: 200, headers: { "Content-Type": "application/json" } }))
           : real(url, init);
     }`,
    path,
  );

/**
 * Runs `body` on `session` and then ends the session, each as a subtest of `t`: a failure of
 * the body is reported as itself, and a program that does not end with its session is a
 * failure of its own beside it rather than in its place.
 */
async function endingAfter(t, session, name, body) {
  await t.test(name, body);
  await t.test("its program ends with the session", () => session.end());
}

const toastTexts = (session) => session.execute("return [...document.querySelectorAll('.toast__text')].map((t) => t.textContent.trim())");

/** Exports lines `range` ("1-3") of the tab through the command and its prompt. */
async function exportRange(session, range) {
  assert.equal(await session.execute("return window.__KIV_PLATFORM__.runCommand('file.exportRange')"), true, "the command runs on the large tab");
  await session.waitFor("return !!document.querySelector('.dialog__field')", { timeout: 10000 });
  await session.execute("const f = document.querySelector('.dialog__field'); f.value = arguments[0]; f.dispatchEvent(new Event('input'));", range);
  await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.includes('Choose file')).click();");
}

describe("a UTF-16 file in the large-file view", () => {
  const folder = mkdtempSync(join(tmpdir(), "kiv-e2e-large-utf16-"));
  let driver;

  before(async () => {
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
  });
  after(() => cleanUp(
    () => driver?.stop(),
    () => rmSync(folder, { recursive: true, force: true }),
  ));

  it("saves a tab whose file another document held and let go", async () => {
    const path = join(folder, "wide.txt");
    const lines = 640 * 1024; // 40 MiB in UTF-16: over the large-file threshold
    writeNumbered(path, lines);
    const session = await Session.start([path], { driver });
    try {
      await session.waitFor("return document.querySelectorAll('.large__row').length > 10", { timeout: 60000 });
      await session.waitFor("return document.querySelector('.large__indexing') === null", { timeout: 120000, interval: 200 });
      const tabDoc = 1;
      // The second document of the same file, opened and closed as a second tab would be.
      const other = await invoke(session, "large_open", { path });
      assert.equal(other.encoding, "utf-16le");
      assert.notEqual(other.id, tabDoc);
      await invoke(session, "large_close", { id: other.id });

      await session.execute("document.querySelector('.large textarea.input').focus()");
      await keys(session, "héllo ");
      await session.waitFor("return document.querySelector('.large__line')?.textContent.startsWith('héllo 0000000000')", { timeout: 10000 });
      await keys(session, [CTRL, "s"]);
      const expected = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from("héllo ", "utf16le"), readFileSync(path).subarray(2)]);
      // A save that never ends fails on the assertions below, with what the file holds.
      await waitUntil(() => readFileSync(path).equals(expected), 60000).catch(() => {});
      const back = readFileSync(path);
      const toasts = await session.execute("return [...document.querySelectorAll('.toast')].map((t) => t.textContent.trim())");
      assert.deepEqual(toasts.filter((t) => /missing|error|could not/i.test(t)), []);
      assert.equal(back.length, expected.length);
      assert.ok(back.equals(expected), "the file reads back as UTF-16LE with its mark and the typed text");
      assert.equal((await invoke(session, "large_edit_state", { id: tabDoc })).modified, false);
      await shot(session, "large-utf16-saved");
    } finally {
      await session.end();
    }
  });

  it("refuses a range over the file itself, and a touched file gives the next document a copy of its own", async () => {
    const path = join(folder, "own.txt");
    writeNumbered(path, 640 * 1024);
    const whole = readFileSync(path);
    // A home of its own: no tab of another test comes back with the window.
    const alone = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    const session = await Session.start([path], { driver: alone });
    try {
      await session.waitFor("return document.querySelectorAll('.large__row').length > 10", { timeout: 60000 });
      await session.waitFor("return document.querySelector('.large__indexing') === null", { timeout: 120000, interval: 200 });
      assert.deepEqual(await session.execute("return [...document.querySelectorAll('.tab .tab__title')].map((t) => t.textContent)"), ["own.txt"]);
      const tabDoc = 1;
      await answerSaveDialog(session, path);
      await exportRange(session, "1-3");
      await session.waitFor(
        "return [...document.querySelectorAll('.toast__text')].some((t) => t.textContent.includes('the selection cannot replace the open file itself'))",
        { timeout: 30000 },
      );
      await shot(session, "large-utf16-range-refused");
      assert.ok(readFileSync(path).equals(whole), "the file keeps its whole text");

      // Elsewhere the range goes out in the file's own form.
      const part = join(folder, "part.txt");
      await answerSaveDialog(session, part);
      await exportRange(session, "1-3");
      await session.waitFor("return [...document.querySelectorAll('.toast__text')].some((t) => t.textContent.includes('Selection saved to part.txt'))", { timeout: 30000 });
      const three = whole.subarray(2, 2 + 3 * LINE.length * 2);
      const written = readFileSync(part);
      assert.ok(written.equals(three) || written.equals(Buffer.concat([whole.subarray(0, 2), three])), written.subarray(0, 80).toString("hex"));

      // Touched under the tab, then opened again (as a window restore or a large compare does):
      // the new document converts a copy of its own and the tab's text stays its own.
      const later = new Date(Date.now() + 100_000);
      utimesSync(path, later, later);
      const other = await invoke(session, "large_open", { path });
      assert.notEqual(other.id, tabDoc);
      await waitUntil(async () => (await invoke(session, "large_status", { id: other.id }))?.complete !== false, 120000);
      await invoke(session, "large_edit", { id: other.id, start: 0, end: 0, text: "2", continues: false });
      assert.equal(await invoke(session, "large_save", { id: other.id }), true);
      const saved = Buffer.concat([whole.subarray(0, 2), Buffer.from("2", "utf16le"), whole.subarray(2)]);
      assert.ok(readFileSync(path).equals(saved), "the second document saves over the touched file");
      await invoke(session, "large_close", { id: other.id });

      await session.execute("document.querySelector('.large textarea.input').focus()");
      await keys(session, "1");
      await session.waitFor("return document.querySelector('.large__line')?.textContent.startsWith('10000000000')", { timeout: 10000 });
      await keys(session, [CTRL, "s"]);
      // The file changed since the tab read it: its save writes nothing there, and its edit stays
      // in its own working copy.
      await session.waitFor("return [...document.querySelectorAll('.toast__text')].some((t) => t.textContent.startsWith('Could not save own.txt'))", { timeout: 60000 });
      assert.ok(readFileSync(path).equals(saved), "the other document's save is not overwritten");
      assert.deepEqual((await toastTexts(session)).filter((t) => /Another program changed/.test(t)), [], "the tab's own copy never changed under it");
      assert.ok((await toastTexts(session)).some((t) => t.includes("The file changed on disk since it was opened")), "a file of this computer is not said to be on a server");
      assert.ok((await session.execute("return document.querySelector('.large__line')?.textContent")).startsWith("10000000000"), "the tab keeps its edit");
      await shot(session, "large-utf16-touched");
    } finally {
      await session.end();
      alone.stop();
    }
  });

  it("runs the scrolling benchmark and shows its figures", async (t) => {
    const path = join(folder, "scroll.txt");
    writeNumbered(path, 2 * 1024 * 1024, false); // 64 MiB of numbered lines
    const session = await Session.start(["--bench-scroll", path], { driver });
    await endingAfter(t, session, "shows the figures of every scenario", async () => {
      await session.waitFor("return document.querySelector('.large__bench') !== null", { timeout: 60000 });
      await session.waitFor("return document.querySelectorAll('.large__bench-table tbody tr').length === 8", { timeout: 240000, interval: 500 });
      const rows = await session.execute(
        "return [...document.querySelectorAll('.large__bench-table tbody tr')].map((r) => [...r.children].map((c) => c.textContent.trim()))",
      );
      assert.deepEqual(
        rows.map((r) => r[0]),
        ["Wheel, without read-ahead", "Page Down, without read-ahead", "Wheel", "Wheel, notch by notch", "Page Down", "Dragging the scroll bar", "Wheel, with word wrap", "Page Down, with word wrap"],
      );
      for (const r of rows) {
        assert.ok(Number(r[1]) > 0, `frames per second of ${r[0]}`);
        assert.ok(Number(r[6]) > 0, `requests of ${r[0]}`);
      }
      const headers = await session.execute("return [...document.querySelectorAll('.large__bench-table th')].map((c) => c.textContent.trim())");
      assert.deepEqual(headers, ["Scenario", "Frames per second", "p95", "Worst frame", "Missed frames", "Work per frame", "Requests"]);
      await session.waitFor("return document.querySelector('.large__bench-running') === null", { timeout: 120000, interval: 500 });
      // Afterwards the view is back where it was, at the top with its caret.
      assert.equal(await session.execute("return document.querySelector('.large__num')?.textContent.trim()"), "1");
      await shot(session, "large-bench-scroll");
    });
  });

  it("ends with its session while the scrolling benchmark runs", async (t) => {
    const path = join(folder, "midway.txt");
    writeNumbered(path, 2 * 1024 * 1024, false);
    // A home of its own: the tab does not come back in a later window.
    const alone = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    try {
      const session = await Session.start(["--bench-scroll", path], { driver: alone });
      // A scenario is done and the next ones are scrolling, reading and indexing when the session ends.
      await endingAfter(t, session, "the benchmark is under way", () =>
        session.waitFor(
          "return document.querySelectorAll('.large__bench-table tbody tr').length >= 1 && document.querySelector('.large__bench-running') !== null",
          { timeout: 240000, interval: 100 },
        ),
      );
    } finally {
      alone.stop();
    }
  });
});
