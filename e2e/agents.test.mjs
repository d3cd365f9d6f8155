// The window's agent tools in the real program, called by the MCP SDK's client through the
// MCP server: the catalogue, the file and editor tools on a fixture project, their error
// texts, and the permission items of a client that sends the ask header.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { callTool } from "./agentStubs.mjs";
import { startKeyring } from "./keyring.mjs";
import { Session, cleanUp, startDriver } from "./webdriver.mjs";

const ready = "return window.__KIV_AGENTS__ !== undefined && document.readyState === 'complete'";

async function sdkClient(url, headers, name = "e2e") {
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
  return client;
}

describe("the agent tools", () => {
  let keyring, driver, session, dir, client, auth, status;
  const call = (name, args = {}) => callTool(client, name, args);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-agents-"));
    mkdirSync(join(dir, "src", "deep"), { recursive: true });
    writeFileSync(join(dir, "a.php"), "<?php\necho 1;\n");
    writeFileSync(join(dir, "src", "b.php"), "<?php\n");
    writeFileSync(join(dir, "src", "deep", "c.php"), "");
    writeFileSync(join(dir, "notes.txt"), "one\ntwo\nthree\nfour\n");
    writeFileSync(join(dir, "twice.txt"), "x = 1\ny = x\n");
    writeFileSync(join(dir, "empty.txt"), "");
    // Long names, and a line that makes a backtracking expression run without end.
    mkdirSync(join(dir, "long"));
    for (let i = 0; i < 20; i++) writeFileSync(join(dir, "long", `${"a".repeat(200)}${i}.txt`), "");
    writeFileSync(join(dir, "long", `${"a".repeat(120)}b`), "");
    writeFileSync(join(dir, "long", "backtrack.txt"), `ok\n${"a".repeat(200)}\n`);
    keyring = await startKeyring();
    driver = await startDriver();
    session = await Session.start([dir], { driver });
    await session.waitFor(ready);
    await session.execute("await window.__KIV_AGENTS__.listening();");
    status = await session.execute("return await window.__KIV_FRAMEWORK__.invoke('mcp_start', { port: 0 });");
    auth = { Authorization: `Bearer ${status.token}` };
    client = await sdkClient(status.url, { ...auth, "x-kivcode-window": "main" });
  });
  after(() => cleanUp(
    () => client?.close(),
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => {
      if (dir) rmSync(dir, { recursive: true, force: true });
    },
  ));

  it("lists the server's tools and then the window's, in order", async () => {
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    assert.deepEqual(names.slice(0, 5), ["approve", "list_windows", "use_window", "window_state", "screenshot"]);
    assert.deepEqual(names.slice(5), [
      "get_workspace", "open_project", "list_projects", "list_directory", "find_files", "search_text", "read_file", "find_in_file", "list_tabs",
      "get_editor_state", "open_file", "edit_file", "write_file", "set_selection", "arrange_editor", "save_file", "close_tab", "create_folder",
      "rename_path", "delete_path", "list_terminals", "list_terminal_profiles", "open_terminal", "list_persistent_sessions", "open_persistent_terminal",
      "end_persistent_terminal", "run_command", "send_to_terminal", "read_terminal", "close_terminal", "list_connections", "connect_server",
      "disconnect_server", "list_batches", "read_batch", "save_batch", "run_batch", "get_problems", "analysis_open", "analysis_view", "analysis_query",
      "analysis_console", "git_status", "git_log", "git_diff", "show_panel", "list_commands", "run_editor_command", "offer_actions", "ask_user",
      "notify_user",
    ]);
    assert.equal(tools.length, 56);
    const annotations = Object.fromEntries(tools.map((t) => [t.name, t.annotations]));
    assert.deepEqual(annotations.run_command, { readOnlyHint: false, destructiveHint: true, openWorldHint: true });
    assert.deepEqual(annotations.notify_user, { readOnlyHint: false, destructiveHint: false, openWorldHint: false, idempotentHint: false });
    assert.deepEqual(annotations.show_panel, { readOnlyHint: false, destructiveHint: false, openWorldHint: false, idempotentHint: true });
    assert.deepEqual(tools.find((t) => t.name === "run_command").inputSchema.required, ["command"]);
    const edit = tools.find((t) => t.name === "edit_file");
    assert.deepEqual(edit.annotations, { readOnlyHint: false, destructiveHint: false, openWorldHint: false });
    assert.deepEqual(edit.inputSchema.required, ["path", "edits"]);
  });

  it("reads files by range and finds them by globs", async () => {
    const notes = join(dir, "notes.txt");
    const cases = [
      [{ path: notes, start_line: 2, end_line: 3 }, { from: 2, to: 3, text: "2\ttwo\n3\tthree", unsaved: false }],
      [{ path: notes, start_line: 0, end_line: 99, numbered: false }, { from: 1, to: 5, lines: 5 }],
    ];
    for (const [args, expected] of cases) {
      const r = await call("read_file", args);
      assert.equal(r.error, false, r.text);
      for (const [k, v] of Object.entries(expected)) assert.deepEqual(r.value[k], v, k);
    }
    assert.deepEqual(await call("read_file", { path: "  " }), { error: true, value: 'Missing "path".', text: 'Missing "path".' });
    assert.equal((await call("read_file", { path: "untitled:t999" })).text, "No tab untitled:t999: use list_tabs.");

    const rel = (files) => files.map((f) => f.slice(dir.length + 1)).sort();
    const anywhere = await call("find_files", { glob: "**/*.php" });
    assert.deepEqual(rel(anywhere.value.files), ["a.php", "src/b.php", "src/deep/c.php"]);
    const byName = await call("find_files", { glob: "*.php", limit: 2 });
    assert.equal(byName.value.found, 2);
    assert.equal(byName.value.limit_reached, true);
    const nested = await call("find_files", { glob: "src/*.php" });
    assert.deepEqual(rel(nested.value.files), ["src/b.php"]);
    assert.equal((await call("find_files", {})).text, "Give name, glob, or both.");

    const listing = await call("list_directory", { depth: 1, max_entries: 5 });
    assert.match(listing.text, /^.*kiv-agents-[^\n]*\n/);
    assert.match(listing.text, /  a\.php  14 B/);
    assert.doesNotMatch(listing.text, /stopped at/);

    const found = await call("search_text", { pattern: "echo" });
    assert.equal(found.value.lines, 1);
    assert.deepEqual(found.value.matches, [`${join(dir, "a.php")}:2: echo 1;`]);
  });

  it("edits through the editor: occurrences, line inserts, a failing second edit", async () => {
    const twice = join(dir, "twice.txt");
    const many = await call("edit_file", { path: twice, edits: [{ old_text: "x", new_text: "z" }] });
    assert.equal(many.text, "Edit 1: old_text appears 2 times; add context to make it unique or set replace_all.");
    const all = await call("edit_file", { path: twice, edits: [{ old_text: "x", new_text: "z", replace_all: true }] });
    assert.deepEqual(all.value.applied, ["edit 1: 2 replacement(s)"]);
    assert.equal(all.value.unsaved, true);
    assert.equal(all.value.saved, false);
    // The tab holds the change: read_file reads it, the file on disk does not have it yet.
    const read = await call("read_file", { path: twice, numbered: false });
    assert.equal(read.value.text, "z = 1\ny = z\n");
    assert.equal(read.value.unsaved, true);
    assert.equal(readFileSync(twice, "utf8"), "x = 1\ny = x\n");

    const partial = await call("edit_file", { path: twice, edits: [{ old_text: "y = z", new_text: "y = 2" }, { old_text: "nowhere", new_text: "-" }] });
    assert.equal(partial.text, `Edit 2: old_text not found in ${twice} (read the file again; the earlier edits of this call were applied).`);
    assert.equal((await call("read_file", { path: twice, numbered: false })).value.text, "z = 1\ny = 2\n");

    const empty = join(dir, "empty.txt");
    const top = await call("edit_file", { path: empty, edits: [{ start_line: 1, end_line: 0, new_text: "first" }], save: true });
    assert.deepEqual(top.value.applied, ["edit 1: lines 1-0"]);
    assert.equal(top.value.saved, true);
    assert.equal(readFileSync(empty, "utf8"), "first\n");

    const refused = await call("close_tab", { path: twice });
    assert.equal(refused.text, "The tab has unsaved changes: save_file first, or pass discard_changes: true.");
    const tabs = await call("list_tabs");
    assert.ok(tabs.value.columns[0].tabs.some((t) => t.path === twice && t.unsaved));
    const closed = await call("close_tab", { path: twice, discard_changes: true });
    assert.equal(closed.value.closed, true);
    assert.equal(readFileSync(twice, "utf8"), "x = 1\ny = x\n");
  });

  it("creates, renames and deletes files", async () => {
    const made = join(dir, "new", "made.txt");
    assert.equal((await call("create_folder", { path: join(dir, "new") })).error, false);
    const written = await call("write_file", { path: made, content: "hello\nworld" });
    assert.deepEqual(written.value, { path: made, saved: true, lines: 2 });
    assert.equal(readFileSync(made, "utf8"), "hello\nworld");
    const across = await call("rename_path", { from: made, to: "ssh://c1/tmp/made.txt" });
    assert.equal(across.text, "Both paths must be on the same computer or server.");
    const moved = join(dir, "new", "moved.txt");
    assert.equal((await call("rename_path", { from: made, to: moved })).error, false);
    assert.ok(existsSync(moved) && !existsSync(made));
    const deleted = await call("delete_path", { path: moved });
    assert.deepEqual(deleted.value, { deleted: moved, to_trash: true });
    assert.ok(!existsSync(moved));
    const trash = join(driver.home, ".local", "share", "Trash", "files");
    assert.ok(readdirSync(trash).some((n) => n.startsWith("moved")));
    const unknown = await call("no_such_tool");
    assert.equal(unknown.error, true);
    assert.match(unknown.text, /"no_such_tool"/);
  });

  it("asks in the chat for a client that sends the ask header", async () => {
    const asking = await sdkClient(status.url, { ...auth, "x-kivcode-window": "main", "x-kivcode-ask": "1" }, "asker");
    await session.execute("await window.__KIV_AGENTS__.chat.setPermissionMode('ask');");
    const first = asking.callTool({ name: "list_tabs", arguments: {} });
    await session.waitFor("return window.__KIV_AGENTS__.chat.state.items.some((i) => i.kind === 'permission' && i.state === 'waiting')");
    const item = await session.execute("const i = window.__KIV_AGENTS__.chat.state.items.find((i) => i.kind === 'permission'); return { tool: i.tool, input: i.input };");
    assert.deepEqual(item, { tool: "mcp__kiv-code__list_tabs", input: {} });
    await session.execute("window.__KIV_AGENTS__.chat.state.items.find((i) => i.kind === 'permission').answer('always');");
    assert.equal((await first).isError, false);
    assert.equal((await asking.callTool({ name: "list_tabs", arguments: {} })).isError, false);
    const count = () => session.execute("return window.__KIV_AGENTS__.chat.state.items.filter((i) => i.kind === 'permission').length");
    assert.equal(await count(), 1);

    const denied = asking.callTool({ name: "get_workspace", arguments: {} });
    await session.waitFor("return window.__KIV_AGENTS__.chat.state.items.filter((i) => i.kind === 'permission').length === 2");
    await session.execute("window.__KIV_AGENTS__.chat.state.items.filter((i) => i.kind === 'permission')[1].answer('deny');");
    const refusal = await denied;
    assert.equal(refusal.isError, true);
    // The interface's language follows the machine's: either table's text.
    assert.match(refusal.content[0].text, /^(The user denied it in Kiv Zova\.|O usuário negou no Kiv Zova\.)$/);

    await session.execute("await window.__KIV_AGENTS__.chat.setPermissionMode('all');");
    assert.equal((await asking.callTool({ name: "get_workspace", arguments: {} })).isError, false);
    assert.equal(await count(), 2);
    await asking.close();
  });

  it("arranges the editor and tells the cursor", async () => {
    const notes = join(dir, "notes.txt");
    assert.equal((await call("arrange_editor", { layout: "5" })).text, 'Unknown layout "5".');
    const two = await call("arrange_editor", { layout: "2" });
    assert.equal(two.value.meaning, "2 columns side by side");
    await call("open_file", { path: notes, line: 3 });
    const moved = await call("arrange_editor", { move: { path: notes, to_column: 2 }, focus_column: 2 });
    assert.equal(moved.value.active_column, 2);
    assert.equal(moved.value.columns[1].visible_tab, notes);
    assert.equal((await call("arrange_editor", { focus_column: 3 })).text, "There is no editor column 3.");
    assert.equal((await call("open_file", { path: notes, editor_column: 4 })).text, "There is no editor column 4 (the editor has 2). Use arrange_editor to split it.");
    const selected = await call("set_selection", { path: notes, line: 2, column: 2, end_line: 3, end_column: 99 });
    assert.deepEqual(selected.value, { path: notes, selected: "wo\nthree" });
    const state = await call("get_editor_state");
    assert.equal(state.value.path, notes);
    assert.equal(state.value.lines, 5);
    assert.deepEqual(state.value.selections, [{ from: { line: 2, column: 2 }, to: { line: 3, column: 6 }, text: "wo\nthree" }]);
    const added = await call("open_project", { path: join(dir, "src"), mode: "add" });
    assert.deepEqual(added.value.folders, [dir, join(dir, "src")]);
    // Folders show as tabs; the one just added is the panel's active one.
    const panel = (await call("get_workspace")).value.file_panel;
    assert.deepEqual([panel.count, panel.local, panel.on_servers, panel.as_tabs], [2, 2, 0, true]);
    assert.deepEqual(panel.folders.map((f) => [f.tab, f.name, f.where, f.shown]), [[1, dir.split("/").pop(), "this computer", false], [2, "src", "this computer", true]]);
    assert.equal((await call("close_tab", { folder: join(dir, "src") + "/" })).value.closed, join(dir, "src"));
    assert.equal((await call("close_tab", { folder: "/nowhere" })).text, '"/nowhere" is not a folder of this window\'s file panel.');
  });

  it("shows what the tools left on screen", async () => {
    await call("open_file", { path: join(dir, "notes.txt"), line: 3 });
    // The server's screenshot measures the area through the window's "__rect" and waits for "__painted".
    const editor = await client.callTool({ name: "screenshot", arguments: { area: "editor" } });
    assert.equal(editor.isError, false, editor.content[0].text);
    assert.ok(editor.content.some((c) => c.type === "image"));
    await assert.rejects(client.callTool({ name: "screenshot", arguments: { area: "#nowhere" } }), /Area `#nowhere` is not on screen\./);
    const shot = join(dir, "tools.png");
    await session.screenshot(shot);
    assert.ok(existsSync(shot));
  });

  it("matches a glob of ten stars over long names, answering another call meanwhile", async () => {
    const glob = `${"*a".repeat(9)}*b`;
    const [found, tabs] = await Promise.all([call("find_files", { path: join(dir, "long"), glob }), call("list_tabs")]);
    assert.equal(found.error, false, found.text);
    assert.deepEqual(found.value, { found: 1, limit_reached: false, files: [join(dir, "long", `${"a".repeat(120)}b`)] });
    assert.equal(tabs.error, false, tabs.text);
  });

  it("says where a find over a tree past its bound stopped, and finds the file there when asked", async () => {
    // 61 folders of 1,000 files: the walk's 60,000 entries end inside the 60th folder.
    const big = join(dir, "big");
    for (let f = 0; f < 61; f++) {
      const folder = join(big, `f${String(f).padStart(2, "0")}`);
      mkdirSync(folder, { recursive: true });
      for (let i = 0; i < 1000; i++) writeFileSync(join(folder, `n${String(i).padStart(4, "0")}.txt`), "");
    }
    writeFileSync(join(big, "f60", "needle.txt"), "");
    const short = await call("find_files", { path: big, name: "needle" });
    assert.equal(short.error, false, short.text);
    assert.equal(short.value.found, 0);
    assert.equal(short.value.limit_reached, true);
    assert.deepEqual(short.value.not_searched, [join(big, "f59"), join(big, "f60")]);
    assert.equal(
      short.value.stopped,
      `The walk stopped at its bound of 60,000 entries, in ${join(big, "f59")} (read only in part); 1 folder(s) were not read, the first ${join(big, "f60")}. Files there were not looked at: search one of those folders (path).`,
    );
    const there = await call("find_files", { path: short.value.not_searched[1], name: "needle" });
    assert.deepEqual(there.value, { found: 1, limit_reached: false, files: [join(big, "f60", "needle.txt")] });
    rmSync(big, { recursive: true, force: true });
  });

  it("stops an expression that backtracks without end at its limit, and the window answers meanwhile", async () => {
    const file = join(dir, "long", "backtrack.txt");
    assert.deepEqual((await call("find_in_file", { path: file, pattern: "A{200}", regex: true })).value.matches, [`2:1: ${"a".repeat(200)}`]);
    // Each ".*" tries every split of the line: about 200^6 / 720 steps before "no match".
    let settled = false;
    const endless = call("find_in_file", { path: file, pattern: ".*a.*a.*a.*a.*a.*b", regex: true }).finally(() => (settled = true));
    // The page runs scripts while the expression runs, and the executor answers other calls.
    await session.waitFor("return window.__KIV_AGENTS__.expressionsRunning() === 1");
    const tabs = await call("list_tabs");
    assert.equal(tabs.error, false, tabs.text);
    assert.equal(settled, false);
    const stopped = await endless;
    assert.equal(stopped.error, true);
    assert.equal(
      stopped.text,
      "The expression ran for 10 s without finishing and was stopped: it backtracks too much on this text (nested repeats such as (a+)+ do). Simplify it, or search for plain text (regex: false).",
    );
    assert.equal(await session.execute("return window.__KIV_AGENTS__.expressionsRunning()"), 0);
    assert.match((await call("find_in_file", { path: file, pattern: "(", regex: true })).text, /^Invalid regular expression: /);
  });

  it("refuses relative paths and writes nothing", async () => {
    // A relative path would have been taken from the program's own working folder.
    const cwd = readlinkSync(`/proc/${session.pids[0]}/cwd`);
    const refusal = (path) =>
      `"${path}" is not a path Kiv Zova takes: give an absolute path (starting with /), ssh://<connection>/<absolute path> for a server, or untitled:<id> for a tab not saved yet.`;
    const cases = [
      ["write_file", { path: "relative-note.txt", content: "note" }, "relative-note.txt"],
      ["read_file", { path: "../../../../../../etc/hostname" }, "../../../../../../etc/hostname"],
      ["create_folder", { path: "made-here" }, "made-here"],
      ["list_directory", { path: "." }, "."],
    ];
    for (const [tool, args, path] of cases) {
      const r = await call(tool, args);
      assert.deepEqual([r.error, r.text], [true, refusal(path)], tool);
    }
    assert.ok(!existsSync(join(cwd, "relative-note.txt")));
    assert.ok(!existsSync(join(cwd, "made-here")));
    assert.equal((await call("delete_path", { path: "untitled:t1" })).text, "untitled:t1 is a tab not saved yet, not a file or folder: save it first (save_file).");
  });

  it("shows a long corner message cut and says so", async () => {
    const r = await call("notify_user", { message: "Kiv ".repeat(50_000), kind: "warning" });
    assert.deepEqual(r.value, {
      shown: true,
      cut: "The message has 200000 characters; its first 500 show (a corner message shows at most 500 characters and 12 lines).",
    });
    const text = await session.waitFor("return [...document.querySelectorAll('.toast__text')].at(-1)?.textContent");
    assert.match(text, /^(Kiv ){125}… \((cut: 500 of its 200,000 characters shown|cortada: 500 dos seus 200\.000 caracteres mostrados)\)$/);
    await session.screenshot(join(process.env.KIV_SHOTS ?? dir, "notify-cut.png"));
  });

  it("shows the head of a long input in a permission prompt and says how much is left out", async () => {
    const asking = await sdkClient(status.url, { ...auth, "x-kivcode-window": "main", "x-kivcode-ask": "1" }, "asker");
    await session.execute("await window.__KIV_AGENTS__.chat.setPermissionMode('ask');");
    await session.execute("document.querySelector('[data-agent-toggle]').click();");
    const target = join(dir, "long-input.txt");
    const write = asking.callTool({ name: "write_file", arguments: { path: target, content: "line of text\n".repeat(20_000) } });
    const text = await session.waitFor("return document.querySelector('.ci--waiting .ci__pre')?.textContent");
    const whole = JSON.stringify({ path: target, content: "line of text\n".repeat(20_000) }, null, 2).length;
    const [hidden, total] = [whole - 20_000, whole].map((n) => [n.toLocaleString("en"), n.toLocaleString("pt-BR")]);
    const note = text.slice(20_000);
    assert.ok(
      [`…\n(${hidden[0]} more characters not shown; the whole input has ${total[0]})`, `…\n(mais ${hidden[1]} caracteres não mostrados; a entrada inteira tem ${total[1]})`].includes(note),
      note,
    );
    // The picture shows the end of the input, with no corner message over it.
    await session.execute(`for (const b of document.querySelectorAll(".toast__close")) b.click();`);
    await session.waitFor(`const pre = document.querySelector(".ci--waiting .ci__pre"); pre.scrollTop = pre.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return !document.querySelector(".toast") && pre.scrollTop > 0;`);
    await session.screenshot(join(process.env.KIV_SHOTS ?? dir, "permission-cut.png"));
    await session.execute("window.__KIV_AGENTS__.chat.state.items.findLast((i) => i.kind === 'permission').answer('deny');");
    assert.equal((await write).isError, true);
    assert.ok(!existsSync(target));
    await session.execute("await window.__KIV_AGENTS__.chat.setPermissionMode('all'); document.querySelector('[data-agent-toggle]').click();");
    await asking.close();
  });

  it("stops a forwarded call the server abandoned: its prompt goes away and the write never happens", async () => {
    await session.execute("await window.__KIV_AGENTS__.chat.setPermissionMode('ask');");
    const waiting = "window.__KIV_AGENTS__.chat.state.items.filter((i) => i.kind === 'permission' && i.state === 'waiting').length";
    for (const end of ["session deleted", "client gone"]) {
      const asking = await sdkClient(status.url, { ...auth, "x-kivcode-window": "main", "x-kivcode-ask": "1" }, "asker");
      const target = join(dir, `abandoned-${end.replace(" ", "-")}.txt`);
      const write = asking.callTool({ name: "write_file", arguments: { path: target, content: "never" } }).catch((e) => e);
      await session.waitFor(`return ${waiting} === 1`);
      if (end === "session deleted") await asking.transport.terminateSession();
      else await asking.close();
      await session.waitFor(`return ${waiting} === 0`);
      const answer = await write;
      if (end === "session deleted")
        assert.deepEqual(answer, { content: [{ type: "text", text: "The call was stopped: its client went away or ended its session." }], isError: true });
      // A call after it goes through the same page: the cancelled one had its turn to write.
      assert.equal((await call("list_tabs")).error, false);
      assert.ok(!existsSync(target), end);
      await asking.close();
    }
    await session.execute("await window.__KIV_AGENTS__.chat.setPermissionMode('all');");
  });

  it("names the open project file in get_workspace and list_projects", async () => {
    const file = join(dir, "work.kiv-code-project");
    writeFileSync(file, JSON.stringify({ name: "Work", folders: ["."] }));
    assert.equal((await call("open_project", { path: file })).error, false);
    const workspace = await call("get_workspace");
    assert.equal(workspace.value.project, file);
    assert.deepEqual(workspace.value.folders, [dir]);
    const projects = (await call("list_projects")).value;
    assert.deepEqual(projects.this_window, { project: file, folders: [dir] });
    const entry = projects.projects.find((p) => p.path === file);
    assert.deepEqual([entry?.kind, entry?.open_here], ["project", true]);
  });
});
