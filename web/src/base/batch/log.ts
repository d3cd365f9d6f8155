/**
 * The plain-text log of a batch run, durations and stamps, and reading a pasted log back
 * into commands. Pure: texts come through the lookup the caller gives.
 */
import type { BatchStep } from "./parse";

export type StepState = "pending" | "running" | "waiting" | "done" | "skipped" | "notMet" | "notRun";

export interface IterBinding {
  item: string;
  value: string;
  n: number;
  total: number;
  run: number;
}

/** A step of a run: the parsed step and what happened to it. */
export interface RunStep extends BatchStep {
  state: StepState;
  output: string;
  cut: boolean;
  fullScreen: boolean;
  ms: number;
  zova: number | null;
  why: string;
  attempts: number;
  firstAt: number;
  windowAt: number;
  tryBase: number;
  retryAt: number;
  iters: IterBinding[];
  /** The command as written, filled afresh each time it is typed; and the loop items written in the batch, which go in as they are. */
  source: string;
  asIs: string[];
  /** What was typed last, when it differs from `text` (saved values go in as variables). */
  typed?: string;
  ends: number[];
  summary: string[];
}

export type RunState = "running" | "paused" | "done" | "stopped";

export interface RunLike {
  steps: RunStep[];
  current: number;
  state: RunState;
  where: string;
  startedAt: number;
  endedAt: number | null;
  stopReason: string | null;
}

/** A step's header line in the log: "[2/5] $ " and the command's first line. */
const STEP_HEAD = /^\[(\d+)\/(\d+)\] \$ (.*)$/;

export type Lookup = (key: string, values?: Record<string, unknown>) => string;

