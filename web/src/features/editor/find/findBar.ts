/**
 * The find bar: the editor's search panel at the top, with its toggles, the live match
 * count, and the replace row that shows only when replacing was asked for.
 */
import {
  SearchQuery,
  closeSearchPanel,
  findNext,
  findPrevious,
  getSearchQuery,
  openSearchPanel,
  replaceAll,
  replaceNext,
  search,
  searchPanelOpen,
  selectMatches,
  setSearchQuery,
} from "@codemirror/search";
import { EditorSelection } from "@codemirror/state";
import type { EditorState, Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import type { Panel, ViewUpdate } from "@codemirror/view";
import { formatNumber, translate } from "../../../platform/texts";

/** Matches are counted up to this many. */
export const COUNT_CAP = 10000;

export type MatchCount = { kind: "empty" } | { kind: "invalid" } | { kind: "none" } | { kind: "some"; current: number | null; total: number; capped: boolean };

/** Counts the query's matches (up to the cap) and finds which one the main selection is. */
export function countMatches(state: EditorState, query: SearchQuery, cap = COUNT_CAP): MatchCount {
  if (!query.search) return { kind: "empty" };
  if (!query.valid) return { kind: "invalid" };
  const main = state.selection.main;
  let total = 0;
  let current: number | null = null;
  const cursor = query.getCursor(state);
  for (let r = cursor.next(); !r.done; r = cursor.next()) {
    total++;
    if (current === null && r.value.from === main.from && r.value.to === main.to) current = total;
    if (total >= cap) return { kind: "some", current, total, capped: true };
  }
  return total === 0 ? { kind: "none" } : { kind: "some", current, total, capped: false };
}

/** The count as the bar shows it. */
export function countText(c: MatchCount): string {
  switch (c.kind) {
    case "empty":
      return "";
    case "invalid":
      return translate("find.invalid");
    case "none":
      return translate("find.none");
    case "some":
      return `${c.current === null ? "?" : formatNumber(c.current)}/${formatNumber(c.total)}${c.capped ? "+" : ""}`;
  }
}

/** Selects the first match at or after `from`, wrapping to the first one. */
function selectMatchFrom(view: EditorView, query: SearchQuery, from: number): void {
  if (!query.search || !query.valid) return;
  const state = view.state;
  let cursor = query.getCursor(state, from);
  let r = cursor.next();
  if (r.done) {
    cursor = query.getCursor(state, 0, from);
    r = cursor.next();
  }
  if (r.done) return;
  view.dispatch({
    selection: EditorSelection.single(r.value.from, r.value.to),
    scrollIntoView: true,
    userEvent: "select.search",
  });
}

const bars = new WeakMap<EditorView, FindBar>();

function el<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Record<string, string>, ...children: (Node | string)[]): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  for (const c of children) e.append(c);
  return e;
}

