/**
 * The shell variables that hold a run's saved values: each is unset when its step ends, however it
 * ends, but typed only once the prompt of the shell that holds it is back with nothing typed after
 * it; never while a skipped step still runs, nor into a program the step started (python3 -i).
 * What a run leaves set when it ends or stops is watched for after it.
 */
import type { ShellDialect } from "../../base/shellQuote";
import { unsetVariables } from "../../base/shellQuote";
import type { PromptSignature } from "../../base/batch/prompt";
import { cursorLine, onTerminalOutput, submitLine } from "../terminal";
import { atOwnPrompt, fullScreen, tabOf, TIMING, type Context } from "./runContext";

/** The unset line for the variables when their shell's own prompt shows at the cursor; else null. */
export function unsetLine(key: number, vars: readonly string[], sig: PromptSignature | null, dialect: ShellDialect): string | null {
  if (vars.length === 0 || !sig) return null;
  const c = cursorLine(key);
  if (!c || fullScreen(key, c.alternate) || !atOwnPrompt(sig, c.before)) return null;
  return unsetVariables(vars, dialect);
}

/** Records the variables an assignment line is about to set. */
export function holdVariables(ctx: Context, vars: readonly string[]): void {
  ctx.vars = [...new Set([...ctx.vars, ...vars])];
  ctx.varsSig = ctx.sig;
  ctx.varsDialect = ctx.dialect;
}

/** The unset line to type now (the variables then count as gone), or null when their prompt is not back. */
export function takeUnset(ctx: Context): string | null {
  const line = unsetLine(ctx.key, ctx.vars, ctx.varsSig, ctx.varsDialect);
  if (line) ctx.vars = [];
  return line;
}

interface Leftover {
  vars: string[];
  sig: PromptSignature;
  dialect: ShellDialect;
  timer: ReturnType<typeof setInterval>;
  stop: () => void;
}

const leftovers = new Map<number, Leftover>();

function dropLeftover(key: number): Leftover | undefined {
  const left = leftovers.get(key);
  if (!left) return undefined;
  clearInterval(left.timer);
  left.stop();
  leftovers.delete(key);
  return left;
}

/** When a run ends with variables still set, they are unset once their prompt is back and quiet, until the shell ends. */
export function unsetAfterRun(ctx: Context): void {
  const { key, vars, varsSig: sig, varsDialect: dialect } = ctx;
  ctx.vars = [];
  if (vars.length === 0 || !sig) return;
  dropLeftover(key);
  let lastOutput = Date.now();
  const stop = onTerminalOutput(key, () => (lastOutput = Date.now()));
  const timer = setInterval(() => {
    const tab = tabOf(key);
    if (!tab || tab.status !== "running") return void dropLeftover(key);
    if (Date.now() - lastOutput < TIMING.quiet) return;
    const line = unsetLine(key, vars, sig, dialect);
    if (!line) return;
    dropLeftover(key);
    submitLine(key, line);
  }, TIMING.poll);
  leftovers.set(key, { vars, sig, dialect, timer, stop });
}

/** A new run on the terminal takes over what an earlier one left set. */
export function adoptLeftover(ctx: Context): void {
  const left = dropLeftover(ctx.key);
  if (!left) return;
  ctx.vars = left.vars;
  ctx.varsSig = left.sig;
  ctx.varsDialect = left.dialect;
}
