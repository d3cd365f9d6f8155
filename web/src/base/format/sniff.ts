/** Guesses a text's language from how it begins, for documents that have none. */

const HTML_TAG =
  /<(!doctype\s+html|html|head|body|div|span|p|a|ul|ol|li|table|thead|tbody|tr|td|th|form|input|button|script|style|link|meta|img|section|header|footer|nav|main|article|aside|h[1-6]|br|hr|label|select|option|textarea|iframe|strong|em|small|title)\b/i;
const SQL_START =
  /^(select\b|insert\s+into\b|update\b|delete\s+from\b|create\s+(table|view|index|database|procedure|function|trigger)\b|alter\s+table\b|drop\s+(table|view|index)\b|with\s+[\w"`]+\s+as\s*\(|replace\s+into\b|truncate\b)/i;
const CSS_RULE = /^[^{};]+\{\s*(?:\/\*[\s\S]*?\*\/\s*)?[\w-]+\s*:/;

/** The sniffed language id, or null. */
export function sniffLanguage(text: string): string | null {
  const t = text.trimStart();
  if (!t) return null;
  if (t.startsWith("<?php")) return "php";
  if (t.startsWith("<?xml")) return "xml";
  if (/^\{\s*("|\}|\/\/|\/\*)/.test(t) || /^\[\s*(-?\d|"|\[|\{|true\b|false\b|null\b)/.test(t)) return "json";
  if (t.startsWith("<")) {
    if (/\{%-?\s*(block|extends|if|for|set|include)\b/.test(t)) return "twig";
    if (/(^|\s)@(if|foreach|extends|section|yield|php|include)\b/.test(t)) return "blade";
    if (HTML_TAG.test(t)) return "html";
    return "xml";
  }
  if (SQL_START.test(t)) return "sql";
  const head = t.slice(0, 500);
  if (CSS_RULE.test(t) && !head.includes("function") && !head.includes("=>")) return "css";
  return null;
}
