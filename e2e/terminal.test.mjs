// Terminals in the real program: real bash, zsh and tmux under a throwaway home. A tab starts,
// echoes and marks its commands with their exit codes; an ended tab starts again on Enter;
// 3 MiB of output arrive whole; splitting, cycling and closing by keys; dropped paths typed
// quoted; local tabs and their folders come back in a new process; a tmux session outlives
// its tab and the program and is entered again.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english, ownTmux } from "./home.mjs";
import { ENTER, SHIFT, CTRL, ALT, RIGHT, chord, keys, shot, startSession, waitUntil, cleanUp } from "./lib.mjs";

const F4 = "\uE034";

const T = "const t = window.__KIV_TERMINAL__;";

/** The active tab's key once its shell has shown a marked prompt. */
async function readyTab(session, timeout = 20000) {
  return session.waitFor(
    `${T} const k = t.panelState.activeKey; const tab = t.terminals.find((x) => x.key === k);
     const v = t.views.terminalViews.get(k);
     return tab && tab.status === "running" && v && v.commands.length > 0 && document.activeElement?.closest(".terminal-host") ? k : null;`,
    { timeout },
  );
}

function waitText(session, key, needle, timeout = 15000) {
  return session.waitFor(`${T} return (t.text(${key}) ?? "").includes(${JSON.stringify(needle)});`, { timeout });
}

function run(session, key, line) {
  return session.execute(`${T} return t.views.typeInto(${key}, ${JSON.stringify(`${line}\r`)});`);
}

const startProgram = (driver, args = []) => startSession(driver, args, { ready: "return !!window.__KIV_TERMINAL__" });

