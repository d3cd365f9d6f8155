/**
 * Text helpers of the project analysis: command words, the shell line typed into a
 * terminal, field labels, sizes and cleaned console output.
 */
import { quoteWord, singleQuote } from "./shellQuote";

/** The words of a command line: double-quoted runs, single-quoted runs or runs of non-blanks. */
export function words(line: string): string[] {
  const out: string[] = [];
  const re = /"([^"]*)"|'([^']*)'|(\S+)/g;
  for (const m of line.matchAll(re)) out.push(m[1] ?? m[2] ?? m[3]);
  return out;
}

/** The console's words of an input line: "php artisan x", "artisan x" and "x" give the same. */
export function consoleWords(input: string, prefix: readonly string[]): string[] {
  const tool = prefix[0] ?? "artisan";
  let text = input.trim();
  const lead = new RegExp(`^(?:php\\s+)?${tool.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(?:\\s+|$)`);
  text = text.replace(lead, "");
  return words(text);
}

export interface TerminalLineInput {
  remote: boolean;
  /** The PHP binary path ("" for the one on the PATH). */
  php: string;
  /** The console's prefix words ("artisan") followed by the arguments. */
  words: readonly string[];
  /** The user PHP runs as (null: the connected user). */
  runAs: string | null;
  /** The user the session is logged in as. */
  connected: string | null;
}

/**
 * The shell line of a console command for a terminal. Every word outside the plain set is
 * quoted so the shell gives it back unchanged, as `analysis_exec` passes it; null when a
 * word cannot be typed safely (a control character).
 */
export function terminalLine(input: TerminalLineInput): string | null {
  const binary = input.remote ? input.php || "php" : (input.php || "php").replaceAll("\\", "/");
  const items: string[] = [];
  for (const w of [binary, ...input.words]) {
    const q = quoteWord(w, "posix");
    if (q === null) return null;
    items.push(q);
  }
  const line = items.join(" ");
  if (!input.remote || !input.runAs || input.runAs === input.connected) return line;
  const user = quoteWord(input.runAs, "posix");
  if (user === null) return null;
  if (input.connected === "root") return `su -s /bin/sh -c ${singleQuote(line)} ${user}`;
  return `sudo -u ${user} ${line}`;
}

/** A field name as a label: "failedAt" → "Failed at"; "path" and "line" have their own texts. */
export function humanize(field: string, labels: { path: string; line: string }): string {
  if (field === "path") return labels.path;
  if (field === "line") return labels.line;
  const spaced = field.replace(/([a-z])([A-Z])/g, "$1 $2").replaceAll("_", " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1).toLowerCase();
}

/** A byte count with its unit ("—" for 0 or nothing), one decimal below 10 above bytes. */
export function fmtBytes(bytes: number | null | undefined, language = "en"): string {
  if (!bytes || !Number.isFinite(bytes)) return "—";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const digits = u > 0 && v < 10 ? 1 : 0;
  const text = new Intl.NumberFormat(language, { maximumFractionDigits: digits, minimumFractionDigits: 0 }).format(digits ? Math.floor(v * 10) / 10 : Math.round(v));
  return `${text} ${units[u]}`;
}

/** A number in the language's grouping, "—" when missing. */
export function fmtNumber(n: number | null | undefined, language = "en"): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return "—";
  return new Intl.NumberFormat(language).format(n);
}

/** Console output without colour and cursor sequences, bare carriage returns as line breaks. */
export function cleanOutput(text: string): string {
  return text.replace(/\u001b\[[0-9;?]*[ -/]*[@-~]/g, "").replace(/\r(?!\n)/g, "\n");
}
