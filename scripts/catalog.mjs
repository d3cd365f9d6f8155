#!/usr/bin/env node
// The package catalog, from the package sources in packages/<id>/ (each folder holds the
// package's package.json and its files; every folder there is a package):
//
//   scripts/catalog.mjs sign --key <secret key file>
//       builds packages/index.json from every package folder and signs it with minisign into
//       packages/index.json.sig (the Base64 of the signature file). The key is only read by
//       minisign, from where it is; the signature is checked against the project's public key.
//   scripts/catalog.mjs check
//       the committed index is exactly what the sources build, and its signature verifies.
//
// Both refuse a package whose content (the hash of its files that every entry records) is not what
// the committed index, or any index in git signed by the key on any branch, holds under its version,
// unless its version is above all of theirs, compared as the editor compares versions.
//   scripts/catalog.mjs build <folder>
//       the catalog folder of the committed index: index.json, index.json.sig and every
//       package file at <id>/<version>/<path>, each checked against the index.
//
// Options: --packages <folder> (default: packages/), --pubkey <file> (default:
// resources/kiv-zova-release.pub).
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { compareVersions } from "../web/src/features/packages/versionOrder.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const TYPES = new Set(["language", "theme", "keymap", "analyzer"]);

class Fault extends Error {}
const fail = (text) => {
  throw new Fault(text);
};

const byBytes = (a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b)));

/** The editor's package id rule; "runtime" and "storage" name the roots of every runtime and storage folder. */
function checkId(id) {
  if (!/^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(id)) fail(`packages/${id}: not a package id (letters, digits, "-", "." and "_", not starting with ".")`);
  if (id === "runtime" || id === "storage") fail(`packages/${id}: "${id}" is no package id the editor installs`);
}