describe("terminals", () => {
  let driver;
  let session;
  let work;
  let profiles;
  // tmux keeps its server's socket in a folder of this run, apart from other runs.
  const tmux = ownTmux();

  before(async () => {
    driver = await startDriver({ ...english, SHELL: "/bin/bash", ...tmux.env });
    work = realpathSync(driver.home);
    session = await startProgram(driver);
    profiles = await session.execute(`return window.__KIV_FRAMEWORK__.invoke("terminal_profiles", {});`);
  });

  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => tmux.stop(),
  ));

  it("opens a bash tab that echoes and marks each command with its exit code", async () => {
    await chord(session, CTRL, "`");
    const key = await readyTab(session);
    await keys(session, "echo kiv-$((6*7))");
    await keys(session, ENTER);
    await waitText(session, key, "kiv-42");
    await keys(session, "false");
    await keys(session, ENTER);
    await session.waitFor(`${T} return t.views.shellExit(${key}).code === 1;`);
    // An empty line leaves no mark.
    const before = await session.execute(`${T} return t.views.terminalViews.get(${key}).commands.length;`);
    await keys(session, ENTER);
    await session.waitFor(`${T} return t.views.shellExit(${key}).seq >= 3;`);
    const marks = await session.waitFor(
      `${T} const c = t.views.terminalViews.get(${key}).commands; return c.length === ${before} && c.filter((m) => m.done).map((m) => m.code);`,
    );
    assert.deepEqual(marks, [0, 1]);
    const output = await session.execute(`${T} return t.views.lastCommandOutput(${key});`);
    assert.equal(output, "");
    await run(session, key, "printf 'a\\nb\\n'");
    await session.waitFor(`${T} return t.views.lastCommandOutput(${key}) === "a\\nb";`);
    await run(session, key, "printf abc");
    await session.waitFor(`${T} return t.views.lastCommandOutput(${key}) === "abc";`);
    assert.equal(await session.execute(`${T} return t.terminals.find((x) => x.key === ${key}).cwdNow;`), work);
    await shot(session, "terminal-bash");
  });

  it("shows the end of the shell and starts it again on Enter", async () => {
    const key = await readyTab(session);
    await keys(session, "exit 3");
    await keys(session, ENTER);
    await session.waitFor(`${T} const x = t.terminals.find((x) => x.key === ${key}); return x.status === "exited" && x.exitZova === 3;`);
    await waitText(session, key, "Process ended with code 3. Enter opens it again.");
    const code = await session.execute(`return document.querySelector(".term-tab--active .term-tab__code")?.textContent;`);
    assert.equal(code, "3");
    await keys(session, "x");
    assert.equal(await session.execute(`${T} return t.terminals.find((x) => x.key === ${key}).status;`), "exited");
    await keys(session, ENTER);
    await session.waitFor(`${T} return t.terminals.find((x) => x.key === ${key}).status === "running";`);
    await readyTab(session);
  });

  it("delivers 3 MiB of output whole", async () => {
    const key = await readyTab(session);
    const file = join(work, "big.txt");
    const data = randomBytes(3 * 1024 * 1024 * 0.75).toString("base64").replace(/.{100}/g, "$&\n") + "\n";
    writeFileSync(file, data);
    const expected = createHash("sha256").update(data).digest("hex");
    await session.execute(`${T} t.record();`);
    await run(session, key, `printf '%s\\n' KIV""BEGIN; cat ${file}; printf '%s\\n' KIV""END`);
    const got = await session.waitFor(
      `${T} window.__kivDec ??= new TextDecoder();
       window.__kivAll = (window.__kivAll ?? "") + window.__kivDec.decode(t.take(${key}), { stream: true });
       const all = window.__kivAll;
       const a = all.indexOf("KIVBEGIN\\r\\n");
       const b = all.indexOf("KIVEND\\r\\n");
       if (a < 0 || b < 0) return null;
       const body = all.slice(a + 10, b).replaceAll("\\r", "");
       const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(body));
       window.__kivAll = null;
       return { length: body.length, hash: [...new Uint8Array(digest)].map((x) => x.toString(16).padStart(2, "0")).join("") };`,
      { timeout: 120000, interval: 250 },
    );
    assert.equal(got.length, data.length);
    assert.equal(got.hash, expected);
    await session.execute(`${T} t.views.setOutputTap(null);`);
  });

  it("splits, cycles and closes tabs by keys", async () => {
    const first = await readyTab(session);
    await chord(session, CTRL, SHIFT, "5");
    const second = await readyTab(session);
    assert.notEqual(second, first);
    const groups = await session.execute(`${T} return t.terminals.map((x) => x.group);`);
    assert.equal(groups.length, 2);
    assert.ok(groups[0] !== null && groups[0] === groups[1]);
    assert.equal(await session.execute(`return document.querySelectorAll(".terminal-pane:not([style*='display: none'])").length;`), 2);
    await chord(session, ALT, SHIFT, RIGHT);
    await session.waitFor(`${T} return t.panelState.activeKey === ${first};`);
    await chord(session, CTRL, SHIFT, "t");
    const third = await readyTab(session);
    await shot(session, "terminal-tabs");
    // Two units: the split group and the new tab.
    await chord(session, ALT, RIGHT);
    await session.waitFor(`${T} return t.panelState.activeKey === ${first};`);
    await chord(session, ALT, RIGHT);
    await session.waitFor(`${T} return t.panelState.activeKey === ${third};`);
    await chord(session, CTRL, F4);
    await session.waitFor(`${T} return t.terminals.length === 2 && t.panelState.activeKey !== ${third};`);
    await session.execute(`${T} t.panel.closeTerminal(${second});`);
    const left = await session.execute(`${T} return t.terminals.map((x) => [x.key, x.group]);`);
    assert.deepEqual(left, [[first, null]]);
  });

  it("keeps the terminal's keys: its find bar, the panel toggle, and the shell's own keys", async () => {
    const key = await readyTab(session);
    await chord(session, CTRL, SHIFT, "f");
    await session.waitFor("return document.activeElement?.classList.contains('terminal-find__input');");
    await keys(session, "\uE00C");
    await session.waitFor(`return !document.querySelector('.terminal-find') && !!document.activeElement?.closest('.terminal-host');`);
    // Ctrl+E (recent files) is no terminal key: the shell gets it (readline's end of line).
    await chord(session, CTRL, "e");
    assert.equal(await session.execute("return !!document.querySelector('.palette');"), false);
    await chord(session, CTRL, "`");
    await session.waitFor("return !document.querySelector('.terminal-panel');");
    await chord(session, CTRL, "`");
    await session.waitFor(`${T} return !!document.querySelector('.terminal-panel') && t.panelState.activeKey === ${key} && !!document.activeElement?.closest('.terminal-host');`);
  });

  it("types a dropped path quoted, so the shell gets it unchanged and runs nothing of it", async () => {
    const key = await readyTab(session);
    const name = "it's $(touch PWNED) `id`;\n*.txt";
    const path = join(work, name);
    writeFileSync(path, "x");
    await run(session, key, `cd ${work}`);
    await session.waitFor(`${T} return t.terminals.find((x) => x.key === ${key}).cwdNow === ${JSON.stringify(work)};`);
    await session.execute(`${T} t.views.typeInto(${key}, "printf '[%s]' ");`);
    await session.execute(`${T} await t.panel.typeDroppedPaths(${key}, [${JSON.stringify(path)}]);`);
    await session.execute(`${T} t.views.typeInto(${key}, "; echo; echo DONE-$((1+1))\\r");`);
    await waitText(session, key, "DONE-2");
    const text = await session.execute(`${T} return t.text(${key});`);
    assert.ok(text.includes(`[${path.split("\n")[0]}`), text);
    assert.ok(text.includes(`*.txt]`), text);
    assert.equal(existsSync(join(work, "PWNED")), false);
  });

  it("asks before pasting several lines, and stops asking when told to", async () => {
    const key = await readyTab(session);
    const paste = `${T} t.views.pasteIntoTerminal(${key}, "echo p-1\\necho p-2\\necho p-3\\n");`;
    await session.execute(paste);
    await session.waitFor("return document.querySelector('.dialog__title')?.textContent === 'Paste 3 lines into the terminal?';");
    assert.match(await session.execute("return document.querySelector('.dialog__message').textContent;"), /^echo p-1\necho p-2\necho p-3$/);
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((x) => x.textContent.trim() === \"Paste and don't ask again\").click();");
    await waitText(session, key, "p-3\n");
    const settings = await session.waitFor(
      `return window.__KIV_FRAMEWORK__.invoke("config_read", { name: "settings.json" }).then((f) => f.text?.includes('"terminal_paste_warning": false') && f.text);`,
    );
    assert.ok(settings);
    // The pasted text reaches the shell only after the question would have been asked.
    const pasted = `(t.text(${key}) ?? "").split("echo p-3").length - 1`;
    const before = await session.execute(`${T} return ${pasted};`);
    await session.execute(paste);
    const outcome = await session.waitFor(`${T} return document.querySelector('.dialog__title')?.textContent || (${pasted} > ${before} ? "pasted" : null);`);
    assert.equal(outcome, "pasted");
    // Bash holds a bracketed paste until Enter: Ctrl+C leaves the line clean for the next test.
    await session.execute(`${T} t.views.typeInto(${key}, "\\u0003");`);
    await session.waitFor(`${T} return t.views.cursorLine(${key}).before.endsWith("# ");`);
  });

  it("runs zsh with its marks", async () => {
    const zsh = profiles.profiles.find((p) => p.name === "zsh");
    assert.ok(zsh, "zsh is a profile");
    writeFileSync(join(work, ".zshrc"), "PROMPT='%~ %# '\n");
    await session.execute(`${T} await t.panel.newTerminal({ profile: ${JSON.stringify(zsh.id)} });`);
    const key = await readyTab(session);
    await run(session, key, "echo zsh-$((2*21)); false");
    await waitText(session, key, "zsh-42");
    await session.waitFor(`${T} return t.views.shellExit(${key}).code === 1;`);
    assert.equal(await session.execute(`${T} return t.panel.terminalViews.get(${key}).commands.filter((m) => m.done).length;`), 1);
    await session.execute(`${T} t.panel.closeTerminal(${key});`);
  });

  it("brings local tabs and their folders back in a new process", async () => {
    const key = await readyTab(session);
    const a = join(work, "alpha");
    const b = join(work, "beta dir");
    mkdirSync(a);
    mkdirSync(b);
    await run(session, key, `cd ${a}`);
    await session.execute(`${T} await t.panel.newTerminal({ cwd: ${JSON.stringify(b)}, name: "Logs" });`);
    await readyTab(session);
    await session.waitFor(`${T} return t.terminals[0].cwdNow === ${JSON.stringify(a)};`);
    const snapshot = await session.execute(`${T} return t.snapshot();`);
    assert.deepEqual(
      snapshot.list.map((e) => [e.cwd, e.title]),
      [
        [a, null],
        [b, "Logs"],
      ],
    );
    assert.equal(snapshot.active, 1);
    // The window session keeps the tabs: a new process brings them back by itself.
    const record = join(driver.home, ".local", "share", "kiv-code", "Session", "session.json");
    await waitUntil(() => existsSync(record) && isDeepStrictEqual(JSON.parse(readFileSync(record, "utf8")).terminals, snapshot), 30000, "the tabs in the saved session");
    await session.end();
    session = await startProgram(driver);
    await session.waitFor(`${T} return t.terminals.length === 2;`, { timeout: 20000 });
    const back = await session.execute(`${T} return t.terminals.map((x) => [x.status, x.cwd, x.customTitle]);`);
    // The active tab of a shown panel starts at once; the other waits until it is shown.
    assert.ok(["idle", "starting", "running"].includes(back[1][0]), back[1][0]);
    assert.deepEqual(
      back.map(([status, ...rest], i) => [i === 1 ? "any" : status, ...rest]),
      [
        ["idle", a, null],
        ["any", b, "Logs"],
      ],
    );
    // The session brought the panel back as it was: shown, on the tab that was active.
    await session.execute(`${T} t.panel.showTerminal(t.panelState.activeKey);`);
    const active = await readyTab(session);
    await run(session, active, "pwd");
    await waitText(session, active, `\n${b}\n`);
    assert.equal(await session.execute("return document.querySelector('.term-tab--active .term-tab__title')?.textContent;"), "Logs");
    await session.execute(`${T} t.panel.showTerminal(t.terminals[0].key);`);
    const first = await readyTab(session);
    await run(session, first, "pwd");
    await waitText(session, first, `\n${a}\n`);
  });

  it("keeps a tmux session past its tab and the program, and enters it again", async () => {
    const bash = profiles.profiles.find((p) => p.id === profiles.default);
    const open = `${T} t.panel.persistentHooks.showLocal(${JSON.stringify(bash.id)}, null, null);`;
    await session.execute(open);
    await session.waitFor("return !!document.querySelector('.persist__input') && !document.querySelector('.persist__loading');", { timeout: 20000 });
    await shot(session, "terminal-persistent-empty");
    await session.execute(`const f = document.querySelector('.persist__input'); f.value = 'e2e keep'; f.dispatchEvent(new Event('input'));`);
    await session.execute(`document.querySelector('.persist__action--primary').click();`);
    await session.waitFor("return !document.querySelector('.persist');");
    const key = await session.waitFor(
      `${T} const x = t.terminals.find((x) => x.persist?.name === "kivcode_e2e-keep"); return x && x.status === "running" ? x.key : null;`,
      { timeout: 20000 },
    );
    await session.waitFor(`${T} return (t.text(${key}) ?? "").trim() !== "";`, { timeout: 20000 });
    await run(session, key, "export KIVMARK=kept-$((2+3)); echo MARK-SET");
    await waitText(session, key, "MARK-SET");
    await session.execute(`${T} t.panel.closeTerminal(${key});`);
    const listed = await session.execute(`return window.__KIV_FRAMEWORK__.invoke("terminal_local_sessions", { profile: ${JSON.stringify(bash.id)} });`);
    assert.deepEqual(
      listed.map((s) => s.name),
      ["kivcode_e2e-keep"],
    );
    await session.end();
    session = await startProgram(driver);
    await session.execute(open);
    await session.waitFor("return document.querySelectorAll('.persist__row').length === 1;", { timeout: 20000 });
    await shot(session, "terminal-persistent");
    await session.execute(`document.querySelector('.persist__row .persist__button').click();`);
    const again = await session.waitFor(
      `${T} const x = t.terminals.find((x) => x.persist?.name === "kivcode_e2e-keep"); return x && x.status === "running" ? x.key : null;`,
      { timeout: 20000 },
    );
    await session.waitFor(`${T} return (t.text(${again}) ?? "").includes("MARK-SET");`, { timeout: 20000 });
    await run(session, again, "echo now-$KIVMARK");
    await waitText(session, again, "now-kept-5");
    assert.equal(await session.execute(`${T} return t.terminals.find((x) => x.key === ${again}).name;`), "bash · kivcode_e2e-keep");
    await session.execute(`${T} await t.panel.persistentHooks.end(${again});`);
    await session.waitFor(`${T} return !t.terminals.some((x) => x.key === ${again});`);
    const gone = await session.execute(`return window.__KIV_FRAMEWORK__.invoke("terminal_local_sessions", { profile: ${JSON.stringify(bash.id)} });`);
    assert.deepEqual(gone, []);
  });
});
