/** Handles on windows: a label and the window commands that carry it, plus the window's events. */
import { currentWebviewLabel, currentWindowLabel, invoke } from "./core";
import { type Event, type EventCallback, type UnlistenFn, WindowEvents, emit, emitTo, listen } from "./event";
import type { EventTarget } from "./event";

export class LogicalSize {
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
}

export class LogicalPosition {
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
}

/** A size in the screen's pixels; `toLogical` divides by the scale factor. */
export class PhysicalSize {
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  toLogical(scaleFactor: number): LogicalSize {
    return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
  }
}

export class PhysicalPosition {
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
  toLogical(scaleFactor: number): LogicalPosition {
    return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
  }
}

export enum UserAttentionType {
  Critical = 1,
  Informational = 2,
}

export type Theme = "light" | "dark";

/** A colour as CSS text ("#1e1f22", "rgb(…)"), [r, g, b, a?] or {red, green, blue, alpha?}. */
export type Color = string | [number, number, number, number?] | { red: number; green: number; blue: number; alpha?: number };

/** The close-requested event: unless a handler prevents it, the window is destroyed after the handler returns. */
export class CloseRequestedEvent {
  readonly event: string;
  readonly id: number;
  #prevented = false;
  constructor(event: Event<unknown>) {
    this.event = event.event;
    this.id = event.id;
  }
  preventDefault(): void {
    this.#prevented = true;
  }
  isPreventDefault(): boolean {
    return this.#prevented;
  }
}

/** Files dragged onto the page; positions in the page's physical pixels. */
export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: PhysicalPosition }
  | { type: "over"; position: PhysicalPosition }
  | { type: "drop"; paths: string[]; position: PhysicalPosition }
  | { type: "leave" };

interface RawPosition {
  x: number;
  y: number;
}
interface RawSize {
  width: number;
  height: number;
}
interface RawDrop {
  paths?: string[];
  position?: RawPosition;
}

function combine(stops: UnlistenFn[]): UnlistenFn {
  return () => stops.forEach((stop) => stop());
}

export class WindowHandle {
  /** `webview` is the label of the window's web view; the same as the window's here. */
  constructor(
    readonly label: string,
    readonly webview: string = label,
  ) {}

