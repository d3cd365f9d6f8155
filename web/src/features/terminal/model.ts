/**
 * The terminal tabs as data: the tab record, titles, the order of cycling, where a new or
 * split tab goes, which tab a close activates, the session snapshot and persistent-session
 * names. No DOM and no backend: the panel's operations apply these to the reactive list.
 */

export type TabStatus = "idle" | "starting" | "running" | "exited" | "failed";

export interface PersistRef {
  tool: string;
  name: string;
}

export interface TerminalTab {
  key: number;
  /** Profile id of a local tab ("custom:" and a name for a custom program); null for a server tab. */
  profile: string | null;
  name: string;
  customTitle: string | null;
  kind: string;
  pathStyle: string;
  cwd: string | null;
  cwdNow: string | null;
  status: TabStatus;
  exitZova: number | null;
  activity: boolean;
  error: string | null;
  remote: string | null;
  persist: PersistRef | null;
  group: number | null;
  weight?: number;
  dropped: boolean;
}

/** The title shown: the user's title, else the automatic name numbered among its namesakes. */
export function tabTitle(tab: TerminalTab, tabs: readonly TerminalTab[]): string {
  if (tab.customTitle) return tab.customTitle;
  const same = tabs.filter((t) => !t.customTitle && t.name === tab.name);
  const n = same.indexOf(tab) + 1;
  return n >= 2 ? `${tab.name} (${n})` : tab.name;
}

/** The keys that cycling visits: tabs outside a group, and each group's first tab. */
export function cycleUnits(tabs: readonly TerminalTab[]): number[] {
  const seen = new Set<number>();
  const out: number[] = [];
  for (const t of tabs) {
    if (t.group === null) out.push(t.key);
    else if (!seen.has(t.group)) {
      seen.add(t.group);
      out.push(t.key);
    }
  }
  return out;
}

/**
 * The tab that cycling by `step` shows, or null with fewer than two units. A group shows
 * the tab that was active in it last, while it still belongs to the group.
 */
export function cycleTarget(
  tabs: readonly TerminalTab[],
  activeKey: number | null,
  step: number,
  lastOfGroup: ReadonlyMap<number, number>,
): number | null {
  const units = cycleUnits(tabs);
  if (units.length < 2) return null;
  const active = tabs.find((t) => t.key === activeKey);
  const unitKey = active?.group != null ? tabs.find((t) => t.group === active.group)!.key : activeKey;
  const at = Math.max(0, units.indexOf(unitKey ?? -1));
  const next = tabs.find((t) => t.key === units[(at + step + units.length * Math.abs(step)) % units.length])!;
  if (next.group === null) return next.key;
  const last = lastOfGroup.get(next.group);
  return tabs.some((t) => t.key === last && t.group === next.group) ? last! : next.key;
}

/** The next or previous tab of the active tab's group, in list order with wrap-around. */
export function paneTarget(tabs: readonly TerminalTab[], activeKey: number | null, step: number): number | null {
  const active = tabs.find((t) => t.key === activeKey);
  if (!active || active.group === null) return null;
  const members = tabs.filter((t) => t.group === active.group);
  if (members.length < 2) return null;
  const at = members.indexOf(active);
  return members[(at + step + members.length * Math.abs(step)) % members.length].key;
}

/**
 * Where a new tab goes: right after `after` and, when the new tab has a group, after every
 * tab of that group that follows it; without `after` (or when it is gone) at the end.
 */
export function insertIndex(tabs: readonly TerminalTab[], group: number | null, after: number | null | undefined): number {
  const at = tabs.findIndex((t) => t.key === after);
  if (at < 0) return tabs.length;
  let i = at + 1;
  if (group !== null) while (i < tabs.length && tabs[i].group === group) i++;
  return i;
}

/**
 * The tab that becomes active when the tab at `index` closes: the nearest tab of its group
 * before it, else the group's first, else the tab that takes its place (or the last).
 */
export function activeAfterClose(tabs: readonly TerminalTab[], index: number): number | null {
  const closed = tabs[index];
  const rest = tabs.filter((_, i) => i !== index);
  if (closed.group !== null) {
    for (let i = index - 1; i >= 0; i--) if (tabs[i].group === closed.group) return tabs[i].key;
    const first = rest.find((t) => t.group === closed.group);
    if (first) return first.key;
  }
  if (rest.length === 0) return null;
  return rest[Math.min(index, rest.length - 1)].key;
}

/** A group left with one tab is no group: that tab's group and weight are cleared. */
export function tidyGroup(tabs: readonly TerminalTab[], group: number | null): void {
  if (group === null) return;
  const members = tabs.filter((t) => t.group === group);
  if (members.length !== 1) return;
  members[0].group = null;
  delete members[0].weight;
}

export interface SnapshotEntry {
  profile: string | null;
  cwd: string | null;
  title: string | null;
  persist: PersistRef | null;
  group: number | null;
  weight: number | null;
}

/** The terminals part of the window's session. */
export interface TerminalSnapshot {
  list: SnapshotEntry[];
  active: number;
}

