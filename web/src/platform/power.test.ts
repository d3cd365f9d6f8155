import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { everyAwake, pageAsleep, powerSaves, setPowerInput, sleepingTimers } from "./power";

describe("power saving", () => {
  it.each([
    ["on", false, true],
    ["on", true, true],
    ["off", false, false],
    ["off", true, false],
    ["auto", false, true],
    ["auto", true, false],
    [undefined, false, true],
    ["nonsense", true, false],
  ])("setting %s with MCP running %s saves: %s", (setting, mcp, saves) => {
    expect(powerSaves(setting, mcp)).toBe(saves);
  });

  describe("the page's sleep and its timers", () => {
    const stops: (() => void)[] = [];
    beforeEach(() => {
      vi.useFakeTimers();
      setPowerInput({ hidden: false, setting: "on", mcpRunning: false, busy: false });
    });
    afterEach(() => {
      stops.splice(0).forEach((stop) => stop());
      setPowerInput({ hidden: false, setting: "auto", mcpRunning: false, busy: false });
      vi.useRealTimers();
    });

    it("follows the window, the setting, the MCP server and running work from one place", () => {
      const cases: [Partial<Parameters<typeof setPowerInput>[0]>, boolean][] = [
        [{ hidden: true }, true],
        [{ setting: "off" }, false],
        [{ setting: "auto" }, true],
        [{ mcpRunning: true }, false],
        [{ setting: "on" }, true],
        // A running batch keeps the hidden page awake, "Always save" or not.
        [{ busy: true }, false],
        [{ busy: false }, true],
        [{ hidden: false }, false],
      ];
      for (const [change, asleep] of cases) {
        setPowerInput(change);
        expect([change, pageAsleep.value, document.documentElement.classList.contains("page-asleep")]).toEqual([change, asleep, asleep]);
      }
    });

    it("stop every timer while asleep and run an overdue one at once on waking", () => {
      const fast = vi.fn();
      const slow = vi.fn();
      stops.push(everyAwake(fast, 1000), everyAwake(slow, 60_000));
      vi.advanceTimersByTime(3000);
      expect(fast).toHaveBeenCalledTimes(3);
      setPowerInput({ hidden: true });
      expect(sleepingTimers()).toBe(2);
      vi.advanceTimersByTime(20_000);
      expect(fast).toHaveBeenCalledTimes(3);
      expect(vi.getTimerCount()).toBe(0);
      setPowerInput({ hidden: false });
      expect(sleepingTimers()).toBe(0);
      // Overdue: at once; then on its own beat again.
      vi.advanceTimersByTime(0);
      expect(fast).toHaveBeenCalledTimes(4);
      vi.advanceTimersByTime(1000);
      expect(fast).toHaveBeenCalledTimes(5);
      // Not due yet after 24 s of its minute: it keeps its time.
      expect(slow).not.toHaveBeenCalled();
      vi.advanceTimersByTime(59_000 - 24_000);
      expect(slow).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1000);
      expect(slow).toHaveBeenCalledTimes(1);
    });

    it("made during the sleep waits for the waking; a stopped one never runs again", () => {
      setPowerInput({ hidden: true });
      const made = vi.fn();
      const stopped = vi.fn();
      stops.push(everyAwake(made, 500));
      everyAwake(stopped, 500)();
      vi.advanceTimersByTime(5000);
      expect(made).not.toHaveBeenCalled();
      expect(sleepingTimers()).toBe(1);
      setPowerInput({ hidden: false });
      vi.advanceTimersByTime(0);
      expect(made).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(5000);
      expect(stopped).not.toHaveBeenCalled();
    });

    it("a run that stops its own timer is its last", () => {
      let stop = () => {};
      const run = vi.fn(() => stop());
      stop = everyAwake(run, 100);
      vi.advanceTimersByTime(1000);
      expect(run).toHaveBeenCalledTimes(1);
      expect(vi.getTimerCount()).toBe(0);
    });
  });
});
