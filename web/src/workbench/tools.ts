/**
 * The tool windows: what features show at the side and at the bottom of the window. A
 * tool appears on the stripe once its feature registers it.
 */
import { defineAsyncComponent, shallowReactive, type Component } from "vue";
import type { Side } from "./layout";

export interface ToolPanel {
  id: string;
  side: Side;
  /** The view shown in the tool window's body. */
  view: Component;
  /** Shown in the header after the title (the terminal tabs, the analysis head). */
  headerExtra?: Component;
  /** The stripe icon (an icon component that takes a `size`). */
  icon: Component;
}

/** The known tools in stripe order, with the command that toggles each and its title key. */
export const KNOWN_TOOLS: readonly { id: string; side: Side; command: string; title: string }[] = [
  { id: "project", side: "left", command: "view.toolProject", title: "cmd.view.project" },
  { id: "projects", side: "left", command: "view.toolProjects", title: "cmd.view.projects" },
  { id: "connections", side: "left", command: "view.toolConnections", title: "cmd.view.connections" },
  { id: "batches", side: "left", command: "view.toolBatches", title: "cmd.view.batches" },
  { id: "structure", side: "left", command: "view.toolStructure", title: "cmd.view.structure" },
  { id: "terminal", side: "bottom", command: "view.toolTerminal", title: "cmd.view.terminal" },
  { id: "problems", side: "bottom", command: "view.toolProblems", title: "cmd.view.problems" },
  { id: "git", side: "bottom", command: "view.toolGit", title: "cmd.view.git" },
  { id: "find", side: "bottom", command: "view.toolFind", title: "cmd.view.find" },
  { id: "analysis", side: "bottom", command: "view.toolAnalysis", title: "cmd.view.analysis" },
];

export function knownTool(id: string) {
  return KNOWN_TOOLS.find((t) => t.id === id) ?? null;
}

export const toolPanels = shallowReactive(new Map<string, ToolPanel>());
const listeners: ((panel: ToolPanel) => void)[] = [];

/** Registers (or replaces) a tool panel. */
export function registerToolPanel(panel: ToolPanel): void {
  toolPanels.set(panel.id, panel);
  for (const listener of listeners) listener(panel);
}

export function onToolPanelRegistered(listener: (panel: ToolPanel) => void): void {
  listeners.push(listener);
}

/** Loads of views drawn but not yet in; the window is shown once none is left (see `viewsLoaded`). */
const pendingViews = new Set<Promise<unknown>>();
/** For each lazy view, what starts its load and answers while it is not in (see `viewLoading`). */
const lazyLoads = new WeakMap<Component, () => Promise<void> | null>();

/**
 * A view whose module stays out of the start-up script and loads the first time it is drawn
 * (or asked for by `viewLoading`). While a drawn view is on its way the boot holds the window's
 * show, so the first frame never shows a tool without its body. A load that fails may be tried
 * again.
 */
export function lazyView(load: () => Promise<Component | { default: Component }>): Component {
  let loading: Promise<Component | { default: Component }> | null = null;
  let loaded = false;
  const start = () => {
    if (loading) return loading;
    const current = load().then(
      (module) => ((loaded = true), module),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
    loading = current;
    const settled = current.then(() => {}, () => {});
    pendingViews.add(settled);
    void settled.then(() => pendingViews.delete(settled));
    return current;
  };
  const view = defineAsyncComponent(start);
  lazyLoads.set(view, () => (loaded ? null : start().then(() => {}, () => {})));
  return view;
}

/**
 * Starts loading the lazy views among `views` that are not in yet; answers null when there are
 * none (every view then draws at once), else a promise that settles once all are in or failed.
 */
export function viewLoading(...views: (Component | undefined)[]): Promise<void> | null {
  const loads = views.map((v) => (v ? lazyLoads.get(v)?.() ?? null : null)).filter((p) => p !== null);
  return loads.length ? Promise.all(loads).then(() => {}) : null;
}

/** Waits for every view drawn so far to load (or fail to); true when there was one to wait for. */
export async function viewsLoaded(): Promise<boolean> {
  const waited = pendingViews.size > 0;
  while (pendingViews.size > 0) await Promise.all(pendingViews);
  return waited;
}

/**
 * A view of a feature that loads after the first frame: its tool is on the stripe from the
 * start, and showing the view brings the feature in first.
 */
export function viewAfter(feature: () => Promise<unknown>, view: () => Promise<{ default: Component }>): Component {
  return lazyView(() => feature().then(view));
}

/** The registered tools of a side, in stripe order. */
export function toolsOf(side: Side): ToolPanel[] {
  const order = KNOWN_TOOLS.map((t) => t.id);
  const rank = (id: string) => (order.includes(id) ? order.indexOf(id) : order.length);
  return [...toolPanels.values()].filter((p) => p.side === side).sort((a, b) => rank(a.id) - rank(b.id));
}
