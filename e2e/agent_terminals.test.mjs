// The window's terminal, server, batch, Git and panel tools in the real program, called by the
// MCP SDK's client through the MCP server: commands in real bash terminals (exit codes, a
// question, vim, a timeout), keys, a persistent tmux session, a saved connection on the test
// sshd, batches and the audit log, Git of a fixture repository, panels, commands and the
// chat's buttons from an agent outside the chat.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { callTool } from "./agentStubs.mjs";
import { startKeyring } from "./keyring.mjs";
import { Session, cleanUp, startDriver } from "./webdriver.mjs";
import { S } from "./ssh_page.mjs";
import { startSshd } from "./sshd.mjs";

const ready = "return window.__KIV_AGENTS__ !== undefined && window.__KIV_SSH__?.store.store.loaded && document.readyState === 'complete'";
const IDENTITY = { GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@example.com", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@example.com", GIT_CONFIG_NOSYSTEM: "1" };

describe("the terminal, server, batch, Git and panel tools", () => {
  let keyring, driver, session, dir, sshd, env, client, connection;
  const call = (name, args = {}, timeout = 120_000) => callTool(client, name, args, timeout);
  const ok = async (name, args, timeout) => {
    const r = await call(name, args, timeout);
    assert.equal(r.error, false, `${name}: ${r.text}`);
    return r.value;
  };
  const git = (...args) => execFileSync("git", args, { cwd: dir, env: { ...process.env, ...IDENTITY, HOME: dir }, encoding: "utf8" });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-agent-terms-"));
    writeFileSync(join(dir, "a.txt"), "one\ntwo\n");
    git("init", "-q", "-b", "main");
    git("add", "-A");
    git("commit", "-q", "-m", "first");
    writeFileSync(join(dir, "a.txt"), "one\nchanged\n");
    sshd = startSshd("kiv-agent-sshd-");
    env = sshd.env;
    keyring = await startKeyring();
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "", SHELL: "/bin/bash" });
    session = await Session.start([dir], { driver });
    await session.waitFor(ready, { timeout: 30000 });
    await session.execute("await window.__KIV_AGENTS__.listening();");
    connection = await session.execute(
      `${S} const r = s.newRecord({ name: "Test box", host: "127.0.0.1", port: ${env.PORT}, user: ${JSON.stringify(env.USER)}, auth: "key", keyPath: ${JSON.stringify(env.CLIENT_KEY)} });
       await s.store.upsert(r); return r.id;`,
    );
    const status = await session.execute("return await window.__KIV_FRAMEWORK__.invoke('mcp_start', { port: 0 });");
    client = new Client({ name: "e2e-terminals", version: "1.0.0" });
    await client.connect(
      new StreamableHTTPClientTransport(new URL(status.url), { requestInit: { headers: { Authorization: `Bearer ${status.token}`, "x-kivcode-window": "main" } } }),
    );
  });
  after(() => cleanUp(
    () => client?.close(),
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => sshd?.stop(),
    () => {
      if (dir) rmSync(dir, { recursive: true, force: true });
    },
  ));

  it("runs commands in a bash terminal: exit codes, a question, vim, a timeout, keys", async () => {
    assert.equal((await ok("list_terminals")).summary.open, 0);
    assert.equal((await call("read_terminal")).text, "No terminal open. Use open_terminal.");
    assert.equal((await call("run_command", { command: "true", terminal: 99 })).text, "No terminal 99. Use list_terminals.");

    // No terminal: one is opened, taught to report exit codes, and the end is the reported one.
    const first = await ok("run_command", { command: "echo hello; (exit 3)" });
    assert.equal(first.state, "done");
    assert.equal(first.exit_zova, 3);
    assert.equal(first.output, "hello");
    assert.equal(first.output_truncated, false);
    assert.match(first.audit_log, /agente-ia/);
    const id = first.terminal;
    const twoLines = await ok("run_command", { command: "printf 'a\\nb\\n'", terminal: String(id) });
    assert.deepEqual([twoLines.state, twoLines.exit_zova, twoLines.output], ["done", 0, "a\nb"]);
    // A command of several lines runs as typed; its own lines are left out of the output.
    const multi = await ok("run_command", { command: "echo first-$((1+1))\necho second", terminal: id });
    assert.deepEqual([multi.state, multi.output], ["done", "first-2\nsecond"]);

    const asks = await ok("run_command", { command: "read -p 'Continue? [y/N] ' answer; echo got-$answer" });
    assert.equal(asks.state, "waiting_for_input");
    assert.equal(asks.waiting_line, "Continue? [y/N]");
    assert.match(asks.hint, /^The command asks something\./);
    assert.equal((await call("send_to_terminal", { keys: ["F5"] })).text.startsWith('Unknown key "F5". Use enter, tab'), true);
    assert.equal((await call("send_to_terminal", { terminal: id })).text, "Give text or keys.");
    const answered = await ok("send_to_terminal", { terminal: id, text: "y", keys: ["enter"] });
    assert.equal(answered.sent, true);
    assert.match(answered.screen_end, /got-y/);

    const vim = await ok("run_command", { command: "vim -u NONE -N", timeout_seconds: 30 });
    assert.equal(vim.state, "full_screen");
    assert.match(vim.output, /~/);
    await ok("send_to_terminal", { keys: ["escape"] });
    await ok("send_to_terminal", { text: ":q!", keys: ["enter"] });

    const slow = await ok("run_command", { command: "sleep 4; echo late", timeout_seconds: 1 });
    assert.equal(slow.state, "still_running");
    assert.equal(slow.exit_zova, null);
    assert.match(slow.hint, /^Still running\./);
    await ok("send_to_terminal", { keys: ["ctrl+c"] });
    const read = await ok("read_terminal", { terminal: id, lines: 3 });
    assert.equal(read.status, "running");
    assert.ok(read.text.split("\n").length <= 3);

    const described = await ok("list_terminals");
    assert.deepEqual([described.summary.open, described.summary.running, described.summary.active_terminal], [1, 1, id]);
    assert.deepEqual(
      [described.terminals[0].terminal, described.terminals[0].where, described.terminals[0].status_meaning, described.terminals[0].persistent],
      [id, "this computer", "running (shell ready)", null],
    );
  });

  it("opens, reuses and closes terminals, and keeps a persistent tmux session", async () => {
    const before = (await ok("list_terminals")).terminals.map((t) => t.terminal);
    const again = await ok("open_terminal");
    assert.equal(again.reused, true);
    assert.ok(before.includes(again.terminal));
    const other = await ok("open_terminal", { new: true, name: "second" });
    assert.equal(other.reused, undefined);
    assert.equal(other.title, "second");

    const profiles = await ok("list_terminal_profiles");
    const profile = profiles.profiles.find((p) => p.kind === "shell")?.profile ?? profiles.default;
    assert.ok(profile, JSON.stringify(profiles));
    assert.equal((await call("list_persistent_sessions")).text, "Give server or profile.");
    assert.equal((await call("open_persistent_terminal", { profile, name: "!!!" })).text, '"!!!" is not a valid session name.');
    const name = `agents-${process.pid}`;
    const persistent = await ok("open_persistent_terminal", { profile, name, tool: "tmux", cwd: dir }, 90_000);
    assert.equal(persistent.persistent, `tmux session "kivcode_${name}" (survives closing the tab)`);
    const inside = await ok("run_command", { command: "echo persisted-$((6*7))", terminal: persistent.terminal });
    assert.equal(inside.state, "done");
    assert.equal(inside.output, "persisted-42");
    assert.equal(inside.exit_zova, null);
    assert.match(inside.exit_zova_note, /^Persistent terminals \(tmux\/screen\) do not tell exit codes/);
    const sessions = await ok("list_persistent_sessions", { profile });
    const mine = sessions.find((s) => s.name === `kivcode_${name}`);
    assert.equal(mine?.tool, "tmux");
    assert.equal(mine?.terminal, persistent.terminal);
    assert.equal((await call("end_persistent_terminal", { terminal: other.terminal })).text, `Terminal ${other.terminal} is not a persistent session (close_tab closes it).`);
    assert.deepEqual(await ok("end_persistent_terminal", { terminal: persistent.terminal }), { ended: `kivcode_${name}` });
    assert.equal((await ok("list_persistent_sessions", { profile })).some((s) => s.name === `kivcode_${name}`), false);

    const closed = await ok("close_tab", { terminal: String(other.terminal) });
    assert.equal(closed.closed, `terminal ${other.terminal}`);
    assert.equal(closed.terminals.open, 1);
    const workspace = await ok("get_workspace");
    assert.equal(workspace.terminals.open, 1);
    assert.deepEqual(workspace.servers, { saved: 1, connected: [] });
  });

  it("connects a saved server, runs a command there and disconnects", async () => {
    const listed = await ok("list_connections");
    assert.deepEqual(
      listed.map((c) => [c.id, c.name, c.address, c.auth, c.secret_in_vault, c.state]),
      [[connection, "Test box", `${env.USER}@127.0.0.1:${env.PORT}`, "key", false, "idle"]],
    );
    assert.equal((await call("connect_server", {})).text, 'Missing "connection".');
    // The host key is new: the user answers the editor's own question while the tool waits.
    const connecting = call("connect_server", { connection }, 60_000);
    await session.waitFor(`${S} const q = s.store.prompts[0]; return q && q.kind === "host" && document.querySelector('.ssh-prompt') ? true : null;`, { timeout: 20000 });
    await session.execute("document.querySelector('.ssh-prompt__remember').click();");
    const connected = await connecting;
    assert.equal(connected.error, false, connected.text);
    assert.equal(connected.value.files, `ssh://${connection}${connected.value.home}`);
    const remote = await ok("run_command", { command: "echo on-$((40+2)); (exit 5)", server: connection });
    assert.deepEqual([remote.state, remote.exit_zova, remote.output], ["done", 5, "on-42"]);
    const terms = await ok("list_terminals");
    const there = terms.terminals.find((t) => t.terminal === remote.terminal);
    assert.deepEqual([there.where, there.server, there.server_name, there.server_connection], ["server", connection, "Test box", "connected"]);
    assert.equal(terms.summary.on_servers_connected, 1);
    assert.deepEqual((await ok("get_workspace")).connected_servers, [connection]);

    // A tmux session on the server: closing its tab leaves it running; it is ended by server and name.
    const name = `srv-${process.pid}`;
    const held = await ok("open_persistent_terminal", { server: connection, name }, 90_000);
    assert.equal(held.where, "server");
    const there2 = await ok("run_command", { command: "echo in-tmux-$((2*21))", terminal: held.terminal });
    assert.deepEqual([there2.state, there2.output], ["done", "in-tmux-42"]);
    await ok("close_tab", { terminal: held.terminal });
    const kept = await ok("list_persistent_sessions", { server: connection });
    assert.deepEqual(kept.filter((s) => s.name === `kivcode_${name}`).map((s) => [s.tool, s.terminal]), [["tmux", null]]);
    assert.equal((await call("end_persistent_terminal", { server: connection, name: "ghost" })).text, 'No session "ghost" there.');
    assert.deepEqual(await ok("end_persistent_terminal", { server: connection, name }), { ended: `kivcode_${name}` });
    assert.equal((await ok("list_persistent_sessions", { server: connection })).some((s) => s.name === `kivcode_${name}`), false);
    assert.deepEqual(await ok("disconnect_server", { connection }), { disconnected: true });
    assert.equal((await ok("list_connections"))[0].state, "idle");
    assert.deepEqual(await ok("close_terminal", { terminal: remote.terminal }), { closed: remote.terminal });
    assert.equal((await call("close_terminal", { terminal: remote.terminal })).text, `No terminal ${remote.terminal}. Use list_terminals.`);
    assert.equal((await call("close_terminal", {})).text, 'Missing "terminal".');
  });

  it("saves, lists, reads and runs batches, and writes every action to one audit log", async () => {
    const saved = await ok("save_batch", { name: "greet", description: "Says hello", commands: "echo one\necho two-$((1+1))" });
    assert.equal(saved.saved.name, "greet");
    assert.equal((await call("save_batch", { name: "greet", commands: "echo x" })).text, "A batch with that name exists: pass overwrite: true to replace it.");
    const listed = await ok("list_batches");
    assert.deepEqual(
      listed.batches.map((b) => [b.name, b.description]),
      [["greet", "Says hello"]],
    );
    assert.match(await ok("read_batch", { name: "GREET" }), /echo two-\$\(\(1\+1\)\)/);
    assert.equal((await call("read_batch", { name: "nope" })).text, 'No batch named "nope".');
    const ran = await ok("run_batch", { name: "greet", timeout_seconds: 60 });
    assert.equal(ran.state, "done");
    assert.deepEqual(
      ran.steps.map((s) => [s.n, s.command, s.state, s.exit_zova, s.output]),
      [
        [1, "echo one", "done", 0, "one"],
        [2, "echo two-$((1+1))", "done", 0, "two-2"],
      ],
    );
    assert.match(ran.log, /echo two/);
    const loose = await ok("run_batch", { commands: "echo loose", timeout_seconds: 60 });
    assert.deepEqual(loose.steps.map((s) => s.output), ["loose"]);

    const last = await ok("run_command", { command: "echo audited" });
    const log = readFileSync(last.audit_log, "utf8");
    assert.equal(log.match(/^# AI agent session: e2e-terminals/gm)?.length, 1);
    assert.ok(log.includes("$ echo audited\naudited\n→ state: done · exit code 0 · "), log);
    // One entry per command this client ran: six in the first terminal, one in tmux, two on the server, this one.
    assert.equal(log.match(/^\[[^\]]+\] command · /gm)?.length, 10, log);
    assert.equal(log.match(/^\[[^\]]+\] batch · /gm)?.length, 2, log);
    assert.match(log, /\] batch · terminal \d+ /);
    assert.match(log, /\] keys · terminal \d+ /);
    assert.ok(log.includes("$ y [enter]"), log);
  });

  it("reads Git of the project, shows panels, lists and runs commands, and talks to the user", async () => {
    const status = await ok("git_status");
    assert.equal(status.branch, "main");
    assert.deepEqual(status.files, [["a.txt", " M"]]);
    const log = await ok("git_log", { limit: 5 });
    assert.deepEqual(log.map((c) => c.subject), ["first"]);
    assert.match(await ok("git_diff"), /^\+changed$/m);
    assert.equal(await ok("git_diff", { staged: true }), "(no changes)");
    const outside = mkdtempSync(join(tmpdir(), "kiv-agent-nogit-"));
    try {
      assert.equal((await call("git_status", { path: outside })).text, `${outside} is not inside a Git repository.`);
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
    assert.equal((await call("git_log", { path: "ssh://c1/srv" })).text, "Git on servers: use run_command in a terminal of that server.");

    assert.deepEqual(await ok("show_panel", { panel: "git" }), { left: (await ok("get_workspace")).left_panel, bottom: "git" });
    assert.equal((await call("show_panel", { panel: "none" })).text, 'Missing "side".');
    assert.equal((await call("show_panel", { panel: "editor" })).text, 'Unknown panel "editor".');
    const commands = await ok("list_commands", { filter: "terminal new" });
    assert.ok(commands.some((c) => c.id === "terminal.new"), JSON.stringify(commands));
    assert.ok(commands.every((c) => `${c.id} ${c.title} ${c.category}`.toLowerCase().includes("terminal")));
    assert.equal((await call("run_editor_command", { id: "nope.nothing" })).text, 'No command "nope.nothing".');
    assert.equal((await call("run_editor_command", { id: "terminal.unsplit" })).text, '"terminal.unsplit" can\'t run now.');
    assert.deepEqual(await ok("run_editor_command", { id: "terminal.split" }), { ran: true });
    await session.waitFor("return document.querySelectorAll('[data-terminal-pane]').length === 2", { timeout: 20000 });

    const offered = await ok("offer_actions", { actions: [{ label: "Run the tests" }] });
    assert.equal(offered.shown, false);
    assert.match(offered.note, /^Not shown: there is no Kiv Zova chat panel/);
    assert.equal((await call("ask_user", { question: "Which?", options: [{ label: "A" }] })).text, "options: at least two.");
    assert.equal((await ok("ask_user", { question: "Which?", options: [{ label: "A" }, { label: "B" }] })).shown, false);
    assert.deepEqual(await ok("notify_user", { message: "Build finished", kind: "success" }), { shown: true });
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Build finished'))", { timeout: 10000 });

    assert.deepEqual(await ok("get_problems", { severity: "warning" }), { total: 0, errors: 0, warnings: 0, problems: [] });
    // No analyzer package is installed here: the panel opens on its empty state.
    assert.equal((await ok("analysis_open")).error, "noPackage");
    assert.match((await call("analysis_query", { sql: "select 1" })).text, /^Open the analysis of a project with a database first\./);

    await ok("show_panel", { panel: "terminal" });
    const shot = join(dir, "terminals.png");
    await session.screenshot(shot);
    assert.ok(existsSync(shot));
    if (process.env.KIV_SCREENSHOTS) {
      mkdirSync(process.env.KIV_SCREENSHOTS, { recursive: true });
      writeFileSync(join(process.env.KIV_SCREENSHOTS, "agent-terminals.png"), readFileSync(shot));
    }
  });
});
