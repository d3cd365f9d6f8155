/**
 * The page's pointer drag: tabs within and between the groups of a window, and file paths from
 * the project tree to targets of this window, of another window of the program, or out to the
 * desktop. Tabs never travel between windows.
 */
import { currentWindowLabel, emitTo, getAllWindows, getCurrentWindow, isFramework } from "../../framework";
import type { UnlistenFn } from "../../framework";
import { backend, isCommandError } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { translate } from "../../platform/texts";

export type DragPayload = { kind: "tab"; tabId: string } | { kind: "paths"; paths: string[]; from: string };

export interface DropTarget {
  /** Two answers with the same key are the same target. */
  key: string;
  /** Shown in the drag label. */
  hint: string;
  highlight(): void;
  clear(): void;
  drop(): void | Promise<void>;
}

/** Answers a target for the element under a point (CSS pixels of its own window), or nothing. */
export type DropMatcher = (element: Element | null, payload: DragPayload, x: number, y: number) => DropTarget | null | undefined;

export const DRAG_THRESHOLD = 5;
const HOVER = "kiv:drag-hover";
const LEAVE = "kiv:drag-leave";
const DROP = "kiv:drag-drop";

const matchers: DropMatcher[] = [];

/** Registers a matcher; answers the function that removes it. */
export function registerDropTarget(matcher: DropMatcher): () => void {
  matchers.push(matcher);
  return () => {
    const at = matchers.indexOf(matcher);
    if (at >= 0) matchers.splice(at, 1);
  };
}

/** The first registered matcher's answer for the element at a point of this page. */
export function findDropTarget(x: number, y: number, payload: DragPayload): DropTarget | null {
  const element = typeof document !== "undefined" && document.elementFromPoint ? document.elementFromPoint(x, y) : null;
  for (const matcher of matchers) {
    const target = matcher(element, payload, x, y);
    if (target) return target;
  }
  return null;
}

/** Another visible window of the program under a screen point, with the point in its CSS pixels. */
export async function windowAtScreenPoint(screenX: number, screenY: number): Promise<{ label: string; x: number; y: number } | null> {
  if (!isFramework()) return null;
  const ratio = (typeof window !== "undefined" && window.devicePixelRatio) || 1;
  const px = screenX * ratio;
  const py = screenY * ratio;
  const own = currentWindowLabel();
  let windows;
  try {
    windows = await getAllWindows();
  } catch {
    return null;
  }
  for (const w of windows) {
    if (w.label === own) continue;
    try {
      if ((await w.isMinimized()) || !(await w.isVisible())) continue;
      const pos = await w.innerPosition();
      const size = await w.innerSize();
      if (px < pos.x || py < pos.y || px >= pos.x + size.width || py >= pos.y + size.height) continue;
      const scale = (await w.scaleFactor()) || 1;
      return { label: w.label, x: (px - pos.x) / scale, y: (py - pos.y) / scale };
    } catch {
      // A window that cannot answer is skipped.
    }
  }
  return null;
}

function send(label: string, event: string, payload: unknown): void {
  emitTo(label, event, payload).catch(() => {});
}

/** The local copies of a payload's server files, joined in connection order; null when any failed. */
async function prepareServerFiles(paths: string[]): Promise<string[] | null> {
  const byConnection = new Map<string, string[]>();
  for (const p of paths) {
    if (!p.startsWith("ssh://")) continue;
    const rest = p.slice(6);
    const slash = rest.indexOf("/");
    if (slash <= 0) continue;
    const list = byConnection.get(rest.slice(0, slash)) ?? [];
    list.push(rest.slice(slash));
    byConnection.set(rest.slice(0, slash), list);
  }
  try {
    const answers = await Promise.all([...byConnection].map(([id, list]) => backend.sshDragPrepare(id, list) as Promise<unknown>));
    return answers.flatMap((a) => (Array.isArray(a) ? a.filter((p): p is string => typeof p === "string") : []));
  } catch (error) {
    if (isCommandError(error) && error.zova === "ssh.dragTooBig") showToast(translate("drag.outTooBig"), "info", { timeout: 8000 });
    else showToast(translate("drag.outFailed", { detail: errorText(error) }), "error", { timeout: 8000 });
    return null;
  }
}

