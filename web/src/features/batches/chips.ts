/** What the batch dialog shows of each step: its chips and the warning lists. */
import type { AttentionFlag } from "../../base/batch/classify";
import type { BatchStep } from "../../base/batch/parse";
import { translate } from "../../platform/texts";

export interface Chip {
  text: string;
  kind: "steer" | AttentionFlag;
}

/** The steering chips (blocks and loops by depth, save, repeat, ifs, stops, confirm, stop on fail), then one per flag. */
export function stepChips(step: BatchStep): Chip[] {
  const out: Chip[] = [];
  const around = [
    ...step.blocks.map((b) => ({ depth: b.depth, text: translate(b.branch === "else" ? "term.batch.chip.blockElse" : "term.batch.chip.block", { cond: b.cond.text }) })),
    ...step.loops.map((l) => ({
      depth: l.depth,
      text: l.values !== null ? translate("term.batch.chip.loopValues", { item: l.item, n: l.values.length }) : translate("term.batch.chip.loop", { item: l.item, list: l.list }),
    })),
  ].sort((a, b) => a.depth - b.depth);
  for (const a of around) out.push({ text: a.text, kind: "steer" });
  if (step.save) out.push({ text: translate("term.batch.chip.save", { name: step.save }), kind: "steer" });
  if (step.repeat) {
    const r = step.repeat;
    const every = `${Math.round(r.every / 100) / 10}s`.replace(".", ",");
    const limit = r.tries !== null ? translate("term.batch.chip.tries", { n: r.tries }) : r.timeout !== null ? `${Math.round(r.timeout / 1000)}s` : "";
    out.push({ text: translate(r.until ? "term.batch.chip.until" : "term.batch.chip.while", { cond: r.cond.text, every, limit }), kind: "steer" });
  }
  for (const c of step.when) out.push({ text: translate("term.batch.chip.when", { cond: c.text }), kind: "steer" });
  for (const c of step.stopIf) out.push({ text: translate("term.batch.chip.stopIf", { cond: c.text }), kind: "steer" });
  if (step.confirm !== null) out.push({ text: translate("term.batch.chip.confirm"), kind: "steer" });
  if (step.stopOnFail) out.push({ text: translate("term.batch.chip.stopOnFail"), kind: "steer" });
  for (const flag of step.attention) out.push({ text: translate(`term.batch.att.${flag}`), kind: flag });
  return out;
}

const INTERACTIVE = new Set<AttentionFlag>(["editor", "screen", "follow", "shell", "asks", "password"]);

/** Step numbers with the flag's label (or the confirm chip's text) in parentheses, joined by ", ". */
function listOf(steps: readonly BatchStep[], pick: (s: BatchStep) => string | null): string {
  const out: string[] = [];
  steps.forEach((s, i) => {
    const label = pick(s);
    if (label !== null) out.push(`${i + 1} (${label})`);
  });
  return out.join(", ");
}

export interface Warnings {
  you: string;
  follow: string;
  danger: string;
  connection: string;
}

export function stepWarnings(steps: readonly BatchStep[], remote: boolean): Warnings {
  return {
    you: listOf(steps, (s) => {
      if (s.attention.some((f) => INTERACTIVE.has(f))) return s.about || translate(`term.batch.att.${s.attention.find((f) => INTERACTIVE.has(f))}`);
      return s.confirm !== null ? translate("term.batch.chip.confirm") : null;
    }),
    follow: listOf(steps, (s) => (s.attention.includes("follow") ? s.about : null)),
    danger: listOf(steps, (s) => (s.attention.includes("danger") ? s.about : null)),
    connection: remote ? listOf(steps, (s) => (s.attention.includes("connection") ? s.about : null)) : "",
  };
}
