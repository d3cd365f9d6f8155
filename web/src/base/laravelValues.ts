/**
 * Laravel configuration values without running PHP: finding env() and config() calls in text,
 * evaluating them and showing the result. The ".env" reader is laravelEnv.ts, the PHP reader
 * laravelPhp.ts; this module answers for all three.
 */

import { envLiteral, type EnvMap, type Value } from "./laravelEnv";
import { collapse, PhpExprReader, tokenizePhp, type PhpNode } from "./laravelPhp";
import { isSecretName, MASK, maskAddresses } from "./secretNames";

export { envLiteral, parseDotEnv, type EnvEntry, type EnvMap, type Value } from "./laravelEnv";
export { envKeysIn, PhpExprReader, readConfigFile, tokenizePhp, type PhpNode, type Token } from "./laravelPhp";

// ---------- calls in text ----------

export interface ValueCall {
  fn: "config" | "env";
  start: number;
  end: number;
  key: string;
  keyFrom: number;
  keyTo: number;
  fallback: PhpNode | null;
}

const CALL = /\b(?:config\s*\(\s*\)\s*->\s*get|Config::(?:get|string|integer|float|boolean|array)|Env::get|env|config)\s*\(/g;

/** The env() and config() calls of text that start before `endOffset`. */
export function findValueCalls(text: string, endOffset = text.length, nested = false): ValueCall[] {
  const out: ValueCall[] = [];
  const re = new RegExp(CALL.source, "g");
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) && m.index < endOffset) {
    const before = text.slice(Math.max(0, m.index - 12), m.index);
    if (/(->|::|\$)\s*$/.test(before) || /\bfunction\s+$/.test(before) || (m.index > 0 && /[A-Za-z0-9_$]/.test(text[m.index - 1]))) continue;
    const from = m.index + m[0].length;
    const tokens = tokenizePhp(text, from, Math.min(text.length, from + 2000));
    const key = tokens[0];
    if (key.kind !== "str" || key.interp || (key.value ?? "").trim() === "") continue;
    const reader = new PhpExprReader(tokens, text);
    reader.pos = 1;
    let fallback: PhpNode | null = null;
    let t = tokens[reader.pos];
    if (t.kind === "op" && t.text === ",") {
      reader.pos++;
      t = tokens[reader.pos];
      if (!(t.kind === "op" && t.text === ")")) fallback = reader.expression();
    }
    const close = tokens[reader.pos];
    if (!(close && close.kind === "op" && close.text === ")")) continue;
    out.push({ fn: /^config/i.test(m[0]) ? "config" : "env", start: m.index, end: close.end, key: key.value ?? "", keyFrom: key.start + 1, keyTo: key.end - 1, fallback });
    if (!nested) re.lastIndex = close.end;
  }
  return out;
}

// ---------- evaluation ----------

export interface EnvRecord {
  key: string;
  found: boolean;
  line: number | null;
  val: Value;
  usedDefault: boolean;
}

// Secret keys and addresses by the native side's rule and table of secret words.
export { isSecretName as isSecretKey, MASK, maskAddresses };
/** Whether a value holds a secret whatever its name: a password inside an address. */
export function holdsSecret(v: Value): boolean {
  return (v.t === "str" && maskAddresses(v.v) !== v.v) || (v.t === "expr" && maskAddresses(v.raw) !== v.raw);
}
export function hasContent(v: Value): boolean {
  return (v.t === "str" && v.v !== "") || v.t === "num";
}

function scalarText(v: Value): string | null {
  if (v.t === "str") return v.v;
  if (v.t === "num") return v.raw;
  if (v.t === "bool") return v.v ? "1" : "";
  if (v.t === "null") return "";
  return null;
}

