/** Named events between pages and from the backend. */
import { invoke } from "./core";
import { registerCallback, unregisterCallback } from "./ipc";

/** Where an event goes, or whose events a listener hears. */
export type EventTarget =
  | { kind: "Any" }
  | { kind: "AnyLabel" | "Window" | "Webview" | "WebviewWindow"; label: string };

export interface Event<T> {
  /** The event's name. */
  event: string;
  /** The id the listener got from `listen`. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

export interface ListenOptions {
  /** Whose events to hear; a bare label means any target with that label. Any by default. */
  target?: EventTarget | string;
}

/** The events the framework raises on a window's page. */
export const WindowEvents = {
  RESIZED: "kiv://resized",
  MOVED: "kiv://moved",
  CLOSE_REQUESTED: "kiv://close-requested",
  CLOSE_KEPT: "kiv://close-kept",
  DESTROYED: "kiv://destroyed",
  FOCUS: "kiv://focus",
  BLUR: "kiv://blur",
  SCALE_CHANGED: "kiv://scale-change",
  THEME_CHANGED: "kiv://theme-changed",
  DRAG_ENTER: "kiv://drag-enter",
  DRAG_OVER: "kiv://drag-over",
  DRAG_DROP: "kiv://drag-drop",
  DRAG_LEAVE: "kiv://drag-leave",
} as const;

function targetOf(target: EventTarget | string | undefined): EventTarget {
  if (target === undefined) return { kind: "Any" };
  if (typeof target === "string") return { kind: "AnyLabel", label: target };
  return target;
}

/**
 * Calls `handler` with {event, id, payload} for each `event` that reaches this page and
 * the listener's target. Resolves with the function that stops listening; after it is
 * called, the handler runs no more.
 */
export async function listen<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
  const handlerId = registerCallback((message) => handler(message as Event<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: targetOf(options.target), handler: handlerId });
  } catch (error) {
    unregisterCallback(handlerId);
    throw error;
  }
  return () => {
    unregisterCallback(handlerId);
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

/** Like `listen`, for the first event only. */
export async function once<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
  let stop: UnlistenFn | null = null;
  let done = false;
  stop = await listen<T>(
    event,
    (e) => {
      if (done) return;
      done = true;
      stop?.();
      handler(e);
    },
    options,
  );
  // The event can overtake the answer of the listen call: stop now that it can be stopped.
  if (done) stop();
  return stop;
}

/** Sends `event` to every page. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

/** Sends `event` to the pages that `target` names; a bare label means any target with that label. */
export function emitTo(target: EventTarget | string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target: targetOf(target), event, payload: payload ?? null });
}
