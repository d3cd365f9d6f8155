/**
 * What a batch run is made of and what its parts share: the run as the bar shows it, each terminal's
 * run context, the timings, and the checks on its terminal (at a prompt, full screen, looked at).
 * Knows nothing of how steps are prepared, typed or logged.
 */
import { reactive } from "vue";
import type { IMarker } from "@xterm/xterm";
import type { ShellDialect } from "../../base/shellQuote";
import type { SavedResult } from "../../base/batch/conditions";
import type { RunState, RunStep } from "../../base/batch/log";
import { looksLikeContinuation, type PromptSignature } from "../../base/batch/prompt";
import { getCurrentWindow, isFramework } from "../../framework";
import { UserAttentionType } from "../../framework/window";
import { showToast } from "../../platform/dialogs/service";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { remoteConnections } from "../../workbench";
import { activeTerminal, atMarkedContinuation, commandText, cursorLine, isShown, shellExit, tabTitle, terminals, type TerminalTab } from "../terminal";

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

/**
 * The hook that makes bash and zsh report each command's exit code, and mark where its output
 * starts (bash's PS0, zsh's preexec) so that its output is read from there, not by counting the
 * rows the shell drew of the typed line; its leading blank keeps it out of the history.
 */
export const EXIT_HOOK =
  " __kiv_rc() { local c=$?; printf '\\033]133;D;%s\\007' \"$c\"; return $c; }; case \"$PROMPT_COMMAND\" in *__kiv_rc*) ;; *) PROMPT_COMMAND=\"__kiv_rc${PROMPT_COMMAND:+;$PROMPT_COMMAND}\" ;; esac; case \"$PS0\" in *133?C*) ;; *) PS0=\"$PS0\"'\\033]133;C\\007' ;; esac; [ -n \"$ZSH_VERSION\" ] && eval '__kiv_c() { printf \"\\033]133;C\\007\"; }; precmd_functions=(__kiv_rc $precmd_functions); preexec_functions=($preexec_functions __kiv_c)'";

/** fish's own hook: after each command line, before the prompt, the same mark with $status; and the output's start before it runs. */
export const FISH_EXIT_HOOK =
  " function __kiv_rc --on-event fish_postexec; printf '\\033]133;D;%s\\007' $status; end; function __kiv_c --on-event fish_preexec; printf '\\033]133;C\\007'; end";

/** The exit-code hook for the shell's dialect. */
export function exitHook(dialect: ShellDialect): string {
  return dialect === "fish" ? FISH_EXIT_HOOK : EXIT_HOOK;
}

/**
 * Makes bash and zsh keep the lines that start with a blank out of their history for the rest of
 * the session (fish always does), so that the runner's own lines, the assignments of saved values
 * among them, stay out of the history file. Typed once per shell, before the first assignment.
 */
export const PRIVATE_HISTORY =
  ' [ -n "$ZSH_VERSION" ] && setopt histignorespace; [ -n "$BASH_VERSION" ] && case ":$HISTCONTROL:" in *:ignorespace:*|*:ignoreboth:*) ;; *) HISTCONTROL="${HISTCONTROL:+$HISTCONTROL:}ignorespace" ;; esac';

/**
 * Whether the shell at the cursor waits for the rest of a command: at its marked continuation
 * prompt where it marks them, else at one that looks like sh's or zsh's and is not its own
 * prompt; never once the command's exit mark (after `seq`) came.
 */
export function waitsForMore(ctx: Pick<Context, "key" | "sig" | "marksMore">, before: string, seq: number): boolean {
  if ((shellExit(ctx.key)?.seq ?? 0) > seq) return false;
  return ctx.marksMore ? atMarkedContinuation(ctx.key) : looksLikeContinuation(before, ctx.sig);
}

/** Whether the prompt line shows the prompt of the signature's own shell, with nothing typed after it. */
export function atOwnPrompt(sig: PromptSignature, before: string): boolean {
  return before.startsWith(sig.head) && before.endsWith(sig.suffix);
}

export interface LoopRun {
  loop: string;
  item: string;
  listName: string;
  written: boolean;
  save: string | null;
  total: number;
  ran: Set<number>;
  failed: Map<number, string>;
}

