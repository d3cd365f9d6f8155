// Launch to window shown, and memory 5 s later: the editor, a minimal WebKitGTK window
// of our own (the platform's floor) and Geany, alternated in one run, each start with a
// fresh home folder.
//   node bench/startup/bench.mjs <kiv-zova> <minimal window> <mapwatch> [rounds] [earlier kiv-zova]
// An earlier build, when given, starts beside ours in every round (plainly, as ours), to
// measure a change in one run.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { loadavg, cpus, tmpdir } from "node:os";
import { join } from "node:path";
import { Session, startDriver } from "../../e2e/webdriver.mjs";

const [kiv, floor, mapwatch, roundsArg, earlier] = process.argv.slice(2);
const rounds = Number(roundsArg ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Wall-clock time (ms since the epoch) at which process `pid` started. */
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const ticks = Number(fields[19]);
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - ticks / 100) * 1000;
}

function children() {
  const map = new Map();
  for (const e of readdirSync("/proc")) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(e));
    } catch {
      // gone
    }
  }
  return map;
}

/** PSS in MiB of `pid` and all its descendants. */
function pssTree(pid) {
  const kids = children();
  let kb = 0;
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    try {
      const m = /Pss:\s+(\d+) kB/.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) kb += Number(m[1]);
    } catch {
      // gone
    }
    todo.push(...(kids.get(p) ?? []));
  }
  return kb / 1024;
}