/** The snapshot of the local tabs (server tabs are never kept), or null when there is nothing to keep. */
export function snapshotOf(tabs: readonly TerminalTab[], activeKey: number | null, restore: boolean): TerminalSnapshot | null {
  if (tabs.length === 0 || !restore) return null;
  const local = tabs.filter((t) => t.remote === null);
  const groupCount = new Map<number, number>();
  for (const t of local) if (t.group !== null) groupCount.set(t.group, (groupCount.get(t.group) ?? 0) + 1);
  const list = local.map((t) => ({
    profile: t.profile,
    cwd: t.persist ? t.cwd : (t.cwdNow ?? t.cwd),
    title: t.customTitle,
    persist: t.persist ? { tool: t.persist.tool, name: t.persist.name } : null,
    group: t.group !== null && (groupCount.get(t.group) ?? 0) > 1 ? t.group : null,
    weight: t.weight ?? null,
  }));
  const active = Math.max(0, local.findIndex((t) => t.key === activeKey));
  return { list, active };
}

/** What one restored entry opens: the options of a new tab, with its old group number. */
export interface RestoredTab {
  profile: string | null;
  cwd: string | null;
  name: string | null;
  persist: PersistRef | null;
  group: number | null;
  weight: number | null;
}

/** The tabs a snapshot brings back, in order, and the index to activate (clamped); null when none. */
export function restoredTabs(snapshot: unknown): { tabs: RestoredTab[]; active: number } | null {
  if (typeof snapshot !== "object" || snapshot === null) return null;
  const { list, active } = snapshot as { list?: unknown; active?: unknown };
  if (!Array.isArray(list)) return null;
  const tabs: RestoredTab[] = [];
  for (const raw of list) {
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) continue;
    const e = raw as Record<string, unknown>;
    const p = e.persist as { tool?: unknown; name?: unknown } | null | undefined;
    const persist =
      p && (p.tool === "tmux" || p.tool === "screen") && typeof p.name === "string" && cleanPersistentName(p.name) === p.name
        ? { tool: p.tool, name: p.name }
        : null;
    tabs.push({
      profile: typeof e.profile === "string" ? e.profile : null,
      cwd: typeof e.cwd === "string" ? e.cwd : null,
      name: typeof e.title === "string" ? e.title : null,
      persist,
      group: typeof e.group === "number" && Number.isFinite(e.group) ? e.group : null,
      weight: typeof e.weight === "number" && e.weight > 0 ? e.weight : null,
    });
  }
  const wanted = typeof active === "number" && Number.isFinite(active) ? Math.trunc(active) : 0;
  return { tabs, active: Math.max(0, Math.min(wanted, tabs.length - 1)) };
}

export const SESSION_PREFIX = "kivcode_";

/** The session name a typed text makes ("kivcode_" and at most 64 safe characters), or null. */
export function cleanPersistentName(text: string): string | null {
  let rest = text.trim();
  if (rest.startsWith(SESSION_PREFIX)) rest = rest.slice(SESSION_PREFIX.length);
  rest = rest.replace(/[^A-Za-z0-9_-]+/g, "-").replace(/^-+|-+$/g, "");
  // A cut that ends on a "-" would be cut again by the backend, and the tab would not find its session.
  rest = rest.slice(0, 64).replace(/-+$/, "");
  return rest === "" ? null : SESSION_PREFIX + rest;
}

/** A new session name: the time in base 36 and three random base-36 characters. */
export function newPersistentName(now = Date.now(), random = Math.random): string {
  let tail = "";
  for (let i = 0; i < 3; i++) tail += Math.floor(random() * 36).toString(36);
  return `${SESSION_PREFIX}${now.toString(36)}${tail}`;
}

/** The size in the copied notice: as is below 1,000, then thousands ("k") or millions ("M") with one decimal, comma-written, dropped when 0. */
export function copiedSize(count: number): string {
  if (count < 1000) return String(count);
  const [value, unit] = count < 1_000_000 ? [count / 1000, "k"] : [count / 1_000_000, "M"];
  const tenths = Math.floor(value * 10 + 1e-9);
  const whole = Math.floor(tenths / 10);
  const decimal = tenths % 10;
  return `${whole}${decimal === 0 ? "" : `,${decimal}`}${unit}`;
}

/**
 * The folder of a new local tab: the longest project folder that holds the active file (by
 * exact path: Linux paths are case-sensitive), else the first project folder, else the
 * active file's folder, else none.
 */
export function defaultFolder(activeFile: string | null, folders: readonly string[]): string | null {
  const local = folders.filter((f) => !f.startsWith("ssh://"));
  if (activeFile) {
    const holders = local.filter((f) => {
      const base = f.replace(/\/+$/, "");
      return activeFile === base || activeFile.startsWith(`${base}/`) || base === "";
    });
    if (holders.length > 0) return holders.reduce((a, b) => (b.length > a.length ? b : a));
  }
  if (local.length > 0) return local[0];
  if (activeFile) return parentOf(activeFile);
  return null;
}

/** The path without its last part (the path itself when it has only one part). */
export function parentOf(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (at < 0) return path;
  if (at === 0) return trimmed.slice(0, 1);
  return trimmed.slice(0, at);
}
