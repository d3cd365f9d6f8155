/**
 * Synced editor groups: the active text tabs of the first two groups compared live in their
 * own editors, with marked lines, spacers that keep the panes aligned, scrolling in step,
 * and the compare actions under the key "sync".
 */
import { RangeSetBuilder, StateEffect, StateField, Text } from "@codemirror/state";
import type { Extension } from "@codemirror/state";
import { Decoration, EditorView, GutterMarker, ViewPlugin, WidgetType, gutter, hoverTooltip } from "@codemirror/view";
import type { DecorationSet, ViewUpdate } from "@codemirror/view";
import { Chunk } from "@codemirror/merge";
import { watch } from "vue";
import { showToast } from "../../platform/dialogs/service";
import { currentSettings } from "../../platform/settings";
import { formatNumber, translate } from "../../platform/texts";
import { groupEditors, groupsSynced, setLayout, workbenchState } from "../../workbench";
import type { TextTab } from "../../workbench";
import { compareStatusText, kindOf, statistics, stepBlock } from "./diff";
import type { BlockKind } from "./diff";
import { lineNormalisedDiff } from "./lineDiff";
import { compareActions, compareStatus } from "./open";
import { partnerLine, rulerMarks, spacerLines } from "./syncMap";
import type { SyncBlock } from "./syncMap";
import { copyMarker } from "./panes";

const MAX_CHARS = 8_000_000;

class Spacer extends WidgetType {
  constructor(readonly lines: number) {
    super();
  }
  override eq(other: Spacer): boolean {
    return other.lines === this.lines;
  }
  override toDOM(): HTMLElement {
    const el = document.createElement("div");
    el.className = this.lines > 0 ? "diff__spacer" : "diff__gap diff--added";
    // Empty lines of the content's own font and line height: a height taken from the view
    // here would be stale when the view has not measured its lines yet.
    for (let i = 0; i < this.lines; i++) el.appendChild(document.createElement("div")).textContent = "\u00a0";
    return el;
  }
  override get estimatedHeight(): number {
    return -1;
  }
}

const setMarks = StateEffect.define<DecorationSet>();
const marksField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setMarks)) return e.value;
    return value.map(tr.changes);
  },
  provide: (f) => EditorView.decorations.from(f),
});

interface Pair {
  views: [EditorView, EditorView];
  tabs: [TextTab, TextTab];
  chunks: readonly Chunk[];
  blocks: SyncBlock[];
}

let on = false;
let pair: Pair | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let current = -1;
const decorated = new Set<EditorView>();
const scrollHandlers = new Map<EditorView, () => void>();
const echoes = new Map<EditorView, number>();
const stops: (() => void)[] = [];

function options() {
  const s = currentSettings.value;
  return { ignoreTrim: s.compare_ignore_trim === true, ignoreAllSpace: s.compare_ignore_all_space === true, ignoreCase: s.compare_ignore_case === true };
}
const aligned = () => currentSettings.value.compare_sync_scroll !== "line";

function schedule(ms: number): void {
  if (!on) return;
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    diffNow();
  }, ms);
}

/** What a pane knows of each block: where it lies here, and the other side's text of it. */
interface BlockInfo {
  index: number;
  from: number;
  to: number;
  empty: boolean;
  other: string;
  side: "a" | "b";
  kind: BlockKind;
}
const setInfos = StateEffect.define<BlockInfo[]>();
const infosField = StateField.define<BlockInfo[]>({
  create: () => [],
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setInfos)) return e.value;
    if (!tr.docChanged) return value;
    return value.map((i) => ({ ...i, from: tr.changes.mapPos(i.from, -1), to: tr.changes.mapPos(i.to, 1) }));
  },
});

/** Whether a pane is one of the synced pair: its ruler shows only then. */
const setSynced = StateEffect.define<boolean>();
const syncedField = StateField.define<boolean>({
  create: () => false,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setSynced)) return e.value;
    return value;
  },
});

