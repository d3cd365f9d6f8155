/**
 * Agent-supplied expressions run in a worker of their own under a time limit: one that
 * backtracks without end is stopped there, and the page keeps answering meanwhile.
 */
import { ToolError, type findMatches } from "../../../base/agentTools";
import { CANCELLED_TEXT } from "../executor";

export interface MatchJob {
  text: string;
  pattern: string;
  regex: boolean;
  caseSensitive: boolean;
  max: number;
}
export type FoundMatches = ReturnType<typeof findMatches>;
export type MatchReply = { ok: FoundMatches } | { error: string };

/** What the runner needs of a worker. */
export interface WorkerLike {
  onmessage: ((event: { data: MatchReply }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  postMessage(job: MatchJob): void;
  terminate(): void;
}

/** How long one expression may run over one text. */
export const EXPRESSION_SECONDS = 10;

const startWorker = (): WorkerLike =>
  new Worker(new URL("./expressionWorker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike;

let running = 0;
/** How many expressions run now (read by the end-to-end tests). */
export const expressionsRunning = () => running;

export function expressionLimitText(seconds: number): string {
  return `The expression ran for ${seconds} s without finishing and was stopped: it backtracks too much on this text (nested repeats such as (a+)+ do). Simplify it, or search for plain text (regex: false).`;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : e && typeof e === "object" && "message" in e ? String(e.message) : String(e));

/** At most this many expression workers run at once (each takes a core and its own memory); later calls wait their turn. */
export const EXPRESSION_WORKERS = 2;
const waiting: (() => void)[] = [];

/** A worker's place: at once while there is room, else when a running one hands its place on. */
function takePlace(signal?: AbortSignal): Promise<void> {
  if (running < EXPRESSION_WORKERS) {
    running++;
    return Promise.resolve();
  }
  return new Promise((resolve, reject) => {
    const go = () => {
      signal?.removeEventListener("abort", abort);
      resolve();
    };
    const abort = () => {
      const at = waiting.indexOf(go);
      if (at < 0) return;
      waiting.splice(at, 1);
      reject(new ToolError(CANCELLED_TEXT));
    };
    waiting.push(go);
    signal?.addEventListener("abort", abort, { once: true });
  });
}

function leavePlace(): void {
  const next = waiting.shift();
  if (next) next();
  else running--;
}

/** `findMatches` in a worker; the worker ends with the answer or at the time limit. */
export async function findMatchesAside(
  job: MatchJob,
  o: { seconds?: number; start?: () => WorkerLike; signal?: AbortSignal } = {},
): Promise<FoundMatches> {
  const seconds = o.seconds ?? EXPRESSION_SECONDS;
  if (o.signal?.aborted) throw new ToolError(CANCELLED_TEXT);
  await takePlace(o.signal);
  return new Promise((resolve, reject) => {
    let worker: WorkerLike;
    try {
      worker = (o.start ?? startWorker)();
    } catch (e) {
      leavePlace();
      reject(new ToolError(`The search could not start: ${messageOf(e)}`));
      return;
    }
    let done = false;
    const end = () => {
      if (done) return false;
      done = true;
      clearTimeout(timer);
      worker.onmessage = worker.onerror = null;
      worker.terminate();
      leavePlace();
      return true;
    };
    const timer = setTimeout(() => {
      if (end()) reject(new ToolError(expressionLimitText(seconds)));
    }, seconds * 1000);
    // Nobody waits for the answer any more: the worker ends at once.
    o.signal?.addEventListener("abort", () => end() && reject(new ToolError(CANCELLED_TEXT)), { once: true });
    if (o.signal?.aborted) {
      end();
      reject(new ToolError(CANCELLED_TEXT));
      return;
    }
    worker.onmessage = ({ data }) => {
      if (!end()) return;
      if ("error" in data) reject(new ToolError(data.error));
      else resolve(data.ok);
    };
    worker.onerror = (e) => {
      if (end()) reject(new ToolError(`The search stopped: ${messageOf(e)}`));
    };
    worker.postMessage(job);
  });
}
