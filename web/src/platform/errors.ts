/** The text of a failure, in the interface language. */
import { hasText, translate } from "./texts";

type Lookup = { hasText(key: string): boolean; translate(key: string, values?: Record<string, unknown>): string };

/**
 * A backend failure shows the table's text for "error." and its code, with its detail;
 * a code the table lacks shows the backend's message, or the code. Anything else (a
 * framework refusal, usually a text) shows as it is.
 */
export function errorTextWith(texts: Lookup, value: unknown): string {
  if (typeof value === "object" && value !== null && "zova" in value) {
    const failure = value as { zova: unknown; message?: unknown; detail?: unknown };
    const code = String(failure.zova);
    const key = `error.${code}`;
    if (texts.hasText(key)) return texts.translate(key, { detail: failure.detail ?? "" });
    const message = typeof failure.message === "string" ? failure.message : "";
    return message || code;
  }
  if (value instanceof Error) return value.message;
  return String(value);
}

export function errorText(value: unknown): string {
  return errorTextWith({ hasText, translate }, value);
}
