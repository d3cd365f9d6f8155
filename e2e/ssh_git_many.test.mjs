// Many repositories on one server in the real program against the loopback sshd with its
// default MaxSessions (10): every one of 24 is listed with its changes, and a Discard all over
// a file that became a folder, a folder that became a file and a new file whose name is not
// UTF-8 deletes the new files first (that one by its bytes, never its look-alike) and leaves
// the rest as git's own restore does.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english } from "./home.mjs";
import { startSshd } from "./sshd.mjs";
import { openServerWindow } from "./ssh_page.mjs";
import { chord, cleanUp, shot } from "./lib.mjs";

const IDENTITY = { GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@example.com", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@example.com" };
const COUNT = 24;
// A new file's name that is not UTF-8, and the committed file its lossy text would name.
const BAD = Buffer.from([0xfe, 0x2e, 0x6e]);
const LOSSY = "\uFFFD.n";
const names = Array.from({ length: COUNT }, (_, i) => `repo${String(i).padStart(2, "0")}`);

describe("Git on a server with many repositories", () => {
  let sshd;
  let env;
  let driver;
  let session;
  let id;
  let home;
  const gitAs = (cwd, ...args) => {
    const who = env.MADE_USER;
    const cmd = who ? ["runuser", "-u", who, "--", "git", ...args] : ["git", ...args];
    return execFileSync(cmd[0], cmd.slice(1), { cwd, env: { ...process.env, ...IDENTITY, GIT_CONFIG_NOSYSTEM: "1" }, encoding: "utf8" });
  };
  const path = (rel) => `ssh://${id}${join(home, rel)}`;

  before(async () => {
    sshd = startSshd("kiv-e2e-sshgitmany-");
    env = sshd.env;
    home = join(env.REMOTE_HOME, "work");
    for (const name of names) {
      const dir = join(home, name);
      mkdirSync(join(dir, "folder"), { recursive: true });
      writeFileSync(join(dir, "a.txt"), "one\n");
      writeFileSync(join(dir, "folder", "f.txt"), "in folder\n");
    }
    writeFileSync(join(home, names[0], LOSSY), "look-alike\n");
    sshd.own();
    for (const name of names) {
      const dir = join(home, name);
      gitAs(dir, "init", "-q", "-b", "main");
      gitAs(dir, "add", "-A");
      gitAs(dir, "commit", "-q", "-m", "first");
      writeFileSync(join(dir, "a.txt"), `changed in ${name}\n`);
    }
    // The first: a tracked file became a folder of new files, a folder became a new file.
    const swap = join(home, names[0]);
    rmSync(join(swap, "a.txt"));
    mkdirSync(join(swap, "a.txt"));
    writeFileSync(join(swap, "a.txt", "new.txt"), "mine\n");
    rmSync(join(swap, "folder"), { recursive: true });
    writeFileSync(join(swap, "folder"), "mine too\n");
    writeFileSync(Buffer.concat([Buffer.from(`${swap}/`), BAD]), "odd new\n");
    sshd.own();
    driver = await startDriver(english);
    ({ session, id } = await openServerWindow(driver, env, { name: "Many box", remotePath: home }, join(home, names[1])));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => sshd?.stop(),
  ));

  it("lists all 24 repositories with their changes, none with a read failure", async () => {
    // The server's own default: nothing raises it.
    assert.doesNotMatch(readFileSync(join(dirname(env.LOG), "sshd.conf"), "utf8"), /MaxSessions/i);
    await chord(session, "\uE00A", "9");
    await session.waitFor("return document.querySelector('[data-git-panel]') !== null", { timeout: 10000 });
    const listed = `return [...document.querySelectorAll('[data-git-panel] section[data-top^="ssh://"]')].filter((s) => s.querySelector('[data-git-unstaged]') || s.querySelector('[data-git-unread]')).length`;
    await session.waitFor(`${listed.replace("return ", "return (")}) === ${COUNT}`, { timeout: 90000 });
    const tops = await session.execute(`return [...document.querySelectorAll('[data-git-panel] section[data-top^="ssh://"]')].map((s) => s.dataset.top)`);
    assert.deepEqual([...tops].sort(), names.map((n) => path(n)));
    assert.equal(await session.execute("return document.querySelectorAll('[data-git-unread]').length"), 0);
    for (const name of names.slice(1)) {
      const rows = await session.execute(`return [...document.querySelectorAll('[data-top="${path(name)}"] [data-git-unstaged]')].map((r) => r.dataset.rel)`);
      assert.deepEqual(rows, ["a.txt"], name);
    }
    await session.execute("document.querySelector('[data-git-panel] .gitp__body').scrollTop = 0");
    await shot(session, "ssh-git-many");
  });

  it("Discard all deletes the new files first, then restores what they stood on", async () => {
    const section = `[data-top="${path(names[0])}"]`;
    await session.waitFor(`return document.querySelector('${section} [data-git-unstaged][data-rel="a.txt/new.txt"]') !== null`, { timeout: 30000 });
    await session.execute(`[...document.querySelectorAll('${section} button')].find((b) => b.title === 'Discard all changes').click()`);
    await session.waitFor("return (document.querySelector('.dialog__box')?.textContent ?? '').includes('new ones go to the trash')", { timeout: 10000 });
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Discard').click()");
    await session.waitFor(`return document.querySelector('${section} [data-git-unstaged]') === null`, { timeout: 30000 });
    const dir = join(home, names[0]);
    assert.equal(gitAs(dir, "status", "--porcelain", "--untracked-files=all"), "");
    assert.equal(readFileSync(join(dir, "a.txt"), "utf8"), "one\n");
    assert.equal(readFileSync(join(dir, "folder", "f.txt"), "utf8"), "in folder\n");
    assert.equal(existsSync(join(dir, "a.txt", "new.txt")), false);
    assert.equal(existsSync(Buffer.concat([Buffer.from(`${dir}/`), BAD])), false);
    assert.equal(readFileSync(join(dir, LOSSY), "utf8"), "look-alike\n");
    assert.equal(await session.execute("return [...document.querySelectorAll('.toast')].filter((t) => /could not|Nothing/.test(t.textContent)).length"), 0);
  });
});
