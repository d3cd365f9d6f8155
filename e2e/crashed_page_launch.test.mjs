// A window started with files on its command line, whose page dies after the user has closed
// one of them and gone back to the first: the page loaded again restores the window's session
// (the two tabs left, the first one active) and does not open the launch's files over it. The
// driver loses its session with the first page, so the window is read afterwards through the
// MCP server, which outlives pages, and closed at the end through the window system.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { startKeyring } from "./keyring.mjs";
import { Session, freePort, invokeScript, startDriver, waitForExit } from "./webdriver.mjs";
import { cleanUp, pageProcesses, programWindows, waitUntil } from "./lib.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;
const english = { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" };
const booted = "return performance.getEntriesByName('kiv:ready').length === 1 && performance.getEntriesByName('kiv:restored').length === 1";


describe("a window started with files whose page dies", () => {
  let keyring, driver, session, folder, client, program;
  const file = (name) => join(folder, name);

  async function tool(name, args = {}) {
    const answer = await client.callTool({ name, arguments: args }, undefined, { timeout: 60000 });
    assert.ok(!answer.isError, `${name}: ${JSON.stringify(answer.content)}`);
    return answer;
  }
  const json = async (name, args) => JSON.parse((await tool(name, args)).content[0].text);
  /** The window's tabs by path, and the active one's path. */
  async function tabs() {
    const listed = await json("list_tabs");
    return { paths: listed.columns.flatMap((c) => c.tabs.map((t) => t.path)), active: listed.active_tab };
  }
  const record = () => JSON.parse(readFileSync(join(driver.home, ".local", "share", "kiv-code", "Session", "session.json"), "utf8"));

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "kiv-e2e-crashed-launch-"));
    for (const name of ["a.txt", "b.txt", "c.txt"]) writeFileSync(file(name), `${name}\n`);
    keyring = await startKeyring();
    driver = await startDriver(english);
    mkdirSync(join(driver.config, "kiv-code"), { recursive: true });
    writeFileSync(join(driver.config, "kiv-code", "settings.json"), JSON.stringify({ agent_mcp_enabled: true, agent_mcp_port: await freePort() }));
    session = await Session.start([file("a.txt"), file("b.txt"), file("c.txt")], { driver });
    await session.waitFor(booted, { timeout: 60000 });
    // The page has told the program that its session holds the launch's files.
    await session.waitFor("return performance.getEntriesByName('kiv:launch-taken').length === 1", { timeout: 60000 });
    [program] = session.pids;
    let status;
    await waitUntil(async () => (status = JSON.parse((await session.execute(invokeScript("mcp_status", {}))).body)).running, 60000, "the MCP server");
    client = new Client({ name: "e2e", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(status.url), { requestInit: { headers: { Authorization: `Bearer ${status.token}` } } }));
  });
  after(() => cleanUp(
    () => client?.close(),
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => rmSync(folder, { recursive: true, force: true }),
  ));

  it("comes back with its session, not with the launch's files again", async () => {
    await waitUntil(async () => {
      try {
        return (await tabs()).paths.length === 3;
      } catch {
        return false; // the page's tools not there yet
      }
    }, 60000, "the three launch files open");
    assert.deepEqual(await tabs(), { paths: [file("a.txt"), file("b.txt"), file("c.txt")], active: file("c.txt") }, "the launch opened its files, the last one active");
    await tool("close_tab", { path: file("c.txt") });
    await tool("open_file", { path: file("a.txt") });
    const kept = { paths: [file("a.txt"), file("b.txt")], active: file("a.txt") };
    assert.deepEqual(await tabs(), kept);
    // The session record names what the window shows now.
    await waitUntil(() => {
      try {
        const group = record().groups[0];
        return group.tabs.length === 2 && group.tabs.find((t) => t.id === group.active)?.path === file("a.txt");
      } catch {
        return false; // being replaced
      }
    }, 60000, "the session record with two tabs, a.txt active");

    const pages = pageProcesses(program);
    assert.equal(pages.length, 1, `one web process, not ${pages.length}`);
    process.kill(pages[0], "SIGKILL");
    await waitUntil(() => !pageProcesses(program).includes(pages[0]), 20000, "the web process has gone");
    // The tools load after the boot, the launch's files included: their first answer is the
    // window as the boot left it.
    let back;
    await waitUntil(async () => {
      try {
        back = await tabs();
        return true;
      } catch {
        return false;
      }
    }, 120000, "the page back");
    assert.deepEqual(back, kept, "the tabs and the active tab as they were");
    assert.equal((await json("get_editor_state")).path, file("a.txt"));
    if (SHOTS) {
      const shot = await tool("screenshot", { format: "png" });
      const image = shot.content.find((c) => c.type === "image");
      if (image) writeFileSync(join(SHOTS, "crashed-page-launch.png"), Buffer.from(image.data, "base64"));
    }
    // The driver lost the page: the window is closed as the user would, and the program ends.
    let ids;
    await waitUntil(() => (ids = programWindows(program).map((w) => w.id)).length >= 1, 30000, "the program's window");
    execFileSync("/usr/bin/python3", [join(import.meta.dirname, "fixtures/close_window.py"), ...ids]);
    await waitForExit([program], 180000);
  });
});