  #call<T = void>(command: string, extra: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...extra });
  }

  /** Makes the window visible (windows are created hidden). */
  show(): Promise<void> {
    return this.#call("show");
  }
  /** Asks to close: the window's close-requested listeners may keep it. */
  close(): Promise<void> {
    return this.#call("close");
  }
  /** Closes without asking. */
  destroy(): Promise<void> {
    return this.#call("destroy");
  }
  minimize(): Promise<void> {
    return this.#call("minimize");
  }
  unminimize(): Promise<void> {
    return this.#call("unminimize");
  }
  maximize(): Promise<void> {
    return this.#call("maximize");
  }
  unmaximize(): Promise<void> {
    return this.#call("unmaximize");
  }
  toggleMaximize(): Promise<void> {
    return this.#call("toggle_maximize");
  }
  setFocus(): Promise<void> {
    return this.#call("set_focus");
  }
  setTitle(title: string): Promise<void> {
    return this.#call("set_title", { value: title });
  }
  setBackgroundColor(color: Color): Promise<void> {
    return this.#call("set_background_color", { value: color });
  }
  setFullscreen(fullscreen: boolean): Promise<void> {
    return this.#call("set_fullscreen", { value: fullscreen });
  }
  setTheme(theme: Theme | null): Promise<void> {
    return this.#call("set_theme", { value: theme });
  }
  /** Asks for the user's attention; null withdraws the request. */
  /** "disabled" keeps the page's timers on time while the window is hidden; "throttle" gives the power setting's choice back. */
  setBackgroundThrottling(policy: "disabled" | "throttle" | "suspend"): Promise<void> {
    return this.#call("set_background_throttling", { value: policy });
  }
  requestUserAttention(type: UserAttentionType | null): Promise<void> {
    const value = type === null ? null : { type: type === UserAttentionType.Critical ? "Critical" : "Informational" };
    return this.#call("request_user_attention", { value });
  }
  /** Moves the window with the pointer button that is down on the page. */
  startDragging(): Promise<void> {
    return this.#call("start_dragging");
  }

  isMaximized(): Promise<boolean> {
    return this.#call<boolean>("is_maximized");
  }
  isMinimized(): Promise<boolean> {
    return this.#call<boolean>("is_minimized");
  }
  isFullscreen(): Promise<boolean> {
    return this.#call<boolean>("is_fullscreen");
  }
  isFocused(): Promise<boolean> {
    return this.#call<boolean>("is_focused");
  }
  isVisible(): Promise<boolean> {
    return this.#call<boolean>("is_visible");
  }
  isDecorated(): Promise<boolean> {
    return this.#call<boolean>("is_decorated");
  }
  isResizable(): Promise<boolean> {
    return this.#call<boolean>("is_resizable");
  }
  title(): Promise<string> {
    return this.#call<string>("title");
  }
  theme(): Promise<Theme> {
    return this.#call<Theme>("theme");
  }
  scaleFactor(): Promise<number> {
    return this.#call<number>("scale_factor");
  }
  async innerPosition(): Promise<PhysicalPosition> {
    const p = await this.#call<RawPosition>("inner_position");
    return new PhysicalPosition(p.x, p.y);
  }
  async outerPosition(): Promise<PhysicalPosition> {
    const p = await this.#call<RawPosition>("outer_position");
    return new PhysicalPosition(p.x, p.y);
  }
  async innerSize(): Promise<PhysicalSize> {
    const s = await this.#call<RawSize>("inner_size");
    return new PhysicalSize(s.width, s.height);
  }
  async outerSize(): Promise<PhysicalSize> {
    const s = await this.#call<RawSize>("outer_size");
    return new PhysicalSize(s.width, s.height);
  }

  /** Listens for events sent to this window. */
  listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return listen<T>(event, handler, { target: { kind: "Window", label: this.label } });
  }
  /** Sends an event to the pages that `target` names. */
  emitTo(target: EventTarget | string, event: string, payload?: unknown): Promise<void> {
    return emitTo(target, event, payload);
  }

  /** After every size change, maximizing and minimizing included. */
  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn> {
    return this.listen<RawSize>(WindowEvents.RESIZED, (e) =>
      handler({ ...e, payload: new PhysicalSize(e.payload.width, e.payload.height) }),
    );
  }
  onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn> {
    return this.listen<RawPosition>(WindowEvents.MOVED, (e) =>
      handler({ ...e, payload: new PhysicalPosition(e.payload.x, e.payload.y) }),
    );
  }
  /** True when the window gains the focus, false when it loses it. */
  async onFocusChanged(handler: EventCallback<boolean>): Promise<UnlistenFn> {
    const stops = await Promise.all([
      this.listen<null>(WindowEvents.FOCUS, (e) => handler({ ...e, payload: true })),
      this.listen<null>(WindowEvents.BLUR, (e) => handler({ ...e, payload: false })),
    ]);
    return combine(stops);
  }
  onScaleChanged(handler: EventCallback<{ scaleFactor: number; size: PhysicalSize }>): Promise<UnlistenFn> {
    return this.listen<{ scaleFactor: number; size: RawSize }>(WindowEvents.SCALE_CHANGED, (e) =>
      handler({ ...e, payload: { scaleFactor: e.payload.scaleFactor, size: new PhysicalSize(e.payload.size.width, e.payload.size.height) } }),
    );
  }
  onThemeChanged(handler: EventCallback<Theme>): Promise<UnlistenFn> {
    return this.listen<Theme>(WindowEvents.THEME_CHANGED, handler);
  }
  /**
   * When the user or the page closes the window. Unless the handler calls
   * `preventDefault`, the window is destroyed once the handler has returned.
   */
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return this.listen<null>(WindowEvents.CLOSE_REQUESTED, async (e) => {
      const request = new CloseRequestedEvent(e);
      await handler(request);
      if (!request.isPreventDefault()) await this.destroy();
      // The window stays: the request is settled, and a page loaded again later does not get it.
      else await emit(WindowEvents.CLOSE_KEPT).catch(() => {});
    });
  }
  /** Files dragged from outside onto the page: enter, over, drop and leave. */
  async onDragDropEvent(handler: EventCallback<DragDropEvent>): Promise<UnlistenFn> {
    const target: EventTarget = { kind: "Webview", label: this.webview };
    const position = (p?: RawPosition) => new PhysicalPosition(p?.x ?? 0, p?.y ?? 0);
    const stops = await Promise.all([
      listen<RawDrop>(WindowEvents.DRAG_ENTER, (e) => handler({ ...e, payload: { type: "enter", paths: e.payload.paths ?? [], position: position(e.payload.position) } }), { target }),
      listen<RawDrop>(WindowEvents.DRAG_OVER, (e) => handler({ ...e, payload: { type: "over", position: position(e.payload.position) } }), { target }),
      listen<RawDrop>(WindowEvents.DRAG_DROP, (e) => handler({ ...e, payload: { type: "drop", paths: e.payload.paths ?? [], position: position(e.payload.position) } }), { target }),
      listen<null>(WindowEvents.DRAG_LEAVE, (e) => handler({ ...e, payload: { type: "leave" } }), { target }),
    ]);
    return combine(stops);
  }
}

/** This page's own window. */
export function getCurrentWindow(): WindowHandle {
  return new WindowHandle(currentWindowLabel(), currentWebviewLabel());
}

/** Every window of the program, this page's own included. */
export async function getAllWindows(): Promise<WindowHandle[]> {
  const labels = await invoke<string[]>("plugin:window|get_all_windows");
  return labels.map((label) => new WindowHandle(label));
}
