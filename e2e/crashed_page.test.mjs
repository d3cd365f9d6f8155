// A window whose page dies under it (its web process killed with SIGKILL), five times over:
// each time the page comes back with its tabs, its caret and every character typed, since
// every edit reaches the hot-exit store as it is made; a close asked while the page is down
// closes the window once it is back. The driver loses its session with the first page, so the
// window is read and edited after that through the MCP server, which outlives pages.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { startKeyring } from "./keyring.mjs";
import { Session, freePort, invokeScript, startDriver, waitForExit } from "./webdriver.mjs";
import { CTRL, END, chord, cleanUp, click, keys, pageProcesses, programWindows, waitUntil } from "./lib.mjs";

const english = { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" };
const booted = "return performance.getEntriesByName('kiv:ready').length === 1 && performance.getEntriesByName('kiv:restored').length === 1";


async function killPage(program) {
  const pages = pageProcesses(program);
  assert.equal(pages.length, 1, `one web process, not ${pages.length}`);
  process.kill(pages[0], "SIGKILL");
  await waitUntil(() => !pageProcesses(program).includes(pages[0]), 20000, "the web process has gone");
}

describe("a window whose page dies", () => {
  let keyring, driver, session, folder, client, program;
  const texts = {};

  /** A tool's answer, as JSON; a page that is not back yet fails it, and the caller asks again. */
  async function tool(name, args = {}) {
    const answer = await client.callTool({ name, arguments: args }, undefined, { timeout: 60000 });
    assert.ok(!answer.isError, `${name}: ${JSON.stringify(answer.content)}`);
    return JSON.parse(answer.content[0].text);
  }
  async function tabs() {
    const listed = await tool("list_tabs");
    return listed.columns.flatMap((c) => c.tabs);
  }
  const untitled = async () => (await tabs()).find((t) => t.path.startsWith("untitled:")).path;
  const fileTab = () => join(folder, "notes.txt");
  /** The page is back once its tools answer with the two tabs the window had. */
  async function pageBack() {
    await waitUntil(async () => {
      try {
        return (await tabs()).length === 2;
      } catch {
        return false;
      }
    }, 120000, "the page back with its two tabs");
  }
  /** Whether the hot-exit store holds `text` (one edit's inserted text lands in one entry). */
  const stored = (text) => {
    const root = join(driver.home, ".local", "share", "kiv-code", "Session", "buffers");
    for (const id of readdirSync(root)) {
      for (const name of readdirSync(join(root, id))) {
        try {
          if (readFileSync(join(root, id, name), "utf8").includes(text)) return true;
        } catch {
          // Replaced meanwhile by a newer snapshot: the next look finds that.
        }
      }
    }
    return false;
  };

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "kiv-e2e-crashed-"));
    writeFileSync(fileTab(), "first line\n");
    keyring = await startKeyring();
    driver = await startDriver(english);
    mkdirSync(join(driver.config, "kiv-code"), { recursive: true });
    writeFileSync(join(driver.config, "kiv-code", "settings.json"), JSON.stringify({ agent_mcp_enabled: true, agent_mcp_port: await freePort() }));
    // The file is opened after the start, not named on the command line: a page loaded again
    // opens the launch's files again.
    session = await Session.start([], { driver });
    await session.waitFor(booted, { timeout: 60000 });
    [program] = session.pids;
    let status;
    await waitUntil(async () => (status = JSON.parse((await session.execute(invokeScript("mcp_status", {}))).body)).running, 60000, "the MCP server");
    client = new Client({ name: "e2e", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(status.url), { requestInit: { headers: { Authorization: `Bearer ${status.token}` } } }));
    await waitUntil(async () => {
      try {
        await tool("open_file", { path: fileTab() });
        return true;
      } catch {
        return false; // the page's tools not there yet
      }
    }, 60000, "the file opened");
    await session.waitFor("return document.querySelectorAll('.tab').length === 1");
  });
  after(() => cleanUp(
    () => client?.close(),
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => rmSync(folder, { recursive: true, force: true }),
  ));

  it("comes back five times with its tabs, caret and every character typed", async () => {
    // Typed by hand: an edit of the file, and a new untitled tab.
    await session.waitFor("return document.querySelector('.group--active .cm-content') !== null");
    await click(session, ".group--active .cm-content");
    await chord(session, CTRL, END);
    await keys(session, "typed in the file");
    await chord(session, CTRL, "n");
    await session.waitFor("return document.querySelectorAll('.tab').length === 2");
    await keys(session, "scratch text");
    texts.file = "first line\ntyped in the file";
    texts.scratch = "scratch text";
    assert.equal((await tool("read_file", { path: fileTab(), numbered: false })).text, texts.file, "typed in the file");
    assert.equal((await tool("read_file", { path: await untitled(), numbered: false })).text, texts.scratch, "typed in the new tab");
    // What the page had handed over by the kill; the old page held it back up to two seconds.
    await session.execute("await window.__KIV_DESKTOP__.sessionWritesDone(); return true");
    await killPage(program);
    await pageBack();

    for (let round = 1; round <= 5; round++) {
      const scratch = await untitled();
      // The caret as the last edit before the kill left it: after the typing, then where each round set it.
      const state = await tool("get_editor_state");
      assert.equal(state.path, scratch, `the active tab after crash ${round}: ${JSON.stringify(await tool("list_tabs"))}`);
      assert.deepEqual(state.selections[0].from, round === 1 ? { line: 1, column: texts.scratch.length + 1 } : { line: 1, column: round }, `the caret after crash ${round}`);
      assert.equal((await tool("read_file", { path: scratch, numbered: false })).text, texts.scratch, `the untitled text after crash ${round}`);
      const sessionDir = join(driver.home, ".local", "share", "kiv-code", "Session");
      const what = () => {
        const record = JSON.parse(readFileSync(join(sessionDir, "session.json"), "utf8"));
        const buffers = readdirSync(join(sessionDir, "buffers")).map((id) => `${id}: ${readdirSync(join(sessionDir, "buffers", id)).map((f) => `${f}=${JSON.stringify(readFileSync(join(sessionDir, "buffers", id, f), "utf8"))}`).join(",")}`);
        return `${JSON.stringify(record.groups[0].tabs.map((t) => ({ path: t.path, buffer: t.buffer, dirty: t.dirty })))} ${buffers.join("; ")}`;
      };
      assert.equal((await tool("read_file", { path: fileTab(), numbered: false })).text, texts.file, `the file's unsaved text after crash ${round}: ${what()}`);
      if (round === 5) break;
      // The next round's edit: the caret set, then a line added at the end of the untitled text.
      await tool("set_selection", { path: scratch, line: 1, column: round + 1 });
      const line = `round ${round + 1} of the untitled tab`;
      const count = texts.scratch.split("\n").length;
      await tool("edit_file", { path: scratch, edits: [{ start_line: count + 1, end_line: count, new_text: line }] });
      texts.scratch += `\n${line}`;
      // The edit's text, then the record that names the caret: the page writes them in that order.
      await waitUntil(() => stored(line), 60000, `round ${round + 1}'s edit in the hot-exit store`);
      await waitUntil(() => {
        try {
          const record = JSON.parse(readFileSync(join(driver.home, ".local", "share", "kiv-code", "Session", "session.json"), "utf8"));
          return record.groups[0].tabs.some((t) => t.path === null && t.selection?.[0]?.head === round);
        } catch {
          return false; // being replaced
        }
      }, 60000, `round ${round + 1}'s caret in the session record`);
      await killPage(program);
      await pageBack();
    }
  });

  it("closes, once the page is back, when asked while the page was down", async () => {
    await killPage(program);
    let ids = [];
    await waitUntil(() => (ids = programWindows(program).map((w) => w.id)).length >= 1, 30000, "the program's window");
    execFileSync("/usr/bin/python3", [join(import.meta.dirname, "fixtures/close_window.py"), ...ids]);
    // Asked once: the page that comes back gets the request and closes the last window.
    await waitForExit([program], 180000);
    const record = JSON.parse(readFileSync(join(driver.home, ".local", "share", "kiv-code", "Session", "session.json"), "utf8"));
    assert.equal(record.groups[0].tabs.length, 2, "the closed window keeps its tabs for the next start");
  });
});
