/**
 * Which shell reads a run's terminal: asked with a typed probe before the first step and again
 * after a step that may have left another shell at the prompt (`zsh -f`, `sudo -i`, `ssh host`,
 * `exit`), so that saved values are filled by the rules of the shell that reads them. Where no
 * bash, zsh, sh or fish answers, the dialect is "other" and the filler refuses every saved value.
 */
import type { BatchStep } from "../../base/batch/parse";
import { batchRefusals } from "../../base/batch/shellFill";
import { probeLine, readProbe } from "../../base/batch/shellProbe";
import { translate } from "../../platform/texts";
import { cursorLine, submitLine, terminalTail } from "../terminal";
import { placeText } from "./refusals";
import { later, TIMING, type Context } from "./runContext";

/** Rows of the screen searched for the answer: the probe's own line, wrapped, and the answer under it. */
const PROBE_ROWS = 60;
/** The longest piece of a prompt named in a refusal. */
const PROMPT_SHOWN = 40;

/** Types the probe, waits for the answer or for the prompt to come back without one, and records the shell. */
export function probeShell(ctx: Context, then: () => void): void {
  // A fresh tag each time: an older answer still on the screen is never read as this one.
  const nonce = Math.floor(Math.random() * 1e9);
  const line = probeLine(nonce);
  const echo = line.slice(line.indexOf('"__kiv_'), line.indexOf("|"));
  const typed = Date.now();
  submitLine(ctx.key, line);
  const wait = () =>
    later(ctx, TIMING.settlePoll, () => {
      const now = Date.now();
      const screen = terminalTail(ctx.key, PROBE_ROWS) ?? "";
      const got = readProbe(screen, nonce);
      const c = cursorLine(ctx.key);
      const back = c !== null && /\S\s*$/.test(c.before) && now - ctx.lastOutput >= TIMING.quiet && now - typed > TIMING.hookMin;
      if (!(back && (got || screen.includes(echo))) && now - typed < TIMING.hookMax) return wait();
      ctx.dialect = got?.dialect ?? "other";
      ctx.shell = got?.name ?? translate("term.batch.promptShell", { prompt: (c?.before.trim() ?? "").slice(-PROMPT_SHOWN) });
      // The probe told bash and zsh to keep blank-led lines out of their history.
      ctx.historyPrivate = got?.dialect === "bash" || got?.dialect === "zsh";
      then();
    });
  wait();
}

/** The text of the first place where the shell would read a saved value again, or null. */
export function firstRefusal(steps: readonly BatchStep[], ctx: Pick<Context, "dialect" | "shell">): string | null {
  const bad = batchRefusals(steps, ctx.dialect, ctx.shell, true)[0];
  return bad ? placeText(steps[bad.step].from + bad.refusal.line, bad.refusal.name, bad.refusal.why, bad.refusal.about) : null;
}