/** Starts the X watcher; resolves with a promise of the map time once it listens. */
function watchMap() {
  const w = spawn(mapwatch, [], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  let ready;
  const listening = new Promise((r) => (ready = r));
  const mapped = new Promise((resolve, reject) => {
    w.stdout.on("data", (d) => {
      out += d;
      if (out.includes("ready\n")) ready();
      const lines = out.trim().split("\n");
      if (lines.length > 1) resolve(Number(lines[1]));
    });
    w.on("exit", (code) => code && reject(new Error(`mapwatch ended with ${code}`)));
  });
  return listening.then(() => ({ mapped, stop: () => w.kill() }));
}

function freshHome() {
  const home = mkdtempSync(join(tmpdir(), "kiv-bench-home-"));
  mkdirSync(join(home, ".config"));
  return home;
}

async function runKiv() {
  const driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
  const watch = await watchMap();
  const session = await Session.start([], { driver });
  const pid = session.pids[0];
  const launched = startedAt(pid);
  const mapped = await watch.mapped;
  const marks = await session.waitFor(
    `const e = (n) => performance.getEntriesByName(n)[0];
     const at = (n) => e(n) ? Math.round(e(n).startTime) : null;
     return e('kiv:shown') && (e('kiv:ready') || performance.now() - e('kiv:shown').startTime > 3000) && { shown: performance.timeOrigin + e('kiv:shown').startTime, origin: performance.timeOrigin,
       boot: e('kiv:shown').startTime - e('kiv:main').startTime,
       marks: { main: at('kiv:main'), mounted: at('kiv:mounted'), settings: at('kiv:settings'), shown: at('kiv:shown'), ready: at('kiv:ready') } };`,
    { timeout: 30000 },
  );
  await sleep(5000);
  const pss = pssTree(pid);
  await session.end();
  driver.stop();
  return { mapped: mapped - launched, shown: marks.shown - launched, boot: marks.boot, origin: marks.origin - launched, marks: marks.marks, pss };
}

async function runPlain(command, args, home) {
  const watch = await watchMap();
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local", "share") };
  const child = spawn(command, args, { env, stdio: "ignore" });
  const launched = startedAt(child.pid);
  const mapped = await watch.mapped;
  await sleep(5000);
  const pss = pssTree(child.pid);
  child.kill();
  await new Promise((r) => child.on("exit", r));
  rmSync(home, { recursive: true, force: true });
  return { mapped: mapped - launched, pss };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${Math.round(x)} ms`;

const load = () => `${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`;
console.log(`start-up against a minimal WebKitGTK window and Geany, ${rounds} alternated rounds; ${load()}`);
const results = { kiv: [], plain: [], floor: [], geany: [], earlier: [] };
for (let i = 0; i < rounds; i++) {
  // The order swaps every round, so that neither always starts on a machine the other warmed.
  // Ours starts twice: as the user starts it (the same kind of start as the floor's, which the
  // ratio takes) and under the driver, which reads the page's marks.
  if (i % 2 === 0) {
    if (earlier) results.earlier.push(await runPlain(earlier, [], freshHome()));
    results.plain.push(await runPlain(kiv, [], freshHome()));
    results.floor.push(await runPlain(floor, [], freshHome()));
    results.kiv.push(await runKiv());
  } else {
    results.kiv.push(await runKiv());
    results.floor.push(await runPlain(floor, [], freshHome()));
    results.plain.push(await runPlain(kiv, [], freshHome()));
    if (earlier) results.earlier.push(await runPlain(earlier, [], freshHome()));
  }
  const home = freshHome();
  results.geany.push(await runPlain("geany", ["-i", "-c", join(home, ".config", "geany")], home));
  const [k, p, f, g] = [results.kiv[i], results.plain[i], results.floor[i], results.geany[i]];
  console.log(
    `round ${i + 1}: kiv mapped ${ms(p.mapped)}, under the driver ${ms(k.mapped)} (kiv:shown ${ms(k.shown)}, boot ${ms(k.boot)}; the page's time origin ${ms(k.origin)} after the launch, ` +
      `then main ${k.marks.main}, mounted ${k.marks.mounted}, settings ${k.marks.settings}, shown ${k.marks.shown}, ready ${k.marks.ready} ms), floor ${ms(f.mapped)}, geany ${ms(g.mapped)}; ` +
      `PSS kiv ${p.pss.toFixed(0)} MiB (under the driver ${k.pss.toFixed(0)}), floor ${f.pss.toFixed(0)} MiB, geany ${g.pss.toFixed(0)} MiB` +
      (earlier ? `; earlier build mapped ${ms(results.earlier[i].mapped)}, PSS ${results.earlier[i].pss.toFixed(0)} MiB` : ""),
  );
}

const ratios = results.plain.map((k, i) => k.mapped / results.floor[i].mapped);
const geanyRatios = results.plain.map((k, i) => k.mapped / results.geany[i].mapped);
const boots = results.kiv.map((k) => k.boot);
// Every start counts from the launch to the window on the screen, as the user waits.
const shown = results.plain.map((k) => k.mapped);
const driverShown = results.kiv.map((k) => k.shown);
const pssRatios = results.plain.map((k, i) => k.pss / results.floor[i].pss);
console.log(`launch to window mapped: kiv median ${ms(median(results.plain.map((k) => k.mapped)))} (under the driver ${ms(median(results.kiv.map((k) => k.mapped)))}), floor ${ms(median(results.floor.map((f) => f.mapped)))}, geany ${ms(median(results.geany.map((g) => g.mapped)))}`);
console.log(`ratio to the floor: min ${Math.min(...ratios).toFixed(2)}, median ${median(ratios).toFixed(2)} (goal ≤ 1.20: ${median(ratios) <= 1.2 ? "met" : "MISSED"})`);
console.log(`ratio to geany: min ${Math.min(...geanyRatios).toFixed(2)}, median ${median(geanyRatios).toFixed(2)}`);
console.log(`launch to window shown: median ${ms(median(shown))}, max ${ms(Math.max(...shown))}, ${shown.filter((t) => t > 1500).length} of ${shown.length} over 1500 ms (goal ≤ 1500 ms every start: ${Math.max(...shown) <= 1500 ? "met" : "MISSED"}); under the driver, launch to kiv:shown median ${ms(median(driverShown))}, kiv:main to kiv:shown median ${ms(median(boots))}`);
console.log(`PSS 5 s after showing: kiv median ${median(results.plain.map((k) => k.pss)).toFixed(0)} MiB, floor ${median(results.floor.map((f) => f.pss)).toFixed(0)} MiB, geany ${median(results.geany.map((g) => g.pss)).toFixed(0)} MiB; kiv/floor min ${Math.min(...pssRatios).toFixed(2)}, median ${median(pssRatios).toFixed(2)} (goal ≤ 1.30: ${median(pssRatios) <= 1.3 ? "met" : "MISSED"})`);
console.log(`(${load()})`);
if (earlier) {
  const before = results.earlier.map((e, i) => e.mapped / results.floor[i].mapped);
  const change = results.plain.map((k, i) => k.mapped / results.earlier[i].mapped);
  const pssChange = results.plain.map((k, i) => k.pss / results.earlier[i].pss);
  console.log(
    `earlier build: launch to window mapped median ${ms(median(results.earlier.map((e) => e.mapped)))}, ratio to the floor min ${Math.min(...before).toFixed(2)}, median ${median(before).toFixed(2)}; ` +
      `PSS median ${median(results.earlier.map((e) => e.pss)).toFixed(0)} MiB; this build / earlier: time min ${Math.min(...change).toFixed(2)}, median ${median(change).toFixed(2)}, PSS median ${median(pssChange).toFixed(2)}`,
  );
}
