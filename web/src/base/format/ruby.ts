/** The Ruby re-indenter: keeps every line's text and sets its indentation from the block keywords and brackets. */

const OPENERS = /^(class|module|def|if|unless|while|until|case|begin|for)\b/;
const DEDENT = /^(end\b|[}\])]|else\b|elsif\b|when\b|in\b|rescue\b|ensure\b)/;
const ASSIGNED_OPENER = /(?:=|\(|,)\s*(if|unless|case|begin|while|until)\b/g;
const TRAILING_DO = /\bdo\s*(\|[^|]*\|)?\s*$/;
const ONE_LINE_DEF = /^def\s+[\w.?!]+(\([^)]*\))?\s*=(?!=)/;

/** The code of a line with its strings emptied and its comment removed. */
export function rubyCode(line: string): string {
  let out = "";
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "#") break;
    if (c === '"' || c === "'" || c === "`") {
      let j = i + 1;
      while (j < line.length && line[j] !== c) {
        if (line[j] === "\\") j++;
        j++;
      }
      out += c + c;
      i = j;
      continue;
    }
    out += c;
  }
  return out;
}

/** Bracket balance outside double-quoted strings (the emptied code has none). */
function bracketBalance(code: string): number {
  let b = 0;
  for (const c of code) {
    if (c === "(" || c === "[" || c === "{") b++;
    else if (c === ")" || c === "]" || c === "}") b--;
  }
  return b;
}

export function formatRuby(text: string, unit: string): string {
  const lines = text.split(/\r?\n/);
  const out: string[] = [];
  let level = 0;
  let blanks = 0;
  let heredoc: string | null = null;
  let inBegin = false;
  for (const raw of lines) {
    if (heredoc !== null) {
      out.push(raw);
      if (raw.trim() === heredoc) heredoc = null;
      continue;
    }
    if (inBegin) {
      out.push(raw);
      if (/^=end\b/.test(raw)) inBegin = false;
      continue;
    }
    if (/^=begin\b/.test(raw)) {
      out.push(raw);
      inBegin = true;
      continue;
    }
    const trimmed = raw.trim();
    if (!trimmed) {
      if (++blanks <= 2) out.push("");
      continue;
    }
    blanks = 0;
    const code = rubyCode(trimmed).trim();
    let lineLevel = level;
    if (DEDENT.test(code)) lineLevel = Math.max(0, level - 1);
    out.push(unit.repeat(lineLevel) + trimmed);
    // The level after this line.
    let next = level;
    if (OPENERS.test(code) && !(code.startsWith("def") && ONE_LINE_DEF.test(code))) next++;
    ASSIGNED_OPENER.lastIndex = 0;
    while (ASSIGNED_OPENER.exec(code)) next++;
    if (TRAILING_DO.test(code) && !/^(while|until|for)\b/.test(code)) next++;
    const ends = code.match(/(?<![\w.:])end\b/g);
    if (ends) next -= ends.length;
    next += bracketBalance(code);
    // A mid-block keyword (else, when, rescue…) leaves the level as it was.
    level = Math.max(0, next);
    const h = /<<[-~]?(['"]?)([A-Z_][A-Z0-9_]*)\1/.exec(trimmed);
    if (h) heredoc = h[2];
  }
  return out.join("\n");
}