let running = false;

/** Whether a pointer drag runs on this page. */
export function dragRunning(): boolean {
  return running;
}

/** Starts a drag from a pointer-down; nothing shows until the pointer has moved 5 pixels. */
export function startPointerDrag(down: PointerEvent, payload: DragPayload, label: string): void {
  if (down.button !== 0 || running) return;
  const source = (down.currentTarget ?? down.target) as Element | null;
  const pointer = down.pointerId;
  const x0 = down.clientX;
  const y0 = down.clientY;
  running = true;
  let began = false;
  let ended = false;
  let ghost: HTMLElement | null = null;
  let hint: HTMLElement | null = null;
  let target: DropTarget | null = null;
  let hovered: string | null = null;
  let lookup = false;
  let desktop = false;
  let prepared: Promise<string[] | null> | null = null;

  const setTarget = (next: DropTarget | null) => {
    if (next?.key === target?.key) return;
    target?.clear();
    target = next;
    next?.highlight();
    if (hint) hint.textContent = next?.hint ?? "";
  };
  const leaveHovered = () => {
    if (hovered) send(hovered, LEAVE, {});
    hovered = null;
  };

  const begin = () => {
    began = true;
    try {
      if (source && "setPointerCapture" in source) (source as HTMLElement).setPointerCapture(pointer);
    } catch {
      // A pointer that is already gone cannot be captured.
    }
    ghost = document.createElement("div");
    ghost.className = "drag-ghost";
    const name = document.createElement("div");
    name.className = "drag-ghost__name";
    name.textContent = label;
    hint = document.createElement("div");
    hint.className = "drag-ghost__hint";
    ghost.append(name, hint);
    document.body.appendChild(ghost);
    document.body.classList.add("is-dragging");
    if (payload.kind === "paths" && payload.paths.some((p) => p.startsWith("ssh://"))) {
      prepared = prepareServerFiles(payload.paths);
      prepared.catch(() => {});
    }
  };

  const inside = (e: PointerEvent) => e.clientX >= 0 && e.clientY >= 0 && e.clientX < window.innerWidth && e.clientY < window.innerHeight;

  const finish = () => {
    if (ended) return;
    ended = true;
    running = false;
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", up, true);
    window.removeEventListener("pointercancel", cancel, true);
    window.removeEventListener("keydown", key, true);
    try {
      if (source && "releasePointerCapture" in source) (source as HTMLElement).releasePointerCapture(pointer);
    } catch {
      // Released already.
    }
    ghost?.remove();
    document.body.classList.remove("is-dragging");
    if (!began) return;
    // The click that follows the release is not a click on what lies under it.
    const swallow = (e: MouseEvent) => {
      e.stopPropagation();
      e.preventDefault();
    };
    window.addEventListener("click", swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener("click", swallow, true), 0);
  };

  const startDesktopDrag = () => {
    if (desktop || payload.kind !== "paths") return;
    desktop = true;
    setTarget(null);
    finish();
    const local = payload.paths.filter((p) => !p.startsWith("ssh://"));
    void (async () => {
      let remote: string[] = [];
      if (prepared) {
        const copies = await prepared;
        if (copies === null) return;
        remote = copies;
      }
      const all = [...local, ...remote];
      if (all.length) backend.dragOut(all).catch(() => {});
    })();
  };

  function move(e: PointerEvent) {
    if (e.pointerId !== pointer || ended) return;
    if (!began) {
      if (Math.hypot(e.clientX - x0, e.clientY - y0) < DRAG_THRESHOLD) return;
      begin();
    }
    if (ghost) {
      ghost.style.left = `${e.clientX + 16}px`;
      ghost.style.top = `${e.clientY + 12}px`;
    }
    if (inside(e)) {
      leaveHovered();
      setTarget(findDropTarget(e.clientX, e.clientY, payload));
      return;
    }
    setTarget(null);
    if (payload.kind === "tab" || lookup) return;
    lookup = true;
    void windowAtScreenPoint(e.screenX, e.screenY).then((found) => {
      lookup = false;
      if (ended) return;
      if (!found) {
        leaveHovered();
        startDesktopDrag();
        return;
      }
      if (hovered && hovered !== found.label) send(hovered, LEAVE, {});
      hovered = found.label;
      send(found.label, HOVER, { x: found.x, y: found.y, payload });
    });
  }

  function up(e: PointerEvent) {
    if (e.pointerId !== pointer) return;
    if (!began) {
      finish();
      return;
    }
    const chosen = inside(e) ? (target ?? findDropTarget(e.clientX, e.clientY, payload)) : null;
    const wasHovered = hovered;
    const outside = !inside(e);
    setTarget(null);
    finish();
    if (chosen) {
      void Promise.resolve(chosen.drop()).catch((error) => showToast(errorText(error), "error", { timeout: 8000 }));
      return;
    }
    if (!outside || payload.kind !== "paths") return;
    void windowAtScreenPoint(e.screenX, e.screenY).then((found) => {
      if (found) {
        if (wasHovered && wasHovered !== found.label) send(wasHovered, LEAVE, {});
        send(found.label, DROP, { x: found.x, y: found.y, payload });
      } else if (wasHovered) send(wasHovered, LEAVE, {});
    });
  }

  function cancel(e: PointerEvent) {
    if (e.pointerId !== pointer) return;
    setTarget(null);
    leaveHovered();
    finish();
  }

  function key(e: KeyboardEvent) {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    setTarget(null);
    leaveHovered();
    finish();
  }

  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", up, true);
  window.addEventListener("pointercancel", cancel, true);
  window.addEventListener("keydown", key, true);
}