/** The overview ruler at a pane's right edge (left of the minimap): a mark per block, clickable. */
class Ruler {
  private dom: HTMLElement;
  constructor(private view: EditorView) {
    this.dom = document.createElement("div");
    this.dom.className = "cmp__ruler sync__ruler";
    this.dom.setAttribute("aria-hidden", "true");
    this.dom.addEventListener("mousedown", this.press);
    view.dom.appendChild(this.dom);
    this.measure();
  }

  update(u: ViewUpdate) {
    const infos = u.state.field(infosField, false);
    if (u.docChanged || u.geometryChanged || u.startState.field(syncedField, false) !== u.state.field(syncedField, false) || u.startState.field(infosField, false) !== infos) this.measure();
  }

  destroy() {
    this.dom.remove();
    this.view.dom.classList.remove("cm-editor--syncRuler");
  }

  private measure() {
    this.view.requestMeasure({
      key: this,
      read: (view) => {
        if (!view.state.field(syncedField, false)) return null;
        const doc = view.state.doc;
        const spans = (view.state.field(infosField, false) ?? []).map((i) => {
          const from = Math.min(i.from, doc.length);
          const top = view.lineBlockAt(from).top;
          const bottom = i.empty ? top : view.lineBlockAt(Math.max(from, Math.min(i.to, doc.length + 1) - 1)).bottom;
          return { top, bottom, kind: i.kind, index: i.index };
        });
        return rulerMarks(spans, view.contentHeight);
      },
      write: (marks) => {
        this.view.dom.classList.toggle("cm-editor--syncRuler", marks !== null);
        this.dom.replaceChildren(
          ...(marks ?? []).map((m) => {
            const el = document.createElement("span");
            el.className = `cmp__mark cmp__mark--${m.kind}`;
            el.dataset.block = String(m.index);
            el.style.top = `${m.top}%`;
            el.style.height = `max(3px, ${m.height}%)`;
            return el;
          }),
        );
      },
    });
  }

  private press = (e: MouseEvent) => {
    const index = Number((e.target as HTMLElement).dataset?.block);
    const info = (this.view.state.field(infosField, false) ?? []).find((i) => i.index === index);
    if (!info) return;
    e.preventDefault();
    const at = Math.min(info.from, this.view.state.doc.length);
    this.view.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: "center" }) });
    this.view.focus();
  };
}

const rulerTheme = EditorView.theme({
  "&.cm-editor--syncRuler .cm-scroller": { marginRight: "11px" },
  "&.cm-editor--syncRuler.cm-editor--minimap .cm-scroller": { marginRight: "125px" },
  ".sync__ruler": { display: "none", position: "absolute", top: "0", right: "0", bottom: "0", zIndex: "3" },
  "&.cm-editor--syncRuler .sync__ruler": { display: "block" },
  "&.cm-editor--minimap .sync__ruler": { right: "111px" },
});

const copyGutter = gutter({
  class: "cmp__copyGutter",
  markers(view) {
    const builder = new RangeSetBuilder<GutterMarker>();
    for (const info of view.state.field(infosField, false) ?? []) {
      const line = view.state.doc.lineAt(Math.min(info.from, view.state.doc.length));
      const right = info.side === "a";
      builder.add(line.from, line.from, copyMarker(right ? "»" : "«", translate(right ? "compare.copyToRight" : "compare.copyToLeft"), () => copy(right ? "right" : "left", info.index)));
    }
    return builder.finish();
  },
  lineMarkerChange: (u) => u.transactions.some((t) => t.effects.some((e) => e.is(setInfos))),
});