/** Tenths of seconds: "12,4 s" below a minute, else "1min05s". */
export function formatDuration(ms: number): string {
  const tenths = Math.max(0, Math.round(ms / 100));
  if (tenths < 600) return `${Math.floor(tenths / 10)},${tenths % 10} s`;
  const seconds = Math.round(tenths / 10);
  return `${Math.floor(seconds / 60)}min${String(seconds % 60).padStart(2, "0")}s`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** The log stamp of a time, in local time: "2025-03-01_14-05-09". */
export function logStamp(time: number): string {
  const d = new Date(time);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}_${two(d.getHours())}-${two(d.getMinutes())}-${two(d.getSeconds())}`;
}

/** A stamp's time, when it starts with year-month-day_hours-minutes-seconds (local time); else null. */
export function stampTime(stamp: string): number | null {
  const m = stamp.match(/^(\d{4})-(\d{2})-(\d{2})_(\d{2})-(\d{2})-(\d{2})/);
  if (!m) return null;
  return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime();
}

/** A step's directive line in the log, which a pasted log gives back before its command. */
const DIRECTIVE = /^#kiv\b/i;

/** A copy of a loop's body past its first item: the log shows its run, and a pasted log gives back the body once. */
const repeated = (step: Pick<RunStep, "iters">) => step.iters.some((b) => b.n > 1);

/** Output lines that would read back as a step header or a directive, or (first) as its command's next line, get a blank in front. */
function inert(output: string): string {
  return output
    .split("\n")
    .map((l, i) => (STEP_HEAD.test(l) || DIRECTIVE.test(l) || (i === 0 && l.startsWith("> ")) ? ` ${l}` : l))
    .join("\n");
}

/** The log text of a run; `live` is the running step's output so far. */
export function batchLogText(run: RunLike, t: Lookup, formatDate: (time: number) => string, live?: string, now = Date.now()): string {
  const blocks: string[] = [];
  const head = [
    t("term.batch.logHead", {
      where: run.where,
      when: formatDate(run.startedAt),
      n: run.steps.length,
      time: formatDuration((run.endedAt ?? now) - run.startedAt),
    }),
  ];
  if (run.state === "stopped") head.push(run.stopReason ? `(${run.stopReason})` : t("term.batch.logStopped"));
  else if (run.state !== "done") head.push(t("term.batch.logRunning"));
  blocks.push(head.join("\n"));
  const count = run.steps.length;
  run.steps.forEach((s, i) => {
    // As written: saved values and loop items stay placeholders (the items are in the notes), so a
    // pasted log is the batch that ran and never runs a value.
    const lines = s.source.split("\n");
    const out: string[] = [`[${i + 1}/${count}] $ ${lines[0]}`, ...lines.slice(1).map((l) => `> ${l}`)];
    const notes: string[] = [];
    for (const b of s.iters) notes.push(`${b.item} ${b.n}/${b.total}: ${b.value.replace(/[,()]/g, " ").slice(0, 60)}`);
    if (s.ms !== 0) notes.push(formatDuration(s.ms));
    if (s.zova !== null) notes.push(`${t("term.batch.zovaWord")} ${s.zova}`);
    if (s.attempts > 1) notes.push(t("term.batch.triesCount", { n: s.attempts }));
    if (notes.length > 0) out[out.length - 1] += `   (${notes.join(", ")})`;
    // The directives before it as written (saves, conditions, blocks, loops), once for a loop's body.
    if (!repeated(s)) out.push(...s.head);
    if (s.state === "notRun" || s.state === "pending") out.push(t("term.batch.logNotRun"));
    else if (s.state === "notMet") out.push(`(${t("term.batch.logNotMet", { why: s.why })})`);
    else {
      if (s.cut) out.push(t("term.batch.logCut"));
      if (s.fullScreen) out.push(t("term.batch.logFullScreen"));
      const output = s.state === "running" && live !== undefined ? live : s.output;
      if (output) out.push(inert(output));
      else if (!s.fullScreen && s.state !== "running") out.push(t("term.batch.logNoOutput"));
      if ((s.state === "done" || s.state === "skipped") && s.why) out.push(`(${s.why})`);
      else if (s.state === "skipped") out.push(t("term.batch.logSkipped"));
      if (s.state === "running") out.push(t("term.batch.logInProgress"));
    }
    for (const summary of s.summary) out.push(`(${summary})`);
    blocks.push(out.join("\n"));
  });
  // The directives after the last command (the ends of its blocks and loops).
  const after = run.steps[count - 1]?.after ?? [];
  if (after.length > 0) blocks.push(after.join("\n"));
  return `${blocks.join("\n\n")}\n`;
}

const LOG_HEAD = /^(Comandos em lote em|Commands in a batch in) .*: \d+ (comandos|commands)/;

function normalized(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(/^\ufeff/, "").replace(/^\s+/, "");
}

/** Whether a text is a pasted run log (its first line is a log head). */
export function isBatchLog(text: string): boolean {
  return LOG_HEAD.test(normalized(text).split("\n")[0] ?? "");
}

const NOTE =
  String.raw`(?:\d+(?:[.,]\d+)?\s?s|\d+min\d{2}s|(?:código|codigo|zova|code)\s-?\d+|\d+\s(?:tentativas|tries)|[A-Za-z_][\w-]*\s\d+/\d+:[^,)]*)`;
const NOTES = new RegExp(String.raw`\s+\(${NOTE}(?:,\s*${NOTE})*\)$`);

/** Whether a header's notes place its step past the first item of a loop. */
const pastFirstItem = (notes: string) => /[(,]\s*[A-Za-z_][\w-]*\s(?!1\/)\d+\/\d+:/.test(notes);

/**
 * The batch of a pasted log: each step header's command without its notes, with its "> " lines
 * joined, after the directive lines that follow them; a loop's body once (its first item's steps);
 * then the directive lines left after the last step. Headers count up from 1 to the same total;
 * a header's notes end its command. Output is never given back.
 */
export function commandsFromLog(text: string): string {
  const lines = normalized(text).split("\n");
  const out: string[] = [];
  let seen = 0;
  let total: string | null = null;
  // The log's last block when it holds only directives: those after the last step.
  while (lines.length > 0 && lines[lines.length - 1].trim() === "") lines.pop();
  let cut = lines.length - 1;
  while (cut >= 0 && lines[cut].trim() !== "") cut--;
  const after = lines.slice(cut + 1);
  if (cut > 0 && after.every((l) => DIRECTIVE.test(l))) lines.length = cut;
  else after.length = 0;
  for (let i = 0; i < lines.length; i++) {
    const m = lines[i].match(STEP_HEAD);
    if (!m || Number(m[1]) !== seen + 1 || (total !== null && m[2] !== total)) continue;
    seen++;
    total = m[2];
    const parts = [m[3]];
    while (!NOTES.test(parts[parts.length - 1]) && i + 1 < lines.length && lines[i + 1].startsWith("> ")) parts.push(lines[++i].slice(2));
    const last = parts[parts.length - 1];
    const repeat = pastFirstItem(last.match(NOTES)?.[0] ?? "");
    parts[parts.length - 1] = last.replace(NOTES, "");
    const directives: string[] = [];
    while (i + 1 < lines.length && DIRECTIVE.test(lines[i + 1])) directives.push(lines[++i]);
    if (!repeat) out.push(...directives, ...parts);
  }
  return [...out, ...(seen > 0 ? after : [])].join("\n");
}
