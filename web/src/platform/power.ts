/**
 * The page's sleep: while its window is hidden (in the tray, minimised, not shown) and the
 * power setting saves, the page's periodic timers stop and its animations pause; on the
 * show they all go on at once. Every repeating timer of the interface is made here, so
 * that one state governs them all.
 */
import { shallowRef } from "vue";

export type PowerSetting = "auto" | "on" | "off";

/** Whether a hidden window saves power: "auto" only while no agent may call through MCP. */
export function powerSaves(setting: unknown, mcpRunning: boolean): boolean {
  if (setting === "on") return true;
  if (setting === "off") return false;
  return !mcpRunning;
}

/** Whether the page sleeps now. */
export const pageAsleep = shallowRef(false);

interface Input {
  hidden: boolean;
  setting: unknown;
  mcpRunning: boolean;
  /** Work that must not wait runs (a batch): the page stays awake. */
  busy: boolean;
}
const input: Input = { hidden: false, setting: "auto", mcpRunning: false, busy: false };

/** A periodic timer that stops while the page sleeps. */
interface Timer {
  run: () => void;
  ms: number;
  /** When its next run is due (Date.now() time). */
  due: number;
  handle: ReturnType<typeof setTimeout> | null;
}
const timers = new Set<Timer>();

function arm(timer: Timer): void {
  timer.handle = setTimeout(() => {
    timer.handle = null;
    timer.due = Date.now() + timer.ms;
    if (!pageAsleep.value) arm(timer);
    timer.run();
  }, Math.max(0, timer.due - Date.now()));
}

function disarm(timer: Timer): void {
  if (timer.handle !== null) clearTimeout(timer.handle);
  timer.handle = null;
}

/**
 * Runs `run` every `ms` while the page is awake. A run that fell due during the sleep comes
 * at once on waking; one not due yet keeps its time. Returns the stop.
 */
export function everyAwake(run: () => void, ms: number): () => void {
  const timer: Timer = { run, ms, due: Date.now() + ms, handle: null };
  timers.add(timer);
  if (!pageAsleep.value) arm(timer);
  return () => {
    disarm(timer);
    timers.delete(timer);
  };
}

/** What the sleep follows now (for the test hooks). */
export function powerInputs(): Readonly<Input> {
  return { ...input };
}

/** How many timers wait for the page to wake (for tests and the test hooks). */
export function sleepingTimers(): number {
  return pageAsleep.value ? timers.size : 0;
}

function apply(): void {
  const asleep = input.hidden && !input.busy && powerSaves(input.setting, input.mcpRunning);
  if (asleep === pageAsleep.value) return;
  pageAsleep.value = asleep;
  if (typeof document !== "undefined") document.documentElement.classList.toggle("page-asleep", asleep);
  for (const timer of [...timers]) {
    if (asleep) disarm(timer);
    else if (timer.handle === null) arm(timer);
  }
}

/** Changes what the sleep follows: the window's visibility, the power setting, the MCP server and running work. */
export function setPowerInput(change: Partial<Input>): void {
  Object.assign(input, change);
  apply();
}
