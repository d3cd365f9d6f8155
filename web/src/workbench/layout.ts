/**
 * The layout of a window: editor-group layouts, the side and bottom tool windows, focus
 * mode, distraction-free mode, full screen and the maximised bottom panel.
 */
import { getCurrentWindow, isFramework } from "../framework";
import { focusInPlace } from "../platform/dialogs/focusReturn";
import { groupEditors, LAYOUTS, newGroup, tabLists, workbenchState, type Layout } from "./state";
import { activeEditorGroup } from "./tabs/store";

export const GROUPS_OF: Record<Layout, number> = { "1": 1, "2": 2, "3": 3, "4": 4, grid: 4, rows2: 2, rows3: 3 };

/** Sets the group layout: missing groups are added empty, surplus ones hand their tabs to the new last group. */
export function setLayout(layout: unknown): void {
  const name: Layout = typeof layout === "string" && (LAYOUTS as readonly string[]).includes(layout) ? (layout as Layout) : "1";
  const count = GROUPS_OF[name];
  const groups = workbenchState.groups;
  while (groups.length < count) groups.push(newGroup());
  while (groups.length > count) {
    const removed = groups.pop()!;
    groupEditors.delete(removed.id);
    const last = groups[groups.length - 1];
    last.tabs.push(...removed.tabs);
    if (last.activeId === null) last.activeId = removed.activeId;
  }
  workbenchState.layout = name;
  workbenchState.sizes = name === "grid" ? [0.5, 0.5] : Array.from({ length: count }, () => 1 / count);
  workbenchState.activeGroup = Math.min(workbenchState.activeGroup, count - 1);
}

/** Moves the border between groups i and i+1 by a share of the area. */
export function resizeGroups(i: number, delta: number): void {
  const sizes = [...workbenchState.sizes];
  if (i < 0 || i + 1 >= sizes.length) return;
  const sum = sizes[i] + sizes[i + 1];
  const left = Math.max(0.1, Math.min(sum - 0.1, sizes[i] + delta));
  sizes[i] = left;
  sizes[i + 1] = sum - left;
  workbenchState.sizes = sizes;
}

export type Side = "left" | "bottom";

/** Shows a tool on a side, or hides it when it is already shown; focus mode ends. */
export function toggleTool(side: Side, id: string): void {
  workbenchState.focusMode = false;
  if (side === "left") {
    workbenchState.leftTool = workbenchState.leftTool === id ? null : id;
    if (workbenchState.leftTool !== null) setBottomMaximized(false);
  } else {
    workbenchState.bottomTool = workbenchState.bottomTool === id ? null : id;
    if (workbenchState.bottomTool === null) setBottomMaximized(false);
  }
}

/** Shows a tool without toggling (features that open their own panel). */
export function showTool(side: Side, id: string): void {
  workbenchState.focusMode = false;
  if (side === "left") {
    workbenchState.leftTool = id;
    setBottomMaximized(false);
  } else workbenchState.bottomTool = id;
}

let fullScreenByBottom = false;
/** Called after the maximised state changes (the terminal takes the focus). */
export const bottomHooks = { afterChange: () => {} };

async function setFullScreen(on: boolean): Promise<void> {
  if (!isFramework()) return;
  await getCurrentWindow()
    .setFullscreen(on)
    .catch(() => {});
}

async function isFullScreen(): Promise<boolean> {
  if (!isFramework()) return false;
  return getCurrentWindow()
    .isFullscreen()
    .catch(() => false);
}

export function setBottomMaximized(on: boolean): void {
  const next = on && workbenchState.bottomTool !== null;
  if (next === workbenchState.bottomMaximized) return;
  workbenchState.bottomMaximized = next;
  if (!next && fullScreenByBottom) {
    fullScreenByBottom = false;
    void setFullScreen(false);
  }
  bottomHooks.afterChange();
}

export function toggleBottomMaximized(): void {
  setBottomMaximized(!workbenchState.bottomMaximized);
}

export async function toggleBottomFullScreen(): Promise<void> {
  if (workbenchState.bottomMaximized && fullScreenByBottom) {
    setBottomMaximized(false);
    return;
  }
  setBottomMaximized(true);
  if (!workbenchState.bottomMaximized) return;
  if (!(await isFullScreen())) {
    await setFullScreen(true);
    fullScreenByBottom = true;
  }
  bottomHooks.afterChange();
}

export function toggleFocusMode(): void {
  workbenchState.focusMode = !workbenchState.focusMode;
}

export function toggleDistractionFree(): void {
  workbenchState.distractionFree = !workbenchState.distractionFree;
  void setFullScreen(workbenchState.distractionFree);
}

export async function toggleFullScreen(): Promise<void> {
  await setFullScreen(!(await isFullScreen()));
}

/** Focuses the active text tab's editor, or the large-file view of the active group. */
export function focusEditor(): void {
  tabLists.focusTick++;
  const group = activeEditorGroup();
  const pane = document.querySelector<HTMLElement>(`[data-group-id="${group.id}"] .large`);
  focusInPlace(pane);
}

/** Hides the side tool window when it holds the focus, else the bottom one; then focuses the editor. */
export function hideToolWindow(): void {
  const inLeft = document.activeElement?.closest(".tool-window--left") != null;
  if (inLeft) workbenchState.leftTool = null;
  else {
    workbenchState.bottomTool = null;
    setBottomMaximized(false);
  }
  focusEditor();
}
