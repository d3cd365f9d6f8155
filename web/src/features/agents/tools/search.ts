/**
 * search_text's run of the backend's find in files: its matches as the agent reads them, under a
 * time limit of its own after which the backend's search is cancelled, as it is when nobody
 * waits for the answer any more.
 */
import { ToolError } from "../../../base/agentTools";
import { CANCELLED_TEXT } from "../executor";
import { batchMatches, type SentMatch } from "../../find";

export interface SearchBackend {
  findInFiles(request: unknown, onMessage: (m: unknown) => void): Promise<unknown>;
  findCancel(id: number): Promise<unknown>;
}

export interface SearchAnswer {
  files: number;
  lines: number;
  truncated: boolean;
  matches: string[];
}

/** How long one search_text may run. */
export const SEARCH_SECONDS = 60;

export function searchLimitText(seconds: number): string {
  return `search_text ran for ${seconds} s without finishing and was stopped: narrow it (paths, include masks) or simplify the expression.`;
}

export function searchText(backend: SearchBackend, request: unknown, seconds = SEARCH_SECONDS, signal?: AbortSignal): Promise<SearchAnswer> {
  const matches: string[] = [];
  return new Promise((resolve, reject) => {
    let id: number | null = null;
    let over = false;
    let timedOut = false;
    const finish = () => {
      if (over) return false;
      over = true;
      clearTimeout(timer);
      return true;
    };
    const cancel = () => {
      if (id !== null) backend.findCancel(id).catch(() => {});
    };
    const stop = (text: string) => {
      if (!finish()) return;
      timedOut = true;
      cancel();
      reject(new ToolError(text));
    };
    const timer = setTimeout(() => stop(searchLimitText(seconds)), seconds * 1000);
    signal?.addEventListener("abort", () => stop(CANCELLED_TEXT), { once: true });
    if (signal?.aborted) stop(CANCELLED_TEXT);
    backend
      .findInFiles(request, (raw) => {
        if (over) return;
        const m = (raw ?? {}) as { kind?: string; matches?: SentMatch[]; files?: number; lines?: number; truncated?: boolean; message?: string };
        if (m.kind === "batch") {
          for (const x of batchMatches(m.matches ?? [])) matches.push(`${x.path}:${x.line}: ${x.text.trim().slice(0, 300)}`);
        } else if (m.kind === "done") {
          if (finish()) resolve({ files: m.files ?? 0, lines: m.lines ?? 0, truncated: m.truncated === true, matches });
        } else if (finish()) reject(new ToolError(typeof m.message === "string" ? m.message : String(m.kind)));
      })
      .then((answer) => {
        if (typeof answer === "number") id = answer;
        // Stopped before the search had its id: it is cancelled now.
        if (timedOut) cancel();
      })
      .catch((e) => {
        if (finish()) reject(e);
      });
  });
}