/** Evaluates a node against ".env": its value and the env records met, in order. */
export function evaluateNode(node: PhpNode, env: EnvMap, depth = 0): { val: Value; envs: EnvRecord[] } {
  if (depth > 40) return { val: { t: "expr", raw: collapse(node.raw) }, envs: [] };
  switch (node.kind) {
    case "str":
      return { val: { t: "str", v: node.v }, envs: [] };
    case "num":
      return { val: { t: "num", v: node.v, raw: node.raw }, envs: [] };
    case "bool":
      return { val: { t: "bool", v: node.v }, envs: [] };
    case "null":
      return { val: { t: "null" }, envs: [] };
    case "arr": {
      const envs: EnvRecord[] = [];
      const items = node.items.map((i) => {
        const r = evaluateNode(i.value, env, depth + 1);
        envs.push(...r.envs);
        return { key: i.key, val: r.val };
      });
      return { val: { t: "arr", items }, envs };
    }
    case "env": {
      const entry = env.get(node.key);
      if (entry) {
        const val = envLiteral(entry.value);
        return { val, envs: [{ key: node.key, found: true, line: entry.line, val, usedDefault: false }] };
      }
      const fb = node.fallback ? evaluateNode(node.fallback, env, depth + 1) : { val: { t: "null" } as Value, envs: [] };
      return { val: fb.val, envs: [{ key: node.key, found: false, line: null, val: fb.val, usedDefault: node.fallback !== null }, ...fb.envs] };
    }
    case "concat": {
      const envs: EnvRecord[] = [];
      let text = "";
      for (const p of node.parts) {
        const r = evaluateNode(p, env, depth + 1);
        envs.push(...r.envs);
        const s = scalarText(r.val);
        if (s === null) return { val: { t: "expr", raw: collapse(node.raw) }, envs };
        text += s;
      }
      return { val: { t: "str", v: text }, envs };
    }
    case "cast": {
      const r = evaluateNode(node.of, env, depth + 1);
      const v = r.val;
      const s = scalarText(v);
      if (s === null) return { val: { t: "expr", raw: collapse(node.raw) }, envs: r.envs };
      if (node.to === "string") return { val: { t: "str", v: s }, envs: r.envs };
      if (node.to === "bool") {
        const falsy = (v.t === "num" && v.v === 0) || (v.t !== "num" && (s === "" || s === "0"));
        return { val: { t: "bool", v: !falsy }, envs: r.envs };
      }
      let n: number;
      if (v.t === "num") n = node.to === "int" ? Math.trunc(v.v) : v.v;
      else if (v.t === "bool") n = v.v ? 1 : 0;
      else {
        const m = node.to === "int" ? /^\s*[+-]?\d+/.exec(s) : /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(s);
        n = m ? Number(m[0]) : 0;
      }
      return { val: { t: "num", v: n, raw: String(n) }, envs: r.envs };
    }
    case "slug": {
      const r = evaluateNode(node.of, env, depth + 1);
      const sep = node.sep ? evaluateNode(node.sep, env, depth + 1) : null;
      const text = scalarText(r.val);
      const sepText = sep ? scalarText(sep.val) : "-";
      const envs = [...r.envs, ...(sep?.envs ?? [])];
      if (text === null || sepText === null) return { val: { t: "expr", raw: collapse(node.raw) }, envs };
      return { val: { t: "str", v: slugify(text, sepText) }, envs };
    }
    case "expr":
      return {
        val: { t: "expr", raw: collapse(node.raw) },
        envs: node.envs.map((key) => {
          const e = env.get(key);
          return e ? { key, found: true, line: e.line, val: envLiteral(e.value), usedDefault: false } : { key, found: false, line: null, val: { t: "null" }, usedDefault: false };
        }),
      };
  }
}

/** Str::slug: ASCII-folded, lower-case words joined by the separator. */
export function slugify(text: string, sep = "-"): string {
  const other = sep === "-" ? "_" : "-";
  const esc = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  let s = text.normalize("NFKD").replace(/[\u0300-\u036f]/g, "");
  s = s.replace(new RegExp(`${esc(other)}+`, "g"), sep);
  s = s.replaceAll("@", `${sep}at${sep}`);
  s = s.toLowerCase();
  s = s.replace(new RegExp(`[^${esc(sep)}\\p{L}\\p{N}\\s]+`, "gu"), "");
  if (sep === "") return s.trim().replace(/\s+/g, "");
  s = s.replace(new RegExp(`[${esc(sep)}\\s]+`, "gu"), sep);
  return s.replace(new RegExp(`^${esc(sep)}+|${esc(sep)}+$`, "g"), "");
}

// ---------- resolving ----------

export interface ConfigFile {
  path: string;
  node: PhpNode | null;
}
export interface ProjectValues {
  root: string;
  env: EnvMap;
  envPath: string;
  example: EnvMap;
  examplePath: string;
  configs: Map<string, ConfigFile>;
}
export type Step =
  | { kind: "config"; key: string; path: string; line: number; expr: string; literal: boolean }
  | { kind: "env"; key: string; path: string; line: number | null; found: boolean; usedDefault: boolean; val: Value; secret: boolean }
  | { kind: "default"; expr: string; literal: boolean }
  | { kind: "missing"; key: string; path: string };
export interface Resolution {
  val: Value;
  secret: boolean;
  fromDefault: boolean;
  steps: Step[];
}

/** A step's display of a node: arrays as "[…]", others as their collapsed source cut to 80. */
export function nodeDisplay(node: PhpNode): string {
  if (node.kind === "arr") return node.items.length ? "[…]" : "[]";
  return cut(collapse(node.raw), 80);
}
const isLiteral = (node: PhpNode) => node.kind === "str" || node.kind === "num";

function envSteps(records: EnvRecord[], envPath: string, firstOnly: boolean): Step[] {
  const seen = new Set<string>();
  const out: Step[] = [];
  for (const r of records) {
    if (firstOnly && seen.has(r.key)) continue;
    seen.add(r.key);
    out.push({ kind: "env", key: r.key, path: envPath, line: r.line, found: r.found, usedDefault: r.usedDefault, val: r.val, secret: hasContent(r.val) && (isSecretName(r.key) || holdsSecret(r.val)) });
  }
  return out;
}