let remoteTarget: DropTarget | null = null;

function isPayload(v: unknown): v is DragPayload {
  if (typeof v !== "object" || v === null) return false;
  const p = v as { kind?: unknown; tabId?: unknown; paths?: unknown; from?: unknown };
  if (p.kind === "tab") return typeof p.tabId === "string";
  return p.kind === "paths" && Array.isArray(p.paths) && p.paths.every((x) => typeof x === "string") && typeof p.from === "string";
}

/** The receiving side: hovers, leaves and drops that drags of other windows send here. */
export async function listenForWindowDrags(): Promise<UnlistenFn> {
  if (!isFramework()) return () => {};
  const win = getCurrentWindow();
  const point = (v: { x?: unknown; y?: unknown }) => (typeof v.x === "number" && typeof v.y === "number" ? { x: v.x, y: v.y } : null);
  const stops = await Promise.all([
    win.listen<{ x?: unknown; y?: unknown; payload?: unknown }>(HOVER, (e) => {
      const p = point(e.payload ?? {});
      if (!p || !isPayload(e.payload?.payload)) return;
      const next = findDropTarget(p.x, p.y, e.payload.payload);
      if (next?.key === remoteTarget?.key) return;
      remoteTarget?.clear();
      remoteTarget = next;
      next?.highlight();
    }),
    win.listen(LEAVE, () => {
      remoteTarget?.clear();
      remoteTarget = null;
    }),
    win.listen<{ x?: unknown; y?: unknown; payload?: unknown }>(DROP, (e) => {
      const p = point(e.payload ?? {});
      remoteTarget?.clear();
      remoteTarget = null;
      if (!p || !isPayload(e.payload?.payload)) return;
      const found = findDropTarget(p.x, p.y, e.payload.payload);
      found?.clear();
      if (found) void Promise.resolve(found.drop()).catch((error) => showToast(errorText(error), "error", { timeout: 8000 }));
    }),
  ]);
  return () => stops.forEach((stop) => stop());
}
