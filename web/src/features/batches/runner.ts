/**
 * The batch runner: types each step of a parsed batch into one terminal the way a person
 * would, recognises its end by the returning prompt and output going quiet, takes its exit
 * code from the shell-integration mark, evaluates the directives of the next step, and keeps
 * the run's log. Timers and output callbacks on the page's one thread; at most one run per
 * terminal, and every callback checks that its run is still the terminal's current one.
 */
import { reactive } from "vue";
import type { IMarker } from "@xterm/xterm";
import type { ShellDialect } from "../../base/shellQuote";
import {
  evaluateCondition,
  substituteNames,
  type BatchCondition,
  type Evaluation,
  type SavedResult,
} from "../../base/batch/conditions";
import { batchLogText, formatDuration, logStamp, type RunState, type RunStep } from "../../base/batch/log";
import type { BatchStep } from "../../base/batch/parse";
import { batchRefusals, fillForShell } from "../../base/batch/shellFill";
import { fillStopText, placeText } from "./refusals";
import { INTERACTIVE_FLAGS } from "../../base/batch/classify";
import { looksLikeQuestion, mergeOutput, promptSignature, trimPromptLines, type PromptSignature } from "../../base/batch/prompt";
import { getCurrentWindow, isFramework } from "../../framework";
import { UserAttentionType } from "../../framework/window";
import { backend } from "../../platform/backend";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { interfaceLanguage, translate } from "../../platform/texts";
import { remoteConnections } from "../../workbench";
import {
  activeTerminal,
  clearShellExit,
  cursorLine,
  dialectOf,
  isShown,
  markCursor,
  textBeforePrompt,
  onTerminalOutput,
  onTerminalResize,
  shellExit,
  showTerminal,
  submitLine,
  tabTitle,
  terminals,
  textBetween,
  copyToClipboard,
  type TerminalTab,
} from "../terminal";

export type NeedsYou = null | "decide" | "screen" | "answer" | "follow";

export interface ScriptRef {
  name: string;
  rel: string;
  path: string;
}

export interface BatchRun {
  key: number;
  steps: RunStep[];
  current: number;
  state: RunState;
  needsYou: NeedsYou;
  where: string;
  startedAt: number;
  endedAt: number | null;
  stopReason: string | null;
  listOpen: boolean;
  folded: boolean;
  script: ScriptRef | null;
  logPath: string | null;
  source: string;
}

/** When each step's prompt came back (its last output) and when each step was typed, by terminal (the benchmark reads them). */
export const stepTimes = new Map<number, { back: number[]; typed: number[] }>();

/** The runs by terminal key (the bar shows the active terminal's). */
export const batchRuns = reactive(new Map<number, BatchRun>()) as Map<number, BatchRun>;

export const TIMING = {
  settlePoll: 100,
  settleMin: 400,
  settleMax: 3000,
  quiet: 350,
  quietSuffix: 1500,
  quietGeneric: 3000,
  quietAttention: 1200,
  poll: 150,
  snapshotEvery: 1000,
  nextDelay: 120,
  hookMin: 300,
  hookMax: 6000,
  needsYouNotice: 15_000,
  errorNotice: 10_000,
};

/** The hook that makes bash and zsh report each command's exit code; its leading blank keeps it out of the history. */
export const EXIT_HOOK =
  " __kiv_rc() { local c=$?; printf '\\033]133;D;%s\\007' \"$c\"; return $c; }; case \"$PROMPT_COMMAND\" in *__kiv_rc*) ;; *) PROMPT_COMMAND=\"__kiv_rc${PROMPT_COMMAND:+;$PROMPT_COMMAND}\" ;; esac; [ -n \"$ZSH_VERSION\" ] && eval 'precmd_functions=(__kiv_rc $precmd_functions)'";

interface LoopRun {
  loop: string;
  item: string;
  listName: string;
  written: boolean;
  save: string | null;
  total: number;
  ran: Set<number>;
  failed: Map<number, string>;
}

interface Context {
  key: number;
  run: BatchRun;
  sig: PromptSignature;
  start: IMarker | null;
  typedAt: number;
  lastOutput: number;
  poll: ReturnType<typeof setInterval> | null;
  timers: Set<ReturnType<typeof setTimeout>>;
  snapshot: { text: string; cut: boolean } | null;
  snapshotAt: number;
  settling: boolean;
  exitSeq: number;
  last: SavedResult | null;
  named: Map<string, SavedResult>;
  /** Saved names as written in their directives, by lower-case name. */
  labels: Map<string, string>;
  blocks: Map<number, { holds: boolean; seen: string }>;
  retryPending: boolean;
  runs: Map<number, LoopRun>;
  nextId: number;
  reteach: boolean;
  dialect: ShellDialect;
  stops: (() => void)[];
  asking: boolean;
}

const contexts = new Map<number, Context>();

