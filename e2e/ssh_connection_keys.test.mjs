// The key assistant and the keys window in the real program against a loopback sshd: a key
// made and installed on a password connection that then logs in by key, the keys of the
// key folder listed and one exported to ".ppk", and the hosts of "~/.ssh/config" imported.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startKeyring } from "./keyring.mjs";
import { Session, startDriver } from "./webdriver.mjs";
import { S, waitUntil, typeInto, prompt, toastWith } from "./ssh_page.mjs";
import { startSshd } from "./sshd.mjs";
import { shot, click, cleanUp } from "./lib.mjs";

const english = { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" };
const asRoot = process.getuid && process.getuid() === 0;

/** Clicks a tool of the connections panel by its title, as a user would reach it. */
async function tool(session, title) {
  await session.execute(`${S} s.showPanel();`);
  const sel = `[...document.querySelectorAll('.connections__tool')].find((b) => b.querySelector('.connections__tool-title')?.textContent.trim() === ${JSON.stringify(title)})`;
  await session.waitFor(`return !!${sel};`);
  await session.execute(`${sel}.click();`);
}

const mode = (path) => statSync(path).mode & 0o7777;

/** The key part ("type base64") of a public key line. */
const keyPart = (line) => line.trim().split(/\s+/).slice(0, 2).join(" ");

describe("SSH keys", () => {
  let sshd;
  let env;
  let keyring;
  let driver;
  let session;
  let sshDir;
  before(async () => {
    sshd = startSshd("kiv-e2e-sshd-", ["--home-keys"]);
    env = sshd.env;
    keyring = await startKeyring();
    driver = await startDriver(english);
    sshDir = join(driver.home, ".ssh");
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1 && !!window.__KIV_SSH__ && window.__KIV_SSH__.store.store.loaded", { timeout: 60000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => sshd?.stop(),
  ));

  it("the key assistant makes a key, installs it on a password connection, and the next login asks nothing", { skip: asRoot ? false : "the password sshd needs root" }, async () => {
    const { PW_PORT, USER, PASSWORD, REMOTE_HOME } = env;
    const id = await session.execute(
      `${S} const r = s.newRecord({ name: "Password box", host: "127.0.0.1", port: ${PW_PORT}, user: ${JSON.stringify(USER)}, auth: "password" });
       await s.store.upsert(r); return r.id;`,
    );
    await tool(session, "Log in without a password");
    await click(session, ".keys-assistant__start", { enabled: true });
    // No key yet: a new one, under the usual name, is offered.
    await session.waitFor("return document.querySelector('.keys-assistant__mode-new')?.checked === true;");
    await shot(session, "ssh-key-assistant");
    await click(session, ".keys-assistant__make", { enabled: true });

    // The password connection is chosen for the install.
    await session.waitFor(`return document.querySelector('.keys-assistant__server[data-id="${id}"] input')?.checked === true;`, { timeout: 20000 });
    const publicShown = await session.execute("return document.querySelector('.keys-assistant__public .ssh-code').textContent;");
    const key = join(sshDir, "id_ed25519");
    assert.equal(keyPart(readFileSync(`${key}.pub`, "utf8")), keyPart(publicShown));
    await shot(session, "ssh-key-assistant-servers");
    await click(session, ".keys-assistant__install", { enabled: true });

    await prompt(session, "host");
    await click(session, ".ssh-prompt__remember", { enabled: true });
    await prompt(session, "secret");
    await typeInto(session, ".ssh-prompt__secret", PASSWORD);
    await click(session, ".ssh-prompt__connect", { enabled: true });
    await session.waitFor(`return !!document.querySelector('.keys-assistant__row.is-done[data-id="${id}"]');`, { timeout: 90000 });
    await shot(session, "ssh-key-assistant-done");

    // On disk: the private key only for its owner, the public one the same key that ssh-keygen reads out of it.
    assert.equal(mode(key), 0o600);
    assert.equal(mode(`${key}.pub`) & 0o022, 0);
    const derived = execFileSync("ssh-keygen", ["-y", "-f", key], { encoding: "utf8" });
    assert.equal(keyPart(derived), keyPart(readFileSync(`${key}.pub`, "utf8")));
    // On the server: the key in authorized_keys, the folder and the file closed to others.
    const authorized = join(REMOTE_HOME, ".ssh", "authorized_keys");
    assert.ok(readFileSync(authorized, "utf8").split("\n").some((l) => l.startsWith(keyPart(derived))), readFileSync(authorized, "utf8"));
    assert.equal(mode(authorized), 0o600);
    assert.equal(mode(join(REMOTE_HOME, ".ssh")), 0o700);
    const record = await session.execute(`${S} const r = s.store.byId(${JSON.stringify(id)}); return { auth: r.auth, keyPath: r.keyPath };`);
    assert.deepEqual(record, { auth: "key", keyPath: key });
    const saved = JSON.parse(readFileSync(join(driver.config, "kiv-code", "connections.json"), "utf8")).connections.find((c) => c.id === id);
    assert.equal(saved.auth, "key");

    await click(session, ".keys-assistant__finish", { enabled: true });
    await session.waitFor("return !document.querySelector('.keys-assistant');");
    await toastWith(session, "1 server now logs in with the key.");
    // The password no longer needed is gone from the keyring.
    await waitUntil(() => spawnSync("secret-tool", ["lookup", "service", "Kiv Zova", "account", `ssh/${id}/password`]).status !== 0);

    // The next login goes by the key without a question.
    await session.execute(`${S} await s.disconnectFromWindow(${JSON.stringify(id)});`);
    await session.waitFor(`${S} return !s.store.live.has(${JSON.stringify(id)});`);
    await session.execute(`${S} window.__kivOpened = s.openServerFolder(${JSON.stringify(id)});`);
    await session.waitFor(`${S} return s.store.live.has(${JSON.stringify(id)});`, { timeout: 30000 });
    assert.equal(await session.execute(`${S} return s.store.prompts.length;`), 0);
    // The opening goes on after the login (the project tool comes forward, the listing loads).
    assert.equal(await session.execute("return await window.__kivOpened;"), true);
    assert.match(readFileSync(env.PW_LOG, "utf8"), /Accepted publickey for /);
    await session.execute(`${S} await s.disconnectFromWindow(${JSON.stringify(id)});`);
  });

  it("the keys window lists the keys of the key folder and exports one to .ppk", async () => {
    mkdirSync(sshDir, { recursive: true, mode: 0o700 });
    const plain = join(sshDir, "work_rsa");
    const locked = join(sshDir, "locked_ed25519");
    execFileSync("ssh-keygen", ["-q", "-t", "rsa", "-b", "2048", "-N", "", "-C", "work laptop", "-f", plain]);
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "secret words", "-C", "locked one", "-f", locked]);
    await tool(session, "My SSH keys");
    await session.waitFor(`return !!document.querySelector('.keys-window__key[data-path="${plain}"]') && !!document.querySelector('.keys-window__key[data-path="${locked}"]');`, { timeout: 20000 });
    const rows = await session.execute(
      "return [...document.querySelectorAll('.keys-window__key')].map((r) => ({ path: r.dataset.path, text: r.textContent }));",
    );
    const row = (p) => rows.find((r) => r.path === p).text;
    const fingerprint = (p) => execFileSync("ssh-keygen", ["-l", "-E", "sha256", "-f", p], { encoding: "utf8" }).split(/\s+/)[1];
    assert.ok(row(plain).includes("work laptop") && row(plain).includes(fingerprint(plain)), row(plain));
    assert.ok(row(locked).includes("locked one") && row(locked).includes(fingerprint(locked)), row(locked));
    assert.match(row(locked), /with passphrase/);
    if (existsSync(join(sshDir, "id_ed25519"))) assert.match(row(join(sshDir, "id_ed25519")), /Password box/);
    await shot(session, "ssh-keys-window");

    // The save dialog is the desktop's own, out of the page's reach: it answers with the path offered.
    await session.execute(
      `if (!window.__savePicked) {
         const real = window.fetch.bind(window);
         window.__savePicked = [];
         window.fetch = (url, init) => {
           if (String(url).endsWith(encodeURIComponent("plugin:dialog|save")) || String(url).endsWith("plugin:dialog|save")) {
             const offered = JSON.parse(init.body).options.defaultPath;
             window.__savePicked.push(offered);
             return Promise.resolve(new Response(JSON.stringify(offered), { status: 200, headers: { "Content-Type": "application/json" } }));
           }
           return real(url, init);
         };
       }`,
    );
    await click(session, `.keys-window__key[data-path="${plain}"] .keys-window__export`, { enabled: true });
    await toastWith(session, "work_rsa.ppk. It has no passphrase: keep the file safe.");
    assert.deepEqual(await session.execute("return window.__savePicked;"), [`${plain}.ppk`]);
    const ppk = `${plain}.ppk`;
    assert.match(readFileSync(ppk, "utf8"), /^PuTTY-User-Key-File-\d: ssh-rsa/);
    assert.equal(mode(ppk) & 0o077, 0);
    const back = execFileSync("puttygen", [ppk, "-O", "public-openssh"], { encoding: "utf8" });
    assert.equal(keyPart(back), keyPart(readFileSync(`${plain}.pub`, "utf8")));

    // A protected key asks its passphrase in a masked field and stays protected by it.
    await click(session, `.keys-window__key[data-path="${locked}"] .keys-window__export`, { enabled: true });
    await session.waitFor("return !!document.querySelector('.dialog__field');");
    assert.equal(await session.execute("return document.querySelector('.dialog__field').type;"), "password");
    await typeInto(session, ".dialog__field", "secret words");
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.includes('Export')).click();");
    await toastWith(session, "protected by the same passphrase");
    const lockedPpk = `${locked}.ppk`;
    assert.match(readFileSync(lockedPpk, "utf8"), /^Encryption: aes256-cbc$/m);
    const passFile = join(sshd.dir, "pass.txt");
    writeFileSync(passFile, "secret words\n");
    const opened = execFileSync("puttygen", [lockedPpk, "--old-passphrase", passFile, "-O", "public-openssh"], { encoding: "utf8" });
    assert.equal(keyPart(opened), keyPart(readFileSync(`${locked}.pub`, "utf8")));
  });

  it("imports the named hosts of ~/.ssh/config, jumps linked, and connects with the imported key", async () => {
    const { PORT, USER, CLIENT_KEY } = env;
    mkdirSync(sshDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(sshDir, "box_key"), readFileSync(CLIENT_KEY), { mode: 0o600 });
    writeFileSync(
      join(sshDir, "config"),
      [
        "# hosts of the test",
        "Host box",
        "    HostName 127.0.0.1",
        `    Port ${PORT}`,
        `    User ${USER}`,
        "    IdentityFile ~/.ssh/box_key",
        "",
        "Host hop",
        "    HostName hop.example",
        "    User admin",
        "",
        "Host inner",
        "    HostName inner.example",
        "    Port 2222",
        "    ProxyJump hop",
        "",
        "Host web-* !web-old",
        "    User nobody",
        "",
        "Host *",
        "    User fallback",
        "    ServerAliveInterval 30",
        "",
      ].join("\n"),
    );
    const before = await session.execute(`${S} return s.store.store.list.length;`);
    await tool(session, "Import from ~/.ssh/config");
    await session.waitFor("return [...document.querySelectorAll('.dialog__button')].some((b) => b.textContent.trim() === 'Import');", { timeout: 20000 });
    const message = await session.execute("return document.querySelector('.dialog__message')?.textContent ?? '';");
    assert.deepEqual(message.trim().split("\n"), [`box: ${USER}@127.0.0.1:${PORT}`, "hop: admin@hop.example", "inner: fallback@inner.example:2222"]);
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Import').click();");
    await toastWith(session, "3 servers imported.");

    const records = await session.execute(`${S} return s.store.store.list.map((r) => ({ id: r.id, name: r.name, host: r.host, port: r.port, user: r.user, auth: r.auth, keyPath: r.keyPath ?? null, jump: r.jump ?? null }));`);
    assert.equal(records.length, before + 3);
    const byName = (n) => records.find((r) => r.name === n);
    assert.deepEqual(byName("box"), { ...byName("box"), host: "127.0.0.1", port: Number(PORT), user: USER, auth: "key", keyPath: "~/.ssh/box_key" });
    assert.equal(byName("hop").auth, "password");
    assert.equal(byName("inner").jump, byName("hop").id);
    const saved = JSON.parse(readFileSync(join(driver.config, "kiv-code", "connections.json"), "utf8")).connections.map((c) => c.name);
    assert.ok(["box", "hop", "inner"].every((n) => saved.includes(n)), saved.join(","));

    // A second import finds nothing new.
    await tool(session, "Import from ~/.ssh/config");
    await toastWith(session, "already");

    // The imported key record logs in: only the host key is asked.
    const id = byName("box").id;
    await session.execute(`${S} window.__kivOpened = s.openServerFolder(${JSON.stringify(id)});`);
    await prompt(session, "host");
    await click(session, ".ssh-prompt__remember", { enabled: true });
    await session.waitFor(`${S} return s.store.live.has(${JSON.stringify(id)});`, { timeout: 30000 });
    assert.equal(await session.execute(`${S} return s.store.prompts.length;`), 0);
    // The opening brings the project tool forward after the login: the keys tool is reached after it.
    assert.equal(await session.execute("return await window.__kivOpened;"), true);

    // With it connected, the keys window checks where each key is installed.
    await tool(session, "My SSH keys");
    const checkOn = async (name, expected) => {
      const path = join(sshDir, name);
      await click(session, `.keys-window__key[data-path="${path}"] .keys-window__check`, { enabled: true });
      await toastWith(session, expected);
      return session.execute(`return document.querySelector('.keys-window__key[data-path="${path}"] .keys-window__places').textContent;`);
    };
    assert.match(await checkOn("work_rsa", "Checked 1 connected servers: the key is on 0."), /no known server/);
    if (existsSync(join(sshDir, "id_ed25519"))) {
      // Installed by the assistant in the same remote home: found there too, the first place kept.
      await session.waitFor(`return document.querySelector('.keys-window__key[data-path="${join(sshDir, "id_ed25519")}"] .keys-window__check')?.disabled === false;`);
      const places = await checkOn("id_ed25519", "Checked 1 connected servers: the key is on 1.");
      assert.ok(places.includes("Password box") && places.includes(`box (${USER}@127.0.0.1)`), places);
    }
    await shot(session, "ssh-keys-window-checked");
    await session.execute(`${S} s.dialogs.keysWindow = false;`);
    await session.execute(`${S} await s.disconnectFromWindow(${JSON.stringify(id)});`);
  });
});
