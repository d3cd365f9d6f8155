/**
 * The loops of a batch run: a loop's body copied for each item, and the count of what ran and failed
 * that ends each loop. Knows nothing of typing, watching or what comes after.
 */
import type { SavedResult } from "../../base/batch/conditions";
import type { RunStep } from "../../base/batch/log";
import { fillForShell } from "../../base/batch/shellFill";
import { translate } from "../../platform/texts";
import type { Context } from "./runContext";

/** The steps from `index` on that are in the loop. */
export function loopBody(ctx: Context, index: number, loopId: number): number[] {
  const out: number[] = [];
  for (let i = index; i < ctx.run.steps.length && ctx.run.steps[i].loops.some((l) => l.id === loopId); i++) out.push(i);
  return out;
}

/** Puts a copy of the loop's body for each item in its place: false when the list is empty (its steps are then not met). */
export function expandLoop(ctx: Context, index: number, loop: RunStep["loops"][number]): boolean {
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
    return false;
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
  return true;
}

/** The loop items of a step by their lower-case names. */
export function itemValues(iters: readonly { item: string; value: string }[]): Map<string, SavedResult> {
  return new Map(iters.map((b) => [b.item.toLowerCase(), { output: b.value, zova: 0 }]));
}

/** Loop bookkeeping after a step ran (done or skipped) or did not. */
export function bookkeeping(ctx: Context, step: RunStep, ran: boolean): void {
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