const tabOf = (key: number): TerminalTab | undefined => terminals.find((t) => t.key === key);
const live = (ctx: Context) => contexts.get(ctx.key) === ctx && ctx.run.state !== "stopped" && ctx.run.state !== "done";

function later(ctx: Context, ms: number, fn: () => void): void {
  const timer = setTimeout(() => {
    ctx.timers.delete(timer);
    if (live(ctx)) fn();
  }, ms);
  ctx.timers.add(timer);
}

function firstLine(text: string): string {
  return text.split("\n")[0] ?? "";
}

/** Where a terminal is: the server's name or host, else the tab's title. */
function whereOf(tab: TerminalTab): string {
  if (tab.remote) {
    const r = remoteConnections()?.record(tab.remote);
    return r?.name || r?.host || tab.remote;
  }
  return tabTitle(tab, terminals);
}

/** Whether a full-screen program shows: the alternate screen, except in a persistent session, whose multiplexer always draws there. */
function fullScreen(key: number, alternate: boolean): boolean {
  return alternate && !tabOf(key)?.persist;
}

/** Whether the prompt line at the cursor can take a command: no full-screen program, ends with a non-blank character. */
function atPrompt(key: number): boolean {
  const c = cursorLine(key);
  return c !== null && !fullScreen(key, c.alternate) && /\S\s*$/.test(c.before);
}

function hookWanted(tab: TerminalTab): boolean {
  if ((currentSettings.value as Record<string, unknown>).batch_exit_codes === false) return false;
  if (!tab.remote && !["shell", "gitbash", "wsl"].includes(tab.kind)) return false;
  return shellExit(tab.key)?.integrated !== true;
}

function userLooks(key: number): boolean {
  return document.hasFocus() && isShown(tabOf(key)!) && activeTerminal()?.key === key;
}

function attention(level: UserAttentionType): void {
  if (!isFramework() || document.hasFocus()) return;
  getCurrentWindow()
    .requestUserAttention(level)
    .catch(() => {});
}

function setNeedsYou(ctx: Context, state: NeedsYou): void {
  const run = ctx.run;
  if (run.needsYou === state) return;
  run.needsYou = state;
  if (state === null || userLooks(ctx.key)) return;
  const step = run.steps[run.current];
  showToast(translate("term.batch.needsYouToast", { n: run.current + 1, command: firstLine(step?.text ?? ""), where: run.where }), "question", {
    key: `batch-${ctx.key}`,
    timeout: TIMING.needsYouNotice,
  });
  attention(UserAttentionType.Critical);
}

// ---- starting

/** Starts a run on the terminal; an error text when it cannot start (then nothing starts). */
export async function startBatch(key: number, steps: BatchStep[], script: ScriptRef | null = null, source?: string): Promise<string | null> {
  const tab = tabOf(key);
  if (!tab || tab.status !== "running") return translate("term.batch.notRunning");
  if (!atPrompt(key)) return translate("term.batch.noPrompt");
  if (steps.length === 0) return translate("term.batch.empty");
  const dialect = await dialectOf(tab);
  // A placeholder that cannot be shown to stay data where it stands is refused before anything is typed.
  const bad = batchRefusals(steps, dialect)[0];
  if (bad) return placeText(steps[bad.step].from + bad.refusal.line, bad.refusal.name, bad.refusal.why, bad.refusal.about);
  stopBatch(key, false);
  const now = Date.now();
  const run: BatchRun = {
    key,
    steps: steps.map((s) => ({
      ...s,
      state: "pending",
      output: "",
      cut: false,
      fullScreen: false,
      ms: 0,
      zova: null,
      why: "",
      attempts: 0,
      firstAt: 0,
      windowAt: 0,
      tryBase: 0,
      retryAt: 0,
      iters: [],
      source: s.text,
      asIs: [],
      ends: [],
      summary: [],
    })),
    current: 0,
    state: "running",
    needsYou: null,
    where: whereOf(tab),
    startedAt: now,
    endedAt: null,
    stopReason: null,
    listOpen: false,
    folded: false,
    script,
    logPath: null,
    source: source ?? steps.map((s) => s.text).join("\n"),
  };
  batchRuns.set(key, run);
  stepTimes.set(key, { back: [], typed: [] });
  const c = cursorLine(key)!;
  const ctx: Context = {
    key,
    run: batchRuns.get(key)!,
    sig: promptSignature(c.before, c.above),
    start: null,
    typedAt: now,
    lastOutput: now,
    poll: null,
    timers: new Set(),
    snapshot: null,
    snapshotAt: 0,
    settling: true,
    exitSeq: 0,
    last: null,
    named: new Map(),
    labels: new Map(),
    blocks: new Map(),
    retryPending: false,
    runs: new Map(),
    nextId: 1_000_000,
    reteach: false,
    dialect,
    stops: [],
    asking: false,
  };
  contexts.set(key, ctx);
  ctx.stops.push(onTerminalOutput(key, () => (ctx.lastOutput = Date.now())));
  ctx.stops.push(onTerminalResize(key, () => takeSnapshot(ctx)));
  settle(ctx, Date.now());
  return null;
}

