/**
 * Laravel's ".env" files without running PHP: the keys with their values and lines, and a text
 * as env() reads it. Knows nothing of PHP code or config files.
 */

export interface EnvEntry {
  value: string;
  line: number;
}
export type EnvMap = Map<string, EnvEntry>;

const ENV_KEY = /^[A-Za-z_][A-Za-z0-9_.]*$/;
const DQ_ESCAPES: Record<string, string> = { n: "\n", r: "\r", t: "\t", f: "\f", v: "\v", '"': '"', "\\": "\\", $: "$" };

export function unescapeDouble(text: string): string {
  return text.replace(/\\([nrtfv"\\$])/g, (_m, c: string) => DQ_ESCAPES[c]);
}
function expandRefs(text: string, env: EnvMap): string {
  return text.replace(/\$\{([A-Za-z0-9_.]+)\}/g, (m, name: string) => env.get(name)?.value ?? m);
}
/** The index of the closing quote in `text` from `from`, skipping backslash pairs; -1 when none. */
function closingQuote(text: string, quote: string, from: number): number {
  for (let i = from; i < text.length; i++) {
    if (text[i] === "\\") i++;
    else if (text[i] === quote) return i;
  }
  return -1;
}

/** The keys of a ".env" text with their values and 1-based lines. */
export function parseDotEnv(text: string): EnvMap {
  const env: EnvMap = new Map();
  const lines = text.replace(/^\uFEFF/, "").split(/\r\n|\r|\n/);
  for (let i = 0; i < lines.length; i++) {
    let line = lines[i].trim();
    if (line === "" || line.startsWith("#")) continue;
    line = line.replace(/^export\s+/, "");
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    const key = line.slice(0, eq).trim();
    if (!ENV_KEY.test(key)) continue;
    const keyLine = i + 1;
    let rest = line.slice(eq + 1).replace(/^\s+/, "");
    let value: string;
    const quote = rest[0];
    if (quote === '"' || quote === "'") {
      let close = closingQuote(rest, quote, 1);
      while (close < 0 && i + 1 < lines.length) {
        i++;
        rest += `\n${lines[i]}`;
        close = closingQuote(rest, quote, 1);
      }
      const inner = close < 0 ? rest.slice(1) : rest.slice(1, close);
      value = quote === '"' ? expandRefs(unescapeDouble(inner), env) : inner.replaceAll("\\'", "'");
    } else {
      const hash = rest.search(/\s#/);
      value = expandRefs((hash >= 0 ? rest.slice(0, hash) : rest).trim(), env);
    }
    env.set(key, { value, line: keyLine });
  }
  return env;
}

export type Value =
  | { t: "str"; v: string }
  | { t: "num"; v: number; raw: string }
  | { t: "bool"; v: boolean }
  | { t: "null" }
  | { t: "arr"; items: { key: string; val: Value }[] }
  | { t: "expr"; raw: string };

/** A ".env" text as PHP reads it through env(). */
export function envLiteral(text: string): Value {
  const lower = text.toLowerCase();
  if (lower === "true" || lower === "(true)") return { t: "bool", v: true };
  if (lower === "false" || lower === "(false)") return { t: "bool", v: false };
  if (lower === "empty" || lower === "(empty)") return { t: "str", v: "" };
  if (lower === "null" || lower === "(null)") return { t: "null" };
  const m = /^(["'])([\s\S]*)\1$/.exec(text);
  return { t: "str", v: m ? m[2] : text };
}
