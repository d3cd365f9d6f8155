// The SSH benchmark's driver (see run.sh): the program's side runs in its page through the
// command table, OpenSSH's client as a user runs it; both alternate round by round.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, mkdirSync, openSync, readFileSync, writeFileSync, writeSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { Session } from "../../e2e/webdriver.mjs";
import { generator } from "../terminal/lines.mjs";

const env = Object.fromEntries(
  readFileSync(process.env.KIV_BENCH_SSHD, "utf8").split("\n").filter(Boolean).map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
const megabytes = Number(process.env.KIV_BENCH_MB ?? 256);
const connects = Number(process.env.KIV_BENCH_CONNECTS ?? 20);
const rounds = Number(process.env.KIV_BENCH_ROUNDS ?? 5);
const port = Number(env.PORT);
const target = `${env.USER}@127.0.0.1`;

// The server's key, known to both clients.
const hostKey = readFileSync(env.HOST_KEY, "utf8").trim().split(" ").slice(0, 2).join(" ");
const knownLine = `[127.0.0.1]:${port} ${hostKey}\n`;
const ownKnownHosts = join(process.env.XDG_DATA_HOME, "Kiv Zova", "ssh");
mkdirSync(ownKnownHosts, { recursive: true });
writeFileSync(join(ownKnownHosts, "known_hosts"), knownLine);
const opensshKnownHosts = join(env.REMOTE_HOME, "..", "bench_known_hosts");
writeFileSync(opensshKnownHosts, knownLine);
const sshOptions = ["-o", "BatchMode=yes", "-o", `UserKnownHostsFile=${opensshKnownHosts}`, "-o", "StrictHostKeyChecking=yes",
                    "-o", "GlobalKnownHostsFile=/dev/null", "-F", "/dev/null", "-i", env.CLIENT_KEY, "-p", String(port)];

const nextLine = eval(generator);
const file = join(env.REMOTE_HOME, "source.txt");
const lines = Math.floor((megabytes * 1048576) / 51);
// What a terminal shows of the file ("\n" as "\r\n"), by SHA-256, for the peer's output.
const shownDigest = createHash("sha256");
{
  const fd = openSync(file, "w");
  let chunk = "";
  const flush = () => {
    writeSync(fd, chunk);
    shownDigest.update(chunk.replaceAll("\n", "\r\n"));
    chunk = "";
  };
  for (let i = 0; i < lines; i++) {
    chunk += nextLine() + "\n";
    if (chunk.length > 1 << 20) flush();
  }
  flush();
  closeSync(fd);
}
const expectedDigest = shownDigest.digest("hex");
const expected = lines * 52;

const spec = (id, jump = null) => ({ id, name: id, host: "127.0.0.1", port, user: env.USER, auth: "key",
                                     keyPath: env.CLIENT_KEY, jump });

const connectInPage = (s) => `
  const { invoke } = window.__KIV_FRAMEWORK__;
  const spec = ${JSON.stringify(s)};
  const started = performance.now();
  await invoke("ssh_connect", { spec });
  const seconds = (performance.now() - started) / 1000;
  await invoke("ssh_disconnect", { id: spec.id });
  return seconds;`;

function timed(args) {
  const started = performance.now();
  const r = spawnSync("ssh", args, { stdio: ["ignore", "ignore", "pipe"], encoding: "utf8" });
  if (r.status !== 0) throw new Error(`ssh: ${r.stderr}`);
  return (performance.now() - started) / 1000;
}

// A terminal on the connection: the shell types a mark, then becomes cat of the file; every
// byte after the mark is checked ("\n" as "\r\n") and acknowledged message by message, as a
// view that keeps up does.
// The expected bytes are made before the clock starts, as in bench/terminal, so the check
// costs one compare a byte: making each line as it arrives held the page to ~20 MB/s.
const catInPage = `
  const { Channel, invoke } = window.__KIV_FRAMEWORK__;
  await invoke("ssh_connect", { spec: ${JSON.stringify(spec("bench"))} });
  // Made once per page: a new quarter-gigabyte array each round left the page's memory to the
  // collector in the middle of later rounds.
  const want = window.__kivBenchWant ??= (() => {
    const next = ${generator};
    const encoder = new TextEncoder();
    const want = new Uint8Array(${expected});
    for (let at = 0; at < want.length; ) at += encoder.encodeInto(next() + "\\r\\n", want.subarray(at)).written;
    return want;
  })();
  let pos = 0, bad = -1, id = 0, unacked = 0, messages = 0, marked = false, started = 0;
  // Time the page sat waiting between two messages for more than 5 ms (its clock is coarse).
  let last = 0, waited = 0;
  let resolveExit;
  const exited = new Promise((r) => (resolveExit = r));
  const output = new Channel((message) => {
    const now = performance.now();
    if (marked && now - last > 5) waited += now - last;
    let m = message;
    if (!marked) {
      const at = m.indexOf(1);
      if (at >= 0) { marked = true; started = performance.now(); m = m.subarray(at + 1); }
    }
    if (marked) {
      if (bad < 0) {
        const w = want.subarray(pos, pos + m.length);
        for (let j = 0; j < m.length; j++) if (m[j] !== w[j]) { bad = pos + j; break; }
        if (bad < 0 && m.length > w.length) bad = pos + w.length;
      }
      pos += m.length;
      messages++;
    }
    if (id) invoke("terminal_ack", { id, bytes: message.length }); else unacked += message.length;
    last = performance.now();
  });
  const events = new Channel((e) => resolveExit(e));
  // The framework's own count of the time it spends taking batches in (parse, decode, deliver).
  const stats = window.__KIV_FRAMEWORK__.stats, before = { ...stats };
  const reply = await invoke("terminal_spawn", { remote: "bench", cols: 80, rows: 24, output, events });
  id = reply.id;
  if (unacked) invoke("terminal_ack", { id, bytes: unacked });
  await invoke("terminal_write", { id, data: "printf '\\\\001'; exec cat ${file}\\r" });
  const exit = await exited;
  const seconds = (performance.now() - started) / 1000;
  const receive = { batches: stats.batches - before.batches, ms: stats.milliseconds - before.milliseconds };
  await invoke("terminal_kill", { id });
  await invoke("ssh_disconnect", { id: "bench" });
  return { bytes: pos, bad, seconds, exit, messages, receive, waited };`;

// ssh printing to a pipe read as it comes; what it printed is checked by SHA-256.
async function timedCat(args) {
  const started = performance.now();
  const child = spawn("ssh", args, { stdio: ["ignore", "pipe", "pipe"] });
  const hash = createHash("sha256");
  let err = "";
  child.stdout.on("data", (d) => hash.update(d));
  child.stderr.on("data", (d) => (err += d));
  const status = await new Promise((resolve) => child.on("close", resolve));
  const seconds = (performance.now() - started) / 1000;
  if (status !== 0) throw new Error(`ssh: ${err}`);
  if (hash.digest("hex") !== expectedDigest) throw new Error("ssh -tt printed other bytes than the file's (SHA-256)");
  return seconds;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const verdict = (x, goal, below) => ((below ? x <= goal : x >= goal) ? "met" : "MISSED");
const cipher = spawnSync("ssh", [...sshOptions, "-v", target, "true"], { encoding: "utf8" }).stderr
  .match(/kex: server->client cipher: (\S+)/)?.[1];

const session = await Session.start();
try {
  // A round of cat can take longer than the driver's 30 s for a script.
  await session.cmd("POST", "/timeouts", { script: 30 * 60 * 1000 });
  await session.waitFor("return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'",
                        { timeout: 30000 });
  console.log(`ssh on 127.0.0.1:${port} (OpenSSH's cipher: ${cipher}); ${connects} connects, ${rounds} rounds of cat of ${megabytes} MiB`);

  const ours = [], theirs = [], oursJump = [], theirsJump = [];
  const proxy = `ssh ${sshOptions.map((o) => `'${o}'`).join(" ")} -W %h:%p ${target}`;
  for (let i = 0; i < connects; i++) {
    ours.push(await session.execute(connectInPage(spec("c"))));
    theirs.push(timed([...sshOptions, target, "true"]));
    oursJump.push(await session.execute(connectInPage(spec("j", spec("hop")))));
    theirsJump.push(timed([...sshOptions, "-o", `ProxyCommand=${proxy}`, target, "true"]));
  }
  const ratios = ours.map((t, i) => t / theirs[i]);
  const jumpRatios = oursJump.map((t, i) => t / theirsJump[i]);
  const ms = (s) => `${(s * 1000).toFixed(1)} ms`;
  console.log(`  ssh_connect: median ${ms(median(ours))}; ssh … true: median ${ms(median(theirs))}`);
  console.log(`  connect / ssh: min ${Math.min(...ratios).toFixed(2)}, median ${median(ratios).toFixed(2)}, ` +
              `ratio of medians ${(median(ours) / median(theirs)).toFixed(2)} (goal 1.00 or less: ${verdict(median(ours) / median(theirs), 1.0, true)})`);
  console.log(`  through a jump: median ${ms(median(oursJump))}; ssh with ProxyCommand: median ${ms(median(theirsJump))}; ` +
              `ratio of medians ${(median(oursJump) / median(theirsJump)).toFixed(2)} (printed)`);

  const catRatios = [];
  console.log(`  load before the terminal rounds: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  for (let round = 1; round <= rounds; round++) {
    // The order swaps inside each pair so neither side always runs on a warmer cache.
    const theirsRun = () => timedCat(["-tt", ...sshOptions, target, `cat '${file}'`]);
    let theirsCat, oursCat;
    if (round % 2) {
      theirsCat = await theirsRun();
      oursCat = await session.execute(catInPage);
    } else {
      oursCat = await session.execute(catInPage);
      theirsCat = await theirsRun();
    }
    if (oursCat.bad >= 0 || oursCat.bytes !== expected)
      throw new Error(`lost, damaged or reordered bytes: ${JSON.stringify({ oursCat, expected })}`);
    const mb = expected / 1e6;
    catRatios.push(mb / oursCat.seconds / (mb / theirsCat));
    console.log(`  round ${round}: ssh -tt cat ${(mb / theirsCat).toFixed(1)} MB/s, the program ${(mb / oursCat.seconds).toFixed(1)} MB/s ` +
                `in ${oursCat.messages} messages, ${oursCat.receive.batches} batches taken in ${oursCat.receive.ms.toFixed(0)} ms, ` +
                `${oursCat.waited.toFixed(0)} ms waited in gaps over 5 ms (every byte of ours checked, ssh's by SHA-256, exit ${oursCat.exit.zova}; ${round % 2 ? "ssh first" : "ours first"}; load ${loadavg()[0].toFixed(1)})`);
  }
  console.log(`  the program / ssh -tt: min ${Math.min(...catRatios).toFixed(2)}, median ${median(catRatios).toFixed(2)} ` +
              `(goal 0.90: ${verdict(median(catRatios), 0.9)}); load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
} finally {
  await session.end();
}
