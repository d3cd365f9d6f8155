/**
 * Runs one agent-supplied expression over a text away from the page's thread: an expression that
 * backtracks without end holds only this worker, which the page ends at its time limit.
 */
import { findMatches } from "../../../base/agentTools";
import type { MatchJob, MatchReply } from "./expressions";

const scope = self as unknown as { onmessage: ((e: MessageEvent<MatchJob>) => void) | null; postMessage(reply: MatchReply): void };

scope.onmessage = (event) => {
  const { text, pattern, regex, caseSensitive, max } = event.data;
  let reply: MatchReply;
  try {
    reply = { ok: findMatches(text, pattern, regex, caseSensitive, max) };
  } catch (e) {
    reply = { error: e instanceof Error ? e.message : String(e) };
  }
  scope.postMessage(reply);
};
