/** The minimap: the text in miniature on a canvas at the editor's right edge, with the visible part shaded. */
import { syntaxTree } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { EditorView, ViewPlugin } from "@codemirror/view";
import type { ViewUpdate } from "@codemirror/view";
import { highlightTree } from "@lezer/highlight";
import { highlightStyleFor } from "../../../platform/themes/editor";
import { currentTheme } from "../../../platform/themes";

export const MINIMAP_WIDTH = 110;
const LINE = 3;
const MAX_LINES = 30000;
const MAX_CANVAS = 32000;

/** The scale of the drawing: 1 when every line fits, else down to 0.34. */
export function minimapScale(lines: number, height: number): number {
  const n = Math.min(lines, MAX_LINES);
  return LINE * n > LINE * height ? Math.max(0.34, (LINE * height) / (LINE * n)) : 1;
}

/** The runs of non-blank characters of a line as [x, width] pairs, a tab advancing 4 pixels. */
export function lineRuns(text: string): [number, number][] {
  const out: [number, number][] = [];
  let x = 0;
  let start = -1;
  for (let i = 0; i < text.length && x < MINIMAP_WIDTH; i++) {
    const ch = text.charCodeAt(i);
    if (ch === 32 || ch === 9) {
      if (start >= 0) out.push([start, x - start]);
      start = -1;
      x += ch === 9 ? 4 : 1;
    } else {
      if (start < 0) start = x;
      x++;
    }
  }
  if (start >= 0) out.push([start, Math.min(x, MINIMAP_WIDTH) - start]);
  return out;
}

/** The line (from 1) under a pointer at `y` pixels in the minimap. */
export function minimapLine(y: number, offset: number, scale: number, lines: number): number {
  const line = Math.floor((y + offset) / (LINE * scale)) + 1;
  return Math.max(1, Math.min(lines, line));
}

class Minimap {
  private dom: HTMLElement;
  private canvas: HTMLCanvasElement;
  private shade: HTMLElement;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private colors = new Map<string, string>();
  private scale = 1;
  private offset = 0;
  private dragging = false;

  constructor(private view: EditorView) {
    this.dom = document.createElement("div");
    this.dom.className = "cm-minimap";
    this.canvas = document.createElement("canvas");
    this.canvas.className = "cm-minimap__canvas";
    this.shade = document.createElement("div");
    this.shade.className = "cm-minimap__shade";
    this.dom.append(this.canvas, this.shade);
    view.dom.appendChild(this.dom);
    view.dom.classList.add("cm-editor--minimap");
    this.dom.addEventListener("mousedown", this.press);
    view.scrollDOM.addEventListener("scroll", this.onScroll, { passive: true });
    this.schedule(0);
  }

  update(u: ViewUpdate) {
    if (u.docChanged) this.schedule(300);
    else if (u.viewportChanged || u.geometryChanged || syntaxTree(u.startState) !== syntaxTree(u.state)) this.schedule(120);
  }

  destroy() {
    if (this.timer) clearTimeout(this.timer);
    this.dom.remove();
    this.view.dom.classList.remove("cm-editor--minimap");
    this.view.scrollDOM.removeEventListener("scroll", this.onScroll);
    window.removeEventListener("mousemove", this.move);
    window.removeEventListener("mouseup", this.release);
  }

