/**
 * The rows of the structure tool: the outline flattened in document order (or, filtered,
 * the matching symbols at depth 0), the symbol that holds the cursor, the text of a row, and
 * how long a changed text settles before it is read again.
 */

/** Texts longer than this (in characters) settle longer after a change. */
export const BIG_TEXT = 4 * 1048576;

/** The wait after a change before the outline is read again: long for a big text, whose length is asked of the document rather than read off a copy of it. */
export function settleDelay(doc: { loaded: boolean; text(): string; textLength?(): number }): number {
  if (!doc.loaded) return 300;
  const length = doc.textLength ? doc.textLength() : doc.text().length;
  return length > BIG_TEXT ? 1500 : 300;
}

export interface Symbol {
  name: string;
  kind: string;
  from: number;
  to: number;
  at: number;
  children: Symbol[];
  type?: string;
  visibility?: "public" | "protected" | "private";
  isStatic?: boolean;
}

export interface SymbolRow {
  symbol: Symbol;
  depth: number;
}

/** Without a filter every symbol at its depth; with one, the symbols whose name holds it (any case), flat. */
export function outlineRows(symbols: readonly Symbol[], filter: string): SymbolRow[] {
  const needle = filter.trim().toLowerCase();
  const out: SymbolRow[] = [];
  const walk = (list: readonly Symbol[], depth: number) => {
    for (const symbol of list) {
      if (!needle) out.push({ symbol, depth });
      else if (symbol.name.toLowerCase().includes(needle)) out.push({ symbol, depth: 0 });
      walk(symbol.children, depth + 1);
    }
  };
  walk(symbols, 0);
  return out;
}

/** The deepest symbol whose span holds the offset (children searched within their parent). */
export function currentSymbol(symbols: readonly Symbol[], offset: number): Symbol | null {
  let found: Symbol | null = null;
  let level: readonly Symbol[] = symbols;
  for (;;) {
    const hit = level.find((s) => s.from <= offset && offset <= s.to);
    if (!hit) return found;
    found = hit;
    level = hit.children;
  }
}

/** The name as shown: methods and functions get "()" unless their name has one. */
export function symbolName(symbol: Symbol): string {
  return (symbol.kind === "method" || symbol.kind === "function") && !symbol.name.includes("(") ? `${symbol.name}()` : symbol.name;
}

/** "static" and the visibility, when the symbol is static or not public; "" otherwise. */
export function symbolTag(symbol: Symbol): string {
  const words: string[] = [];
  if (symbol.isStatic) words.push("static");
  if (symbol.visibility && symbol.visibility !== "public") words.push(symbol.visibility);
  return words.join(" ");
}

/** The 1-based line and column of an offset in a text. */
export function lineColumnAt(text: string, offset: number): { line: number; col: number } {
  const at = Math.max(0, Math.min(offset, text.length));
  let line = 1;
  let start = 0;
  for (let i = text.indexOf("\n"); i >= 0 && i < at; i = text.indexOf("\n", i + 1)) {
    line++;
    start = i + 1;
  }
  return { line, col: at - start + 1 };
}
