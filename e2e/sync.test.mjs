// The sync dialog in the real program: the first device creates a vault in a Syncthing
// folder of its home and reaches the recovery step; the vault key changing elsewhere shows
// the locked state; a second device with its own home, session bus and keyring finds the
// vault, is refused a wrong password, joins (its own setting replaced, a copy kept where the
// dialog says), and receives a server's password; a third device on a desktop where no
// keyring answers is told why its vault cannot be made, and nothing is written.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startKeyring } from "./keyring.mjs";
import { Session, invokeScript, startDriver } from "./webdriver.mjs";
import { cleanUp, domClick, runAction, setValue, shot } from "./lib.mjs";

const ENV = { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" };

function secretTool(args, { address, input } = {}) {
  const env = address ? { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } : process.env;
  const r = spawnSync("secret-tool", args, { env, input, encoding: "utf8" });
  return r.status === 0 ? r.stdout.replace(/\n$/, "") : null;
}

const stepIs = (name) => `return (document.querySelector('[data-sync-dialog]')?.dataset.step ?? '') === ${JSON.stringify(name)}`;
const text = (selector) => `return document.querySelector(${JSON.stringify(selector)})?.textContent.trim() ?? ''`;

describe("sync dialog", () => {
  let keyring;
  let bKeyring;
  let bBus;
  let a;
  let b;
  let c;
  let cBus;
  let sa;
  let sb;
  let sc;
  let recovery = "";
  before(async () => {
    keyring = await startKeyring();
    a = await startDriver(ENV);
    mkdirSync(join(a.home, "Sync"));
    mkdirSync(join(a.config, "kiv-code"), { recursive: true });
    writeFileSync(join(a.config, "kiv-code", "settings.json"), '{\n  // mine\n  "tab_size": 3\n}\n');
    writeFileSync(join(a.config, "kiv-code", "connections.json"), '{"connections": [{"id": "c1", "host": "h1.example", "user": "deploy"}]}\n');
    assert.notEqual(secretTool(["store", "--label=c1", "service", "Kiv Zova", "account", "ssh/c1/password"], { input: "s3cret" }), null);
    sa = await Session.start([], { driver: a });
    await sa.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
  });
  after(() => cleanUp(
    () => sa?.end(),
    () => sb?.end(),
    () => sc?.end(),
    () => a?.stop(),
    () => b?.stop(),
    () => c?.stop(),
    () => keyring?.kill(),
    () => bKeyring?.kill(),
    () => {
      if (bBus) process.kill(bBus.pid);
    },
    () => {
      if (cBus) {
        process.kill(cBus.pid);
        rmSync(cBus.folder, { recursive: true, force: true });
      }
    },
  ));

  it("creates a vault on the first device and holds the recovery step until the key is kept", async () => {
    assert.equal(await sa.execute("return document.querySelector('[data-sync-status]')"), null, "no sync item while off");
    await runAction(sa, "Settings sync", "Settings sync…");
    await sa.waitFor(stepIs("where"));
    assert.equal(await sa.execute("return document.activeElement?.hasAttribute('data-sync-close') ?? false"), true);
    await sa.waitFor("return document.querySelectorAll('[data-sync-folder]').length === 1");
    assert.match(await sa.execute(text("[data-sync-folder]")), /Syncthing.*Sync folder found on this computer/s);
    await shot(sa, "sync-where");
    await domClick(sa, "[data-sync-folder]");
    await sa.waitFor(stepIs("what"));
    assert.ok((await sa.execute("return document.querySelector('[data-sync-device-name]').value")).length > 0, "the computer's name is proposed");
    await setValue(sa, "[data-sync-device-name]", "Desk A");
    await shot(sa, "sync-what");
    await domClick(sa, "[data-sync-primary]");
    await sa.waitFor(stepIs("create"));

    const strength = async (password) => {
      await setValue(sa, "[data-sync-password]", password);
      return sa.execute(text("[data-sync-strength]"));
    };
    assert.equal(await strength("abcdefgh"), "Weak password.");
    assert.equal(await strength("Abcdefgh1234"), "Strong password.");
    assert.equal(await strength("abcdefghijklmnop"), "Good password.");
    assert.equal(await strength("Abc1234"), "Fair password.");
    await setValue(sa, "[data-sync-password2]", "Abc1234");
    await domClick(sa, "[data-sync-primary]");
    assert.equal(await sa.execute(text("[data-sync-problem]")), "The password needs at least 8 characters.");
    await setValue(sa, "[data-sync-password]", "correct horse");
    await setValue(sa, "[data-sync-password2]", "correct house");
    await domClick(sa, "[data-sync-primary]");
    assert.equal(await sa.execute(text("[data-sync-problem]")), "The two passwords are not the same.");
    await shot(sa, "sync-create-mismatch");
    await setValue(sa, "[data-sync-password2]", "correct horse");
    await domClick(sa, "[data-sync-primary]");
    await sa.waitFor(stepIs("recovery"), { timeout: 60000 });
    recovery = await sa.execute(text("[data-sync-recovery-key]"));
    assert.match(recovery, /^[A-Z2-7]{4}(-[A-Z2-7]{4}){7}$/);
    assert.equal(await sa.execute("return document.querySelector('[data-sync-primary]').disabled"), true);
    await shot(sa, "sync-recovery");
    await domClick(sa, "[data-sync-kept]");
    await sa.waitFor("return document.querySelector('[data-sync-primary]').disabled === false");
    await domClick(sa, "[data-sync-primary]");
    await sa.waitFor(stepIs("status"));
    await sa.waitFor("return document.querySelector('[data-sync-state]')?.dataset.state === 'ok'", { timeout: 30000 });
    assert.match(await sa.execute(text("[data-sync-device]")), /Desk A \(this device\)/);
    // The choice shown is the one now stored: nothing to save.
    await sa.waitFor("return document.querySelector('[data-sync-config-name]')?.value === 'Desk A'");
    assert.equal(await sa.execute("return document.querySelector('[data-sync-save]')"), null);
    await sa.waitFor("return document.querySelector('[data-sync-status]')?.dataset.syncStatus === 'ok'");
    await shot(sa, "sync-status");
  });

  it("shows the locked state when the vault key no longer fits", async () => {
    const file = join(a.config, "kiv-code", "sync.json");
    const real = readFileSync(file, "utf8");
    writeFileSync(file, real.replace(/"keyId": "[0-9a-f]+"/, '"keyId": "0000000000000000"'));
    await domClick(sa, "[data-sync-now]");
    await sa.waitFor("return document.querySelector('[data-sync-state]')?.dataset.state === 'locked'", { timeout: 30000 });
    assert.equal(await sa.execute("return document.querySelector('[data-sync-now]').disabled"), true);
    assert.equal(await sa.execute("return document.querySelector('[data-sync-secret]') !== null"), true);
    assert.equal(
      await sa.execute("return document.querySelector('[data-sync-status]')?.getAttribute('title')"),
      "Sync needs the password. Click to type it.",
    );
    await shot(sa, "sync-locked");
    await setValue(sa, "[data-sync-secret]", "correct horse");
    await domClick(sa, "[data-sync-reenter]");
    await sa.waitFor("return document.querySelector('[data-sync-state]')?.dataset.state === 'ok'", { timeout: 60000 });

    // The management steps: a new password is checked before anything is sent; export and
    // import wait for their groups, file and password.
    await domClick(sa, "[data-sync-to-password]");
    await sa.waitFor(stepIs("password"));
    await setValue(sa, "[data-sync-current]", "correct horse");
    await setValue(sa, "[data-sync-new]", "new horse!");
    await setValue(sa, "[data-sync-password2]", "new house!");
    await domClick(sa, "[data-sync-primary]");
    assert.equal(await sa.execute(text("[data-sync-problem]")), "The two passwords are not the same.");
    await shot(sa, "sync-password");
    await domClick(sa, "[data-sync-back]");
    await sa.waitFor(stepIs("status"));
    await domClick(sa, "[data-sync-to-export]");
    await sa.waitFor(stepIs("export"));
    await setValue(sa, "[data-sync-password]", "short");
    await setValue(sa, "[data-sync-password2]", "short");
    await domClick(sa, "[data-sync-primary]");
    assert.equal(await sa.execute(text("[data-sync-problem]")), "The password needs at least 8 characters.");
    await shot(sa, "sync-export");
    await domClick(sa, "[data-sync-back]");
    await sa.waitFor(stepIs("status"));
    await domClick(sa, "[data-sync-to-import]");
    await sa.waitFor(stepIs("import"));
    assert.equal(await sa.execute(text("[data-sync-import-path]")), "No file chosen.");
    assert.equal(await sa.execute("return document.querySelector('[data-sync-primary]').disabled"), true);
    await shot(sa, "sync-import");
    await domClick(sa, "[data-sync-back]");
    await sa.waitFor(stepIs("status"));
    // Escape closes the dialog.
    await sa.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }] });
    await sa.waitFor("return document.querySelector('[data-sync-dialog]') === null");
  });

  it("joins from a second device that finds the vault in its folder", async () => {
    // B's own session bus and keyring.
    const bus = spawnSync("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"], { encoding: "utf8" });
    const [address, pid] = bus.stdout.trim().split("\n");
    bBus = { address, pid: Number(pid) };
    b = await startDriver({ ...ENV, DBUS_SESSION_BUS_ADDRESS: address });
    const runtime = join(b.home, ".run");
    mkdirSync(runtime, { mode: 0o700 });
    bKeyring = await startKeyring(15000, {
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: b.home,
      XDG_DATA_HOME: join(b.home, ".local", "share"),
      XDG_RUNTIME_DIR: runtime,
    });
    symlinkSync(join(a.home, "Sync"), join(b.home, "Sync"));
    // B's own tab width, which the vault's replaces.
    mkdirSync(join(b.config, "kiv-code"), { recursive: true });
    writeFileSync(join(b.config, "kiv-code", "settings.json"), '{\n  "tab_size": 8\n}\n');
    sb = await Session.start([], { driver: b });
    await sb.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
    await runAction(sb, "Settings sync", "Settings sync…");
    await sb.waitFor("return document.querySelectorAll('[data-sync-folder]').length === 1");
    assert.match(await sb.execute(text("[data-sync-folder]")), /Has a Kiv Zova vault already/);
    await domClick(sb, "[data-sync-folder]");
    await sb.waitFor(stepIs("what"));
    assert.match(await sb.execute(text("[data-sync-existing]")), /This folder has a vault made by Desk A on /);
    await domClick(sb, "[data-sync-primary]");
    await sb.waitFor(stepIs("unlock"));
    await setValue(sb, "[data-sync-secret]", "wrong horse");
    await domClick(sb, "[data-sync-primary]");
    await sb.waitFor(`${text("[data-sync-problem]").replace("return ", "return (")}) === 'Wrong password or recovery key.'`, { timeout: 60000 });
    await domClick(sb, "[data-sync-use-recovery]");
    assert.equal(await sb.execute("return document.querySelector('[data-sync-secret]').type"), "text");
    await setValue(sb, "[data-sync-secret]", recovery.toLowerCase().replaceAll("-", ""));
    await domClick(sb, "[data-sync-primary]");
    await sb.waitFor(stepIs("preview"), { timeout: 60000 });
    assert.match(await sb.execute(text("[data-sync-preview]")), /Comes to this device: 1 server, 1 password\./);
    assert.match(await sb.execute(text("[data-sync-preview]")), /Replaced here: 1 setting\./);
    const copies = join(b.home, ".local", "share", "kiv-code", "sync", "copies");
    assert.equal(
      await sb.execute(text("[data-sync-safe]")),
      `Each file replaced here is first copied into ${copies}, in a folder named after the date and time. Replaced passwords are not kept.`,
    );
    await shot(sb, "sync-preview");
    await domClick(sb, "[data-sync-primary]");
    await sb.waitFor(stepIs("status"), { timeout: 60000 });
    // What the note said: B's own settings.json, as it was, in a folder of the moment.
    const moments = readdirSync(copies);
    assert.equal(moments.length, 1);
    assert.match(moments[0], /^\d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2}$/);
    assert.equal(readFileSync(join(copies, moments[0], "settings.json"), "utf8"), '{\n  "tab_size": 8\n}\n');
    await sb.waitFor("return document.querySelectorAll('[data-sync-device]').length === 2", { timeout: 30000 });
    await shot(sb, "sync-joined");
    await domClick(sb, "[data-sync-remove]");
    await sb.waitFor(stepIs("remove"));
    assert.equal(await sb.execute(text(".syncd__heading")), "Take Desk A out of sync?");
    assert.equal(await sb.execute("return document.querySelector('[data-sync-primary]').disabled"), true);
    await shot(sb, "sync-remove");
    await domClick(sb, "[data-sync-back]");
    await sb.waitFor(stepIs("status"));
    const settings = readFileSync(join(b.config, "kiv-code", "settings.json"), "utf8");
    assert.match(settings, /"tab_size": 3/);
    assert.equal(secretTool(["lookup", "service", "Kiv Zova", "account", "ssh/c1/password"], { address: bBus.address }), "s3cret");
    assert.equal(secretTool(["lookup", "service", "Kiv Zova", "account", "ssh/c1/password"]), "s3cret");
  });

  it("carries a setting saved on A to B by the threads alone, then re-keys B out and back", async () => {
    const call = async (session, command, args = {}) => {
      const r = await session.execute(invokeScript(command, args));
      if (typeof r?.body !== "string") throw new Error(`${command}: ${JSON.stringify(r)}`);
      let value;
      try {
        value = JSON.parse(r.body);
      } catch {
        throw new Error(`${command}: ${r.status} ${r.body}`);
      }
      return { ok: r.status === 200, value };
    };
    await sb.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }] });
    const bSettings = join(b.config, "kiv-code", "settings.json");
    assert.equal((await call(sa, "config_write", { name: "settings.json", text: '{\n  // mine\n  "tab_size": 5\n}\n' })).ok, true);
    // A's thread publishes about 4 s later; B's sees the devices folder change within its 30 s.
    const until = Date.now() + 90000;
    while (!/"tab_size": 5/.test(readFileSync(bSettings, "utf8"))) {
      assert.ok(Date.now() < until, readFileSync(bSettings, "utf8"));
      await new Promise((r) => setTimeout(r, 250));
    }

    const bId = (await call(sb, "sync_status")).value.deviceId;
    const removed = await call(sa, "sync_remove_device", { device: bId, password: "correct horse" });
    assert.equal(removed.ok, true, JSON.stringify(removed.value));
    assert.notEqual(removed.value, recovery);
    const locked = await call(sb, "sync_now");
    assert.equal(locked.value.zova, "sync.locked");
    await sb.waitFor("return document.querySelector('[data-sync-status]')?.dataset.syncStatus === 'locked'");
    assert.equal((await call(sb, "sync_reenter", { secret: "correct horse", recovery: false })).ok, true);
    await sb.waitFor("return document.querySelector('[data-sync-status]')?.dataset.syncStatus === 'ok'");
    const old = await call(sb, "sync_unlock", { folder: join(b.home, "Sync"), secret: recovery, recovery: true });
    assert.equal(old.value.zova, "sync.wrongSecret");
    assert.equal((await call(sb, "sync_unlock", { folder: join(b.home, "Sync"), secret: removed.value, recovery: true })).ok, true);

    // B stops: its device file goes, what came stays.
    assert.equal((await call(sb, "sync_stop")).ok, true);
    const after = await call(sa, "sync_now");
    assert.equal(after.ok, true, JSON.stringify(after.value));
    assert.deepEqual(after.value.devices.map((d) => d.name), ["Desk A"]);
    assert.match(readFileSync(bSettings, "utf8"), /"tab_size": 5/);
    await sb.waitFor("return document.querySelector('[data-sync-status]') === null");
  });

  it("tells a device where no keyring answers why its vault cannot be made, and writes nothing", async () => {
    // A session bus of C's own on which nothing owns the Secret Service and nothing can be
    // started for it.
    const folder = mkdtempSync(join(tmpdir(), "kiv-e2e-bus-"));
    const conf = join(folder, "session.conf");
    writeFileSync(
      conf,
      '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
        `<busconfig><type>session</type><listen>unix:dir=${folder}</listen><auth>EXTERNAL</auth>` +
        '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n',
    );
    const bus = spawnSync("dbus-daemon", [`--config-file=${conf}`, "--fork", "--print-address=1", "--print-pid=1"], { encoding: "utf8" });
    const [address, pid] = bus.stdout.trim().split("\n");
    cBus = { pid: Number(pid), folder };
    c = await startDriver({ ...ENV, DBUS_SESSION_BUS_ADDRESS: address });
    mkdirSync(join(c.home, "Sync"));
    sc = await Session.start([], { driver: c });
    await sc.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
    await runAction(sc, "Settings sync", "Settings sync…");
    await sc.waitFor("return document.querySelectorAll('[data-sync-folder]').length === 1");
    await domClick(sc, "[data-sync-folder]");
    await sc.waitFor(stepIs("what"));
    await domClick(sc, "[data-sync-primary]");
    await sc.waitFor(stepIs("create"));
    await setValue(sc, "[data-sync-password]", "correct horse");
    await setValue(sc, "[data-sync-password2]", "correct horse");
    await domClick(sc, "[data-sync-primary]");
    await sc.waitFor(`return document.querySelector('[data-sync-problem]') !== null`, { timeout: 60000 });
    assert.match(
      await sc.execute(text("[data-sync-problem]")),
      /^The desktop keyring did not keep the vault key, so nothing was written \(.+\)\. Unlock or start the keyring and try again\.$/,
    );
    assert.equal(await sc.execute(stepIs("create")), true);
    await shot(sc, "sync-no-keyring");
    assert.equal(existsSync(join(c.home, "Sync", "Kiv Zova Sync")), false);
    assert.equal(existsSync(join(c.config, "kiv-code", "sync.json")), false);
  });
});