function settle(ctx: Context, began: number): void {
  later(ctx, TIMING.settlePoll, () => {
    const now = Date.now();
    const quiet = now - ctx.lastOutput >= TIMING.quiet;
    if (ctx.run.state !== "running" || now - began < TIMING.settleMin || !(quiet || now - began >= TIMING.settleMax)) return settle(ctx, began);
    ctx.settling = false;
    if (atPrompt(ctx.key)) {
      const c = cursorLine(ctx.key)!;
      ctx.sig = promptSignature(c.before, c.above);
    }
    const tab = tabOf(ctx.key);
    if (tab && hookWanted(tab)) teachHook(ctx, () => prepareStep(ctx, 0));
    else prepareStep(ctx, 0);
  });
}

/** Types the exit-code hook and waits for the prompt to come back quiet. */
function teachHook(ctx: Context, then: () => void): void {
  const typed = Date.now();
  submitLine(ctx.key, EXIT_HOOK);
  const wait = () =>
    later(ctx, TIMING.settlePoll, () => {
      const now = Date.now();
      const c = cursorLine(ctx.key);
      const back = c !== null && c.before.endsWith(ctx.sig.suffix) && now - ctx.lastOutput >= TIMING.quiet;
      if ((now - typed > TIMING.hookMin && back) || now - typed >= TIMING.hookMax) then();
      else wait();
    });
  wait();
}

// ---- asking the user

function keptResultsText(ctx: Context): string {
  const lines: string[] = [];
  for (const [lower, r] of ctx.named) {
    if (!ctx.labels.has(lower)) continue;
    const out = r.output.trim().split("\n").slice(0, 3).join(" / ").slice(0, 120) || "—";
    lines.push(`${ctx.labels.get(lower)}: ${out}${r.zova === null ? "" : ` (${translate("term.batch.zovaWord")} ${r.zova})`}`);
  }
  return lines.join("\n");
}

type Answer = "run" | "skip" | "stop";

/** Opens the decision dialog; closing it means skip. */
async function askBatchDecision(ctx: Context, question: string, labels?: { run?: string; skip?: string }): Promise<Answer> {
  const run = ctx.run;
  setNeedsYou(ctx, "decide");
  const step = run.steps[run.current];
  const parts = [question, `${translate("term.batch.of", { n: run.current + 1, total: run.steps.length })}: ${firstLine(step?.text ?? "")}`];
  const kept = keptResultsText(ctx);
  if (kept) parts.push(`${translate("term.batch.keptResults")}\n${kept}`);
  if (ctx.last) parts.push(`${translate("term.batch.lastOutput")}\n${ctx.last.output.trim().split("\n").slice(-6).join("\n")}`);
  ctx.asking = true;
  const answer = await showDialog(
    translate("term.batch.decideTitle", { where: run.where }),
    parts.join("\n\n"),
    [
      { id: "stop", label: translate("term.batch.decideStop"), danger: true },
      { id: "skip", label: labels?.skip ?? translate("term.batch.decideSkip") },
      { id: "run", label: labels?.run ?? translate("term.batch.decideRun"), primary: true },
    ],
    "skip",
  );
  ctx.asking = false;
  if (run.needsYou === "decide") run.needsYou = null;
  return answer === "run" || answer === "stop" ? answer : "skip";
}

// ---- conditions

function filled(ctx: Context, c: BatchCondition): BatchCondition {
  return c.value.includes("{{") ? { ...c, value: substituteNames(c.value, ctx.named) } : c;
}

function evaluate(ctx: Context, c: BatchCondition): Evaluation {
  return evaluateCondition(filled(ctx, c), ctx.last, ctx.named);
}

/** "name code: seen" or "output: seen". */
function seenText(c: BatchCondition, e: Evaluation): string {
  const subject = c.field === "zova" ? (c.name ? `${c.name} ${translate("term.batch.zovaWord")}` : translate("term.batch.zovaWord")) : c.name || translate("term.batch.outputWord");
  return `${subject}: ${e.seen || "—"}`;
}

// ---- preparing a step

function notMet(ctx: Context, index: number, why: string): void {
  const step = ctx.run.steps[index];
  step.state = "notMet";
  step.why = why;
  bookkeeping(ctx, step, false);
  nextStep(ctx);
}

