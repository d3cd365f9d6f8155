// SSH connections in the real program against a loopback sshd: a new connection from the
// dialog (host key, password, the kept password in the keyring, unticking keep), a key
// connection with its folder and a server terminal through a killed and restarted sshd, a
// reinstalled server's key forgotten from the toast, permissions of a file and a folder, a
// download and an upload through the transfer queue, and two windows adding a connection
// each to "connections.json".
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startKeyring } from "./keyring.mjs";
import { startDriver } from "./webdriver.mjs";
import { S, readEnv, waitUntil, element, typeInto, prompt, saveKeyConnections, toastWith } from "./ssh_page.mjs";
import { CTRL, END, chord, cleanUp, click, shot, startSession } from "./lib.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const SSHD = join(ROOT, "scripts", "test_sshd.sh");
const english = { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" };

// 40 MiB of numbered 32-byte lines: past the 32 MiB large-file threshold.
const BIG_LINES = 1310720;
const bigLogLine = (n) => `server log line ${String(n).padStart(10, "0")} okay\n`;
function bigLog() {
  const parts = [];
  for (let n = 0; n < BIG_LINES; n++) parts.push(bigLogLine(n));
  return parts.join("");
}

/** The ids of a process's descendants, read from /proc. */
function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(name)]);
    } catch {
      // Gone meanwhile.
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** The unprivileged sshd of the test, with its sessions killed and started again on its port. */
class Server {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), "kiv-e2e-sshd-"));
    execFileSync(SSHD, ["start", this.dir, "--owner", String(process.pid)], { stdio: "ignore" });
    this.env = readEnv(this.dir);
    this.etc = join(this.dir, "etc");
  }
  pid() {
    return Number(readFileSync(this.env.PID, "utf8").trim());
  }
  async kill() {
    const pid = this.pid();
    const all = [...descendants(pid), pid];
    for (const p of all) {
      try {
        process.kill(p, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
    await waitUntil(() => all.every((p) => !alive(p)));
    rmSync(this.env.PID, { force: true });
  }
  async start() {
    rmSync(this.env.LOG, { force: true });
    const run = ["/usr/sbin/sshd", "-f", join(this.etc, "sshd.conf"), "-E", this.env.LOG];
    const cmd = this.env.MADE_USER ? ["runuser", "-u", this.env.MADE_USER, "--", ...run] : run;
    execFileSync(cmd[0], cmd.slice(1), { stdio: "ignore" });
    await waitUntil(() => {
      try {
        return readFileSync(this.env.LOG, "utf8").includes("Server listening");
      } catch {
        return false;
      }
    });
  }
  /** A new host key, as a reinstalled server has. */
  newHostKey() {
    const key = join(this.etc, "host_ed25519");
    rmSync(key, { force: true });
    rmSync(`${key}.pub`, { force: true });
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "kiv-test-host-2", "-f", key]);
    if (this.env.MADE_USER) execFileSync("chown", [this.env.MADE_USER, key, `${key}.pub`]);
  }
  /** A file or folder in the remote home, owned by the server's user. */
  put(relative, content, mode) {
    const path = join(this.env.REMOTE_HOME, relative);
    mkdirSync(dirname(path), { recursive: true });
    if (content === null) mkdirSync(path, { recursive: true });
    else writeFileSync(path, content);
    chmodSync(path, mode);
    if (this.env.MADE_USER) execFileSync("chown", ["-R", this.env.MADE_USER, this.env.REMOTE_HOME]);
    return path;
  }
  stop() {
    spawnSync(SSHD, ["stop", this.dir], { stdio: "ignore" });
    rmSync(this.dir, { recursive: true, force: true });
  }
}

function kept(account) {
  const r = spawnSync("secret-tool", ["lookup", "service", "Kiv Zova", "account", account], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : null;
}

async function doubleClick(session, selector) {
  await session.waitFor(`return !!document.querySelector(${JSON.stringify(selector)})`, { timeout: 20000 });
  const origin = { "element-6066-11e4-a52e-4f735466cecf": await element(session, selector) };
  const press = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
  await session.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin, x: 0, y: 0 }, ...press, ...press] }],
  });
}

const startProgram = (driver) => startSession(driver, [], { ready: "return !!window.__KIV_SSH__ && window.__KIV_SSH__.store.store.loaded" });

