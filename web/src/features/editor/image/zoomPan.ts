/** The zoom and pan of a shown picture: its natural size, the wheel step, dragging it about and the size it is drawn at. */
import { computed, reactive, ref, type ComputedRef, type Ref } from "vue";

export interface ZoomPan {
  natural: { width: number; height: number };
  /** The zoom; null while the picture is fitted by the layout alone. */
  zoom: Ref<number | null>;
  pan: { x: number; y: number };
  /** Reads the natural size once the image element has loaded. */
  loaded(e: Event): void;
  wheel(e: WheelEvent): void;
  /** Sets the zoom and recentres the picture. */
  reset(zoom: number | null): void;
  down(e: PointerEvent): void;
  move(e: PointerEvent): void;
  up(e: PointerEvent): void;
  /** The drawn size in pixels, or null while fitted. */
  scaled: ComputedRef<{ width: string; height: string } | null>;
}

/** `step` gives the zoom after one wheel notch up or down. */
export function useZoomPan(step: (zoom: number | null, up: boolean) => number): ZoomPan {
  const natural = reactive({ width: 0, height: 0 });
  const zoom = ref<number | null>(null);
  const pan = reactive({ x: 0, y: 0 });
  let drag: { id: number; x: number; y: number; px: number; py: number } | null = null;

  function loaded(e: Event): void {
    const img = e.target as HTMLImageElement;
    natural.width = img.naturalWidth;
    natural.height = img.naturalHeight;
  }
  function wheel(e: WheelEvent): void {
    e.preventDefault();
    zoom.value = step(zoom.value, e.deltaY < 0);
  }
  function reset(z: number | null): void {
    zoom.value = z;
    pan.x = 0;
    pan.y = 0;
  }
  function down(e: PointerEvent): void {
    if (e.button !== 0) return;
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
    drag = { id: e.pointerId, x: e.clientX, y: e.clientY, px: pan.x, py: pan.y };
  }
  function move(e: PointerEvent): void {
    if (!drag || drag.id !== e.pointerId) return;
    pan.x = drag.px + e.clientX - drag.x;
    pan.y = drag.py + e.clientY - drag.y;
  }
  function up(e: PointerEvent): void {
    if (drag?.id === e.pointerId) drag = null;
  }
  const scaled = computed(() =>
    zoom.value === null || !natural.width ? null : { width: `${natural.width * zoom.value}px`, height: `${natural.height * zoom.value}px` },
  );
  return { natural, zoom, pan, loaded, wheel, reset, down, move, up, scaled };
}
