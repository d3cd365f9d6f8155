import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { findMatches, ToolError } from "../../../base/agentTools";
import { CANCELLED_TEXT } from "../executor";
import { EXPRESSION_WORKERS, expressionLimitText, expressionsRunning, findMatchesAside, type MatchJob, type WorkerLike } from "./expressions";

// A worker that answers as the real one does, or never (an expression that does not end).
function fakeWorker(answer: "run" | "hang" | "crash") {
  const worker: WorkerLike & { terminated: boolean } = {
    onmessage: null,
    onerror: null,
    terminated: false,
    postMessage(job: MatchJob) {
      queueMicrotask(() => {
        if (answer === "crash") return worker.onerror?.({ message: "out of memory" });
        if (answer === "hang") return;
        try {
          worker.onmessage?.({ data: { ok: findMatches(job.text, job.pattern, job.regex, job.caseSensitive, job.max) } });
        } catch (e) {
          worker.onmessage?.({ data: { error: (e as Error).message } });
        }
      });
    },
    terminate() {
      worker.terminated = true;
    },
  };
  return worker;
}

const job = (pattern: string, regex = true): MatchJob => ({ text: "one foo\nfoo two", pattern, regex, caseSensitive: false, max: 10 });

describe("expressions off the page's thread", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["an answer", "run", "fo+", { total: 2, matches: ["1:5: one foo", "2:1: foo two"] }, null],
    ["a bad expression", "run", "(", null, /^Invalid regular expression: /],
    ["a worker that fails", "crash", "foo", null, "The search stopped: out of memory"],
  ] as const)("%s", async (_name, answer, pattern, expected, error) => {
    const worker = fakeWorker(answer);
    const found = findMatchesAside(job(pattern), { start: () => worker });
    expect(expressionsRunning()).toBe(1);
    if (error) await expect(found).rejects.toThrow(error);
    else expect(await found).toMatchObject(expected!);
    expect(worker.terminated).toBe(true);
    expect(expressionsRunning()).toBe(0);
  });

  it("stops an expression at its limit, and a late answer changes nothing", async () => {
    const worker = fakeWorker("hang");
    const found = findMatchesAside(job("(a|a)+$"), { seconds: 3, start: () => worker });
    let settled = false;
    found.catch(() => (settled = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(settled).toBe(false);
    expect(worker.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(found).rejects.toThrow(new ToolError(expressionLimitText(3)));
    expect(worker.terminated).toBe(true);
    expect(expressionsRunning()).toBe(0);
    worker.onmessage?.({ data: { ok: { total: 1, matches: [], first: null } } });
    expect(expressionsRunning()).toBe(0);
  });

  it("ends the worker at once when nobody waits for the answer any more", async () => {
    const worker = fakeWorker("hang");
    const control = new AbortController();
    const found = findMatchesAside(job("(a|a)+$"), { start: () => worker, signal: control.signal });
    control.abort();
    await expect(found).rejects.toThrow(new ToolError(CANCELLED_TEXT));
    expect(worker.terminated).toBe(true);
    expect(expressionsRunning()).toBe(0);
  });

  it("says so when no worker can start", async () => {
    const found = findMatchesAside(job("x"), {
      start: () => {
        throw new Error("refused by the page's policy");
      },
    });
    await expect(found).rejects.toThrow("The search could not start: refused by the page's policy");
    expect(expressionsRunning()).toBe(0);
  });

  it("runs a bounded number of workers; the others wait their turn, and one abandoned while it waits never starts", async () => {
    const workers: ReturnType<typeof fakeWorker>[] = [];
    const start = (answer: "run" | "hang") => () => {
      const w = fakeWorker(answer);
      workers.push(w);
      return w;
    };
    const first = new AbortController();
    const held = Array.from({ length: EXPRESSION_WORKERS }, (_, i) =>
      findMatchesAside(job("(a|a)+$"), { start: start("hang"), signal: i === 0 ? first.signal : undefined }),
    );
    held.forEach((p) => p.catch(() => {}));
    const abandoned = new AbortController();
    const late = findMatchesAside(job("x"), { start: start("run"), signal: abandoned.signal });
    const next = findMatchesAside(job("fo+"), { start: start("run") });
    await vi.advanceTimersByTimeAsync(0);
    expect(workers.length).toBe(EXPRESSION_WORKERS);
    expect(expressionsRunning()).toBe(EXPRESSION_WORKERS);
    abandoned.abort();
    await expect(late).rejects.toThrow(new ToolError(CANCELLED_TEXT));
    expect(workers.length).toBe(EXPRESSION_WORKERS);
    // One place freed: the next waiting call starts in it.
    first.abort();
    await expect(held[0]).rejects.toThrow(new ToolError(CANCELLED_TEXT));
    expect((await next).total).toBe(2);
    expect(workers.length).toBe(EXPRESSION_WORKERS + 1);
    await vi.advanceTimersByTimeAsync(10_000);
    await Promise.allSettled(held);
    expect(expressionsRunning()).toBe(0);
  });
});
