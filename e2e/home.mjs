// The folders a test's program reads: its driver's home (configuration and data folders, the
// packages installed there) and a work folder of the test's own. Knows nothing of the page.
import { execFileSync } from "node:child_process";
import { closeSync, cpSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

/** The environment of a driver whose program speaks English. */
export const english = { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" };

/** The data folder (XDG_DATA_HOME) of `driver`'s home. */
export const dataFolder = (driver) => join(driver.home, ".local", "share");

/** The folder of installed package `id` in the data folder `data`. */
export const packageFolder = (data, id) => join(data, "kiv-code", "Packages", id);

/** Writes `files` (relative path: text, or a value written as JSON) below `dir`, making folders (`dir` too). */
export function writeFiles(dir, files) {
  mkdirSync(dir, { recursive: true });
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), typeof content === "string" ? content : JSON.stringify(content));
  }
  return dir;
}

/** `size` bytes of numbered lines of 32 bytes. */
export function writeLines(path, size) {
  const fd = openSync(path, "w");
  const per = 65536;
  const chunk = Buffer.alloc(per * 32);
  for (let base = 0; base * 32 < size; base += per) {
    for (let i = 0; i < per; i++) chunk.write(`${String(base + i).padStart(10, "0")} abcdefghijklmnopqrst\n`, i * 32, "latin1");
    writeSync(fd, chunk, 0, Math.min(chunk.length, size - base * 32));
  }
  closeSync(fd);
}

/** Writes `files` (see writeFiles) into the program's configuration folder of `driver`'s home; answers the folder. */
export const writeConfig = (driver, files) => writeFiles(join(driver.config, "kiv-code"), files);

/** Installs package `id` of `files` in `driver`'s data folder, as the packages dialog leaves it; answers its folder. */
export function installPackage(driver, id, files) {
  return writeFiles(packageFolder(dataFolder(driver), id), files);
}

/** Installs analyzer package `id` of the checkout's packages/ as the packages dialog leaves it: its files and the saved catalog entry. */
export function installAnalyzerOfCheckout(driver, id) {
  const dir = packageFolder(dataFolder(driver), id);
  mkdirSync(dir, { recursive: true });
  cpSync(join(dirname(fileURLToPath(import.meta.url)), "..", "packages", id), dir, { recursive: true });
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  writeFileSync(join(dir, ".kiv-package.json"), JSON.stringify({ id, type: "analyzer", version: manifest.version, name: manifest.name }));
  return dir;
}

/** Installs analyzer package `id` named `name` of `rules`, with `files` beside them (a bridge), in `driver`'s data folder. */
export function installAnalyzer(driver, id, name, rules, files = {}) {
  return installPackage(driver, id, { ".kiv-package.json": { version: "1.0.0" }, "package.json": { type: "analyzer", name, analyzer: "rules.json" }, "rules.json": rules, ...files });
}

/** A new work folder `prefix…` holding `files` (see writeFiles). */
export const workFolder = (prefix, files = {}) => writeFiles(mkdtempSync(join(tmpdir(), prefix)), files);

/** Removes the folder `dir` and all in it; nothing when it was never made. */
export function removeFolder(dir) {
  if (dir) rmSync(dir, { recursive: true, force: true });
}

/**
 * A folder for tmux's server sockets, apart from other runs': `env` points tmux at it;
 * `stop` ends the tmux server there, if one runs, and removes the folder.
 */
export function ownTmux() {
  const dir = mkdtempSync(join(tmpdir(), "kiv-e2e-tmux-"));
  return {
    env: { TMUX_TMPDIR: dir },
    stop() {
      try {
        execFileSync("tmux", ["-S", join(dir, `tmux-${process.getuid()}`, "default"), "kill-server"], { stdio: "ignore" });
      } catch {
        // No server left.
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
