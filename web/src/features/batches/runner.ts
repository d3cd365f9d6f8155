/**
 * The batch runner: types each step of a parsed batch into one terminal the way a person
 * would, recognises its end by the returning prompt and output going quiet, takes its exit
 * code from the shell-integration mark, evaluates the directives of the next step, and keeps
 * the run's log. Timers and output callbacks on the page's one thread; at most one run per
 * terminal, and every callback checks that its run is still the terminal's current one.
 */
import type { BatchStep } from "../../base/batch/parse";
import { fillForShell, type Filled } from "../../base/batch/shellFill";
import { fillStopText } from "./refusals";
import { INTERACTIVE_FLAGS } from "../../base/batch/classify";
import { formatDuration, type RunStep } from "../../base/batch/log";
import { CONTINUATION_MARK, looksLikeQuestion, mergeOutput, promptSignature, trimPromptLines } from "../../base/batch/prompt";
import { UserAttentionType } from "../../framework/window";
import { showToast } from "../../platform/dialogs/service";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import {
  clearShellExit,
  continuationMarks,
  cursorLine,
  dialectOf,
  markCursor,
  shellNameOf,
  shellUnknownHere,
  textBeforePrompt,
  onTerminalOutput,
  onTerminalResize,
  shellExit,
  showTerminal,
  outputSeq,
  submitLine,
  typeInto,
} from "../terminal";
import {
  atPrompt,
  attention,
  batchRuns,
  contexts,
  exitHook,
  fullScreen,
  hookWanted,
  later,
  live,
  opensShell,
  PRIVATE_HISTORY,
  setNeedsYou,
  shellAsked,
  stepText,
  stepTimes,
  tabOf,
  TIMING,
  userLooks,
  waitsForMore,
  whereOf,
  type BatchRun,
  type Context,
  type ScriptRef,
} from "./runContext";
import { askBatchDecision, blockVerdict, evaluate, seenText } from "./runDecisions";
import { bookkeeping, expandLoop, itemValues, loopBody } from "./runLoops";
import { copyBatchLog, saveRunLog } from "./runLog";
import { firstRefusal, probeShell } from "./runShell";
import { adoptLeftover, holdVariables, takeUnset, unsetAfterRun } from "./runVars";

export { atPrompt, batchRuns, EXIT_HOOK, exitHook, stepTimes, TIMING, type BatchRun, type NeedsYou, type ScriptRef } from "./runContext";
export { copyBatchLog, logHooks, runLogText, saveRunLog } from "./runLog";

// ---- starting

/** Starts a run on the terminal; an error text when it cannot start (then nothing starts). */
export async function startBatch(key: number, steps: BatchStep[], script: ScriptRef | null = null, source?: string): Promise<string | null> {
  const tab = tabOf(key);
  if (!tab || tab.status !== "running") return translate("term.batch.notRunning");
  if (!atPrompt(key)) return translate("term.batch.noPrompt");
  if (steps.length === 0) return translate("term.batch.empty");
  const dialect = await dialectOf(tab);
  const shell = await shellNameOf(tab);
  // A placeholder where the shell would read its value again is refused before anything is typed:
  // here by the profile's shell when it is known, and again by the shell that answers the probe.
  const bad = shellUnknownHere(tab) ? null : firstRefusal(steps, { dialect, shell });
  if (bad) return bad;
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
    reprobe: false,
    dialect,
    shell,
    vars: [],
    varsSig: null,
    varsDialect: dialect,
    historyPrivate: false,
    marksMore: false,
    stops: [],
    asking: false,
  };
  contexts.set(key, ctx);
  adoptLeftover(ctx);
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
    const first = () => {
      const bad = firstRefusal(ctx.run.steps, ctx);
      if (bad) return stopBatch(ctx.key, true, bad);
      void prepareStep(ctx, 0);
    };
    const go = () => (tab && hookWanted(tab) ? teachHook(ctx, first) : first());
    // What an earlier run left set goes first, once the shell has said what it is.
    const begin = () => {
      const unset = takeUnset(ctx);
      if (unset) typeAside(ctx, unset, go);
      else go();
    };
    if (tab && shellAsked(tab)) knowShell(ctx, begin);
    else begin();
  });
}

/** Asks which shell reads the terminal, then has it mark its continuation prompts where it can. */
function knowShell(ctx: Context, then: () => void): void {
  probeShell(ctx, () => markContinuation(ctx, then));
}

/** Once the shell is known: sh is told to mark its continuation prompts; they count once one is seen. */
function markContinuation(ctx: Context, then: () => void): void {
  ctx.marksMore = false;
  if (ctx.dialect !== "posix") return then();
  const seen = continuationMarks(ctx.key);
  typeAside(ctx, CONTINUATION_MARK, () => {
    ctx.marksMore = continuationMarks(ctx.key) > seen;
    then();
  });
}

/** Types the exit-code hook and waits for the prompt to come back quiet. */
function teachHook(ctx: Context, then: () => void): void {
  typeAside(ctx, exitHook(ctx.dialect), then);
}

/** Types a line of the runner's own (not a step) and waits for the prompt to come back quiet. */
function typeAside(ctx: Context, line: string, then: () => void): void {
  const typed = Date.now();
  const seq = shellExit(ctx.key)?.seq ?? 0;
  submitLine(ctx.key, line);
  const wait = () =>
    later(ctx, TIMING.settlePoll, () => {
      const now = Date.now();
      const c = cursorLine(ctx.key);
      const back = c !== null && c.before.endsWith(ctx.sig.suffix) && now - ctx.lastOutput >= TIMING.quiet;
      // A line the shell did not take whole leaves it waiting for more: what follows must not close it.
      if (c !== null && now - ctx.lastOutput >= TIMING.quiet && waitsForMore(ctx, c.before, seq)) {
        typeInto(ctx.key, "\x03");
        return stopBatch(ctx.key, true, translate("term.batch.lineNotTaken", { prompt: c.before.trim() }));
      }
      if ((now - typed > TIMING.hookMin && back) || now - typed >= TIMING.hookMax) then();
      else wait();
    });
  wait();
}

