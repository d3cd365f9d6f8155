// The loopback sshd of a test file (scripts/test_sshd.sh): a folder of its own, the sshd.env it
// writes, and its end. Knows nothing of the program or its pages.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const SSHD = join(dirname(fileURLToPath(import.meta.url)), "..", "scripts", "test_sshd.sh");

/** The page's mark that the SSH feature has loaded its saved connections. */
export const sshReady = "return !!window.__KIV_SSH__ && window.__KIV_SSH__.store.store.loaded";

/** The KEY=value lines of the sshd.env that scripts/test_sshd.sh wrote into `dir`. */
export function readEnv(dir) {
  const env = {};
  for (const line of readFileSync(join(dir, "sshd.env"), "utf8").split("\n")) {
    const at = line.indexOf("=");
    if (at > 0) env[line.slice(0, at)] = line.slice(at + 1);
  }
  return env;
}

/**
 * Starts an sshd in a new folder `prefix…` (`args` go to test_sshd.sh start) that ends with
 * this process at the latest. `env` is its sshd.env; `own()` gives the server's home to the
 * user the script made, if it made one; `stop` ends it and removes the folder.
 */
export function startSshd(prefix = "kiv-e2e-sshd-", args = []) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  let env;
  try {
    execFileSync(SSHD, ["start", dir, "--owner", String(process.pid), ...args], { stdio: "ignore" });
    env = readEnv(dir);
  } catch (error) {
    spawnSync(SSHD, ["stop", dir], { stdio: "ignore" });
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
  return {
    dir,
    env,
    own() {
      if (env.MADE_USER) execFileSync("chown", ["-R", env.MADE_USER, env.REMOTE_HOME]);
    },
    stop() {
      spawnSync(SSHD, ["stop", dir], { stdio: "ignore" });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
