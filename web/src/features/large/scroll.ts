/**
 * Scrolling a large-file view: by rows and columns, the wheel, to a fraction of the document
 * (of its lines once counted, else of the bytes scanned so far), and its own scroll bars (the
 * line count may be in the billions, too many for the page's own).
 */
import { computed } from "vue";
import { backend } from "../../platform/backend";
import type { Viewport } from "./viewport";

export type Scrolling = ReturnType<typeof createScrolling>;

export function createScrolling(v: Viewport, host: { id(): string; alive(): boolean }) {
  const { pos, nav, size, wrap, rowHeight, visibleRows, visibleCols, lines, longest, status } = v;

  function maxTop(): number {
    return Math.max(0, lines.value - Math.max(1, visibleRows.value - 1));
  }

  function scrollRows(n: number): void {
    if (n === 0) return;
    if (wrap.value) {
      nav.skip += n;
    } else {
      const next = Math.min(maxTop(), Math.max(0, pos.line + n));
      if (next === pos.line) return;
      pos.line = next;
    }
    // Within the read-ahead: shown now, and asked again once it runs short ahead.
    const shown = v.showAhead();
    if (v.aheadCovers(n) && shown) return;
    void v.fetchView(shown);
  }

  function scrollCols(n: number): void {
    if (wrap.value) return;
    const next = Math.max(0, Math.min(Math.max(0, longest.value - visibleCols.value + 8), pos.col + n));
    if (next === pos.col) return;
    pos.col = next;
    void v.fetchView();
  }

  let wheelRest = 0;
  function onWheel(e: WheelEvent): void {
    if (e.ctrlKey) return;
    e.preventDefault();
    const unit = e.deltaMode === 1 ? rowHeight.value : e.deltaMode === 2 ? size.height : 1;
    if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      scrollCols(Math.round(((e.shiftKey ? e.deltaY : e.deltaX) * unit) / size.char));
      return;
    }
    wheelRest += (e.deltaY * unit) / rowHeight.value;
    const n = Math.trunc(wheelRest);
    wheelRest -= n;
    scrollRows(n);
  }

  /**
   * Scrolls to a fraction of the document: of its lines once counted, else of its bytes scanned
   * so far. A drag of the scroll bar (`dragging`) is taken to go on as it moved: the rows where
   * its next step lands are asked for ahead of it.
   */
  async function scrollToFraction(f: number, dragging = false): Promise<void> {
    const st = status.value;
    if (!st) return;
    f = Math.min(1, Math.max(0, f));
    if (st.complete) {
      const from = pos.line;
      const line = Math.round(f * maxTop());
      v.moveTo(line);
      const step = line - from;
      const shown = v.showAhead();
      if (shown) v.aheadCovers(step);
      if (dragging && Math.abs(step) > visibleRows.value) {
        v.aheadCovers(step);
        if (!shown) void v.fetchView();
        void v.aim(Math.min(maxTop(), Math.max(0, line + step)));
        await v.shown();
        return;
      }
      if (shown) {
        if (!v.aheadCovers()) void v.fetchView(true);
        return;
      }
      await v.fetchView();
      return;
    }
    const target = Math.min(Math.floor(f * st.totalBytes), Math.max(0, st.scannedBytes - 1));
    const line = (await backend.largeLocateByte(host.id(), target)) as number | null;
    if (line === null || !host.alive()) return;
    v.moveTo(line);
    await v.fetchView();
  }

  const thumb = computed(() => {
    const track = Math.max(1, size.height);
    const total = Math.max(1, lines.value);
    const h = Math.max(24, Math.min(track, (track * Math.max(1, visibleRows.value)) / (total + visibleRows.value)));
    const top = maxTop() === 0 ? 0 : ((track - h) * Math.min(pos.line, maxTop())) / maxTop();
    return { top, height: h, shown: total > visibleRows.value || pos.line > 0 };
  });
  const hthumb = computed(() => {
    const track = Math.max(1, size.width);
    const total = Math.max(longest.value + 8, visibleCols.value);
    const w = Math.max(24, (track * visibleCols.value) / total);
    const max = Math.max(1, total - visibleCols.value);
    return { left: ((track - w) * Math.min(pos.col, max)) / max, width: w, shown: !wrap.value && longest.value > visibleCols.value - 2 };
  });

  function dragThumb(e: MouseEvent, vertical: boolean): void {
    e.preventDefault();
    const startY = e.clientY;
    const startX = e.clientX;
    const startTop = thumb.value.top;
    const startLeft = hthumb.value.left;
    const move = (m: MouseEvent) => {
      if (vertical) {
        const range = Math.max(1, size.height - thumb.value.height);
        void scrollToFraction((startTop + m.clientY - startY) / range, true);
      } else {
        const range = Math.max(1, size.width - hthumb.value.width);
        const total = Math.max(longest.value + 8, visibleCols.value) - visibleCols.value;
        pos.col = Math.max(0, Math.round(((startLeft + m.clientX - startX) / range) * total));
        void v.fetchView();
      }
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  }

  function trackClick(e: MouseEvent): void {
    const el = e.currentTarget as HTMLElement;
    const f = (e.clientY - el.getBoundingClientRect().top) / Math.max(1, el.clientHeight);
    void scrollToFraction(f);
  }

  return { scrollRows, scrollCols, onWheel, scrollToFraction, thumb, hthumb, dragThumb, trackClick } as const;
}
