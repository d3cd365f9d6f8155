/**
 * Keys, mouse and text input of a large-file view: a hidden text area that follows the primary
 * caret takes typing, input methods and pastes; keys move carets, scroll and edit; the mouse
 * places carets, adds them with Alt, extends with Shift, selects words and drags selections.
 */
import { ref } from "vue";
import { backend } from "../../platform/backend";
import { lineTextEnd, offsetAtColumn } from "./model";
import type { Carets } from "./carets";
import type { Changes } from "./changes";
import type { Scrolling } from "./scroll";
import type { Viewport } from "./viewport";

export interface InputHost {
  /** What Enter types. */
  lineEnding(): string;
  searchOpen(): boolean;
  closeSearch(): void;
  openSearch(): void;
  findStep(forward: boolean): void;
  focusGoTo(): void;
  save(): void;
}

export function createInput(v: Viewport, s: Scrolling, c: Carets, changes: Changes, host: InputHost) {
  const { rows, rowHeight, size, visibleRows, body } = v;
  const { sels, held, setSelections, placeCaret } = c;
  const { queue, type } = changes;
  const input = ref<HTMLTextAreaElement | null>(null);
  const focused = ref(false);

  function focusInput(): void {
    input.value?.focus({ preventScroll: true });
  }

  function onKeyDown(e: KeyboardEvent): void {
    if (e.isComposing) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const shift = e.shiftKey;
    const move = (motion: string, rowsToMove = 1) => {
      e.preventDefault();
      void queue(() => c.moveCarets(motion, shift, rowsToMove));
    };
    switch (e.key) {
      case "ArrowLeft":
        return move(ctrl ? "wordLeft" : "left");
      case "ArrowRight":
        return move(ctrl ? "wordRight" : "right");
      case "ArrowUp":
        if (ctrl) {
          e.preventDefault();
          return s.scrollRows(-1);
        }
        return move("up");
      case "ArrowDown":
        if (ctrl) {
          e.preventDefault();
          return s.scrollRows(1);
        }
        return move("down");
      case "Home":
        return move(ctrl ? "docStart" : "home");
      case "End":
        return move(ctrl ? "docEnd" : "lineEnd");
      case "PageUp":
        s.scrollRows(-Math.max(1, visibleRows.value - 1));
        return move("up", Math.max(1, visibleRows.value - 1));
      case "PageDown":
        s.scrollRows(Math.max(1, visibleRows.value - 1));
        return move("down", Math.max(1, visibleRows.value - 1));
      case "Backspace":
        e.preventDefault();
        void queue(() => changes.deleteBy(ctrl ? "wordLeft" : "left"));
        return;
      case "Delete":
        e.preventDefault();
        void queue(() => changes.deleteBy(ctrl ? "wordRight" : "right"));
        return;
      case "Enter":
        e.preventDefault();
        type(host.lineEnding());
        return;
      case "Tab":
        if (ctrl || e.altKey) return;
        e.preventDefault();
        type("\t");
        return;
      case "F3":
        e.preventDefault();
        host.findStep(!shift);
        return;
      case "Escape":
        if (host.searchOpen() && sels.value.length <= 1) host.closeSearch();
        if (c.collapse()) e.preventDefault();
        return;
    }
    if (ctrl && !e.altKey) {
      const k = e.key.toLowerCase();
      if (k === "c" || k === "insert") {
        e.preventDefault();
        void queue(() => changes.copy(false));
      } else if (k === "x") {
        e.preventDefault();
        void queue(() => changes.copy(true));
      } else if (k === "a") {
        e.preventDefault();
        c.selectAll();
      } else if (k === "g") {
        e.preventDefault();
        host.focusGoTo();
      } else if (k === "f") {
        e.preventDefault();
        host.openSearch();
      } else if (k === "s") {
        e.preventDefault();
        host.save();
      }
    }
  }

  let composing = false;
  function onCompositionStart(): void {
    composing = true;
  }
  function onInput(): void {
    const el = input.value;
    if (!el || composing) return;
    const text = el.value;
    el.value = "";
    type(text);
  }
  function onCompositionEnd(): void {
    composing = false;
    onInput();
  }
  function onPaste(e: ClipboardEvent): void {
    e.preventDefault();
    const text = e.clipboardData?.getData("text/plain");
    if (text !== undefined && text !== "") {
      type(text);
      return;
    }
    void backend.clipboardText().then((t) => type(String(t ?? "")));
  }

  /** The byte offset under a point of the text area. */
  function offsetAt(e: MouseEvent): number | null {
    const el = body.value;
    if (!el || rows.value.length === 0) return null;
    const box = el.getBoundingClientRect();
    const i = Math.floor((e.clientY - box.top) / rowHeight.value);
    const row = rows.value[Math.max(0, Math.min(rows.value.length - 1, i))];
    if (i >= rows.value.length) return lineTextEnd(rows.value[rows.value.length - 1]);
    const col = row.firstCol + Math.max(0, e.clientX - box.left) / size.char;
    if (row.runs.length === 0) return row.textStart > row.start ? lineTextEnd(row) : row.textStart;
    return offsetAtColumn(row, col);
  }

  function onMouseDown(e: MouseEvent): void {
    if (e.button !== 0) return;
    e.preventDefault();
    focusInput();
    const at = offsetAt(e);
    if (at === null) return;
    changes.last.change = null;
    if (e.detail === 2) {
      void queue(async () => {
        const word = await c.wordAt(at);
        setSelections([word], 0);
        await placeCaret(false);
      });
      return;
    }
    let anchor = at;
    if (e.altKey) {
      setSelections([...sels.value, { anchor: at, head: at }], sels.value.length);
    } else if (e.shiftKey) {
      anchor = sels.value[held.primary]?.anchor ?? at;
      setSelections([{ anchor, head: at }], 0);
    } else {
      setSelections([{ anchor: at, head: at }], 0);
    }
    const adding = e.altKey;
    const move = (m: MouseEvent) => {
      const head = offsetAt(m);
      if (head === null) return;
      if (adding) {
        const list = sels.value.slice();
        list[held.primary] = { anchor: at, head };
        setSelections(list, held.primary);
      } else {
        setSelections([{ anchor, head }], 0);
      }
      const box = body.value?.getBoundingClientRect();
      if (box && m.clientY > box.bottom) s.scrollRows(1);
      else if (box && m.clientY < box.top) s.scrollRows(-1);
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      void queue(() => placeCaret(false));
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  }

  return { input, focused, focusInput, onKeyDown, onInput, onCompositionStart, onCompositionEnd, onPaste, onMouseDown } as const;
}