/** Every regular file below `dir`, as sorted relative paths with "/". */
function filesOf(dir, id, prefix = "") {
  const out = [];
  for (const entry of readdirSync(join(dir, prefix), { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...filesOf(dir, id, rel));
    else if (entry.isFile()) out.push(rel);
    else fail(`packages/${id}/${rel}: only plain files and folders go into a package`);
  }
  for (const rel of out) if (/[\\:]/.test(rel) || rel.split("/").some((p) => p === "." || p === "..")) fail(`packages/${id}/${rel}: not a path the editor installs`);
  return out.sort(byBytes);
}

const localized = (v) => typeof v === "string" || (v && typeof v === "object" && !Array.isArray(v) && Object.values(v).every((x) => typeof x === "string"));

/** The paths a manifest names (themes, key maps, snippets), each of which must be one of its files. */
function namedFiles(manifest) {
  const out = [];
  if (Array.isArray(manifest.themes)) out.push(...manifest.themes);
  for (const key of ["keymap", "snippets"])
    if (manifest[key] && typeof manifest[key] === "object") out.push(...Object.values(manifest[key]));
  return out;
}

/** The catalog entry of one package folder. */
function entryOf(packages, id) {
  checkId(id);
  const dir = join(packages, id);
  if (!existsSync(join(dir, "package.json"))) fail(`packages/${id}: no package.json`);
  let manifest;
  try {
    manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  } catch (error) {
    fail(`packages/${id}/package.json: ${error.message}`);
  }
  if (!manifest || typeof manifest !== "object" || Array.isArray(manifest)) fail(`packages/${id}/package.json: not a JSON object`);
  const { version, type, name, description, requires, depends } = manifest;
  if (typeof version !== "string" || !/^\d+(\.\d+)*$/.test(version)) fail(`packages/${id}/package.json: "version" must be dotted numbers`);
  if (!TYPES.has(type)) fail(`packages/${id}/package.json: "type" must be one of ${[...TYPES].join(", ")}`);
  if (!localized(name)) fail(`packages/${id}/package.json: "name" must be a text or an object of texts by language`);
  if (description !== undefined && !localized(description)) fail(`packages/${id}/package.json: "description" must be a text or an object of texts by language`);
  if (depends !== undefined && !(Array.isArray(depends) && depends.every((d) => typeof d === "string"))) fail(`packages/${id}/package.json: "depends" must be a list of package ids`);
  const paths = filesOf(dir, id);
  for (const named of namedFiles(manifest))
    if (!paths.includes(named)) fail(`packages/${id}/package.json names ${JSON.stringify(named)}, which is not a file of the package`);
  const files = paths.map((path) => {
    const bytes = readFileSync(join(dir, path));
    return { path, size: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex") };
  });
  const entry = { id, version, type, name };
  if (description !== undefined) entry.description = description;
  if (requires !== undefined) entry.requires = requires;
  if (depends !== undefined) entry.depends = depends;
  entry.files = files;
  entry.hash = contentHash(files);
  return entry;
}

/** One hash of everything a package version holds: its files (package.json among them), by path, size and content. */
function contentHash(files) {
  const lines = files.map((f) => `${f.path}\0${f.size}\0${f.sha256}\n`).join("");
  return createHash("sha256").update(lines).digest("hex");
}

/** The content hash an entry of a signed index records, or the one its files make (an index from before the hash). */
const hashOf = (entry) => (typeof entry.hash === "string" ? entry.hash : contentHash(Array.isArray(entry.files) ? entry.files : []));

/** Whether `sigText` is a signature of `indexPath` by `pubkey`. */
function signedBy(indexPath, sigText, pubkey) {
  try {
    verify(indexPath, sigText, pubkey);
    return true;
  } catch (error) {
    if (error instanceof Fault) return false;
    throw error;
  }
}

/**
 * Every index.json in git that `pubkey` signed, on any branch (a side branch's index was as
 * installable as the main line's), each once with the newest commit it is in; none outside git.
 */
function signedHistory(packages, pubkey) {
  const git = (...args) => execFileSync("git", ["-C", packages, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], maxBuffer: 256 << 20 });
  let commits;
  try {
    commits = git("log", "--all", "--format=%h", "--", "index.json", "index.json.sig").split("\n").filter(Boolean);
  } catch {
    return [];
  }
  const seen = new Set();
  const out = [];
  withScratch((scratch) => {
    for (const commit of commits) {
      let index, sig;
      try {
        [index, sig] = [git("show", `${commit}:./index.json`), git("show", `${commit}:./index.json.sig`)];
      } catch {
        continue; // A commit without both files signed nothing.
      }
      const key = `${index}\0${sig}`;
      if (seen.has(key)) continue;
      seen.add(key);
      const path = join(scratch, "index.json");
      writeFileSync(path, index);
      if (!signedBy(path, sig, pubkey)) continue;
      try {
        out.push({ from: `the index signed in commit ${commit}`, index: JSON.parse(index) });
      } catch {
        // Signed bytes that are no JSON offered nothing to install.
      }
    }
  });
  return out;
}

/**
 * A version, once signed, names one content for good: a user who installed it is offered an
 * update only by a version the editor sees as higher. So every package of `built` is either what
 * an earlier signed index (the committed one, or any in git's history) recorded under that
 * version, or carries a version above every one signed for it; and no signed index names another
 * content under a version the editor sees as the same.
 */
function checkVersions(packages, built, pubkey) {
  const indexPath = join(packages, "index.json");
  const earlier = [];
  if (existsSync(indexPath)) {
    try {
      earlier.push({ from: indexPath, index: JSON.parse(readFileSync(indexPath, "utf8")) });
    } catch {
      // An unreadable committed index records no version.
    }
  }
  earlier.push(...signedHistory(packages, pubkey));
  const problems = [];
  for (const entry of built.packages) {
    const signed = earlier.flatMap(({ from, index }) =>
      (Array.isArray(index?.packages) ? index.packages : [])
        .filter((e) => e?.id === entry.id && typeof e.version === "string")
        .map((e) => ({ from, version: e.version, hash: hashOf(e) })));
    const same = signed.filter((s) => compareVersions(s.version, entry.version) === 0);
    const twin = same.find((s) => s.hash !== entry.hash);
    const top = signed.reduce((a, s) => (!a || compareVersions(s.version, a.version) > 0 ? s : a), null);
    const raise = (above) => `raise "version" in packages/${entry.id}/package.json above ${above.version}`;
    if (twin) problems.push(`packages/${entry.id} changed since ${twin.from} without a new version: ${raise(top)}`);
    else if (!same.length && top && compareVersions(entry.version, top.version) <= 0)
      problems.push(`packages/${entry.id} ${entry.version} is not above ${top.version} of ${top.from}, so no one who installed that would be offered it: ${raise(top)}`);
  }
  if (problems.length) fail(problems.join("\ncatalog: "));
}

/** The package folders: every folder of `packages` whose name does not start with ".". */
function packageIds(packages) {
  return readdirSync(packages, { withFileTypes: true })
    .filter((e) => e.isDirectory() && !e.name.startsWith("."))
    .map((e) => e.name)
    .sort(byBytes);
}

/** The index as the sources make it. */
function indexOf(packages) {
  const index = { format: 1, packages: packageIds(packages).map((id) => entryOf(packages, id)) };
  for (const entry of index.packages)
    for (const dep of entry.depends ?? [])
      if (!index.packages.some((e) => e.id === dep)) fail(`packages/${entry.id}: depends on ${dep}, which is no package here`);
  return index;
}

/** The bytes of index.json as the sources make it. */
export function buildIndex(packages) {
  return `${JSON.stringify(indexOf(packages), null, 2)}\n`;
}

/** Runs minisign on files of a scratch folder that is removed afterwards. */
function withScratch(work) {
  const scratch = mkdtempSync(join(tmpdir(), "kiv-catalog-"));
  try {
    return work(scratch);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

/** The signature file (text) inside index.json.sig; its trusted comment must carry the signing time. */
function signatureFile(sigText) {
  const file = Buffer.from(sigText.trim(), "base64").toString("utf8");
  const trusted = file.split("\n")[2] ?? "";
  if (!trusted.startsWith("trusted comment: ")) fail("index.json.sig: not the Base64 of a minisign signature file");
  if (!/(^|\s)timestamp:\d+(\s|$)/.test(trusted.slice("trusted comment: ".length)))
    fail("index.json.sig: its trusted comment has no \"timestamp:\" word, so an older index could not be told from it");
  return file;
}

function verify(indexPath, sigText, pubkey) {
  const file = signatureFile(sigText);
  withScratch((scratch) => {
    writeFileSync(join(scratch, "index.json.minisig"), file);
    try {
      execFileSync("minisign", ["-V", "-q", "-p", pubkey, "-m", indexPath, "-x", join(scratch, "index.json.minisig")], { stdio: ["ignore", "ignore", "pipe"] });
    } catch (error) {
      fail(`${indexPath}: the signature does not verify with ${pubkey}: ${String(error.stderr ?? error.message).trim()}`);
    }
  });
}

function sign(packages, key, pubkey) {
  if (!key) fail("sign needs --key <secret key file>");
  const indexPath = join(packages, "index.json");
  const index = indexOf(packages);
  checkVersions(packages, index, pubkey);
  writeFileSync(indexPath, `${JSON.stringify(index, null, 2)}\n`);
  const sig = withScratch((scratch) => {
    const out = join(scratch, "index.json.minisig");
    // minisign's own trusted comment carries the signing time ("timestamp:…").
    execFileSync("minisign", ["-S", "-s", key, "-m", indexPath, "-x", out], { stdio: ["ignore", "ignore", "inherit"] });
    return readFileSync(out).toString("base64");
  });
  writeFileSync(join(packages, "index.json.sig"), `${sig}\n`);
  verify(indexPath, sig, pubkey);
  console.log(`signed ${indexPath}`);
}

function check(packages, pubkey) {
  const indexPath = join(packages, "index.json");
  if (!existsSync(indexPath)) fail(`${indexPath} is missing: run scripts/catalog.mjs sign --key <secret key file>`);
  const committed = readFileSync(indexPath, "utf8");
  const index = indexOf(packages);
  checkVersions(packages, index, pubkey);
  if (`${JSON.stringify(index, null, 2)}\n` !== committed) {
    const ids = JSON.parse(committed).packages.map((e) => e.id);
    const fresh = packageIds(packages).filter((id) => !ids.includes(id));
    fail(`${indexPath} is not what the package sources build${fresh.length ? ` (not in it: ${fresh.join(", ")})` : ""}: run scripts/catalog.mjs sign --key <secret key file>`);
  }
  verify(indexPath, readFileSync(join(packages, "index.json.sig"), "utf8"), pubkey);
}

function build(packages, out) {
  if (!out) fail("build needs the catalog folder to write");
  const indexPath = join(packages, "index.json");
  const bytes = readFileSync(indexPath);
  const index = JSON.parse(bytes.toString("utf8"));
  const listed = new Set(index.packages.map((e) => e.id));
  rmSync(out, { recursive: true, force: true });
  for (const entry of index.packages) {
    checkId(entry.id);
    for (const file of entry.files) {
      const source = join(packages, entry.id, file.path);
      if (!existsSync(source) || !lstatSync(source).isFile()) fail(`${source} is in the signed index but missing: run scripts/catalog.mjs sign --key <secret key file>`);
      const content = readFileSync(source);
      if (content.length !== file.size || createHash("sha256").update(content).digest("hex") !== file.sha256)
        fail(`${source} changed since ${indexPath} was signed: run scripts/catalog.mjs sign --key <secret key file>`);
      const target = join(out, entry.id, entry.version, file.path);
      mkdirSync(dirname(target), { recursive: true });
      copyFileSync(source, target);
    }
  }
  mkdirSync(out, { recursive: true });
  copyFileSync(join(packages, "index.json.sig"), join(out, "index.json.sig"));
  writeFileSync(join(out, "index.json"), bytes);
  for (const id of packageIds(packages)) if (!listed.has(id)) console.warn(`note: packages/${id} is not in the signed index yet, so the catalog leaves it out`);
}

function main(argv) {
  const [command, ...rest] = argv;
  const options = { packages: join(ROOT, "packages"), pubkey: join(ROOT, "resources", "kiv-zova-release.pub"), key: null };
  const positional = [];
  for (let i = 0; i < rest.length; i++) {
    const flag = rest[i].match(/^--(packages|pubkey|key)$/);
    if (flag) {
      if (i + 1 >= rest.length) fail(`${rest[i]} needs a value`);
      options[flag[1]] = resolve(rest[++i]);
    } else positional.push(rest[i]);
  }
  if (command === "sign") sign(options.packages, options.key, options.pubkey);
  else if (command === "check") check(options.packages, options.pubkey);
  else if (command === "build") build(options.packages, positional[0] && resolve(positional[0]));
  else fail("usage: scripts/catalog.mjs sign --key <file> | check | build <folder> [--packages <folder>] [--pubkey <file>]");
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    if (!(error instanceof Fault)) throw error;
    console.error(`catalog: ${error.message}`);
    process.exit(1);
  }
}
