// Processes as /proc shows them, each known by its id and start time, so that a later process
// given the same id is never taken for it. Knows nothing of the program or its driver.
import { readFileSync, readdirSync, readlinkSync } from "node:fs";

/** What /proc tells of process `pid` (its state, parent and start time), or null once it has gone. */
function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const [state, ppid, ...rest] = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { state, ppid: Number(ppid), start: rest[17] };
  } catch {
    return null; // gone, or not ours to read
  }
}

/** Process `pid` as it runs now; its start time tells it from a later process given the same id. */
export function processOf(pid) {
  const stat = procStat(pid);
  return stat && !/[ZX]/.test(stat.state) ? { pid, start: stat.start } : null;
}

/** Whether `proc` still runs (a zombie has ended: only its parent's wait is missing). */
export function running(proc) {
  const stat = procStat(proc.pid);
  return stat !== null && stat.start === proc.start && !/[ZX]/.test(stat.state);
}

/** Kills `proc` if it still runs; one that ended meanwhile is no error. */
export function kill(proc, signal = "SIGKILL") {
  if (!running(proc)) return;
  try {
    process.kill(proc.pid, signal);
  } catch (error) {
    if (error.code !== "ESRCH") throw error;
  }
}

/** The running children of process `pid`. */
export function childrenOf(pid) {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry) && procStat(entry)?.ppid === pid)
    .map((entry) => processOf(Number(entry)))
    .filter((proc) => proc !== null);
}

/** `proc` and every running process below it. */
export function treeOf(proc) {
  const tree = [proc];
  for (let i = 0; i < tree.length; i++) tree.push(...childrenOf(tree[i].pid));
  return tree;
}

/** The running processes whose environment holds `entry` ("NAME=value"). */
export function carrying(entry) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/environ`, "latin1").split("\0").includes(entry)) continue;
    } catch {
      continue; // gone, or not ours to read
    }
    const proc = processOf(Number(name));
    if (proc) found.push(proc);
  }
  return found;
}

/** The running processes whose working folder is `folder` or inside it. */
export function workingIn(folder) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let cwd;
    try {
      cwd = readlinkSync(`/proc/${name}/cwd`);
    } catch {
      continue; // gone, or not ours to read
    }
    if (cwd === folder || cwd.startsWith(`${folder}/`)) {
      const proc = processOf(Number(name));
      if (proc) found.push(proc);
    }
  }
  return found;
}

/** The process that started `proc`, while both run. */
export function parentOf(proc) {
  const stat = running(proc) ? procStat(proc.pid) : null;
  return stat ? processOf(stat.ppid) : null;
}