async function prepareStep(ctx: Context, index: number): Promise<void> {
  const run = ctx.run;
  run.current = index;
  const step = run.steps[index];
  if (!step) return done(ctx);
  if (step.loops.length > 0) {
    const loop = [...step.loops].sort((a, b) => a.depth - b.depth)[0];
    for (const b of [...step.blocks].sort((a, c) => a.depth - c.depth)) {
      if (b.depth >= loop.depth) continue;
      const verdict = await blockVerdict(ctx, b);
      if (!live(ctx)) return;
      if (verdict === "stop") return stopBatch(ctx.key, true, translate("term.batch.stoppedByYou", { n: index + 1 }));
      if (verdict !== null) return skipLoopBody(ctx, index, loop.id, verdict);
    }
    return expandLoop(ctx, index, loop);
  }
  for (const b of step.iters) ctx.named.set(b.item.toLowerCase(), { output: b.value, zova: 0 });
  for (const c of step.stopIf) {
    let e = evaluate(ctx, c);
    if (e.holds === null) {
      const a = await askBatchDecision(ctx, translate("term.batch.unknownZova", { cond: c.text }));
      if (!live(ctx)) return;
      e = { ...e, holds: a === "stop" };
    }
    if (e.holds) return stopBatch(ctx.key, true, translate("term.batch.stoppedBy", { cond: c.text, seen: seenText(c, e) }));
  }
  for (const b of [...step.blocks].sort((a, c) => a.depth - c.depth)) {
    const verdict = await blockVerdict(ctx, b);
    if (!live(ctx)) return;
    if (verdict === "stop") return stopBatch(ctx.key, true, translate("term.batch.stoppedByYou", { n: index + 1 }));
    if (verdict !== null) return notMet(ctx, index, verdict);
  }
  for (const c of step.when) {
    const e = evaluate(ctx, c);
    if (e.holds === null) {
      const a = await askBatchDecision(ctx, translate("term.batch.unknownZova", { cond: c.text }));
      if (!live(ctx)) return;
      if (a === "stop") return stopBatch(ctx.key, true, translate("term.batch.stoppedByYou", { n: index + 1 }));
      if (a === "skip") return notMet(ctx, index, translate("term.batch.whySkippedByYou"));
      continue;
    }
    if (!e.holds) {
      return notMet(ctx, index, e.missing ? translate("term.batch.whyMissing", { name: c.name }) : translate("term.batch.whyNotMet", { cond: c.text, seen: seenText(c, e) }));
    }
  }
  if (step.confirm !== null) {
    const a = await askBatchDecision(ctx, step.confirm || translate("term.batch.confirmDefault"));
    if (!live(ctx)) return;
    if (a === "stop") return stopBatch(ctx.key, true, translate("term.batch.stoppedByYou", { n: index + 1 }));
    if (a === "skip") return notMet(ctx, index, translate("term.batch.whySkippedByYou"));
  }
  if (run.state === "paused") return;
  sendStep(ctx, index);
}

/** A block's verdict on its steps: null when they run, a reason when not, "stop" when the user stopped. */
async function blockVerdict(ctx: Context, b: RunStep["blocks"][number]): Promise<string | null> {
  let kept = ctx.blocks.get(b.id);
  if (!kept) {
    const e = evaluate(ctx, b.cond);
    let holds = e.holds;
    let seen = seenText(b.cond, e);
    if (e.missing) seen = translate("term.batch.notRunWord", { name: b.cond.name });
    if (holds === null) {
      const a = await askBatchDecision(ctx, translate("term.batch.unknownZova", { cond: b.cond.text }));
      if (a === "stop") return "stop";
      holds = a === "run";
    }
    kept = { holds: holds === true, seen };
    ctx.blocks.set(b.id, kept);
  }
  if (b.branch === "then" && !kept.holds) return translate("term.batch.whyBlock", { cond: b.cond.text, seen: kept.seen });
  if (b.branch === "else" && kept.holds) return translate("term.batch.whyBlockElse", { cond: b.cond.text, seen: kept.seen });
  return null;
}

/** The steps from `index` on that are in the loop. */
function loopBody(ctx: Context, index: number, loopId: number): number[] {
  const out: number[] = [];
  for (let i = index; i < ctx.run.steps.length && ctx.run.steps[i].loops.some((l) => l.id === loopId); i++) out.push(i);
  return out;
}

function skipLoopBody(ctx: Context, index: number, loopId: number, why: string): void {
  const body = loopBody(ctx, index, loopId);
  for (const i of body) {
    const s = ctx.run.steps[i];
    s.state = "notMet";
    s.why = why;
    bookkeeping(ctx, s, false);
  }
  nextStep(ctx);
}

