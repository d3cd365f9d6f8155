import { describe, expect, it, vi } from "vitest";
import { loadLateFeatures } from "./features";
import { afterBootTasks, mountStarters } from "./seams";

describe("late features", () => {
  it("runs what they add to the mount and after-boot lists, once, past a feature that fails", async () => {
    const early = vi.fn();
    mountStarters.push(early);
    const ran: string[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const list = [
      async () => {
        mountStarters.push(() => void ran.push("start"));
        afterBootTasks.push(() => void ran.push("task"));
      },
      () => Promise.reject(new Error("chunk missing")),
      async () => {
        afterBootTasks.push(() => void ran.push("other task"));
      },
    ];
    const load = vi.fn((i: number) => list[i]());
    const loaders = list.map((_, i) => () => load(i));
    await Promise.all([loadLateFeatures(loaders), loadLateFeatures(loaders)]);
    await new Promise((r) => setTimeout(r, 0));
    expect(load).toHaveBeenCalledTimes(3);
    expect(ran.sort()).toEqual(["other task", "start", "task"]);
    expect(early).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledTimes(1);
    expect(performance.getEntriesByName("kiv:ready")).toHaveLength(1);
    error.mockRestore();
  });
});