export interface Context {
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
  /** The output-start marks seen when the step was typed. */
  outputSeq?: number;
  last: SavedResult | null;
  named: Map<string, SavedResult>;
  /** Saved names as written in their directives, by lower-case name. */
  labels: Map<string, string>;
  blocks: Map<number, { holds: boolean; seen: string }>;
  retryPending: boolean;
  runs: Map<number, LoopRun>;
  nextId: number;
  reteach: boolean;
  /** The shell at the prompt may have changed since it was last asked. */
  reprobe: boolean;
  dialect: ShellDialect;
  /** The shell's name, for refusals in a shell whose rules are not known. */
  shell: string;
  /** The variables set and not unset yet, and the prompt and dialect of the shell that holds them. */
  vars: string[];
  varsSig: PromptSignature | null;
  varsDialect: ShellDialect;
  /** The shell was told to keep blank-led lines out of its history. */
  historyPrivate: boolean;
  /** The shell marks its continuation prompts (CONTINUATION_MARK). */
  marksMore: boolean;
  stops: (() => void)[];
  asking: boolean;
}

export const contexts = new Map<number, Context>();

export const tabOf = (key: number): TerminalTab | undefined => terminals.find((t) => t.key === key);
export const live = (ctx: Context) => contexts.get(ctx.key) === ctx && ctx.run.state !== "stopped" && ctx.run.state !== "done";

export function later(ctx: Context, ms: number, fn: () => void): void {
  const timer = setTimeout(() => {
    ctx.timers.delete(timer);
    if (live(ctx)) fn();
  }, ms);
  ctx.timers.add(timer);
}

export function firstLine(text: string): string {
  return text.split("\n")[0] ?? "";
}

/** What the running step printed so far, or up to `to`: exact from its output-start mark when the shell sends one. */
export function stepText(ctx: Context, to: IMarker | null): { text: string; cut: boolean; exact: boolean } | null {
  const step = ctx.run.steps[ctx.run.current];
  if (!step) return null;
  return commandText(ctx.key, ctx.outputSeq ?? Number.MAX_SAFE_INTEGER, ctx.start, to, step.lines, firstLine(step.typed ?? step.text));
}

/** Where a terminal is: the server's name or host, else the tab's title. */
export function whereOf(tab: TerminalTab): string {
  if (tab.remote) {
    const r = remoteConnections()?.record(tab.remote);
    return r?.name || r?.host || tab.remote;
  }
  return tabTitle(tab, terminals);
}

/** Whether a full-screen program shows: the alternate screen, except in a persistent session, whose multiplexer always draws there. */
export function fullScreen(key: number, alternate: boolean): boolean {
  return alternate && !tabOf(key)?.persist;
}

/** Whether the prompt line at the cursor can take a command: no full-screen program, ends with a non-blank character. */
export function atPrompt(key: number): boolean {
  const c = cursorLine(key);
  return c !== null && !fullScreen(key, c.alternate) && /\S\s*$/.test(c.before);
}

/** Whether the tab runs a shell the runner asks about (locally a shell profile, or a server's). */
export function shellAsked(tab: TerminalTab): boolean {
  return !!tab.remote || ["shell", "gitbash", "wsl"].includes(tab.kind);
}

/** Whether a step may leave another shell at the prompt (it starts one, or ends the one it ran in). */
export function opensShell(step: RunStep): boolean {
  return step.attention.includes("shell") || /^\s*(exit|logout)\b/.test(step.text);
}

export function hookWanted(tab: TerminalTab): boolean {
  if ((currentSettings.value as Record<string, unknown>).batch_exit_codes === false) return false;
  if (!shellAsked(tab)) return false;
  return shellExit(tab.key)?.integrated !== true;
}

export function userLooks(key: number): boolean {
  return document.hasFocus() && isShown(tabOf(key)!) && activeTerminal()?.key === key;
}

export function attention(level: UserAttentionType): void {
  if (!isFramework() || document.hasFocus()) return;
  getCurrentWindow()
    .requestUserAttention(level)
    .catch(() => {});
}

export function setNeedsYou(ctx: Context, state: NeedsYou): void {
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
