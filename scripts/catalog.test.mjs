// The catalog script on package folders of its own, signed with throwaway minisign keys: what
// the index holds, what `check` and `build` refuse, and the package folders it will not take.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), "catalog.mjs");

let work;
const keys = {};
before(() => {
  work = mkdtempSync(join(tmpdir(), "kiv-catalog-test-"));
  for (const name of ["ours", "other"]) {
    const pub = join(work, `${name}.pub`), sec = join(work, `${name}.key`);
    execFileSync("minisign", ["-G", "-W", "-f", "-p", pub, "-s", sec], { stdio: "ignore" });
    keys[name] = { pub, sec };
  }
});
after(() => rmSync(work, { recursive: true, force: true }));

/** Runs the script; its status and what it printed. */
function run(...args) {
  const r = spawnSync("node", [SCRIPT, ...args], { encoding: "utf8" });
  return { status: r.status, out: r.stdout, err: r.stderr.trim() };
}

function write(root, files) {
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), typeof content === "string" ? content : JSON.stringify(content));
  }
}

const theme = { version: "1.2.0", type: "theme", name: { en: "Night", "pt-BR": "Noite" }, themes: ["themes/night.json"] };
const lang = { version: "2.0.0", type: "language", name: "Lang", description: "A language.", requires: { node: ">=18" }, depends: ["night"], npm: { x: "1.0.0" } };

/** A packages folder of two packages. */
function sources(name) {
  const root = join(work, name);
  write(root, { "night/package.json": theme, "night/themes/night.json": '{ "name": "Night" }', "lang/package.json": lang, "lang/server/main.js": "// main\n" });
  return root;
}

const sign = (root, key = keys.ours) => run("sign", "--packages", root, "--key", key.sec, "--pubkey", key.pub);
const check = (root, key = keys.ours) => run("check", "--packages", root, "--pubkey", key.pub);
const sha = (text) => createHash("sha256").update(text).digest("hex");
/** The content hash of a version: one "path NUL size NUL sha256" line per file. */
const lines = (files) => sha(files.map((f) => `${f.join("\0")}\n`).join(""));

