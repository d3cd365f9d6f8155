/**
 * What the scrolling benchmark drives in a large-file view ("--bench-scroll"): each scenario
 * from the top with or without the read-ahead, its steps as a user makes them (the wheel, a
 * notch, Page Down, a drag of the thumb), and the viewport requests they caused with their times;
 * and its run once the document is indexed, with the view put back as it was after it.
 */
import { ref } from "vue";
import { backend } from "../../platform/backend";
import { benchState, runScrollBenchmark } from "./benchScroll";
import type { Scenario } from "./benchScroll";
import type { Carets } from "./carets";
import type { Changes } from "./changes";
import type { Scrolling } from "./scroll";
import type { Viewport } from "./viewport";

export function createBenchHost(v: Viewport, s: Scrolling, id: () => string, input: () => HTMLElement | null, settled: (shownOnly?: boolean) => Promise<void>) {
  return {
    async prepare(scenario: Scenario) {
      v.bench.setReadAhead(scenario.readAhead);
      v.wrap.value = scenario.wrap;
      v.moveTo(0);
      v.pos.col = 0;
      await v.fetchView();
      await settled();
      v.bench.record(true);
    },
    async step(scenario: Scenario, frame: number, frames: number) {
      const target = v.body.value;
      if (scenario.step === "wheel" || scenario.step === "notch") {
        const notch = scenario.step === "notch";
        target?.dispatchEvent(new WheelEvent("wheel", { deltaY: notch ? 3 : v.rowHeight.value * 1.5, deltaMode: notch ? 1 : 0, cancelable: true }));
      } else if (scenario.step === "page") {
        input()?.dispatchEvent(new KeyboardEvent("keydown", { key: "PageDown", code: "PageDown", cancelable: true, bubbles: true }));
      } else {
        await s.scrollToFraction((frame + 1) / frames, true);
      }
      // The step ends once its rows (and carets) are shown; a refill of the read-ahead it
      // started goes on behind it.
      await settled(true);
    },
    requests: () => v.bench.requests(),
    requestTimes: () => v.bench.requestTimes(),
    async timeRequest(req: unknown) {
      const started = performance.now();
      await backend.largeViewport(id(), req);
      return performance.now() - started;
    },
  };
}

export function createBenchRun(v: Viewport, scrolling: Scrolling, carets: Carets, changes: Changes, host: { id(): string; alive(): boolean; input(): HTMLElement | null }) {
  const { id } = host;
  const { status, pos, wrap } = v;
  const { sels, held, setSelections, placeCaret } = carets;
  const benchShown = ref(false);

  async function startBench(): Promise<void> {
    benchShown.value = true;
    benchState.running = true;
    // The scenarios measure scrolling, not the first scan.
    while (host.alive() && !status.value?.complete) await new Promise((r) => setTimeout(r, 200));
    if (!host.alive()) return;
    const keep = { line: pos.line, row: pos.row, col: pos.col, wrap: wrap.value, sels: sels.value, primary: held.primary };
    try {
      await runScrollBenchmark(createBenchHost(v, scrolling, id, host.input, changes.settled));
    } finally {
      v.bench.record(false);
      v.bench.setReadAhead(true);
      Object.assign(pos, { line: keep.line, row: keep.row, col: keep.col });
      wrap.value = keep.wrap;
      setSelections(keep.sels, keep.primary);
      if (host.alive()) {
        await v.fetchView();
        await placeCaret(false);
      }
      benchState.running = false;
    }
  }

  return { benchShown, startBench };
}
