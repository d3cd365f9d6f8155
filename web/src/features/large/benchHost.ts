/**
 * What the scrolling benchmark drives in a large-file view ("--bench-scroll"): each scenario
 * from the top with or without the read-ahead, its steps as a user makes them (the wheel, a
 * notch, Page Down, a drag of the thumb), and the viewport requests they caused with their times.
 */
import { backend } from "../../platform/backend";
import type { Scenario } from "./benchScroll";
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
        await s.scrollToFraction((frame + 1) / frames);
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