const hints = hoverTooltip((view, pos) => {
  const info = (view.state.field(infosField, false) ?? []).find((i) => !i.empty && pos >= i.from && pos <= i.to);
  if (!info) return null;
  return {
    pos: view.state.doc.lineAt(pos).from,
    above: true,
    create() {
      const dom = document.createElement("div");
      dom.className = "cmp__hint";
      const title = document.createElement("div");
      title.className = "cmp__hintTitle";
      title.textContent = translate(info.side === "a" ? "compare.hint.right" : "compare.hint.left");
      const body = document.createElement("pre");
      body.className = "cmp__hintText";
      if (info.other === "") body.textContent = translate("compare.hint.nothing");
      else {
        const lines = info.other.split("\n");
        body.textContent = lines.slice(0, 20).join("\n") + (lines.length > 20 ? "\n…" : "");
      }
      dom.append(title, body);
      return { dom };
    },
  };
});

const editsListener: Extension = EditorView.updateListener.of((u) => {
  if (u.docChanged && pair?.views.includes(u.view)) schedule(300);
});

function ensureField(view: EditorView): void {
  if (view.state.field(marksField, false) === undefined) view.dispatch({ effects: StateEffect.appendConfig.of([marksField, infosField, syncedField, ViewPlugin.fromClass(Ruler), rulerTheme, copyGutter, hints, editsListener]) });
}

function clearMarks(view: EditorView): void {
  if (view.state.field(marksField, false) !== undefined) view.dispatch({ effects: [setMarks.of(Decoration.none), setInfos.of([]), setSynced.of(false)] });
  decorated.delete(view);
}

function marksFor(view: EditorView, side: "a" | "b", blocks: readonly SyncBlock[]): DecorationSet {
  const doc = view.state.doc;
  const ranges = [];
  const align = aligned();
  for (const k of blocks) {
    const from = side === "a" ? k.aFrom : k.bFrom;
    const count = side === "a" ? k.aCount : k.bCount;
    const other = side === "a" ? k.bCount : k.aCount;
    const pad = align ? spacerLines(k, side) : 0;
    const cls = other === 0 ? (side === "a" ? "diff--removed" : "diff--added") : count === 0 ? "" : side === "a" ? "diff--changed-left" : "diff--changed-right";
    if (count === 0) {
      const at = from < doc.lines ? doc.line(from + 1).from : doc.length;
      ranges.push(Decoration.widget({ widget: new Spacer(pad), block: true, side: from < doc.lines ? -1 : 1 }).range(at));
      continue;
    }
    for (let l = from; l < from + count && l < doc.lines; l++) ranges.push(Decoration.line({ class: cls }).range(doc.line(l + 1).from));
    if (pad > 0) {
      const last = doc.line(Math.min(from + count, doc.lines));
      ranges.push(Decoration.widget({ widget: new Spacer(pad), block: true, side: 1 }).range(last.to));
    }
  }
  return Decoration.set(ranges, true);
}

function pickPair(): { views: [EditorView, EditorView]; tabs: [TextTab, TextTab] } | null {
  const found: { view: EditorView; tab: TextTab }[] = [];
  for (const group of workbenchState.groups.slice(0, 2)) {
    const tab = group.tabs.find((t) => t.id === group.activeId);
    const view = groupEditors.get(group.id) as EditorView | undefined;
    if (!tab || tab.kind !== "text" || !tab.doc.loaded || !view || view.state !== tab.doc.state) return null;
    found.push({ view, tab });
  }
  if (found.length < 2 || found[0].tab.id === found[1].tab.id) return null;
  return { views: [found[0].view, found[1].view], tabs: [found[0].tab, found[1].tab] };
}

function status(): string {
  if (!pair) return translate("compare.sync.waiting");
  return compareStatusText(statistics(pair.blocks.map((k) => [k.aCount, k.bCount] as [number, number])), current, translate, formatNumber);
}

