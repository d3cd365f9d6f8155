// Times the program's git_status, called from its page through the dispatcher, against
// `git status --porcelain` started from here, alternated round by round on the same warm
// repository; prints both medians and the ratio (goal: at most 1.3).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, appendFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { Session } from "../../e2e/webdriver.mjs";

const rounds = Math.max(5, Number(process.env.KIV_BENCH_ROUNDS ?? 7));
const files = 100000;
const root = mkdtempSync(join(tmpdir(), "kiv-bench-git-"));
const env = { ...process.env, GIT_CONFIG_NOSYSTEM: "1", GIT_AUTHOR_NAME: "b", GIT_AUTHOR_EMAIL: "b@example.com",
  GIT_COMMITTER_NAME: "b", GIT_COMMITTER_EMAIL: "b@example.com" };
const git = (...args) => execFileSync("git", ["-C", root, ...args], { env, maxBuffer: 1 << 30 });

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () => `${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`;

try {
  console.log(`git status of a repository of ${files} files, 300 modified, 200 untracked, node_modules ignored, ${rounds} alternated pairs; ${load()}`);
  git("init", "-q", "-b", "main");
  // No packing in the background after the commit: it would run during the rounds.
  git("config", "gc.auto", "0");
  for (let i = 0; i < files; i++) {
    const dir = join(root, `src/m${i % 100}/p${Math.floor(i / 100) % 50}`);
    if (i < 5000) mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `file${i}.ts`), `export const value${i} = ${i};\n`);
  }
  writeFileSync(join(root, ".gitignore"), "node_modules/\n");
  git("add", "-A");
  git("commit", "-q", "-m", "files");
  for (let i = 0; i < 300; i++) appendFileSync(join(root, `src/m${(i * 7) % 100}/p${Math.floor((i * 7) / 100) % 50}/file${i * 7}.ts`), "// changed\n");
  for (let i = 0; i < 200; i++) writeFileSync(join(root, `src/m${i % 100}/new${i}.ts`), "new\n");
  for (let i = 0; i < 2000; i++) {
    const dir = join(root, `node_modules/pkg${i % 40}`);
    if (i < 40) mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `index${i}.js`), "module.exports = 1;\n");
  }

  const session = await Session.start();
  try {
    await session.waitFor("return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'", { timeout: 30000 });
    const ours = async () =>
      session.execute(`
        const { invoke } = window.__KIV_FRAMEWORK__;
        const started = performance.now();
        const status = await invoke("git_status", { dir: ${JSON.stringify(root)} });
        return { ms: performance.now() - started, files: status ? status.files.length : -1 };`);
    const theirs = () => {
      const started = performance.now();
      const out = execFileSync("git", ["-C", root, "status", "--porcelain"], { env, maxBuffer: 1 << 30 });
      return { ms: performance.now() - started, files: out.toString().split("\n").filter(Boolean).length };
    };
    // Warm: the index, the file system's caches and the page.
    for (let i = 0; i < 2; i++) {
      theirs();
      await ours();
    }
    const a = [], b = [];
    let listed = 0, porcelain = 0;
    for (let r = 0; r < rounds; r++) {
      const first = r % 2 === 0;
      if (first) b.push(theirs().ms);
      const o = await ours();
      a.push(o.ms);
      listed = o.files;
      if (!first) {
        const t = theirs();
        b.push(t.ms);
        porcelain = t.files;
      }
      console.log(`  round ${r + 1}: git_status ${o.ms.toFixed(1)} ms, git status --porcelain ${b[b.length - 1].toFixed(1)} ms`);
    }
    if (!porcelain) porcelain = theirs().files;
    console.log(`  entries: git_status ${listed} (untracked listed one by one, ignored folders), git status --porcelain ${porcelain}`);
    const ratios = a.map((x, i) => x / b[i]);
    console.log(`  median: git_status ${median(a).toFixed(1)} ms, git status --porcelain ${median(b).toFixed(1)} ms; ` +
      `ratio min ${Math.min(...ratios).toFixed(2)}, median ${median(ratios).toFixed(2)}; goal <= 1.3: ${median(ratios) <= 1.3 ? "met" : "MISSED"}`);
    console.log(`  (${load()})`);
  } finally {
    await session.end();
  }
} finally {
  rmSync(root, { recursive: true, force: true, maxRetries: 5 });
}