function expandLoop(ctx: Context, index: number, loop: RunStep["loops"][number]): void {
  const run = ctx.run;
  const body = loopBody(ctx, index, loop.id);
  const saved = loop.values === null ? ctx.named.get(loop.list.toLowerCase()) : undefined;
  const items =
    loop.values ??
    (saved?.output ?? "")
      .split("\n")
      .map((l) => l.trim())
      .filter((l) => l !== "");
  const id = ctx.nextId++;
  ctx.runs.set(id, { loop: String(loop.id), item: loop.item, listName: loop.list, written: loop.values !== null, save: loop.save, total: items.length, ran: new Set(), failed: new Map() });
  const lastBody = run.steps[body[body.length - 1]];
  const ends = [id, ...lastBody.ends];
  if (items.length === 0) {
    const why = loop.values !== null || saved ? translate("term.batch.whyEmptyList", { list: loop.list || loop.item }) : translate("term.batch.whyMissing", { name: loop.list });
    for (const i of body) {
      run.steps[i].state = "notMet";
      run.steps[i].why = why;
    }
    lastBody.ends = ends;
    for (const i of body) bookkeeping(ctx, run.steps[i], false);
    return nextStep(ctx);
  }
  const copies: RunStep[] = [];
  items.forEach((value, k) => {
    const fresh = new Map<number, number>();
    const renumber = (n: number) => {
      if (!fresh.has(n)) fresh.set(n, ctx.nextId++);
      return fresh.get(n)!;
    };
    for (const i of body) {
      const s = run.steps[i];
      const iters = [...s.iters, { item: loop.item, value, n: k + 1, total: items.length, run: id }];
      // A written item is the author's text; an item of a saved list is quoted where it stands.
      // The command is shown with its items; it is filled from what was written when typed.
      const asIs = loop.values !== null ? [...s.asIs, loop.item.toLowerCase()] : s.asIs;
      const shown = fillForShell(s.source, itemValues(iters), ctx.dialect, new Set(asIs));
      const text = "text" in shown ? shown.text : s.source;
      copies.push({
        ...s,
        text,
        asIs,
        lines: text.split("\n").length,
        loops: s.loops.filter((l) => l.id !== loop.id).map((l) => ({ ...l, id: renumber(l.id) })),
        blocks: s.blocks.map((b) => (b.depth > loop.depth ? { ...b, id: renumber(b.id) } : b)),
        iters,
        ends: i === body[body.length - 1] && k === items.length - 1 ? ends : [],
        summary: [],
      });
    }
  });
  run.steps.splice(index, body.length, ...copies);
  void prepareStep(ctx, index);
}

/** The loop items of a step by their lower-case names. */
function itemValues(iters: readonly { item: string; value: string }[]): Map<string, SavedResult> {
  return new Map(iters.map((b) => [b.item.toLowerCase(), { output: b.value, zova: 0 }]));
}

/** Loop bookkeeping after a step ran (done or skipped) or did not. */
function bookkeeping(ctx: Context, step: RunStep, ran: boolean): void {
  for (const b of step.iters) {
    const r = ctx.runs.get(b.run);
    if (!r) continue;
    if (ran) r.ran.add(b.n);
    if (ran && step.zova !== null && step.zova !== 0) r.failed.set(b.n, b.value);
  }
  for (const id of step.ends) {
    const r = ctx.runs.get(id);
    if (!r) continue;
    ctx.runs.delete(id);
    const parts = [
      r.written
        ? translate("term.batch.loopSummary", { item: r.item, total: r.total, ran: r.ran.size })
        : translate("term.batch.loopSummaryIn", { item: r.item, list: r.listName, total: r.total, ran: r.ran.size }),
    ];
    if (r.failed.size > 0) {
      const values = [...r.failed.values()];
      parts.push(translate("term.batch.loopFailed", { n: r.failed.size, items: values.slice(0, 10).join(", ") + (values.length > 10 ? ", …" : "") }));
    }
    if (r.save) {
      ctx.named.set(r.save.toLowerCase(), { output: String(r.ran.size), zova: r.failed.size > 0 ? 1 : 0 });
      ctx.labels.set(r.save.toLowerCase(), r.save);
      parts.push(translate("term.batch.loopSaved", { name: r.save, n: r.ran.size }));
    }
    step.summary.push(parts.join("; "));
  }
}

// ---- typing and watching

function sendStep(ctx: Context, index: number): void {
  const run = ctx.run;
  const step = run.steps[index];
  // Filled from the command as written each time (a retry must not fill the values again).
  const values = new Map([...ctx.named, ...itemValues(step.iters)]);
  const filled = fillForShell(step.source, values, ctx.dialect, new Set(step.asIs), run.steps.map((s) => s.source));
  if ("refused" in filled) {
    run.current = index;
    return stopBatch(ctx.key, true, fillStopText(index + 1, step.from + filled.line, filled));
  }
  run.current = index;
  run.needsYou = null;
  step.state = "running";
  step.attempts++;
  const now = Date.now();
  if (step.attempts === 1) {
    step.firstAt = now;
    step.windowAt = now;
  }
  ctx.start?.dispose();
  ctx.start = markCursor(ctx.key);
  ctx.typedAt = now;
  ctx.lastOutput = now;
  ctx.snapshot = null;
  ctx.snapshotAt = 0;
  ctx.exitSeq = shellExit(ctx.key)?.seq ?? 0;
  stepTimes.get(ctx.key)?.typed.push(now);
  const text = filled.text;
  step.text = text;
  step.lines = text.split("\n").length;
  submitLine(ctx.key, text);
  if (step.attention.some((f) => INTERACTIVE_FLAGS.includes(f))) showTerminal(ctx.key);
  if (ctx.poll) clearInterval(ctx.poll);
  ctx.poll = setInterval(() => {
    if (!live(ctx)) {
      if (ctx.poll) clearInterval(ctx.poll);
      return;
    }
    pollStep(ctx);
  }, TIMING.poll);
}

