// Git on a server in the real program against a loopback sshd: the tree's marks and the
// panel of a repository read by the server's own git, actions on files whose names look like
// patterns, a repository owned by another server user shown as refused until it is trusted,
// and a change compared with HEAD whose server side is edited and saved back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english } from "./home.mjs";
import { startSshd } from "./sshd.mjs";
import { openServerWindow } from "./ssh_page.mjs";
import { chord, cleanUp, click, shot } from "./lib.mjs";

const IDENTITY = { GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@example.com", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@example.com" };
const asRoot = !!process.getuid && process.getuid() === 0;

// Clicks in the page: toasts may lie over the panel's buttons.
async function press(session, selector) {
  const found = await session.execute(`const el = document.querySelector(${JSON.stringify(selector)}); el?.click(); return el !== null;`);
  assert.ok(found, `no ${selector}`);
}

async function showPanel(session) {
  if (await session.execute("return document.querySelector('[data-git-panel]') !== null")) return;
  await chord(session, "\uE00A", "9");
  await session.waitFor("return document.querySelector('[data-git-panel]') !== null", { timeout: 10000 });
}

const LOOKALIKES = ["r[1].txt", "r1.txt", "*.txt", ":x", "x", "a?b", "acb"];

describe("Git on a server", () => {
  let sshd;
  let env;
  let driver;
  let session;
  let id;
  let home;
  const user = () => env.MADE_USER;
  // git on the server's side, as the server's user (or as root for the folder of another user).
  const gitAs = (who, cwd, ...args) => {
    const cmd = who ? ["runuser", "-u", who, "--", "git", ...args] : ["git", ...args];
    return execFileSync(cmd[0], cmd.slice(1), { cwd, env: { ...process.env, ...IDENTITY, GIT_CONFIG_NOSYSTEM: "1" }, encoding: "utf8" });
  };
  const path = (rel) => `ssh://${id}${join(home, rel)}`;

  before(async () => {
    sshd = startSshd("kiv-e2e-sshgit-");
    env = sshd.env;
    home = join(env.REMOTE_HOME, "work");
    const site = join(home, "site");
    mkdirSync(join(site, "src"), { recursive: true });
    writeFileSync(join(site, "src", "a.txt"), "one\ntwo\nthree\n");
    writeFileSync(join(site, "keep.txt"), "kept\n");
    sshd.own();
    gitAs(user(), site, "init", "-q", "-b", "main");
    gitAs(user(), site, "add", "-A");
    gitAs(user(), site, "commit", "-q", "-m", "first");
    writeFileSync(join(site, "src", "a.txt"), "one\nTWO\nthree\n");
    writeFileSync(join(site, "new.txt"), "new\n");
    // Names that are also globs or pathspecs taking in the others.
    const look = join(home, "look");
    mkdirSync(look);
    for (const name of LOOKALIKES) writeFileSync(join(look, name), "committed\n");
    sshd.own();
    gitAs(user(), look, "init", "-q", "-b", "main");
    gitAs(user(), look, "add", "-A");
    gitAs(user(), look, "commit", "-q", "-m", "first");
    for (const name of LOOKALIKES) writeFileSync(join(look, name), "edited\n");
    sshd.own();
    if (asRoot && user()) {
      // A folder of another account than the SSH user: the server's git refuses it.
      const theirs = join(home, "theirs");
      mkdirSync(theirs);
      writeFileSync(join(theirs, "x.txt"), "x\n");
      gitAs(null, theirs, "init", "-q", "-b", "trunk");
      gitAs(null, theirs, "add", "-A");
      gitAs(null, theirs, "commit", "-q", "-m", "theirs");
      chmodSync(theirs, 0o755);
    }
    driver = await startDriver(english);
    ({ session, id } = await openServerWindow(driver, env, { name: "Git box", remotePath: home }, join(home, "site")));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => sshd?.stop(),
  ));

  it("marks the server repository's rows and shows its changes and server in the panel", async () => {
    await session.waitFor(`return document.querySelector('.row[data-path="${path("site")}"]')?.dataset.git === 'dir'`, { timeout: 30000 });
    const badge = await session.execute(`return document.querySelector('.row[data-path="${path("site")}"] .row__badge')?.textContent.trim()`);
    assert.equal(badge, "main");
    await click(session, `.row[data-path="${path("site")}"] .row__chevron`);
    await session.waitFor(`return document.querySelector('.row[data-path="${path("site/new.txt")}"]')?.dataset.git === 'untracked'`, { timeout: 20000 });
    await click(session, `.row[data-path="${path("site/src")}"] .row__chevron`);
    await session.waitFor(`return document.querySelector('.row[data-path="${path("site/src/a.txt")}"]')?.dataset.git === 'modified'`, { timeout: 20000 });
    assert.equal(await session.execute(`return document.querySelector('.row[data-path="${path("site/keep.txt")}"]')?.dataset.git ?? null`), null);

    await showPanel(session);
    const section = `[data-top="${path("site")}"]`;
    await session.waitFor(`return document.querySelector('${section} [data-git-unstaged][data-rel="src/a.txt"]') !== null`, { timeout: 20000 });
    const server = await session.execute(`return document.querySelector('${section} [data-git-server]')?.textContent.trim()`);
    assert.equal(server, "Git box");
    // Staging runs the server's git.
    await press(session, `${section} [data-git-unstaged][data-rel="src/a.txt"] [data-git-stage]`);
    await session.waitFor(`return document.querySelector('${section} [data-git-staged][data-rel="src/a.txt"]') !== null`, { timeout: 20000 });
    assert.match(gitAs(user(), join(home, "site"), "status", "--porcelain"), /^M {2}src\/a\.txt$/m);
    await press(session, `${section} [data-git-staged][data-rel="src/a.txt"] [data-git-unstage]`);
    await session.waitFor(`return document.querySelector('${section} [data-git-staged]') === null`, { timeout: 20000 });
    await shot(session, "ssh-git-panel");
  });

  it("discards and stages exactly the file of the row, whatever its name holds", async () => {
    await showPanel(session);
    const section = `[data-top="${path("look")}"]`;
    const row = (group, name) => `${section} [data-git-${group}][data-rel=${JSON.stringify(name)}]`;
    const content = (name) => readFileSync(join(home, "look", name), "utf8");
    await session.waitFor(`return document.querySelectorAll(${JSON.stringify(`${section} [data-git-unstaged]`)}).length === ${LOOKALIKES.length}`, { timeout: 30000 });
    for (const name of ["r[1].txt", ":x", "a?b"]) {
      await press(session, `${row("unstaged", name)} [data-git-discard]`);
      await session.waitFor("return (document.querySelector('.dialog__box')?.textContent ?? '').includes('back to the last commit')", { timeout: 10000 });
      await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Discard').click()");
      await session.waitFor(`return document.querySelector(${JSON.stringify(row("unstaged", name))}) === null`, { timeout: 20000 });
      assert.equal(content(name), "committed\n", name);
    }
    for (const name of ["r1.txt", "*.txt", "x", "acb"]) assert.equal(content(name), "edited\n", `${name} keeps its edit`);
    await press(session, `${row("unstaged", "*.txt")} [data-git-stage]`);
    await session.waitFor(`return document.querySelector(${JSON.stringify(row("staged", "*.txt"))}) !== null`, { timeout: 20000 });
    assert.equal(gitAs(user(), join(home, "look"), "diff", "--cached", "--name-only", "-z"), "*.txt\0");
  });

  it("a repository of another server user is refused until trusted", { skip: asRoot ? false : "another server user needs root" }, async () => {
    await showPanel(session);
    const section = `[data-top="${path("theirs")}"]`;
    await session.waitFor(`return document.querySelector('${section} [data-git-unsafe]') !== null`, { timeout: 30000 });
    const text = await session.execute(`return document.querySelector('${section} [data-git-unsafe]').textContent`);
    assert.match(text, /belongs to another user of the server/);
    assert.equal(await session.execute(`return document.querySelector('${section} [data-git-branch]')`), null);
    await shot(session, "ssh-git-unsafe");
    await press(session, `${section} [data-git-trust]`);
    await session.waitFor(`return document.querySelector('${section} [data-git-unsafe]') === null && document.querySelector('${section} [data-git-branch]')?.textContent.includes('trunk')`, {
      timeout: 30000,
    });
    const safe = gitAs(user(), "/", "config", "--global", "--get-all", "safe.directory");
    assert.deepEqual(safe.trim().split("\n"), [join(home, "theirs")]);
    await shot(session, "ssh-git-trusted");
  });

  it("compares a server change with HEAD, and the server side saves back", async () => {
    await press(session, `[data-top="${path("site")}"] [data-git-unstaged][data-rel="src/a.txt"]`);
    await session.waitFor("return document.querySelector('.cm-mergeView') !== null && document.querySelectorAll('.cm-mergeViewEditor .cmp__copy').length > 0", { timeout: 20000 });
    // The left (HEAD) pane's marker copies its block to the server side on the right.
    await session.execute(`
      const pane = document.querySelectorAll('.cm-mergeViewEditor')[0];
      pane.querySelector('.cmp__copy').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`);
    await session.waitFor("return document.querySelector('.cmp__badge--edited') !== null");
    await session.execute("document.querySelectorAll('.cm-mergeViewEditor .cm-content')[1].focus()");
    await chord(session, "\uE009", "s");
    await session.waitFor("return document.querySelector('.cmp__badge--edited') === null", { timeout: 20000 });
    assert.equal(readFileSync(join(home, "site", "src", "a.txt"), "utf8"), "one\ntwo\nthree\n");
  });
});