function diffNow(): void {
  if (!on) return;
  const next = pickPair();
  for (const v of [...decorated]) if (!next?.views.includes(v)) clearMarks(v);
  if (!next) {
    detachScroll();
    pair = null;
    compareStatus.set("sync", translate("compare.sync.waiting"));
    return;
  }
  const [va, vb] = next.views;
  if (va.state.doc.length + vb.state.doc.length > MAX_CHARS) {
    for (const v of next.views) clearMarks(v);
    detachScroll();
    pair = null;
    compareStatus.set("sync", translate("compare.sync.tooLarge"));
    return;
  }
  const o = options();
  const chunks = Chunk.build(va.state.doc, vb.state.doc, { override: (a, b) => lineNormalisedDiff(a, b, o) });
  const blocks = chunks.map((c) => {
    const la = lineRange(va.state.doc, c.fromA, c.endA);
    const lb = lineRange(vb.state.doc, c.fromB, c.endB);
    return { aFrom: la.from, aCount: la.count, bFrom: lb.from, bCount: lb.count };
  });
  const changed = !pair || pair.views[0] !== va || pair.views[1] !== vb;
  pair = { views: next.views, tabs: next.tabs, chunks, blocks };
  next.views.forEach((v, i) => {
    ensureField(v);
    const side = i === 0 ? "a" : "b";
    const other = i === 0 ? vb : va;
    const infos = chunks.map((c, index) => {
      const [from, to] = side === "a" ? [c.fromA, c.endA] : [c.fromB, c.endB];
      const [oFrom, oTo] = side === "a" ? [c.fromB, c.endB] : [c.fromA, c.endA];
      const k = blocks[index];
      return { index, from, to, empty: to <= from, other: other.state.sliceDoc(oFrom, oTo).replace(/\n$/, ""), side, kind: kindOf(k.aCount, k.bCount) } as BlockInfo;
    });
    v.dispatch({ effects: [setMarks.of(marksFor(v, side, blocks)), setInfos.of(infos), setSynced.of(true)] });
    decorated.add(v);
  });
  if (changed) attachScroll();
  compareStatus.set("sync", status());
  requestAnimationFrame(() => follow(va));
}

function lineRange(doc: Text, from: number, to: number): { from: number; count: number } {
  // A range past the end (the merge package's chunks may end one past it) sits after the last line.
  if (to <= from) return { from: from > doc.length ? doc.lines : doc.lineAt(from).number - 1, count: 0 };
  const first = doc.lineAt(Math.min(from, doc.length)).number - 1;
  const last = doc.lineAt(Math.min(to - 1, doc.length)).number - 1;
  return { from: first, count: last - first + 1 };
}

// Scrolling in step.
function follow(source: EditorView): void {
  if (!pair) return;
  const [va, vb] = pair.views;
  const target = source === va ? vb : va;
  const side = source === va ? "a" : "b";
  const top = source.scrollDOM.scrollTop;
  const block = source.lineBlockAtHeight(top);
  const line = source.state.doc.lineAt(block.from).number - 1;
  const fraction = block.height > 0 ? (top - block.top) / block.height : 0;
  const partner = partnerLine(pair.blocks, line, side, aligned() ? "aligned" : "line", target.state.doc.lines);
  const tb = target.lineBlockAt(target.state.doc.line(partner + 1).from);
  const want = tb.top + fraction * tb.height;
  if (Math.abs(target.scrollDOM.scrollTop - want) > 1) {
    echoes.set(target, Date.now());
    target.scrollDOM.scrollTop = want;
  }
  target.scrollDOM.scrollLeft = source.scrollDOM.scrollLeft;
}

function attachScroll(): void {
  detachScroll();
  if (!pair) return;
  for (const v of pair.views) {
    const handler = () => {
      const echo = echoes.get(v);
      if (echo !== undefined && Date.now() - echo < 80) return;
      follow(v);
    };
    v.scrollDOM.addEventListener("scroll", handler, { passive: true });
    scrollHandlers.set(v, handler);
  }
}

function detachScroll(): void {
  for (const [v, h] of scrollHandlers) v.scrollDOM.removeEventListener("scroll", h);
  scrollHandlers.clear();
}