describe("SSH connections", () => {
  let server;
  let keyring;
  let driver;
  let session;
  before(async () => {
    server = new Server();
    keyring = await startKeyring();
    driver = await startDriver(english);
    session = await startProgram(driver);
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => server?.stop(),
  ));

  it("a new connection asks for the host key and the password, keeps it, and shows its folder", { skip: !process.getuid || process.getuid() !== 0 ? "the password sshd needs root" : false }, async () => {
    const { PW_PORT, USER, PASSWORD, REMOTE_HOME } = server.env;
    await session.execute("window.__KIV_SSH__.editConnection(null);");
    await typeInto(session, ".connection-dialog__host", `${USER}@127.0.0.1:${PW_PORT}`);
    await typeInto(session, ".connection-dialog__name", "Password box");
    await session.execute("document.querySelector('.connection-dialog__name').focus();");
    assert.equal(await session.execute("return document.querySelector('.connection-dialog__user').value"), USER);
    await shot(session, "ssh-connection-dialog");
    await click(session, ".connection-dialog__connect");

    const host = await prompt(session, "host");
    assert.match(host.fingerprint, /^SHA256:/);
    await shot(session, "ssh-prompt-host");
    await click(session, ".ssh-prompt__remember");
    const secret = await prompt(session, "secret");
    assert.equal(secret.secret, "password");
    assert.equal(await session.execute("return document.querySelector('.ssh-prompt__keep input').checked"), true);
    await shot(session, "ssh-prompt-password");
    await typeInto(session, ".ssh-prompt__secret", PASSWORD);
    await click(session, ".ssh-prompt__connect");

    const id = secret.connection;
    await session.waitFor(`${S} return s.store.live.has(${JSON.stringify(id)});`, { timeout: 20000 });
    const folders = await session.waitFor(`${S} const f = s.folders(); return f.length ? f : null;`);
    assert.deepEqual(folders, [`ssh://${id}${REMOTE_HOME}`]);
    await session.waitFor(`return !!document.querySelector('.row[data-path="ssh://${id}${REMOTE_HOME}"]');`);
    assert.equal(kept(`ssh/${id}/password`), PASSWORD);
    const saved = JSON.parse(readFileSync(join(driver.config, "kiv-code", "connections.json"), "utf8"));
    assert.equal(saved.connections[0].name, "Password box");
    assert.equal(typeof saved.connections[0].last, "number");

    // A stored password that no longer works: the question comes back with "refused"; unticked, the entry goes.
    await session.execute(`${S} await s.disconnectFromWindow(${JSON.stringify(id)});`);
    spawnSync("secret-tool", ["store", "--label=x", "service", "Kiv Zova", "account", `ssh/${id}/password`], { input: "wrong" });
    await session.execute(`${S} s.openServerFolder(${JSON.stringify(id)});`);
    const again = await prompt(session, "secret");
    assert.equal(again.retry, true);
    await session.waitFor("return document.querySelector('.ssh-prompt [role=alert]')?.textContent.includes('Password refused. Try again.')");
    await click(session, ".ssh-prompt__keep input");
    await typeInto(session, ".ssh-prompt__secret", PASSWORD);
    await click(session, ".ssh-prompt__connect");
    await session.waitFor(`${S} return s.store.live.has(${JSON.stringify(id)});`, { timeout: 20000 });
    await waitUntil(() => kept(`ssh/${id}/password`) === null);
    await session.execute(`${S} await s.disconnectFromWindow(${JSON.stringify(id)});`);
  });

  let keyId;
  it("a key connection comes back after sshd is killed and started again, its terminal in the same folder", async () => {
    const { PORT, USER, CLIENT_KEY, REMOTE_HOME } = server.env;
    server.put("site/index.php", "<?php\n", 0o644);
    server.put("site/big.log", bigLog(), 0o644);
    const site = join(REMOTE_HOME, "site");
    keyId = await session.execute(
      `${S} const r = s.newRecord({ name: "Key box", host: "127.0.0.1", port: ${PORT}, user: ${JSON.stringify(USER)}, auth: "key", keyPath: ${JSON.stringify(CLIENT_KEY)}, remotePath: ${JSON.stringify(site)} });
       await s.store.upsert(r); s.openServerFolder(r.id); return r.id;`,
    );
    await prompt(session, "host");
    await click(session, ".ssh-prompt__remember");
    const root = `ssh://${keyId}${site}`;
    await session.waitFor(`return !!document.querySelector('.row[data-path="${root}/index.php"]');`, { timeout: 20000 });
    await shot(session, "ssh-tree");

    await session.execute(`${S} await window.__KIV_TERMINAL__.panel.openServerTerminal(${JSON.stringify(keyId)}, ${JSON.stringify(site)});`);
    const T = "const t = window.__KIV_TERMINAL__;";
    const key = await session.waitFor(`${T} const tab = t.terminals.find((x) => x.remote === ${JSON.stringify(keyId)}); return tab && tab.status === "running" ? tab.key : null;`, {
      timeout: 20000,
    });
    await session.execute(`${T} t.views.typeInto(${key}, "pwd\\r");`);
    await session.waitFor(`${T} return (t.text(${key}) ?? "").includes(${JSON.stringify(site)});`, { timeout: 15000 });

    await server.kill();
    await session.waitFor(`${S} return ["reconnecting", "lost"].includes(s.store.stateOf(${JSON.stringify(keyId)}).state);`, { timeout: 20000 });
    await session.waitFor(`${T} return t.terminals.find((x) => x.key === ${key})?.dropped === true;`, { timeout: 20000 });
    await toastWith(session, "The connection to Key box dropped.");
    await session.waitFor(`return !!document.querySelector('.row--root.row--off[data-path="${root}"]');`);
    await shot(session, "ssh-dropped");
    await server.start();
    await toastWith(session, "Connected to Key box again.", 60000);
    assert.equal(await session.execute(`${S} return s.store.prompts.length;`), 0);
    const restarted = await session.waitFor(
      `${T} const tab = t.terminals.find((x) => x.remote === ${JSON.stringify(keyId)}); return tab && !tab.dropped && tab.status === "running" ? tab.key : null;`,
      { timeout: 20000 },
    );
    await session.execute(`${T} t.views.typeInto(${restarted}, "pwd\\r");`);
    await session.waitFor(`${T} return (t.text(${restarted}) ?? "").split(${JSON.stringify(site)}).length > 1;`, { timeout: 15000 });
  });

  it("opens a server file past the large-file threshold in the large-file view", async () => {
    const root = `ssh://${keyId}${join(server.env.REMOTE_HOME, "site")}`;
    await doubleClick(session, `.row[data-path="${root}/big.log"]`);
    await session.waitFor("return document.querySelectorAll('.large__row').length > 10", { timeout: 60000 });
    assert.equal(await session.execute("return document.querySelector('.large__row .large__line').textContent"), bigLogLine(0).trimEnd());
    await session.waitFor("return document.querySelector('.large__indexing') === null", { timeout: 60000, interval: 250 });
    // The view takes the focus once its first screen and caret are placed; keys sent before go elsewhere.
    await session.waitFor("return document.activeElement?.matches('.large textarea.input') === true");
    await chord(session, CTRL, END);
    await session.waitFor(`return [...document.querySelectorAll('.large__num')].some((n) => n.textContent.trim() === '${BIG_LINES + 1}')`);
    const lines = await session.execute("return [...document.querySelectorAll('.large__row .large__line')].map((l) => l.textContent)");
    assert.ok(lines.includes(bigLogLine(BIG_LINES - 1).trimEnd()), lines.slice(-3).join(" | "));
    await shot(session, "ssh-large");
  });

  it("another host key on that port: the sticky toast forgets it and the question comes again", async () => {
    await session.execute(`${S} await s.disconnectFromWindow(${JSON.stringify(keyId)});`);
    await server.kill();
    server.newHostKey();
    await server.start();
    await session.execute(`${S} s.openServerFolder(${JSON.stringify(keyId)});`);
    await toastWith(session, "is not the one recorded");
    await shot(session, "ssh-host-changed");
    await session.execute("[...document.querySelectorAll('.toast__action')].find((b) => b.textContent.includes('The server was reinstalled'))?.click();");
    await session.waitFor("return [...document.querySelectorAll('.dialog__button')].some((b) => b.textContent.includes('Forget and connect'));");
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.includes('Forget and connect')).click();");
    await prompt(session, "host");
    await click(session, ".ssh-prompt__remember");
    await session.waitFor(`${S} return s.store.live.has(${JSON.stringify(keyId)});`, { timeout: 20000 });
  });

  it("changes the permissions of a file and, with everything inside, of a folder", async () => {
    const file = server.put("site/run.sh", "echo hi\n", 0o644);
    const folder = server.put("site/data", null, 0o755);
    const inner = server.put("site/data/notes.txt", "n\n", 0o644);
    await session.execute(`${S} s.openPermissions(${JSON.stringify(`ssh://${keyId}${file}`)}, false);`);
    await session.waitFor("return document.querySelector('.perm__mode')?.value === '644' && !document.querySelector('.perm__apply').disabled;");
    await session.execute("[...document.querySelectorAll('.perm__preset')].find((b) => b.textContent.startsWith('755')).click();");
    await session.waitFor("return document.querySelector('.perm__mode').value === '755';");
    await shot(session, "ssh-permissions");
    await click(session, ".perm__apply");
    await waitUntil(() => (statSync(file).mode & 0o7777) === 0o755);
    await session.waitFor("return !document.querySelector('.perm');");

    await session.execute(`${S} s.openPermissions(${JSON.stringify(`ssh://${keyId}${folder}`)}, true);`);
    // The folder's own mode read from the server first: it would replace what is typed before it.
    await session.waitFor("return document.querySelector('.perm__mode')?.value === '755' && !document.querySelector('.perm__apply').disabled;");
    await session.execute(`const i = document.querySelector('.perm__mode'); i.value = '750'; i.dispatchEvent(new Event('input'));`);
    await click(session, ".perm__inside input");
    await session.waitFor("return document.querySelector('.perm__files')?.value === '644';");
    await session.execute(`const i = document.querySelector('.perm__files'); i.value = '640'; i.dispatchEvent(new Event('input'));`);
    await click(session, ".perm__apply");
    // The dialog closes once the change is done on the server.
    await session.waitFor("return !document.querySelector('.perm');");
    await waitUntil(() => (statSync(folder).mode & 0o7777) === 0o750 && (statSync(inner).mode & 0o7777) === 0o640);
  });

  it("downloads a file and uploads another through the transfer queue, one after the other", async () => {
    const bytes = (n, seed) => {
      const b = Buffer.alloc(n);
      let x = seed;
      for (let i = 0; i < n; i++) {
        x = (x * 1664525 + 1013904223) >>> 0;
        b[i] = x >>> 24;
      }
      return b;
    };
    const remoteData = bytes(24 << 20, 7);
    const remote = server.put("xfer/remote.bin", remoteData, 0o644);
    const inbox = server.put("xfer/inbox", null, 0o755);
    const local = mkdtempSync(join(tmpdir(), "kiv-e2e-xfer-"));
    const localData = bytes(24 << 20, 11);
    writeFileSync(join(local, "local.bin"), localData);
    utimesSync(remote, 1_600_000_000, 1_600_000_000);
    utimesSync(join(local, "local.bin"), 1_500_000_000, 1_500_000_000);
    try {
      await session.execute(
        `${S} await s.queue.queueTransfer({ direction: "download", connection: ${JSON.stringify(keyId)}, sources: [${JSON.stringify(remote)}], target: ${JSON.stringify(local)}, targetUri: ${JSON.stringify(local)} });
         await s.queue.queueTransfer({ direction: "upload", connection: ${JSON.stringify(keyId)}, sources: [${JSON.stringify(join(local, "local.bin"))}], target: ${JSON.stringify(inbox)}, targetUri: ${JSON.stringify(`ssh://${keyId}${inbox}`)} });`,
      );
      // Both cards show until the download ends: one running, one waiting its turn.
      const states = await session.execute(`${S} return s.queue.jobs.map((j) => j.direction + ":" + j.state);`);
      assert.ok(["download:running,upload:queued", "upload:running"].includes(states.join(",")), states.join(","));
      await shot(session, "ssh-transfer-queue");
      await toastWith(session, "1 file downloaded from Key box to", 60000);
      await session.waitFor(`${S} return s.queue.jobs.length === 0;`, { timeout: 60000 });
      await waitUntil(() => {
        try {
          return statSync(join(inbox, "local.bin")).size === localData.length;
        } catch {
          return false;
        }
      }, 60000);
      assert.ok(readFileSync(join(local, "remote.bin")).equals(remoteData));
      // Dates are kept by default, both ways.
      const seconds = (path) => Math.floor(statSync(path).mtimeMs / 1000);
      assert.equal(seconds(join(local, "remote.bin")), seconds(remote));
      assert.equal(seconds(join(inbox, "local.bin")), seconds(join(local, "local.bin")));
      assert.ok(readFileSync(join(inbox, "local.bin")).equals(localData));
    } finally {
      rmSync(local, { recursive: true, force: true });
    }
  });

  it("a persistent tmux terminal on the server is entered again after the program restarts", async () => {
    const T = "const t = window.__KIV_TERMINAL__;";
    const site = join(server.env.REMOTE_HOME, "site");
    const open = `${T} await t.panel.persistentHooks.showRemote(${JSON.stringify(keyId)}, ${JSON.stringify(site)}, null);`;
    await session.execute(open);
    await session.waitFor("return !!document.querySelector('.persist__input') && !document.querySelector('.persist__loading');", { timeout: 20000 });
    await session.execute(`const f = document.querySelector('.persist__input'); f.value = 'e2e-srv'; f.dispatchEvent(new Event('input'));`);
    await session.execute("document.querySelector('.persist__action--primary').click();");
    const key = await session.waitFor(`${T} const x = t.terminals.find((x) => x.persist?.name === "kivcode_e2e-srv"); return x && x.status === "running" ? x.key : null;`, { timeout: 20000 });
    await session.waitFor(`${T} return (t.text(${key}) ?? "").trim() !== "";`, { timeout: 20000 });
    await session.execute(`${T} t.views.typeInto(${key}, "export KIVMARK=kept-$((2+3)); echo MARK-SET\\r");`);
    await session.waitFor(`${T} return (t.text(${key}) ?? "").includes("MARK-SET");`, { timeout: 15000 });
    await session.execute(`${T} t.panel.closeTerminal(${key});`);

    await session.end();
    session = await startProgram(driver);
    await session.execute(open);
    await session.waitFor("return [...document.querySelectorAll('.persist__row .persist__name')].some((n) => n.textContent === 'kivcode_e2e-srv');", { timeout: 30000 });
    assert.equal(await session.execute(`${S} return s.store.prompts.length;`), 0);
    await session.execute("[...document.querySelectorAll('.persist__row')].find((r) => r.textContent.includes('kivcode_e2e-srv')).querySelector('.persist__button').click();");
    const again = await session.waitFor(`${T} const x = t.terminals.find((x) => x.persist?.name === "kivcode_e2e-srv"); return x && x.status === "running" ? x.key : null;`, { timeout: 20000 });
    await session.execute(`${T} t.views.typeInto(${again}, "echo now-$KIVMARK\\r");`);
    await session.waitFor(`${T} return (t.text(${again}) ?? "").includes("now-kept-5");`, { timeout: 15000 });
    await session.execute(`${T} await t.panel.persistentHooks.end(${again});`);
  });

  it("a batch runs on two connections, one log each", async () => {
    const ids = await saveKeyConnections(session, server.env, ["Batch A", "Batch B"]);
    const text = "echo batch-$((40+2))";
    await session.execute(`const b = window.__KIV_BATCHES__; await b.runBatchOnServers(${JSON.stringify(ids)}, b.parseBatch(${JSON.stringify(text)}), null, ${JSON.stringify(text)});`);
    const logs = join(driver.home, ".local", "share", "kiv-code", "Batches", "logs");
    const files = () => {
      const out = [];
      const walk = (dir) => {
        for (const e of readdirSync(dir, { withFileTypes: true })) {
          if (e.isDirectory()) walk(join(dir, e.name));
          else out.push(join(dir, e.name));
        }
      };
      try {
        walk(logs);
      } catch {
        // Not there yet.
      }
      return out;
    };
    await waitUntil(() => files().length === 2, 30000);
    const texts = files().map((f) => readFileSync(f, "utf8"));
    assert.ok(texts.some((t) => t.includes("Batch A")) && texts.some((t) => t.includes("Batch B")), texts.join("\n---\n"));
    assert.ok(texts.every((t) => t.includes("batch-42")), texts.join("\n---\n"));
  });

  it("two windows adding a connection each both end in connections.json", async () => {
    const main = await session.currentHandle();
    const before = new Set(await session.handles());
    const label = await session.execute(
      `const r = await fetch("ipc://localhost/window_open", { method: "POST", headers: { "Content-Type": "application/json", "Kiv-Invoke-Key": window.__KIV_INTERNALS__.invokeKey }, body: JSON.stringify({ key: "second", title: "second" }) }); return r.text();`,
    );
    assert.match(label, /w-second/);
    let other = null;
    await waitUntil(async () => (other = (await session.handles()).find((h) => !before.has(h)) ?? null), 30000, "a second window");
    await session.switchTo(other);
    await session.waitFor("return !!window.__KIV_SSH__ && window.__KIV_SSH__.store.store.loaded", { timeout: 30000 });
    await session.switchTo(main);
    await session.execute(`${S} await s.store.upsert(s.newRecord({ id: "from-main", host: "main.example", user: "a" }));`);
    await session.switchTo(other);
    await session.execute(`${S} await s.store.upsert(s.newRecord({ id: "from-second", host: "second.example", user: "b" }));`);
    const ids = JSON.parse(readFileSync(join(driver.config, "kiv-code", "connections.json"), "utf8")).connections.map((c) => c.id);
    assert.ok(ids.includes("from-main") && ids.includes("from-second") && ids.includes(keyId), ids.join(","));
    await session.switchTo(main);
  });
});
