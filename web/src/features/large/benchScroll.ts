/**
 * The scrolling benchmark of the large-file view (started with "--bench-scroll"): a fixed set of
 * scroll scenarios, each a run of animation frames that moves the view one step per frame, with
 * the figures of its frames: rate, 95th percentile, worst, frames that missed the display's
 * 60 Hz budget, the view's own work per frame and the viewport requests it made. The requests
 * are kept, so that the same calls can be timed alone afterwards.
 */
import { reactive } from "vue";

export type ScenarioName =
  | "noPrefetchWheel"
  | "noPrefetchPageDown"
  | "wheel"
  | "wheelNotches"
  | "pageDown"
  | "drag"
  | "wrapWheel"
  | "wrapPageDown";

export interface Scenario {
  name: ScenarioName;
  readAhead: boolean;
  wrap: boolean;
  /** What each frame does; `frame` counts from 0. */
  step: "wheel" | "notch" | "page" | "drag";
}

export const SCENARIOS: readonly Scenario[] = [
  { name: "noPrefetchWheel", readAhead: false, wrap: false, step: "wheel" },
  { name: "noPrefetchPageDown", readAhead: false, wrap: false, step: "page" },
  { name: "wheel", readAhead: true, wrap: false, step: "wheel" },
  { name: "wheelNotches", readAhead: true, wrap: false, step: "notch" },
  { name: "pageDown", readAhead: true, wrap: false, step: "page" },
  { name: "drag", readAhead: true, wrap: false, step: "drag" },
  { name: "wrapWheel", readAhead: true, wrap: true, step: "wheel" },
  { name: "wrapPageDown", readAhead: true, wrap: true, step: "page" },
];

/** Frames per scenario, and the budget of one frame at 60 Hz. */
export const FRAMES = 120;
export const BUDGET_MS = 1000 / 60;

export interface Figures {
  name: ScenarioName;
  frames: number;
  fps: number;
  medianMs: number;
  p95Ms: number;
  worstMs: number;
  missed: number;
  /** Median and worst time from a frame's step to its rows shown. */
  workMs: number;
  workWorstMs: number;
  requests: number;
  /** Median time of the scenario's own viewport calls, as the view waited for them. */
  inViewMs: number;
  /** The same viewport calls made alone, one after the other (filled in afterwards). */
  commandMedianMs: number | null;
  commandWorstMs: number | null;
}

/** The value below which `q` of the sorted values lie (nearest rank); 0 for none. */
export function quantile(sorted: readonly number[], q: number): number {
  if (sorted.length === 0) return 0;
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
  return sorted[rank];
}

/** The figures of one scenario from its frame times and per-frame work (ms). */
export function figuresOf(
  name: ScenarioName,
  frameMs: readonly number[],
  workMs: readonly number[],
  requests: number,
  requestMs: readonly number[] = [],
): Figures {
  const sorted = [...frameMs].sort((a, b) => a - b);
  const total = frameMs.reduce((s, v) => s + v, 0);
  const work = [...workMs].sort((a, b) => a - b);
  return {
    name,
    frames: frameMs.length,
    fps: total > 0 ? (frameMs.length * 1000) / total : 0,
    medianMs: quantile(sorted, 0.5),
    p95Ms: quantile(sorted, 0.95),
    worstMs: sorted.length ? sorted[sorted.length - 1] : 0,
    // A frame that took more than one and a half budgets missed at least one refresh.
    missed: frameMs.filter((v) => v > BUDGET_MS * 1.5).length,
    workMs: quantile(work, 0.5),
    workWorstMs: work.length ? work[work.length - 1] : 0,
    requests,
    inViewMs: quantile([...requestMs].sort((a, b) => a - b), 0.5),
    commandMedianMs: null,
    commandWorstMs: null,
  };
}

/** What the view offers the benchmark. */
export interface BenchHost {
  prepare(scenario: Scenario): Promise<void>;
  /** Applies one frame's step; resolves once the rows it asks for are shown. */
  step(scenario: Scenario, frame: number, frames: number): Promise<void>;
  /** The viewport requests made since `prepare`, and how long each took as the view waited. */
  requests(): unknown[];
  requestTimes(): number[];
  /** Times one viewport request made alone (ms). */
  timeRequest(req: unknown): Promise<number>;
}

export interface BenchState {
  running: boolean;
  done: boolean;
  current: ScenarioName | null;
  results: Figures[];
}

export const benchState = reactive<BenchState>({ running: false, done: false, current: null, results: [] });

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

/**
 * Runs every scenario and then the same requests alone; the figures go to `benchState` and the
 * console. The caller clears `benchState.running` when it has put the view back.
 */
export async function runScrollBenchmark(host: BenchHost, frames = FRAMES): Promise<Figures[]> {
  benchState.running = true;
  benchState.done = false;
  benchState.results = [];
  const recorded: unknown[][] = [];
  for (const scenario of SCENARIOS) {
    benchState.current = scenario.name;
    await host.prepare(scenario);
    const frameMs: number[] = [];
    const workMs: number[] = [];
    let last = await nextFrame();
    for (let frame = 0; frame < frames; frame++) {
      const started = performance.now();
      await host.step(scenario, frame, frames);
      workMs.push(performance.now() - started);
      const now = await nextFrame();
      frameMs.push(now - last);
      last = now;
    }
    const requests = host.requests();
    recorded.push([...requests]);
    benchState.results.push(figuresOf(scenario.name, frameMs, workMs, requests.length, host.requestTimes()));
  }
  // The command alone, for the view's own cost over it.
  for (let i = 0; i < recorded.length; i++) {
    const times: number[] = [];
    for (const req of recorded[i]) times.push(await host.timeRequest(req));
    times.sort((a, b) => a - b);
    benchState.results[i] = {
      ...benchState.results[i],
      commandMedianMs: times.length ? quantile(times, 0.5) : null,
      commandWorstMs: times.length ? times[times.length - 1] : null,
    };
  }
  // `running` stays set: the view clears it once it is back where it was.
  benchState.current = null;
  benchState.done = true;
  console.log(`kiv-bench-scroll ${JSON.stringify(benchState.results)}`);
  return benchState.results;
}