// ---- preparing a step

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
    if (expandLoop(ctx, index, loop)) return void prepareStep(ctx, index);
    return nextStep(ctx);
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

// ---- typing and watching

function sendStep(ctx: Context, index: number): void {
  const run = ctx.run;
  const step = run.steps[index];
  // Filled from the command as written each time (a retry must not fill the values again).
  const values = new Map([...ctx.named, ...itemValues(step.iters)]);
  const filled = fillForShell(step.source, values, ctx.dialect, new Set(step.asIs), run.steps.map((s) => s.source), ctx.shell);
  if ("refused" in filled) {
    run.current = index;
    return stopBatch(ctx.key, true, fillStopText(index + 1, step.from + filled.line, filled));
  }
  if (filled.assign === "") return typeStep(ctx, index, filled);
  // The values go on a line of their own, led by a blank that keeps it out of the shell's history;
  // the command then names only the variables (and fish draws no long line over several rows).
  run.current = index;
  const assign = () => {
    holdVariables(ctx, filled.vars);
    typeAside(ctx, filled.assign, () => typeStep(ctx, index, { ...filled, typed: filled.command }));
  };
  if (ctx.historyPrivate || ctx.dialect === "fish") return assign();
  ctx.historyPrivate = true;
  typeAside(ctx, PRIVATE_HISTORY, assign);
}

function typeStep(ctx: Context, index: number, filled: Filled): void {
  const run = ctx.run;
  const step = run.steps[index];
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
  ctx.outputSeq = outputSeq(ctx.key);
  stepTimes.get(ctx.key)?.typed.push(now);
  step.text = filled.text;
  step.typed = filled.typed;
  step.lines = filled.typed.split("\n").length;
  submitLine(ctx.key, filled.typed);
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
  const got = stepText(ctx, null);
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
    const another = opensShell(step);
    // A shell waiting for the rest of the command has not ended it, whatever its prompt reads.
    const more = waitsForMore(ctx, before, ctx.exitSeq);
    if (
      !more &&
      ((before.startsWith(sig.head) && before.endsWith(sig.suffix) && quiet >= TIMING.quiet) ||
        (before.endsWith(sig.suffix) && quiet >= TIMING.quietSuffix) ||
        (/[$#>%]\s+$/.test(before) && !looksLikeQuestion(before) && quiet >= (another ? TIMING.quietSuffix : TIMING.quietGeneric)))
    )
      return finishStep(ctx, "done");
    if (quiet >= TIMING.quietAttention && (looksLikeQuestion(before) || more)) return setNeedsYou(ctx, "answer");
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
  const got = stepText(ctx, end) ?? { text: "", cut: false, exact: false };
  // Output that did not end its line shares the row with the prompt after it (the exit mark tells where).
  const partial = !got.exact && end && ctx.start && end.line > ctx.start.line + step.lines - 1 ? textBeforePrompt(ctx.key, end.line) : "";
  if (partial) got.text = got.text ? `${got.text}\n${partial}` : partial;
  const merged = mergeOutput(ctx.snapshot, got);
  step.output = got.exact ? merged.text : trimPromptLines(merged.text, ctx.sig);
  step.cut = merged.cut;
  step.ms = Date.now() - ctx.typedAt;
  const exit = shellExit(ctx.key);
  const marked = exit !== null && exit.seq > ctx.exitSeq;
  step.zova = marked ? exit.code : null;
  step.state = state;
  if (opensShell(step)) ctx.reprobe = true;
  const c = cursorLine(ctx.key);
  if (c && !fullScreen(ctx.key, c.alternate) && /\S\s*$/.test(c.before)) {
    const sig = promptSignature(c.before, c.above);
    if (sig.suffix !== ctx.sig.suffix || sig.head !== ctx.sig.head) {
      ctx.sig = sig;
      ctx.historyPrivate = false;
      ctx.reprobe = true;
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
  const then = () => (state === "done" && step.repeat ? void repeatStep(ctx) : void afterStep(ctx, step));
  // The variables go once their shell's prompt is back: not while a skipped step still reads its
  // input, nor into a program the step started; a later step or the end of the run tries again.
  const unset = takeUnset(ctx);
  if (unset) typeAside(ctx, unset, then);
  else then();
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
    const tab = tabOf(ctx.key);
    const go = () => {
      if (ctx.reteach) {
        ctx.reteach = false;
        if (tab && hookWanted(tab)) return teachHook(ctx, () => void prepareStep(ctx, index));
      }
      void prepareStep(ctx, index);
    };
    // The shell is asked again only when it matters: a value to fill, or a hook in its language.
    if (ctx.reprobe && tab && shellAsked(tab) && (ctx.reteach || /\{\{/.test(run.steps[index].source))) {
      ctx.reprobe = false;
      return knowShell(ctx, go);
    }
    go();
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

function done(ctx: Context): void {
  const run = ctx.run;
  run.state = "done";
  run.endedAt = Date.now();
  run.needsYou = null;
  release(ctx);
  unsetAfterRun(ctx);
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
        const got = ctx ? stepText(ctx, null) : null;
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
    if (ctx) {
      release(ctx);
      unsetAfterRun(ctx);
    }
    if (run.steps.some((s) => s.state !== "notRun")) void saveRunLog(run);
  } else if (ctx) {
    release(ctx);
    unsetAfterRun(ctx);
  }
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