function takeSnapshot(ctx: Context): void {
  const step = ctx.run.steps[ctx.run.current];
  if (!step || step.state !== "running") return;
  const got = textBetween(ctx.key, ctx.start, null, step.lines, firstLine(step.text));
  if (got) ctx.snapshot = got;
  ctx.snapshotAt = Date.now();
}

function pollStep(ctx: Context): void {
  const run = ctx.run;
  const step = run.steps[run.current];
  const tab = tabOf(ctx.key);
  if (!tab || tab.status !== "running") return stopBatch(ctx.key, true, translate("term.batch.shellEnded"));
  if (!step || step.state !== "running") return;
  const now = Date.now();
  if (ctx.lastOutput > ctx.snapshotAt && now - ctx.snapshotAt >= TIMING.snapshotEvery) takeSnapshot(ctx);
  const c = cursorLine(ctx.key);
  if (!c) return;
  if (fullScreen(ctx.key, c.alternate)) {
    step.fullScreen = true;
    return setNeedsYou(ctx, "screen");
  }
  const below = !ctx.start || ctx.start.isDisposed || c.abs > ctx.start.line;
  const quiet = now - ctx.lastOutput;
  if (below) {
    const before = c.before;
    const sig = ctx.sig;
    const opensShell = step.attention.includes("shell") || /^\s*(exit|logout)\b/.test(step.text);
    if (
      (before.startsWith(sig.head) && before.endsWith(sig.suffix) && quiet >= TIMING.quiet) ||
      (before.endsWith(sig.suffix) && quiet >= TIMING.quietSuffix) ||
      (/[$#>%]\s+$/.test(before) && !looksLikeQuestion(before) && quiet >= (opensShell ? TIMING.quietSuffix : TIMING.quietGeneric))
    )
      return finishStep(ctx, "done");
    if (quiet >= TIMING.quietAttention && looksLikeQuestion(before)) return setNeedsYou(ctx, "answer");
  }
  if (step.attention.includes("follow") && quiet >= TIMING.quietAttention) return setNeedsYou(ctx, "follow");
  if (quiet < TIMING.quietAttention && run.needsYou !== "screen") setNeedsYou(ctx, null);
  if (run.needsYou === "screen" && !fullScreen(ctx.key, c.alternate)) setNeedsYou(ctx, null);
}

function finishStep(ctx: Context, state: "done" | "skipped"): void {
  const run = ctx.run;
  const step = run.steps[run.current];
  if (ctx.poll) clearInterval(ctx.poll);
  ctx.poll = null;
  stepTimes.get(ctx.key)?.back.push(ctx.lastOutput);
  const end = markCursor(ctx.key);
  const got = textBetween(ctx.key, ctx.start, end, step.lines, firstLine(step.text)) ?? { text: "", cut: false };
  // Output that did not end its line shares the row with the prompt after it.
  const partial = end && ctx.start && end.line > ctx.start.line + step.lines - 1 ? textBeforePrompt(ctx.key, end.line) : "";
  if (partial) got.text = got.text ? `${got.text}\n${partial}` : partial;
  const merged = mergeOutput(ctx.snapshot, got);
  step.output = trimPromptLines(merged.text, ctx.sig);
  step.cut = merged.cut;
  step.ms = Date.now() - ctx.typedAt;
  const exit = shellExit(ctx.key);
  const marked = exit !== null && exit.seq > ctx.exitSeq;
  step.zova = marked ? exit.code : null;
  step.state = state;
  const c = cursorLine(ctx.key);
  if (c && !fullScreen(ctx.key, c.alternate) && /\S\s*$/.test(c.before)) {
    const sig = promptSignature(c.before, c.above);
    if (sig.suffix !== ctx.sig.suffix || sig.head !== ctx.sig.head) {
      ctx.sig = sig;
      const tab = tabOf(ctx.key);
      if (!marked && /[$#%]\s*$/.test(c.before) && tab && (currentSettings.value as Record<string, unknown>).batch_exit_codes !== false) {
        clearShellExit(ctx.key);
        if (hookWanted(tab)) ctx.reteach = true;
      }
    }
  }
  end?.dispose();
  ctx.start?.dispose();
  ctx.start = null;
  ctx.last = { output: step.output, zova: step.zova };
  if (step.save) {
    ctx.named.set(step.save.toLowerCase(), ctx.last);
    ctx.labels.set(step.save.toLowerCase(), step.save);
  }
  if (state === "done" && step.repeat) void repeatStep(ctx);
  else void afterStep(ctx, step);
}

async function repeatStep(ctx: Context): Promise<void> {
  const run = ctx.run;
  const step = run.steps[run.current];
  const rule = step.repeat!;
  const e = evaluate(ctx, rule.cond);
  const finished = e.holds === null ? null : rule.until ? e.holds : !e.holds;
  if (finished === true) {
    step.ms = Date.now() - step.firstAt;
    return void afterStep(ctx, step);
  }
  const now = Date.now();
  const outOfTime = rule.timeout !== null && now - step.windowAt + rule.every > rule.timeout;
  const outOfTries = rule.tries !== null && step.attempts - step.tryBase >= rule.tries;
  step.state = "waiting";
  if (finished === false && !outOfTime && !outOfTries) {
    step.retryAt = now + rule.every;
    later(ctx, rule.every, () => {
      if (run.state === "paused") ctx.retryPending = true;
      else sendStep(ctx, run.current);
    });
    return;
  }
  const question =
    finished === null
      ? translate("term.batch.unknownZova", { cond: rule.cond.text })
      : translate("term.batch.repeatGaveOut", { cond: rule.cond.text, n: step.attempts, time: formatDuration(now - step.firstAt), seen: seenText(rule.cond, e) });
  const a = await askBatchDecision(ctx, question, { run: translate("term.batch.keepWaiting"), skip: translate("term.batch.goOn") });
  if (!live(ctx)) return;
  if (a === "stop") return stopBatch(ctx.key, true, translate("term.batch.stoppedByYou", { n: run.current + 1 }));
  if (a === "run") {
    step.windowAt = Date.now();
    step.tryBase = step.attempts;
    step.retryAt = Date.now() + rule.every;
    later(ctx, rule.every, () => {
      if (run.state === "paused") ctx.retryPending = true;
      else sendStep(ctx, run.current);
    });
    return;
  }
  step.state = "done";
  step.ms = Date.now() - step.firstAt;
  step.why = translate("term.batch.whyGaveUp", { cond: rule.cond.text, n: step.attempts });
  void afterStep(ctx, step);
}

async function afterStep(ctx: Context, step: RunStep): Promise<void> {
  bookkeeping(ctx, step, true);
  if (step.state === "done" && step.stopOnFail) {
    const n = ctx.run.current + 1;
    if (step.zova !== null && step.zova !== 0) return stopBatch(ctx.key, true, translate("term.batch.stoppedFailed", { n, code: step.zova }));
    if (step.zova === null) {
      const a = await askBatchDecision(ctx, translate("term.batch.unknownFail", { n }));
      if (!live(ctx)) return;
      if (a === "stop") return stopBatch(ctx.key, true, translate("term.batch.stoppedByYou", { n }));
    }
  }
  nextStep(ctx);
}

function nextStep(ctx: Context): void {
  const run = ctx.run;
  if (!live(ctx) || run.state === "paused") return;
  const index = run.steps.findIndex((s) => s.state === "pending");
  if (index < 0) return done(ctx);
  later(ctx, TIMING.nextDelay, () => {
    if (run.state !== "running") return;
    if (ctx.reteach) {
      ctx.reteach = false;
      const tab = tabOf(ctx.key);
      if (tab && hookWanted(tab)) return teachHook(ctx, () => void prepareStep(ctx, index));
    }
    void prepareStep(ctx, index);
  });
}

// ---- the end of a run

function release(ctx: Context): void {
  if (ctx.poll) clearInterval(ctx.poll);
  for (const t of ctx.timers) clearTimeout(t);
  ctx.timers.clear();
  for (const stop of ctx.stops) stop();
  ctx.start?.dispose();
  if (contexts.get(ctx.key) === ctx) contexts.delete(ctx.key);
}

const dateFormat = () => new Intl.DateTimeFormat(interfaceLanguage, { dateStyle: "short", timeStyle: "medium" });

/** The log text of the terminal's run (with the running step's live output). */
export function runLogText(run: BatchRun, live?: string): string {
  return batchLogText(run, translate, (t) => dateFormat().format(new Date(t)), live);
}

function done(ctx: Context): void {
  const run = ctx.run;
  run.state = "done";
  run.endedAt = Date.now();
  run.needsYou = null;
  release(ctx);
  void saveRunLog(run);
  if (!userLooks(ctx.key)) {
    showToast(translate("term.batch.doneToast", { n: run.steps.length, where: run.where }), "info", {
      key: `batch-${ctx.key}`,
      timeout: 0,
      actions: [{ label: translate("term.batch.copyLog"), run: () => copyBatchLog(ctx.key) }],
    });
    attention(UserAttentionType.Informational);
  }
}

/** Keeps the run's log through the batch store (unless logs are off). */
export const logHooks = { saved: () => {} };

export async function saveRunLog(run: BatchRun): Promise<void> {
  const s = currentSettings.value as Record<string, unknown>;
  if (s.batch_save_logs === false) return;
  const folder = typeof s.batch_folder === "string" && s.batch_folder.trim() !== "" ? s.batch_folder.trim() : null;
  try {
    const path = await backend.batchSaveLog(folder, run.script?.rel ?? "avulsos", run.where, logStamp(run.startedAt), runLogText(run));
    logHooks.saved();
    const now = batchRuns.get(run.key);
    if (now && (now === run || now.startedAt === run.startedAt) && typeof path === "string") now.logPath = path;
  } catch (error) {
    showToast(translate("term.batch.logSaveFailed", { error: errorText(error) }), "error", { timeout: TIMING.errorNotice });
  }
}

/** Copies the terminal's run log, with the running step's output so far. */
export function copyBatchLog(key: number): void {
  const run = batchRuns.get(key);
  if (!run) return;
  const ctx = contexts.get(key);
  const step = run.steps[run.current];
  let liveText: string | undefined;
  if (ctx && step?.state === "running") liveText = textBetween(key, ctx.start, null, step.lines, firstLine(step.text))?.text;
  copyToClipboard(runLogText(run, liveText));
}

export function pauseBatch(key: number): void {
  const run = batchRuns.get(key);
  if (run?.state === "running") run.state = "paused";
}

export function resumeBatch(key: number): void {
  const run = batchRuns.get(key);
  const ctx = contexts.get(key);
  if (!run || run.state !== "paused" || !ctx) return;
  run.state = "running";
  if (ctx.settling) return;
  if (ctx.retryPending) {
    ctx.retryPending = false;
    return sendStep(ctx, run.current);
  }
  const step = run.steps[run.current];
  if (step && step.state === "pending") return void prepareStep(ctx, run.current);
  if (!step || (step.state !== "running" && step.state !== "waiting")) nextStep(ctx);
}

/** Skips the running step (it goes on in the terminal) or gives up a waiting repeat. */
export function skipStep(key: number): void {
  const run = batchRuns.get(key);
  const ctx = contexts.get(key);
  if (!run || !ctx) return;
  const step = run.steps[run.current];
  if (step?.state === "running") return finishStep(ctx, "skipped");
  if (step?.state === "waiting" && step.repeat && !ctx.asking) {
    for (const t of ctx.timers) clearTimeout(t);
    ctx.timers.clear();
    ctx.retryPending = false;
    step.state = "done";
    step.ms = Date.now() - step.firstAt;
    step.why = translate("term.batch.whyGaveUp", { cond: step.repeat.cond.text, n: step.attempts });
    void afterStep(ctx, step);
  }
}

/** Stops the run (nothing is typed: a running command goes on); `keep` false also removes it. */
export function stopBatch(key: number, keep = true, reason: string | null = null): void {
  const run = batchRuns.get(key);
  const ctx = contexts.get(key);
  if (run && (run.state === "running" || run.state === "paused")) {
    for (const step of run.steps) {
      if (step.state === "waiting") {
        step.state = "skipped";
        step.why = translate("term.batch.whyStoppedWaiting");
      } else if (step.state === "running") {
        const got = ctx ? textBetween(key, ctx.start, null, step.lines, firstLine(step.text)) : null;
        const merged = got ? mergeOutput(ctx?.snapshot ?? null, got) : null;
        if (merged) {
          step.output = ctx ? trimPromptLines(merged.text, ctx.sig) : merged.text;
          step.cut = merged.cut;
        }
        step.ms = Date.now() - (ctx?.typedAt ?? Date.now());
        step.state = "skipped";
      } else if (step.state === "pending") step.state = "notRun";
    }
    run.state = "stopped";
    run.endedAt = Date.now();
    run.needsYou = null;
    run.stopReason = reason;
    if (ctx) release(ctx);
    if (run.steps.some((s) => s.state !== "notRun")) void saveRunLog(run);
  } else if (ctx) release(ctx);
  if (!keep) batchRuns.delete(key);
}

export function discardBatch(key: number): void {
  stopBatch(key, false);
}

/** Whether the terminal's run is running or waits on the user (the tab bar's mark). */
export function runMark(key: number): "running" | "waiting" | null {
  const run = batchRuns.get(key);
  if (!run || (run.state !== "running" && run.state !== "paused")) return null;
  return run.needsYou ? "waiting" : "running";
}

export { atPrompt };
