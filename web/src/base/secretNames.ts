/**
 * The secret names and the addresses' user information, by the rule of the native side's masking
 * (core/analysis/masking.cpp): one table of secret words for both, and one case table for their tests.
 */
import table from "../../../resources/analysis/secret_names.json";

export const MASK = "••••••";
const PARTS = new Set<string>([...table.words, ...table.forms]);

/** The parts of a name in capitals: cut at other characters, at a small-to-capital step, before the last capital of a run that a small letter follows, and between letters and digits. */
function nameParts(name: string): string[] {
  const out: string[] = [];
  for (const chunk of name.split(/[^A-Za-z0-9]+/)) {
    for (const part of chunk.match(/[A-Z]+(?![a-z])|[A-Z]?[a-z]+|[0-9]+/g) ?? []) out.push(part.toUpperCase());
  }
  return out;
}

/** Whether a variable's name makes its value a secret: one of its parts is a secret word ("STRIPE_SK", "githubPat"; not "MONKEY_NAME" or "PATH"). */
export function isSecretName(name: string): boolean {
  return nameParts(name).some((p) => PARTS.has(p) || (p.length > 1 && p.endsWith("S") && PARTS.has(p.slice(0, -1))));
}

const SCHEME = /[A-Za-z0-9+.-]/;
const TEXT_END = /[\n\r"'`<>]/;
const AUTHORITY_END = /[/?#\s"'`<>]/;
const HOST = /[A-Za-z0-9[\-._]/;

function schemeStart(text: string, at: number, floor: number): number {
  let s = at;
  while (s > floor && SCHEME.test(text[s - 1])) s--;
  return s === at || !/[A-Za-z]/.test(text[s]) ? -1 : s;
}

/** Each address's user information in `text`: [first index, index of the "@" after it]. */
function userInfoSpans(text: string): [number, number][] {
  const out: [number, number][] = [];
  let floor = 0;
  for (let at = text.indexOf("://"); at >= 0; at = text.indexOf("://", Math.max(at + 3, floor + 1))) {
    if (schemeStart(text, at, floor) < 0) continue;
    const from = at + 3;
    if (from >= text.length || text[from] === "/") continue;
    let stdEnd = from;
    while (stdEnd < text.length && !AUTHORITY_END.test(text[stdEnd])) stdEnd++;
    let extEnd = from;
    while (extEnd < text.length && !TEXT_END.test(text[extEnd])) {
      if (text.startsWith("://", extEnd)) {
        const s = schemeStart(text, extEnd, from);
        if (s >= 0) extEnd = s;
        break;
      }
      extEnd++;
    }
    const authority = text.slice(from, stdEnd);
    const colon = authority.indexOf(":");
    const afterColon = colon < 0 ? "" : authority.slice(colon + 1);
    const port = colon >= 0 && /^[0-9]+$/.test(afterColon);
    const atSign = authority.indexOf("@");
    let sign = -1;
    if (colon >= 0 && !port && (atSign < 0 || colon < atSign)) {
      // A password may hold what ends the authority for a strict parser: the last "@" of the address that a host follows, not right after a "/", ends it.
      for (let i = extEnd; i > from + colon; i--)
        if (text[i - 1] === "@" && i < text.length && HOST.test(text[i]) && text[i - 2] !== "/") {
          sign = i - 1;
          break;
        }
    }
    if (sign < 0 && authority.lastIndexOf("@") >= 0) sign = from + authority.lastIndexOf("@");
    if (sign < 0 || sign === from) continue;
    out.push([from, sign]);
    floor = sign;
  }
  return out;
}

/** `text` with the user information of every address in it masked, a password with blanks, "#", "/" or "@" included. */
export function maskAddresses(text: string): string {
  const spans = userInfoSpans(text);
  if (!spans.length) return text;
  let out = "";
  let copied = 0;
  for (const [from, to] of spans) {
    out += text.slice(copied, from) + MASK;
    copied = to;
  }
  return out + text.slice(copied);
}
