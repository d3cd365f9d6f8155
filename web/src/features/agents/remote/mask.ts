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

export function maskAndCut(text: string): { text: string; truncated: boolean } {
  const masked = maskSecrets(text);
  return masked.length > CUT ? { text: masked.slice(0, CUT), truncated: true } : { text: masked, truncated: false };
}
