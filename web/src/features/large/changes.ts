/**
 * The changes of a large-file view, sent to the backend one after the other in the order the
 * user made them: typing (joined into one undo step while it goes on at its end), deletes,
 * undo and redo, the line commands, copy and cut; their failures shown with what can be done.
 */
import type { ShallowRef } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { translate } from "../../platform/texts";
import type { LargeInfo } from "../../workbench";
import { from, planReplace, to } from "./model";
import type { EditStatus } from "./model";
import type { Carets } from "./carets";
import type { Viewport } from "./viewport";

export interface ChangesHost {
  id(): string;
  alive(): boolean;
  report(): void;
  doc(): LargeInfo;
  /** The view is read-only (besides the file's own flag), and what a refused change then says. */
  readonly(): boolean;
  readonlyText(): string | undefined;
  edit: ShallowRef<EditStatus | null>;
  /** Offered when a character cannot be written in the file's encoding. */
  convertToUtf8(): Promise<void>;
  /** Offered when a selection is too large for the clipboard. */
  saveSelectionAs(): Promise<unknown>;
}

const codeOf = (error: unknown) => (typeof error === "object" && error !== null ? String((error as { zova?: unknown }).zova ?? "") : "");

export type Changes = ReturnType<typeof createChanges>;

export function createChanges(v: Viewport, c: Carets, host: ChangesHost) {
  const { id } = host;
  const { sels, held, setSelections, placeCaret } = c;

  let chain: Promise<unknown> = Promise.resolve();
  /** Runs changes one after the other, in the order the user made them. */
  function queue(work: () => Promise<unknown>): Promise<unknown> {
    chain = chain.then(work).catch(reportFailure);
    return chain;
  }

  /**
   * Once the queued changes and the viewport requests they caused have all answered; with
   * `shownOnly`, once their rows are shown, without waiting for a refill of the read-ahead.
   */
  async function settled(shownOnly = false): Promise<void> {
    await chain;
    await (shownOnly ? v.shown() : v.viewsSettled());
  }

  function reportFailure(error: unknown): void {
    const code = codeOf(error);
    if (code === "edit.unencodable") {
      // A character the file's encoding cannot hold: the file may become UTF-8 instead.
      const char = String((error as { detail?: unknown }).detail ?? "");
      showToast(translate("large.unencodable", { char, encoding: host.doc().encoding }), "error", {
        timeout: 10000,
        actions: [{ label: translate("large.toUtf8"), run: () => void host.convertToUtf8() }],
      });
      return;
    }
    if (code === "copy.tooLarge") {
      showToast(errorText(error), "error", {
        timeout: 10000,
        actions: [{ label: translate("large.saveSelectionAs"), run: () => void host.saveSelectionAs() }],
      });
      return;
    }
    showToast(errorText(error), "error", { timeout: 8000 });
  }

  /** The last change, so that typing on at its end joins it in one undo step. */
  const last: { change: { kind: "type" | "delete"; carets: number[] } | null } = { change: null };

  function encoding(): string {
    const e = host.doc().encoding;
    return e.startsWith("utf-16") ? "utf-8" : e;
  }

  function refuseChange(): boolean {
    if (host.readonly() || host.doc().readonly) {
      showToast(host.readonlyText() ?? translate("large.readonly"), "info", { timeout: 4000 });
      return true;
    }
    return false;
  }

  function afterChange(st: EditStatus): void {
    host.edit.value = st;
    host.report();
  }

  async function replaceSelections(text: string | string[], kind: "type" | "delete" | null): Promise<void> {
    if (refuseChange()) return;
    const current = sels.value;
    const { ops, carets } = planReplace(current, text, encoding());
    const lastChange = last.change;
    const continues =
      kind !== null && lastChange?.kind === kind && current.every((s, i) => s.anchor === s.head && s.head === lastChange.carets[i]);
    const st = (ops.length === 1
      ? await backend.largeEdit(id(), ops[0].start, ops[0].end, ops[0].text, continues)
      : await backend.largeApply(id(), ops, continues)) as EditStatus;
    if (!host.alive()) return;
    setSelections(carets.map((caret) => ({ anchor: caret, head: caret })), held.primary);
    last.change = kind ? { kind, carets } : null;
    afterChange(st);
    await v.fetchView();
    await placeCaret();
  }

  function type(text: string): void {
    if (text === "") return;
    void queue(() => replaceSelections(text, "type"));
  }

  async function deleteBy(motion: string): Promise<void> {
    if (refuseChange()) return;
    const current = sels.value;
    let ranges = current;
    if (current.some((s) => s.anchor === s.head)) {
      const reply = await c.moveHeads(current.map((s) => s.head), motion, 1, [], false);
      ranges = current.map((s, i) => (s.anchor !== s.head || !reply[i] ? s : { anchor: s.head, head: reply[i]!.offset }));
    }
    if (ranges.every((s) => s.anchor === s.head)) return;
    setSelections(ranges, held.primary);
    await replaceSelections("", "delete");
  }

  async function historyStep(undo: boolean): Promise<void> {
    const st = (undo ? await backend.largeUndo(id()) : await backend.largeRedo(id())) as EditStatus;
    if (!host.alive()) return;
    last.change = null;
    if (st.change) setSelections([{ anchor: st.change[1], head: st.change[1] }], 0);
    afterChange(st);
    await v.fetchView();
    await placeCaret();
  }

  async function lineOp(op: string): Promise<void> {
    if (refuseChange()) return;
    const reply = (await backend.largeLineOp(id(), op, sels.value.map((s) => [s.anchor, s.head]))) as {
      state: EditStatus;
      selections: [number, number][];
    } | null;
    if (!host.alive() || !reply) return;
    last.change = null;
    setSelections(reply.selections.map(([anchor, head]) => ({ anchor, head })), held.primary);
    afterChange(reply.state);
    await v.fetchView();
    await placeCaret();
  }

  async function copy(cut: boolean): Promise<void> {
    const r = sels.value.filter((s) => s.anchor !== s.head).map((s): [number, number] => [from(s), to(s)]);
    if (r.length === 0) return;
    await backend.largeCopy(id(), r);
    if (cut) {
      setSelections(sels.value.filter((s) => s.anchor !== s.head), held.primary);
      await replaceSelections("", null);
    }
  }

  return { queue, settled, last, refuseChange, type, deleteBy, historyStep, lineOp, copy } as const;
}
