/**
 * The text tables' loading, apart from the lookups so the page's first script stays small:
 * each language's table is a module of its own (built from the families, see vite.config.ts);
 * the page loads its language's table before the rest of its scripts run, the other when
 * something asks for it.
 */
export type Language = "en" | "pt-BR";
export type TextTable = Readonly<Record<string, string>>;

/** The interface language for a web view language tag. */
export function chooseLanguage(tag: string | undefined | null): Language {
  return (tag ?? "").toLowerCase().startsWith("en") ? "en" : "pt-BR";
}

/** The page's language, chosen once. */
export const pageLanguage: Language = chooseLanguage(typeof navigator === "undefined" ? "" : navigator.language);

const EMPTY: TextTable = Object.freeze({});
const loads: Record<Language, () => Promise<{ default: TextTable }>> = {
  en: () => import("virtual:kiv-texts/en"),
  "pt-BR": () => import("virtual:kiv-texts/pt-BR"),
};
const pending: Partial<Record<Language, Promise<TextTable>>> = {};

/** The English table (empty until loaded: the page's own language loads at start, the other by `loadTable`). */
export let en: TextTable = EMPTY;
/** The Brazilian Portuguese table (empty until loaded, as `en`). */
export let ptBR: TextTable = EMPTY;

/** A language's table once loaded, else null. */
export function loadedTable(language: Language): TextTable | null {
  const table = language === "en" ? en : ptBR;
  return table === EMPTY ? null : table;
}

/** Loads a language's table once; a failed load may be tried again. */
export function loadTable(language: Language): Promise<TextTable> {
  const loaded = loadedTable(language);
  if (loaded) return Promise.resolve(loaded);
  pending[language] ??= loads[language]().then(
    ({ default: table }) => {
      if (language === "en") en = table;
      else ptBR = table;
      return table;
    },
    (e: unknown) => {
      delete pending[language];
      throw e;
    },
  );
  return pending[language];
}
