/**
 * The one masking step every text and value passes before it goes to remote devices: known
 * secret forms, assignments and quoted pairs whose name speaks of a secret, and passwords in
 * addresses.
 */

export const MASK = "••••••";
export const CUT = 16_384;

// Whole matches become the mask, in this order.
const FORMS: RegExp[] = [
  /-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----/g,
  /\bsk-ant-[A-Za-z0-9_-]{16,}/g,
  /\b(?:sk|pk|rk)-[A-Za-z0-9_-]{16,}/g,
  /\bkiv[a-z]{0,4}_[A-Za-z0-9._-]{12,}/g,
  /\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,})/g,
  /\bglpat-[A-Za-z0-9_-]{20,}/g,
  /\bxox[abposr]-[A-Za-z0-9-]{10,}/g,
  /\b(?:AKIA|ASIA)[A-Z0-9]{16}\b/g,
  /\bAIza[0-9A-Za-z_-]{35}/g,
  /\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g,
  /\b(?:Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{12,}/g,
];

const SECRET_WORD = /pass|senha|secret|token|api[_-]?key|private[_-]?key|access[_-]?key|auth|credential|cookie|session/i;
const QUOTED_WORD = /pass|secret|token|api[_-]?key|senha/i;

const ASSIGNMENT = /^([ \t]*(?:export[ \t]+)?)([A-Za-z0-9._-]+)([ \t]*[=:][ \t]*)(.*)$/gm;
const QUOTED_PAIR = /(["'])([^"'\n]*)\1([ \t]*:[ \t]*)(["'])((?:(?!\4)[^\n])*)\4/g;
const ADDRESS = /\b([A-Za-z][A-Za-z0-9+.-]*:\/\/)([^\s:@/]+):([^\s@/]+)@/g;

export function maskSecrets(text: string): string {
  let out = text;
  for (const form of FORMS) out = out.replace(form, MASK);
  out = out.replace(ASSIGNMENT, (all, lead: string, name: string, sign: string, value: string) =>
    SECRET_WORD.test(name) && value.trim() !== "" && value.trim() !== MASK ? `${lead}${name}${sign}${MASK}` : all,
  );
  out = out.replace(QUOTED_PAIR, (all, q: string, key: string, sep: string, vq: string, value: string) =>
    QUOTED_WORD.test(key) && value !== "" && value !== MASK ? `${q}${key}${q}${sep}${vq}${MASK}${vq}` : all,
  );
  return out.replace(ADDRESS, (_all, scheme: string, user: string) => `${scheme}${user}:${MASK}@`);
}

/** A value with its texts masked, keys starting with "_" dropped and secret-named texts replaced. */
export function maskValue(value: unknown, depth = 0): unknown {
  if (typeof value === "string") return maskSecrets(value);
  if (depth > 8 || value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) return value.map((v) => maskValue(v, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
    if (key.startsWith("_")) continue;
    out[key] = SECRET_WORD.test(key) && typeof v === "string" ? MASK : maskValue(v, depth + 1);
  }
  return out;
}

// ---- text that is still growing ----

// What the token forms are made of: a cut between two of these may split a key.
const TOKEN_CHAR = /[A-Za-z0-9._~+/=-]/;
const PEM_BLOCK = new RegExp(FORMS[0].source, "g");
// A private-key block begun and not ended yet, or the start of one being written.
const OPEN_PEM = /-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----|-----BEGIN [A-Z0-9 ]*-{0,4}$|-----B(?:E(?:G(?:I(?:N)?)?)?)?$|-{1,5}$/;
const OPEN_BEARER = /\b(?:Bearer|Basic)\s+$/;
// A line that may still become an assignment, and one that is an assignment so far.
const MAY_ASSIGN = /^[ \t]*(?:export[ \t]+)?[A-Za-z0-9._-]*[ \t]*$/;
const ASSIGNS = /^[ \t]*(?:export[ \t]+)?([A-Za-z0-9._-]+)[ \t]*[=:]/;
// A quoted value has begun on the line: what follows may be a secret's value.
const OPEN_VALUE = /["'][^"'\n]*["'][ \t]*:[ \t]*["']/;
const LINE_BREAKS = ["\n", "\r", "\u2028", "\u2029"];

function lastBreak(text: string, breaks: string[]): number {
  return Math.max(...breaks.map((b) => text.lastIndexOf(b))) + 1;
}

// The earliest place before `p` where a secret form could begin whose end is not known yet.
function holdFrom(text: string, p: number): number {
  const head = text.slice(0, p);
  let cut = p;
  if (p > 0 && TOKEN_CHAR.test(text[p - 1]) && (p === text.length || TOKEN_CHAR.test(text[p]))) {
    let start = p - 1;
    while (start > 0 && TOKEN_CHAR.test(text[start - 1])) start--;
    cut = Math.min(cut, start);
  }
  let after = 0;
  for (const block of head.matchAll(PEM_BLOCK)) after = (block.index ?? 0) + block[0].length;
  const pem = OPEN_PEM.exec(head.slice(after));
  if (pem) cut = Math.min(cut, after + pem.index);
  const bearer = OPEN_BEARER.exec(head);
  if (bearer) cut = Math.min(cut, bearer.index);
  // An assignment's value runs to the end of its line (any line break of the pattern).
  const lineStart = lastBreak(head, LINE_BREAKS);
  const line = head.slice(lineStart);
  const assigned = ASSIGNS.exec(line);
  if (MAY_ASSIGN.test(line) || (assigned && SECRET_WORD.test(assigned[1]))) cut = Math.min(cut, lineStart);
  // A quoted pair lies within one "\n" line.
  const pairStart = lastBreak(head, ["\n"]);
  if (OPEN_VALUE.test(head.slice(pairStart))) cut = Math.min(cut, pairStart);
  // An address with a password has no white space in it.
  let word = head.length;
  while (word > 0 && !/\s/.test(head[word - 1])) word--;
  if (head.slice(word).includes("://")) cut = Math.min(cut, word);
  return cut;
}

/**
 * How much of a text that may still grow can be masked now: no secret form runs across the
 * cut, so the masked prefix is the start of the masked whole, whatever comes next.
 */
export function safeCut(text: string): number {
  let p = text.length;
  for (;;) {
    const next = holdFrom(text, p);
    if (next === p) return p;
    p = next;
  }
}

/** The masked part of a growing text that may be sent; all of it once it is complete. */
export function maskGrowing(text: string, complete: boolean): string {
  return maskSecrets(complete ? text : text.slice(0, safeCut(text)));
}

export function maskAndCut(text: string): { text: string; truncated: boolean } {
  const masked = maskSecrets(text);
  return masked.length > CUT ? { text: masked.slice(0, CUT), truncated: true } : { text: masked, truncated: false };
}
