/**
 * What a batch run asks and decides before a step: the decision dialog, the conditions on saved
 * results and the verdicts of if-blocks. Knows nothing of typing, watching or loops.
 */
import { evaluateCondition, substituteNames, type BatchCondition, type Evaluation } from "../../base/batch/conditions";
import type { RunStep } from "../../base/batch/log";
import { showDialog } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { firstLine, setNeedsYou, type Context } from "./runContext";

function keptResultsText(ctx: Context): string {
  const lines: string[] = [];
  for (const [lower, r] of ctx.named) {
    if (!ctx.labels.has(lower)) continue;
    const out = r.output.trim().split("\n").slice(0, 3).join(" / ").slice(0, 120) || "—";
    lines.push(`${ctx.labels.get(lower)}: ${out}${r.zova === null ? "" : ` (${translate("term.batch.zovaWord")} ${r.zova})`}`);
  }
  return lines.join("\n");
}

export type Answer = "run" | "skip" | "stop";

/** Opens the decision dialog; closing it means skip. */
export async function askBatchDecision(ctx: Context, question: string, labels?: { run?: string; skip?: string }): Promise<Answer> {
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

export function evaluate(ctx: Context, c: BatchCondition): Evaluation {
  return evaluateCondition(filled(ctx, c), ctx.last, ctx.named);
}

/** "name code: seen" or "output: seen". */
export function seenText(c: BatchCondition, e: Evaluation): string {
  const subject = c.field === "zova" ? (c.name ? `${c.name} ${translate("term.batch.zovaWord")}` : translate("term.batch.zovaWord")) : c.name || translate("term.batch.outputWord");
  return `${subject}: ${e.seen || "—"}`;
}

/** A block's verdict on its steps: null when they run, a reason when not, "stop" when the user stopped. */
export async function blockVerdict(ctx: Context, b: RunStep["blocks"][number]): Promise<string | null> {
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
