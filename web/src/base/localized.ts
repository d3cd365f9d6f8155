/**
 * A text given in several languages (a package's manifest, an analysis report) and the pick of
 * one for the interface. Knows nothing of packages or reports.
 */

export type Localized = string | Record<string, string> | null | undefined;

/** The text of a localised value in the interface language, else pt-BR, else en, else the first entry. */
export function localizedText(value: Localized, language: string): string {
  if (typeof value === "string") return value;
  if (!value || typeof value !== "object") return "";
  const v = value as Record<string, unknown>;
  for (const k of [language, "pt-BR", "en"]) if (typeof v[k] === "string") return v[k] as string;
  const first = Object.values(v).find((x) => typeof x === "string");
  return (first as string | undefined) ?? "";
}