  private schedule(ms: number) {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.draw();
    }, ms);
  }

  private onScroll = () => this.place();

  private color(cls: string): string {
    let c = this.colors.get(cls);
    if (c === undefined) {
      const probe = document.createElement("span");
      probe.className = cls;
      this.view.contentDOM.appendChild(probe);
      c = getComputedStyle(probe).color;
      probe.remove();
      this.colors.set(cls, c);
    }
    return c;
  }

  private draw() {
    const state = this.view.state;
    const doc = state.doc;
    const n = Math.min(doc.lines, MAX_LINES);
    const height = this.dom.clientHeight || 400;
    const dpr = window.devicePixelRatio || 1;
    this.scale = minimapScale(doc.lines, height);
    const cssHeight = Math.ceil(LINE * n * this.scale);
    const deviceHeight = Math.min(MAX_CANVAS, Math.ceil(cssHeight * dpr));
    this.canvas.width = MINIMAP_WIDTH * dpr;
    this.canvas.height = deviceHeight;
    this.canvas.style.width = `${MINIMAP_WIDTH}px`;
    this.canvas.style.height = `${deviceHeight / dpr}px`;
    const ctx = this.canvas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr * this.scale, 0, 0);
    ctx.clearRect(0, 0, MINIMAP_WIDTH, LINE * n);
    ctx.globalAlpha = 0.55;
    ctx.fillStyle = getComputedStyle(this.view.contentDOM).color;
    for (let l = 1; l <= n; l++) {
      const y = (l - 1) * LINE;
      for (const [x, w] of lineRuns(doc.line(l).text)) ctx.fillRect(x, y, w, 2);
    }
    ctx.globalAlpha = 0.95;
    const end = doc.line(n).to;
    const style = highlightStyleFor(currentTheme.value);
    highlightTree(
      syntaxTree(state),
      style,
      (from, to, cls) => {
        ctx.fillStyle = this.color(cls);
        let pos = from;
        while (pos < to) {
          const line = doc.lineAt(pos);
          const stop = Math.min(to, line.to);
          const y = (line.number - 1) * LINE;
          // Columns of the token, with tabs advancing 4 pixels as in the base pass.
          const text = line.text;
          let x = 0;
          for (let i = 0; i < pos - line.from; i++) x += text.charCodeAt(i) === 9 ? 4 : 1;
          for (let i = pos - line.from; i < stop - line.from && x < MINIMAP_WIDTH; i++) {
            const ch = text.charCodeAt(i);
            if (ch !== 32 && ch !== 9) ctx.fillRect(x, y, 1, 2);
            x += ch === 9 ? 4 : 1;
          }
          pos = stop + 1;
        }
      },
      0,
      end,
    );
    this.place();
  }

  /** Moves the canvas with the scroll position and places the shade over the visible part. */
  private place() {
    const s = this.view.scrollDOM;
    const n = Math.min(this.view.state.doc.lines, MAX_LINES);
    const drawn = LINE * n * this.scale;
    const height = this.dom.clientHeight || 400;
    const overflow = Math.max(0, drawn - height);
    const range = s.scrollHeight - s.clientHeight;
    const fraction = range > 0 ? s.scrollTop / range : 0;
    this.offset = fraction * overflow;
    this.canvas.style.transform = `translateY(${-this.offset}px)`;
    const ratio = s.scrollHeight > 0 ? drawn / s.scrollHeight : 0;
    this.shade.style.top = `${s.scrollTop * ratio - this.offset}px`;
    this.shade.style.height = `${Math.max(8, s.clientHeight * ratio)}px`;
  }

  private scrollTo(clientY: number) {
    const rect = this.dom.getBoundingClientRect();
    const line = minimapLine(clientY - rect.top, this.offset, this.scale, this.view.state.doc.lines);
    const pos = this.view.state.doc.line(line).from;
    this.view.dispatch({ effects: EditorView.scrollIntoView(pos, { y: "center" }) });
  }

  private press = (e: MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    this.dragging = true;
    this.scrollTo(e.clientY);
    window.addEventListener("mousemove", this.move);
    window.addEventListener("mouseup", this.release);
  };

  private move = (e: MouseEvent) => {
    if (this.dragging) this.scrollTo(e.clientY);
  };

  private release = () => {
    this.dragging = false;
    window.removeEventListener("mousemove", this.move);
    window.removeEventListener("mouseup", this.release);
  };
}

const minimapTheme = EditorView.theme({
  "&.cm-editor--minimap .cm-scroller": { marginRight: "114px" },
  ".cm-minimap": {
    position: "absolute",
    top: "0",
    right: "0",
    bottom: "0",
    width: `${MINIMAP_WIDTH}px`,
    overflow: "hidden",
    borderLeft: "1px solid var(--ui-border)",
    backgroundColor: "var(--editor-bg)",
    cursor: "default",
    zIndex: "3",
  },
  ".cm-minimap__canvas": { display: "block" },
  ".cm-minimap__shade": {
    position: "absolute",
    left: "0",
    right: "0",
    backgroundColor: "color-mix(in srgb, var(--ui-text) 12%, transparent)",
    pointerEvents: "none",
  },
});

/** The minimap, present while this extension is. */
export function minimap(): Extension {
  return [ViewPlugin.fromClass(Minimap), minimapTheme];
}
