/**
 * The formatter of each language: js-beautify for markup, style sheets and scripts,
 * sql-formatter for SQL, and the interface's own for JSON, brace languages, Ruby, Python
 * and templates. Both packages load on first use.
 */
import { formatBrace } from "../../../base/format/brace";
import type { BraceDialect } from "../../../base/format/brace";
import { formatJson } from "../../../base/format/json";
import { formatPython } from "../../../base/format/python";
import { formatRuby } from "../../../base/format/ruby";
import { isolateDirectives, reindentDirectives } from "../../../base/format/template";

type Beautify = typeof import("js-beautify");
let beautify: Promise<Beautify> | null = null;
const loadBeautify = () => (beautify ??= import("js-beautify").then((m) => ((m as { default?: Beautify }).default ?? m) as Beautify));

const BRACE: Record<string, BraceDialect> = {
  typescript: { backtick: true, regex: true },
  tsx: { backtick: true, regex: true },
  java: { tripleQuote: true },
  kotlin: { tripleQuote: true },
  rust: { rust: true },
  go: { backtick: true, flatCase: true },
  cpp: {},
  csharp: {},
};

const MARKUP = new Set(["html", "vue", "blade", "twig", "xml"]);
const CSS = new Set(["css", "scss", "less"]);

/** Whether a PHP text is code only: it starts with "<?php" and nothing but blanks follows a "?>", or it holds no tag at all. */
export function phpIsCodeOnly(text: string): boolean {
  const t = text.trimStart();
  return (t.startsWith("<?php") && !/\?>\s*\S/.test(t)) || !/<[A-Za-z!/]/.test(text);
}

/** Whether a language has a formatter of its own. */
export function hasFormatter(language: string): boolean {
  return language === "json" || MARKUP.has(language) || CSS.has(language) || language === "javascript" || language === "jsx" || language === "sql" || language === "php" || language in BRACE || language === "ruby" || language === "python";
}

function indentOptions(unit: string) {
  return unit === "\t" ? { indent_with_tabs: true, indent_size: 1, indent_char: "\t" } : { indent_with_tabs: false, indent_size: unit.length, indent_char: " " };
}

const common = (unit: string) => ({ ...indentOptions(unit), preserve_newlines: true, max_preserve_newlines: 2, end_with_newline: false });

const TS_SCRIPT = /<script\b[^>]*\blang\s*=\s*["']ts["'][^>]*>/i;

async function formatMarkup(text: string, unit: string, kind: "html" | "xml" | "blade" | "twig" | "php-html"): Promise<string> {
  const { html } = await loadBeautify();
  const templating = kind === "blade" ? ["php", "django"] : kind === "twig" ? ["django"] : kind === "php-html" ? ["php"] : ["none"];
  const tsScripts = TS_SCRIPT.test(text);
  const options: Record<string, unknown> = {
    ...common(unit),
    wrap_line_length: 0,
    extra_liners: [],
    indent_scripts: "normal",
    templating,
  };
  if (kind === "xml") Object.assign(options, { inline: [], void_elements: [], unformatted: [] });
  if (tsScripts) options.content_unformatted = ["pre", "textarea", "script"];
  let input = text;
  if (kind === "blade" || kind === "twig") input = isolateDirectives(text, kind);
  let out = html(input, options);
  if (kind === "blade" || kind === "twig") out = reindentDirectives(out, kind, unit);
  if (tsScripts) out = formatTsScripts(out, unit);
  return out;
}

/** Formats the body of every `<script lang="ts">` with the brace formatter, indented by its tag's indentation. */
function formatTsScripts(text: string, unit: string): string {
  return text.replace(/^([ \t]*)(<script\b[^>]*\blang\s*=\s*["']ts["'][^>]*>)([\s\S]*?)(<\/script>)/gim, (all, indent: string, open: string, body: string, close: string) => {
    if (!body.trim()) return all;
    const formatted = formatBrace(body.trim(), unit, { backtick: true, regex: true });
    const lines = formatted.split("\n").map((l) => (l.trim() ? indent + l : ""));
    return `${indent}${open}\n${lines.join("\n")}\n${indent}${close}`;
  });
}

async function formatSql(text: string, unit: string): Promise<string> {
  const { formatDialect, mysql } = await import("sql-formatter");
  try {
    return formatDialect(text, {
      dialect: mysql,
      keywordCase: "preserve",
      linesBetweenQueries: 1,
      tabWidth: unit === "\t" ? 4 : unit.length,
      useTabs: unit === "\t",
    });
  } catch (e) {
    throw new Error(String(e instanceof Error ? e.message : e).split("\n")[0]);
  }
}

/** Formats a text with its language's formatter; fails when the language has none or the formatter fails. */
export async function formatText(language: string, text: string, unit: string): Promise<string> {
  let out: string;
  if (language === "json") out = formatJson(text, unit);
  else if (language === "html" || language === "vue") out = await formatMarkup(text, unit, "html");
  else if (language === "xml") out = await formatMarkup(text, unit, "xml");
  else if (language === "blade" || language === "twig") out = await formatMarkup(text, unit, language);
  else if (CSS.has(language)) {
    const { css } = await loadBeautify();
    out = css(text, { ...common(unit), newline_between_rules: true });
  } else if (language === "javascript" || language === "jsx") {
    const { js } = await loadBeautify();
    out = js(text, { ...common(unit), brace_style: "collapse", e4x: language === "jsx" });
  } else if (language === "sql") out = await formatSql(text, unit);
  else if (language === "php") out = phpIsCodeOnly(text) ? formatBrace(text, unit, { hash: true, heredoc: true }) : await formatMarkup(text, unit, "php-html");
  else if (language in BRACE) out = formatBrace(text, unit, BRACE[language]);
  else if (language === "ruby") out = formatRuby(text, unit);
  else if (language === "python") out = formatPython(text, unit);
  else throw new Error(`no formatter for ${language}`);
  out = out.replace(/\s+$/, "");
  if (/\n\s*$/.test(text)) out += "\n";
  return out;
}