// Moving and copying.
function focusedSide(): "a" | "b" {
  if (!pair) return "a";
  if (pair.views[0].hasFocus) return "a";
  if (pair.views[1].hasFocus) return "b";
  return workbenchState.activeGroup === 0 ? "a" : "b";
}

function go(forward: boolean): void {
  if (!pair || pair.chunks.length === 0) return;
  const side = focusedSide();
  const [va, vb] = pair.views;
  const mine = side === "a" ? va : vb;
  const other = side === "a" ? vb : va;
  const starts = pair.chunks.map((c) => (side === "a" ? c.fromA : c.fromB));
  const i = stepBlock(starts, mine.state.selection.main.head, forward);
  const c = pair.chunks[i];
  const opos = Math.min(side === "a" ? c.fromB : c.fromA, other.state.doc.length);
  const pos = Math.min(starts[i], mine.state.doc.length);
  other.dispatch({ selection: { anchor: opos } });
  mine.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: "center" }) });
  mine.focus();
  current = i;
  requestAnimationFrame(() => follow(mine));
  compareStatus.set("sync", status());
}

function copy(to: "right" | "left", index?: number): void {
  if (!pair) return;
  const side = focusedSide();
  const [va, vb] = pair.views;
  const mine = side === "a" ? va : vb;
  const head = mine.state.selection.main.head;
  const c = index !== undefined ? pair.chunks[index] : pair.chunks.find((k) => {
    const from = side === "a" ? k.fromA : k.fromB;
    const end = side === "a" ? k.endA : k.endB;
    return head >= from && head <= end;
  });
  if (!c) return;
  const target = to === "right" ? vb : va;
  const targetTab = to === "right" ? pair.tabs[1] : pair.tabs[0];
  if (targetTab.doc.readonly) {
    showToast(translate("compare.readonlySide"), "info", { timeout: 6000 });
    return;
  }
  const source = to === "right" ? va : vb;
  const [sFrom, sTo, tFrom, tTo] = to === "right" ? [c.fromA, c.toA, c.fromB, c.toB] : [c.fromB, c.toB, c.fromA, c.toA];
  const sLen = source.state.doc.length;
  const tLen = target.state.doc.length;
  let text = source.state.sliceDoc(sFrom, Math.min(sTo, sLen));
  if (sTo > sLen && tTo > tFrom && tTo <= tLen) text += "\n";
  target.dispatch({ changes: { from: Math.min(tFrom, tLen), to: Math.min(tTo, tLen), insert: text }, userEvent: "revert" });
  schedule(50);
}

function turnOn(): void {
  if (workbenchState.groups.length < 2) setLayout("2");
  on = true;
  groupsSynced.value = true;
  current = -1;
  compareActions.set("sync", { next: () => go(true), previous: () => go(false), copyToRight: () => copy("right"), copyToLeft: () => copy("left") });
  showToast(translate("compare.sync.on"), "info", { timeout: 6000 });
  stops.push(
    watch(
      () => workbenchState.groups.slice(0, 2).map((g) => `${g.id}:${g.activeId}:${g.version}`).join("|") + `#${workbenchState.groups.length}`,
      () => {
        if (workbenchState.groups.length < 2) turnOff();
        else schedule(60);
      },
    ),
    watch(
      () => [currentSettings.value.compare_sync_scroll, currentSettings.value.compare_ignore_trim, currentSettings.value.compare_ignore_all_space, currentSettings.value.compare_ignore_case],
      () => schedule(0),
    ),
  );
  diffNow();
}

function turnOff(): void {
  on = false;
  groupsSynced.value = false;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  detachScroll();
  pair = null;
  for (const v of [...decorated]) clearMarks(v);
  compareActions.delete("sync");
  compareStatus.delete("sync");
  for (const stop of stops.splice(0)) stop();
}

export function toggleSyncGroups(): void {
  if (on) turnOff();
  else turnOn();
}

export const syncedOn = () => on;
