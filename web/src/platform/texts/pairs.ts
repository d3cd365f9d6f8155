/** One text in both languages: English first, then Brazilian Portuguese. */
export type TextPairs = Readonly<Record<string, readonly [string, string]>>;
