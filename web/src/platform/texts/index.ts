/**
 * Every text of the interface by key, in the language chosen once when the page starts:
 * English where the system language starts with "en", Brazilian Portuguese otherwise.
 * The page's table is loaded before anything that shows a text runs (see load.ts).
 */
import { loadedTable, pageLanguage, type Language } from "./load";

export { chooseLanguage, en, loadTable, pageLanguage, ptBR } from "./load";
export type { Language, TextTable } from "./load";
export type TextValues = Record<string, unknown>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Fills `{name}` placeholders in one pass; a missing value gives the empty text. */
export function fill(text: string, values?: TextValues): string {
  return text.replace(PLACEHOLDER, (_, name: string) => {
    const value = values?.[name];
    return value === undefined || value === null ? "" : String(value);
  });
}

/** The placeholder names of a text, sorted. */
export function placeholdersOf(text: string): string[] {
  return [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();
}

const GB = 2 ** 30;
const MB = 2 ** 20;

/** The lookups and number helpers of one language, whose table is loaded (see `loadTable`). */
export function createTexts(language: Language) {
  const table = loadedTable(language);
  if (!table) throw new Error(`the ${language} text table is not loaded`);
  const count = new Intl.NumberFormat(language);
  const decimals = (n: number) => new Intl.NumberFormat(language, { minimumFractionDigits: n, maximumFractionDigits: n });
  const one = decimals(1);
  const two = decimals(2);

  const hasText = (key: string) => Object.prototype.hasOwnProperty.call(table, key);
  const translate = (key: string, values?: TextValues) => fill(hasText(key) ? table[key] : key, values);
  const translateOr = (key: string, fallback: string, values?: TextValues) => (hasText(key) ? translate(key, values) : fallback);
  const formatNumber = (n: number) => count.format(n);
  const plural = (n: number, keyOne: string, keyOther: string, values?: TextValues) =>
    translate(n === 1 ? keyOne : keyOther, { ...values, count: formatNumber(n) });
  const formatOneDecimal = (n: number) => one.format(n);
  const formatBytes = (bytes: number) => {
    if (bytes >= GB) return `${two.format(bytes / GB)} GB`;
    if (bytes >= MB) return `${one.format(bytes / MB)} MB`;
    if (bytes >= 1024) return `${one.format(bytes / 1024)} KB`;
    return `${formatNumber(bytes)} B`;
  };
  const formatMilliseconds = (ms: number) =>
    ms < 10 ? `${one.format(ms)} ms` : `${formatNumber(Math.floor(ms + 0.5))} ms`;

  return { language, hasText, translate, translateOr, plural, formatNumber, formatOneDecimal, formatBytes, formatMilliseconds };
}

// Made on first use: the page's scripts load beside its table, and none shows a text before the table is in.
let texts: ReturnType<typeof createTexts> | null = null;
const pageTexts = () => (texts ??= createTexts(pageLanguage));

export const interfaceLanguage: Language = pageLanguage;
export const hasText = (key: string) => pageTexts().hasText(key);
export const translate = (key: string, values?: TextValues) => pageTexts().translate(key, values);
export const translateOr = (key: string, fallback: string, values?: TextValues) => pageTexts().translateOr(key, fallback, values);
export const plural = (n: number, keyOne: string, keyOther: string, values?: TextValues) => pageTexts().plural(n, keyOne, keyOther, values);
export const formatNumber = (n: number) => pageTexts().formatNumber(n);
export const formatOneDecimal = (n: number) => pageTexts().formatOneDecimal(n);
export const formatBytes = (bytes: number) => pageTexts().formatBytes(bytes);
export const formatMilliseconds = (ms: number) => pageTexts().formatMilliseconds(ms);
