/** The terminal panel's state in this window: the tabs, the active one, the find bar and the open dialog. */
import { reactive, shallowRef } from "vue";
import type { TerminalTab } from "./model";

/** The tabs in list order (reactive records). */
export const terminals = reactive<TerminalTab[]>([]) as TerminalTab[];

export const panelState = reactive({
  activeKey: null as number | null,
  /** New groups take 1, 2, 3, …. */
  groupCounter: 0,
  /** Tab keys are 1, 2, 3, … per page load. */
  keyCounter: 0,
  /** Raised to focus `focusKey` once the panel shows it. */
  focusTick: 0,
  focusKey: null as number | null,
});

/** The tab each group showed last, by group. */
export const lastOfGroup = new Map<number, number>();
/** Tabs whose loss notice is already written. */
export const lossNoticed = new Set<number>();

export const terminalFind = reactive({ open: false, query: "", caseSensitive: false, regex: false, focusTick: 0 });

/** The last copy: when it was made and how many characters it took (the panel's notice). */
export const lastCopy = shallowRef<{ time: number; count: number } | null>(null);

/** The persistent-terminals dialog that is open, or null. */
export interface PersistentDialogState {
  connection: string | null;
  profile?: string | null;
  path: string | null;
  replace: number | null;
}
export const persistentDialog = shallowRef<PersistentDialogState | null>(null);

export function tabByKey(key: number | null | undefined): TerminalTab | undefined {
  return key == null ? undefined : terminals.find((t) => t.key === key);
}

export function activeTerminal(): TerminalTab | undefined {
  return tabByKey(panelState.activeKey);
}