class FindBar implements Panel {
  dom: HTMLElement;
  top = true;
  private input: HTMLInputElement;
  private replaceInput: HTMLInputElement;
  private toggles: { caseSensitive: HTMLButtonElement; wholeWord: HTMLButtonElement; regexp: HTMLButtonElement };
  private count: HTMLElement;
  private replaceRow: HTMLElement;
  private query: SearchQuery;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private view: EditorView) {
    this.query = getSearchQuery(view.state);
    this.input = el("input", {
      class: "find-bar__input",
      type: "text",
      placeholder: translate("find.search"),
      "aria-label": translate("find.search"),
      "main-field": "true",
      spellcheck: "false",
    });
    this.input.value = this.query.search;
    this.replaceInput = el("input", {
      class: "find-bar__input",
      type: "text",
      placeholder: translate("find.replaceWith"),
      "aria-label": translate("find.replaceWith"),
      spellcheck: "false",
    });
    this.replaceInput.value = this.query.replace;
    const toggle = (label: string, title: string, on: boolean) => {
      const b = el("button", { class: "find-bar__toggle", type: "button", title, "aria-label": title, "aria-pressed": String(on) }, label);
      b.addEventListener("mousedown", (e) => e.preventDefault());
      b.addEventListener("click", () => {
        b.setAttribute("aria-pressed", String(b.getAttribute("aria-pressed") !== "true"));
        this.commit();
      });
      return b;
    };
    this.toggles = {
      caseSensitive: toggle("Cc", translate("find.case"), this.query.caseSensitive),
      wholeWord: toggle("W", translate("find.word"), this.query.wholeWord),
      regexp: toggle(".*", translate("find.regex"), this.query.regexp),
    };
    this.count = el("span", { class: "find-bar__count", "aria-live": "polite" });
    const button = (label: string, title: string, run: () => void, cls = "find-bar__button") => {
      const b = el("button", { class: cls, type: "button", title, "aria-label": title }, label);
      b.addEventListener("click", run);
      return b;
    };
    const row = el(
      "div",
      { class: "find-bar__row" },
      this.input,
      this.toggles.caseSensitive,
      this.toggles.wholeWord,
      this.toggles.regexp,
      this.count,
      button("↑", translate("find.previous"), () => findPrevious(this.view)),
      button("↓", translate("find.next"), () => findNext(this.view)),
      button(translate("find.selectAll"), translate("find.selectAllHint"), () => this.selectAll(), "find-bar__button find-bar__button--text"),
      button("×", translate("dialog.close"), () => closeSearchPanel(this.view), "find-bar__button find-bar__close"),
    );
    this.replaceRow = el(
      "div",
      { class: "find-bar__row find-bar__row--replace", hidden: "" },
      this.replaceInput,
      button(translate("find.replace"), translate("find.replace"), () => replaceNext(this.view), "find-bar__button find-bar__button--text"),
      button(translate("find.replaceAll"), translate("find.replaceAll"), () => replaceAll(this.view), "find-bar__button find-bar__button--text"),
    );
    this.dom = el("div", { class: "cm-search find-bar" }, row, this.replaceRow);
    this.input.addEventListener("input", () => {
      this.commit();
      selectMatchFrom(this.view, this.query, this.view.state.selection.main.from);
    });
    this.replaceInput.addEventListener("input", () => this.commit());
    this.dom.addEventListener("keydown", (e) => this.keydown(e));
    bars.set(view, this);
  }

  mount() {
    this.scheduleCount();
  }

  destroy() {
    if (this.timer) clearTimeout(this.timer);
    bars.delete(this.view);
  }

  update(u: ViewUpdate) {
    for (const tr of u.transactions)
      for (const e of tr.effects)
        if (e.is(setSearchQuery) && !e.value.eq(this.query)) {
          this.query = e.value;
          this.input.value = e.value.search;
          this.replaceInput.value = e.value.replace;
          this.toggles.caseSensitive.setAttribute("aria-pressed", String(e.value.caseSensitive));
          this.toggles.wholeWord.setAttribute("aria-pressed", String(e.value.wholeWord));
          this.toggles.regexp.setAttribute("aria-pressed", String(e.value.regexp));
        }
    if (u.docChanged || u.selectionSet || u.transactions.some((tr) => tr.effects.some((e) => e.is(setSearchQuery)))) this.scheduleCount();
  }

  /** Shows the replace row (when asked) and focuses the search input with its text selected. */
  open(replace: boolean) {
    if (replace) this.replaceRow.hidden = false;
    this.input.focus();
    this.input.select();
  }

  private pressed(b: HTMLButtonElement) {
    return b.getAttribute("aria-pressed") === "true";
  }

  private commit() {
    const q = new SearchQuery({
      search: this.input.value,
      caseSensitive: this.pressed(this.toggles.caseSensitive),
      wholeWord: this.pressed(this.toggles.wholeWord),
      regexp: this.pressed(this.toggles.regexp),
      replace: this.replaceInput.value,
    });
    if (!q.eq(this.query)) {
      this.query = q;
      this.view.dispatch({ effects: setSearchQuery.of(q) });
    }
  }

  private selectAll() {
    if (selectMatches(this.view)) this.view.focus();
  }

  private flip(b: HTMLButtonElement) {
    b.setAttribute("aria-pressed", String(!this.pressed(b)));
    this.commit();
  }

  private keydown(e: KeyboardEvent) {
    const target = e.target;
    const alt = e.altKey && !e.ctrlKey && !e.metaKey;
    const key = e.key.toLowerCase();
    let done = true;
    if (alt && (key === "c" || e.code === "KeyC")) this.flip(this.toggles.caseSensitive);
    else if (alt && (key === "w" || e.code === "KeyW")) this.flip(this.toggles.wholeWord);
    else if (alt && (key === "x" || e.code === "KeyX")) this.flip(this.toggles.regexp);
    else if (alt && e.key === "Enter") this.selectAll();
    else if (e.key === "Escape") {
      closeSearchPanel(this.view);
      this.view.focus();
    } else if (e.key === "Enter" && target === this.input) {
      if (e.shiftKey) findPrevious(this.view);
      else findNext(this.view);
    } else if (e.key === "Enter" && target === this.replaceInput) {
      if (e.ctrlKey || e.metaKey) replaceAll(this.view);
      else replaceNext(this.view);
    } else done = false;
    if (done) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  private scheduleCount() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      const c = countMatches(this.view.state, this.query);
      this.count.textContent = countText(c);
      this.dom.classList.toggle("find-bar--error", c.kind === "invalid" || c.kind === "none");
    }, 40);
  }
}

/** The search facility with the find bar at the top. */
export function findBar(): Extension {
  return search({ top: true, createPanel: (view) => new FindBar(view) });
}

/** Opens the find bar (with the replace row for `replace`) and focuses its search input. */
export function openFindBar(view: EditorView, replace: boolean): boolean {
  openSearchPanel(view);
  bars.get(view)?.open(replace);
  return true;
}

/** Whether the find bar is open in this state. */
export function findBarOpen(state: EditorState): boolean {
  return searchPanelOpen(state);
}

