/** The text of a failure, in the interface language. */
import { hasText, translate } from "./texts";

type Lookup = { hasText(key: string): boolean; translate(key: string, values?: Record<string, unknown>): string };

/** At most this many lines of a failure's detail reach the user: its last ones, where programs put the reason. */
const DETAIL_LINES = 6;

/**
 * The last lines of a program's output that say what went wrong: blank lines and the frames of
 * a stack trace ("    at f (file:1:2)") left out, so that no stack trace reaches a toast.
 */
export function detailLines(detail: unknown, max = DETAIL_LINES): string {
  if (typeof detail !== "string") return "";
  const all = detail.split(/\r?\n/);
  // A program that crashed with a stack trace (Node.js): its error lines say why, the rest is the trace and the error's fields.
  if (all.some((line) => STACK_FRAME.test(line))) {
    const errors = all.filter((line) => ERROR_LINE.test(line));
    if (errors.length) return errors.slice(-max).join("\n");
  }
  const lines = all.filter((line) => line.trim() !== "" && !STACK_FRAME.test(line) && !/^\s*\^+\s*$/.test(line));
  return lines.slice(-max).join("\n");
}

const STACK_FRAME = /^\s+at\s/;
/** "Error: …", "TypeError [ERR_X]: …", "node:internal/…:12" is not one. */
const ERROR_LINE = /^\s*(Uncaught\s+)?[A-Za-z]*(Error|Exception)(\s\[[A-Z0-9_]+\])?:\s/;

/**
 * A backend failure shows the table's text for "error." and its code, with the last lines of
 * its detail; a code the table lacks shows the backend's message followed by those lines, or the
 * code. Anything else (a framework refusal, usually a text) shows as it is.
 */
export function errorTextWith(texts: Lookup, value: unknown): string {
  if (typeof value === "object" && value !== null && "zova" in value) {
    const failure = value as { zova: unknown; message?: unknown; detail?: unknown };
    const code = String(failure.zova);
    const key = `error.${code}`;
    const detail = detailLines(failure.detail);
    if (texts.hasText(key)) return texts.translate(key, { detail });
    const message = typeof failure.message === "string" ? failure.message : "";
    const lead = message || code;
    return detail && !lead.includes(detail) ? `${lead}\n${detail}` : lead;
  }
  if (value instanceof Error) return value.message;
  return String(value);
}

export function errorText(value: unknown): string {
  return errorTextWith({ hasText, translate }, value);
}
