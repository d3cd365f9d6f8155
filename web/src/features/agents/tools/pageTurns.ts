/**
 * Long loops of the agent tools run on the page's thread: they give the page its turn by time
 * (a step can take milliseconds, so a count of steps says nothing), and stop once nobody waits
 * for their answer any more.
 */
import { ToolError } from "../../../base/agentTools";
import { CANCELLED_TEXT } from "../executor";

/** The most a loop keeps the page before it lets it draw and answer. */
export const TURN_MS = 8;

/** A function to await at every step: it stops the loop when `signal` aborts and yields every `TURN_MS`. */
export function pageTurns(signal?: AbortSignal, sliceMs = TURN_MS, now: () => number = () => performance.now()): () => Promise<void> {
  let since = now();
  return async () => {
    if (signal?.aborted) throw new ToolError(CANCELLED_TEXT);
    if (now() - since < sliceMs) return;
    await new Promise((r) => setTimeout(r, 0));
    since = now();
    if (signal?.aborted) throw new ToolError(CANCELLED_TEXT);
  };
}
