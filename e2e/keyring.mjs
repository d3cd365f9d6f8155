// An unlocked gnome-keyring of the test's own on the D-Bus session the tests share. An
// earlier test file may have had the bus start a keyring by activation (any lookup does);
// that one has no unlocked collection and answers a store with a prompt nobody sees, so
// ours replaces it and the wait lasts until the secrets name is ours.
import { spawn, spawnSync } from "node:child_process";
import { endsWithFile } from "./webdriver.mjs";

function secretsOwnerPid(env) {
  const r = spawnSync(
    "dbus-send",
    ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"],
    { encoding: "utf8", env },
  );
  const m = r.status === 0 ? /uint32 (\d+)/.exec(r.stdout) : null;
  return m ? Number(m[1]) : null;
}

// `own` gives a second program's keyring its environment: its session bus
// (DBUS_SESSION_BUS_ADDRESS) and, so that the two daemons share no keyring file or control
// socket, its own HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR. The shared one by default.
export async function startKeyring(timeout = 60000, own = undefined) {
  const env = own ? { ...process.env, ...own } : process.env;
  const child = spawn("gnome-keyring-daemon", ["--replace", "--unlock", "--components=secrets", "--foreground"], { stdio: ["pipe", "ignore", "ignore"], env });
  child.stdin.end("test");
  endsWithFile(child);
  let exited = null;
  child.on("exit", (code, signal) => (exited = signal ?? code));
  const until = Date.now() + timeout;
  while (secretsOwnerPid(env) !== child.pid) {
    if (exited !== null) throw new Error(`the test keyring ended (${exited}) before it took the secrets name`);
    if (Date.now() > until) {
      child.kill();
      throw new Error("the test keyring did not take the secrets name");
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return child;
}
