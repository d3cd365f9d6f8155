/** The text of a failure, in the interface language. */
import { reasonLines } from "../base/failureText";
import { hasText, translate } from "./texts";

type Lookup = { hasText(key: string): boolean; translate(key: string, values?: Record<string, unknown>): string };

/** At most this many lines of a failure's detail reach the user. */
const DETAIL_LINES = 6;

/** The lines of a failure's detail that say why it failed (see `reasonLines`), at most `max`. */
export function detailLines(detail: unknown, max = DETAIL_LINES): string {
  return reasonLines(detail, max);
}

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