function resolveFallback(call: ValueCall, p: ProjectValues, steps: Step[], forced: boolean): Resolution {
  if (!call.fallback) return { val: { t: "null" }, secret: false, fromDefault: false, steps };
  const r = evaluateNode(call.fallback, p.env);
  const more = envSteps(r.envs, p.envPath, true);
  const secret = hasContent(r.val) && (forced || holdsSecret(r.val) || more.some((s) => s.kind === "env" && s.secret));
  return { val: r.val, secret, fromDefault: true, steps: [...steps, { kind: "default", expr: nodeDisplay(call.fallback), literal: isLiteral(call.fallback) }, ...more] };
}

/** What a call gives, with the chain it comes from; null when unknown. */
export function resolveCall(call: ValueCall, p: ProjectValues): Resolution | null {
  if (call.fn === "env") {
    const entry = p.env.get(call.key);
    if (entry) {
      const val = envLiteral(entry.value);
      const secret = hasContent(val) && (isSecretName(call.key) || holdsSecret(val));
      return { val, secret, fromDefault: false, steps: [{ kind: "env", key: call.key, path: p.envPath, line: entry.line, found: true, usedDefault: false, val, secret }] };
    }
    const step: Step = { kind: "env", key: call.key, path: p.envPath, line: null, found: false, usedDefault: call.fallback !== null, val: { t: "null" }, secret: false };
    return resolveFallback(call, p, [step], isSecretName(call.key));
  }
  const parts = call.key.split(".");
  let fileKey = "";
  for (let n = parts.length; n > 0; n--) {
    const k = parts.slice(0, n).join(".");
    if (p.configs.has(k)) {
      fileKey = k;
      break;
    }
  }
  if (!fileKey) return null;
  const file = p.configs.get(fileKey)!;
  if (!file.node) return null;
  const rest = parts.slice(fileKey.split(".").length);
  let node: PhpNode = file.node;
  let line = 1;
  for (let i = 0; i < rest.length; i++) {
    if (node.kind !== "arr") return null;
    const item: { key: string; value: PhpNode; line: number } | undefined = [...node.items].reverse().find((it) => it.key === rest[i]);
    if (!item) return resolveFallback(call, p, [{ kind: "missing", key: rest.join("."), path: file.path }], isSecretName(parts[parts.length - 1]));
    node = item.value;
    line = item.line;
  }
  const r = evaluateNode(node, p.env);
  const envs = envSteps(r.envs, p.envPath, true);
  const secret = hasContent(r.val) && (isSecretName(parts[parts.length - 1]) || holdsSecret(r.val) || envs.some((s) => s.kind === "env" && s.secret));
  return { val: r.val, secret, fromDefault: false, steps: [{ kind: "config", key: call.key, path: file.path, line, expr: nodeDisplay(node), literal: isLiteral(node) }, ...envs] };
}

// ---------- showing ----------

export function cut(text: string, width: number): string {
  if (text.length <= width) return text;
  return `${text.slice(0, Math.max(1, width - 1))}…`;
}

/** A value as shown inline and on hover; secrets masked unless `showSecrets`. */
export function formatValue(val: Value, secret: boolean, width: number, showSecrets: boolean, t: (key: string, values?: Record<string, unknown>) => string): string {
  if (secret && !showSecrets) return MASK;
  switch (val.t) {
    case "str": {
      const body = (showSecrets ? val.v : maskAddresses(val.v)).replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\r/g, "\\r").replace(/\n/g, "\\n").replace(/\t/g, "\\t");
      return `"${cut(body, Math.max(2, width - 2))}"`;
    }
    case "num":
      return val.raw;
    case "bool":
      return val.v ? "true" : "false";
    case "null":
      return "null";
    case "arr":
      if (val.items.length === 0) return "[]";
      return val.items.length === 1 ? t("lsp.value.items.one") : t("lsp.value.items.other", { count: val.items.length });
    case "expr":
      return cut(showSecrets ? val.raw : maskAddresses(val.raw), width);
  }
}

/** Every config key: each file's key (line 1), then nested text keys to depth 8, at most 5,000 nested. */
export function flattenConfig(configs: Map<string, ConfigFile>): { key: string; path: string; line: number; node: PhpNode | null }[] {
  const out: { key: string; path: string; line: number; node: PhpNode | null }[] = [];
  let nested = 0;
  for (const [key, file] of configs) {
    out.push({ key, path: file.path, line: 1, node: file.node });
    const walk = (node: PhpNode | null, prefix: string, depth: number) => {
      if (!node || node.kind !== "arr" || depth > 8) return;
      for (const item of node.items) {
        if (nested >= 5000) return;
        if (item.key === "") continue;
        const k = `${prefix}.${item.key}`;
        out.push({ key: k, path: file.path, line: item.line, node: item.value });
        nested++;
        walk(item.value, k, depth + 1);
      }
    };
    walk(file.node, key, 1);
  }
  return out;
}