describe("the catalog script", () => {
  it("signs an index of every package folder that check accepts and build lays out by id and version", () => {
    const root = sources("signed");
    assert.equal(sign(root).status, 0);
    const index = JSON.parse(readFileSync(join(root, "index.json"), "utf8"));
    const manifest = JSON.stringify(lang);
    assert.deepEqual(index, {
      format: 1,
      packages: [
        {
          id: "lang", version: "2.0.0", type: "language", name: "Lang", description: "A language.", requires: { node: ">=18" }, depends: ["night"],
          files: [
            { path: "package.json", size: manifest.length, sha256: sha(manifest) },
            { path: "server/main.js", size: 8, sha256: sha("// main\n") },
          ],
          hash: lines([["package.json", manifest.length, sha(manifest)], ["server/main.js", 8, sha("// main\n")]]),
        },
        {
          id: "night", version: "1.2.0", type: "theme", name: { en: "Night", "pt-BR": "Noite" },
          files: [
            { path: "package.json", size: JSON.stringify(theme).length, sha256: sha(JSON.stringify(theme)) },
            { path: "themes/night.json", size: 19, sha256: sha('{ "name": "Night" }') },
          ],
          hash: lines([["package.json", JSON.stringify(theme).length, sha(JSON.stringify(theme))], ["themes/night.json", 19, sha('{ "name": "Night" }')]]),
        },
      ],
    });
    const sig = Buffer.from(readFileSync(join(root, "index.json.sig"), "utf8").trim(), "base64").toString("utf8");
    assert.match(sig.split("\n")[2], /^trusted comment: timestamp:\d+\tfile:index\.json/);
    assert.deepEqual(check(root), { status: 0, out: "", err: "" });

    const out = join(work, "built");
    assert.equal(run("build", out, "--packages", root).status, 0);
    assert.equal(readFileSync(join(out, "lang", "2.0.0", "server", "main.js"), "utf8"), "// main\n");
    assert.equal(readFileSync(join(out, "night", "1.2.0", "themes", "night.json"), "utf8"), '{ "name": "Night" }');
    assert.deepEqual(readFileSync(join(out, "index.json")), readFileSync(join(root, "index.json")));
    assert.deepEqual(readFileSync(join(out, "index.json.sig")), readFileSync(join(root, "index.json.sig")));
  });

  it("sign refuses a key that is not the public key's", () => {
    const root = sources("wrong-key");
    const r = run("sign", "--packages", root, "--key", keys.other.sec, "--pubkey", keys.ours.pub);
    assert.equal(r.status, 1);
    assert.match(r.err, /^catalog: .*index\.json: the signature does not verify with .*ours\.pub/);
  });

  it("check and build refuse sources that changed after signing, and check a signature of another key or without a time", () => {
    const cases = [
      ["a changed file", (root) => writeFileSync(join(root, "lang", "server", "main.js"), "// changed\n"), /packages\/lang changed since .*index\.json without a new version: raise "version" in packages\/lang\/package\.json above 2\.0\.0/, /lang\/server\/main\.js changed since .*index\.json was signed/],
      ["a changed file and a new version", (root) => {
        writeFileSync(join(root, "lang", "server", "main.js"), "// changed\n");
        write(root, { "lang/package.json": { ...lang, version: "2.0.1" } });
      }, /index\.json is not what the package sources build: run scripts\/catalog\.mjs sign/, /lang\/package\.json changed since .*index\.json was signed/],
      ["a new package folder", (root) => write(root, { "fresh/package.json": theme, "fresh/themes/night.json": "{}" }), /not what the package sources build \(not in it: fresh\)/, null],
      ["a removed file", (root) => rmSync(join(root, "lang", "server", "main.js")), /packages\/lang changed since .* without a new version/, /lang\/server\/main\.js is in the signed index but missing/],
      ["a signature of another key", (root) => writeFileSync(join(root, "index.json.sig"), readFileSync(join(sources("other-signer"), "index.json.sig"))), /the signature does not verify with/, null],
    ];
    // The other signer's folder: the same index, signed by the other key.
    assert.equal(sign(sources("other-signer"), keys.other).status, 0);
    for (const [name, spoil, checked, built] of cases) {
      const root = sources(`spoilt-${name.replaceAll(" ", "-")}`);
      assert.equal(sign(root).status, 0, name);
      spoil(root);
      const c = check(root);
      assert.equal(c.status, 1, name);
      assert.match(c.err, checked, name);
      const b = run("build", join(work, `out-${name.replaceAll(" ", "-")}`), "--packages", root);
      if (built) {
        assert.equal(b.status, 1, name);
        assert.match(b.err, built, name);
      } else assert.equal(b.status, 0, `${name}: ${b.err}`);
    }
    // A new folder is only left out of what build lays out, with a note.
    const root = sources("noted");
    assert.equal(sign(root).status, 0);
    write(root, { "later/package.json": theme, "later/themes/night.json": "{}" });
    assert.match(run("build", join(work, "out-noted"), "--packages", root).err, /packages\/later is not in the signed index yet/);

    // A signature whose trusted comment names no signing time cannot be told from an older one.
    const untimed = sources("untimed");
    assert.equal(sign(untimed).status, 0);
    execFileSync("minisign", ["-S", "-s", keys.ours.sec, "-m", join(untimed, "index.json"), "-x", join(work, "untimed.minisig"), "-t", "no time"], { stdio: "ignore" });
    writeFileSync(join(untimed, "index.json.sig"), readFileSync(join(work, "untimed.minisig")).toString("base64"));
    assert.match(check(untimed).err, /trusted comment has no "timestamp:" word/);
  });

  it("refuses to sign a package that changed without a new version, against the committed index and git's earlier ones", () => {
    const root = sources("versions");
    const git = (...args) => execFileSync("git", ["-C", root, "-c", "user.name=t", "-c", "user.email=t@example.invalid", "-c", "commit.gpgsign=false", ...args], { stdio: "ignore" });
    git("init", "-q");
    assert.equal(sign(root).status, 0);
    git("add", "-A");
    git("commit", "-q", "-m", "2.0.0");
    writeFileSync(join(root, "lang", "server", "main.js"), "// changed\n");
    const refused = sign(root);
    assert.equal(refused.status, 1);
    assert.match(refused.err, /packages\/lang changed since .*index\.json without a new version: raise "version"/);
    assert.doesNotMatch(refused.err, /night/, "only the changed package is named");
    // The new version signs; going back to the old number with the new content is refused from git's history.
    write(root, { "lang/package.json": { ...lang, version: "2.0.1" } });
    assert.equal(sign(root).status, 0);
    git("commit", "-q", "-am", "2.0.1");
    write(root, { "lang/package.json": lang });
    const back = sign(root);
    assert.equal(back.status, 1);
    assert.match(back.err, /packages\/lang changed since the index signed in commit [0-9a-f]+ without a new version/);
    assert.match(check(root).err, /packages\/lang changed since the index signed in commit/);

    // An index signed on a side branch counts as much as the main line's: the branch's draft
    // binds its version on the branch, on the main line beside it, and after a merge.
    git("checkout", "-q", "--", ".");
    git("checkout", "-q", "-b", "side");
    write(root, { "fresh/package.json": { ...theme, name: "Fresh" }, "fresh/themes/night.json": { name: "Fresh" } });
    assert.equal(sign(root).status, 0);
    git("add", "-A");
    git("commit", "-q", "-m", "fresh, first draft");
    const draft = execFileSync("git", ["-C", root, "rev-parse", "--short", "HEAD"], { encoding: "utf8" }).trim();
    write(root, { "fresh/themes/night.json": { name: "Fresh", ui: {} } });
    assert.match(sign(root).err, /packages\/fresh changed since .* without a new version/, "on the side branch");
    git("stash", "-q");
    git("checkout", "-q", "-");
    write(root, { "fresh/package.json": { ...theme, name: "Fresh" }, "fresh/themes/night.json": { name: "Fresh, made apart" } });
    assert.match(sign(root).err, new RegExp(`packages/fresh changed since the index signed in commit ${draft} without a new version`), "on the main line beside it");
    rmSync(join(root, "fresh"), { recursive: true });
    git("checkout", "-q", "side");
    git("stash", "pop", "-q");
    // Signed as a branch without the rule did: apart from git and from the draft index.
    const apart = mkdtempSync(join(tmpdir(), "kiv-catalog-apart-"));
    cpSync(root, apart, { recursive: true, filter: (from) => !from.includes("/.git") });
    rmSync(join(apart, "index.json"));
    assert.equal(sign(apart).status, 0);
    for (const name of ["index.json", "index.json.sig"]) writeFileSync(join(root, name), readFileSync(join(apart, name)));
    rmSync(apart, { recursive: true, force: true });
    git("commit", "-q", "-am", "fresh, finished");
    git("checkout", "-q", "-");
    git("merge", "-q", "--no-ff", "-m", "merge side", "side");
    assert.match(check(root).err, new RegExp(`packages/fresh changed since the index signed in commit ${draft} without a new version`), "after the merge");
  });

  it("takes a changed package only under a version the editor sees above every signed one", () => {
    const root = sources("spellings");
    const git = (...args) => execFileSync("git", ["-C", root, "-c", "user.name=t", "-c", "user.email=t@example.invalid", "-c", "commit.gpgsign=false", ...args], { stdio: "ignore" });
    git("init", "-q");
    write(root, { "lang/package.json": { ...lang, version: "1.0.0" } });
    assert.equal(sign(root).status, 0);
    git("add", "-A");
    git("commit", "-q", "-m", "1.0.0");
    writeFileSync(join(root, "lang", "server", "main.js"), "// changed\n");
    // Equal to 1.0.0 for the editor, or below it: refused; above it: signed.
    for (const version of ["1.0.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0", "0.9.0"]) {
      write(root, { "lang/package.json": { ...lang, version } });
      const r = sign(root);
      assert.equal(r.status, 1, version);
      assert.match(r.err, /packages\/lang .*raise "version" in packages\/lang\/package\.json above 1\.0\.0/, version);
    }
    for (const version of ["1.0.0.1", "1.0.1"]) {
      write(root, { "lang/package.json": { ...lang, version } });
      assert.equal(sign(root).status, 0, version);
      git("commit", "-q", "-am", version);
    }
    // A signed version and its content may come back as they were; another content under it may not.
    git("checkout", "-q", "HEAD~1", "--", ".");
    assert.equal(sign(root).status, 0, "1.0.0.1 as it was signed");
    writeFileSync(join(root, "lang", "server", "main.js"), "// changed again\n");
    assert.match(sign(root).err, /packages\/lang changed since .* without a new version: raise "version" in packages\/lang\/package\.json above 1\.0\.1/);
  });

  it("refuses package folders the editor could not install", () => {
    const cases = [
      ["an id starting with a dot is skipped, one with a blank refused", { "a b/package.json": theme }, /packages\/a b: not a package id/],
      ["the runtime root", { "runtime/package.json": theme }, /"runtime" is no package id the editor installs/],
      ["no manifest", { "p/readme.txt": "x" }, /packages\/p: no package\.json/],
      ["a manifest that is no JSON", { "p/package.json": "{" }, /packages\/p\/package\.json: /],
      ["no version", { "p/package.json": { ...theme, version: undefined } }, /"version" must be dotted numbers/],
      ["a version of words", { "p/package.json": { ...theme, version: "1.0-beta" } }, /"version" must be dotted numbers/],
      ["an unknown type", { "p/package.json": { ...theme, type: "plugin" } }, /"type" must be one of language, theme, keymap, analyzer/],
      ["no name", { "p/package.json": { ...theme, name: undefined } }, /"name" must be a text/],
      ["a theme that is not there", { "p/package.json": theme }, /names "themes\/night\.json", which is not a file of the package/],
      ["a key map that is not there", { "p/package.json": { version: "1", type: "keymap", name: "K", keymap: { linux: "linux.json" } } }, /names "linux\.json"/],
      ["a dependency that is no package", { "p/package.json": { ...lang, depends: ["nobody"] } }, /packages\/p: depends on nobody, which is no package here/],
      ["a colon in a path", { "p/package.json": { version: "1", type: "theme", name: "T" }, "p/a:b": "x" }, /packages\/p\/a:b: not a path the editor installs/],
    ];
    for (const [i, [name, files, fault]] of cases.entries()) {
      const root = join(work, `bad-${i}`);
      write(root, { ".hidden/package.json": "not read", ...files });
      const r = sign(root);
      assert.equal(r.status, 1, name);
      assert.match(r.err, fault, name);
    }
    const linked = join(work, "linked");
    write(linked, { "p/package.json": { version: "1", type: "theme", name: "T" } });
    symlinkSync("/etc/hostname", join(linked, "p", "host"));
    assert.match(sign(linked).err, /packages\/p\/host: only plain files and folders go into a package/);
  });
});
