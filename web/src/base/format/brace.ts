/**
 * The brace formatter for C-like languages (PHP code, TypeScript, Java, Kotlin, Rust, Go,
 * C++, C#). A first pass cuts the text into lines at braces and statement ends, keeping
 * strings and comments as written; a second pass indents each line from the brackets open
 * at its start.
 */

export interface BraceDialect {
  /** "#" starts a line comment (but "#[" does not). */
  hash?: boolean;
  /** "<<<" here-documents. */
  heredoc?: boolean;
  /** Strings between triple double quotes. */
  tripleQuote?: boolean;
  /** Raw strings r#"…"# and character literals. */
  rust?: boolean;
  /** Backquoted strings with nested ${…} parts. */
  backtick?: boolean;
  /** Regular-expression literals. */
  regex?: boolean;
  /** Case labels at the level of their switch. */
  flatCase?: boolean;
}

interface Open {
  ch: string;
  line: number;
  isSwitch: boolean;
}

type LineKind = "code" | "comment" | "raw" | "moved" | "blank";

interface OutLine {
  text: string;
  stack: Open[];
  kind: LineKind;
  /** For moved block-comment lines: the line where the comment starts, and the column offset from it. */
  anchor?: number;
  offset?: number;
}

const CONTROL = /\b(if|for|foreach|while|switch|catch|elseif)\s*$/;
const BLOCK_AFTER = /(\belse|\btry|\bfinally|\bdo|=>)\s*$/;
const EXPRESSION_POSITION = /([:<|&,(=[?]|\b(as|satisfies|is))\s*$/;
const HEADER = /\b(if|for|foreach|while|switch|catch|elseif|function|fn|fun)\b[^(]*\(.*\)\s*(:\s*[^{]*|->\s*[^{]*)?\s*$/;
const TYPE_DECL =
  /^\s*((export|public|private|protected|internal|abstract|final|sealed|static|data|pub|default|partial|readonly|unsafe)\s+)*(class|interface|enum|struct|impl|trait|namespace|object|record)\b[^{;=]*$/;
const STATEMENT_AFTER = /^\s*(return|if|for|foreach|while|throw|const|let|var|val|echo|break|continue|yield)\b/;
const AFTER_CLOSE_BLANK = /^(else|elseif|catch|finally|while)\b/;
const AFTER_CLOSE_KEEP = /^(as|satisfies|from)\b|^(->|\?\?|[),;.\]?:|&>])/;
const REGEX_WORDS = /\b(return|typeof|case|do|else|in|of|void|yield|await|throw)\s*$/;

function columns(text: string): number {
  let w = 0;
  for (const c of text) {
    if (c === " ") w++;
    else if (c === "\t") w += 4 - (w % 4);
    else break;
  }
  return w;
}

class Cutter {
  lines: OutLine[] = [];
  private cur = "";
  private curStack: Open[] | null = null;
  private curKind: LineKind = "code";
  private stack: Open[] = [];
  private blankRun = 0;
  private inputHadText = false;
  /** A closing brace ended an output line on this input line. */
  private braceEnded = false;
  i = 0;

  constructor(private src: string, private d: BraceDialect) {}

  private append(s: string) {
    if (!this.cur && this.curKind !== "raw" && this.curKind !== "moved") {
      s = s.replace(/^[ \t]+/, "");
      if (!s) return;
    }
    if (this.curStack === null) this.curStack = this.stack.slice();
    this.cur += s;
    this.inputHadText = true;
  }

  endLine() {
    const kind = this.curKind;
    const text = kind === "raw" ? this.cur.replace(/[ \t]+$/, "") : this.cur.trim();
    if (text || kind === "raw") {
      this.lines.push({ text, stack: this.curStack ?? this.stack.slice(), kind: kind === "moved" ? "moved" : kind, anchor: this.anchor, offset: this.offset });
      this.blankRun = 0;
    }
    this.cur = "";
    this.curStack = null;
    this.curKind = "code";
    this.anchor = undefined;
    this.offset = undefined;
  }

  private anchor: number | undefined;
  private offset: number | undefined;

  private push(ch: string) {
    this.stack.push({ ch, line: this.lines.length, isSwitch: ch === "{" && /\bswitch\b/.test(this.cur) });
  }

  private pop(ch: string) {
    const want = ch === "}" ? "{" : ch === ")" ? "(" : ch === "]" ? "[" : "<";
    for (let k = this.stack.length - 1; k >= 0; k--) {
      if (this.stack[k].ch === want) {
        this.stack.length = k;
        return;
      }
      if (this.stack[k].ch === "{" && want !== "{") return;
    }
  }

  private inputLineStart(): number {
    return this.src.lastIndexOf("\n", this.i - 1) + 1;
  }

  /** The column of the first non-blank character of the current input line. */
  private inputIndent(): number {
    const start = this.inputLineStart();
    return columns(this.src.slice(start));
  }

  /** Copies a span that may hold line breaks: the lines after the first become raw lines. */
  private copySpanning(text: string) {
    const parts = text.split("\n");
    this.append(parts[0]);
    for (let k = 1; k < parts.length; k++) {
      this.endLine();
      this.curKind = "raw";
      this.curStack = this.stack.slice();
      this.cur = parts[k].replace(/\r$/, "");
      this.inputHadText = true;
    }
  }

  private lineComment(): boolean {
    const s = this.src;
    const i = this.i;
    const isLine = (s[i] === "/" && s[i + 1] === "/") || (this.d.hash && s[i] === "#" && s[i + 1] !== "[");
    if (!isLine) return false;
    let end = s.indexOf("\n", i);
    if (end < 0) end = s.length;
    const comment = s.slice(i, end).replace(/[ \t\r]+$/, "");
    if (!this.cur.trim()) {
      const last = this.lines[this.lines.length - 1];
      if (this.braceEnded && last) last.text += " " + comment;
      else {
        this.cur = "";
        this.curKind = "comment";
        this.append(comment);
        this.endLine();
      }
    } else {
      this.append(comment);
      this.endLine();
    }
    this.i = end;
    return true;
  }

  private blockComment(): boolean {
    const s = this.src;
    if (!(s[this.i] === "/" && s[this.i + 1] === "*")) return false;
    let end = s.indexOf("*/", this.i + 2);
    end = end < 0 ? s.length : end + 2;
    const text = s.slice(this.i, end);
    if (!text.includes("\n")) {
      const last = this.lines[this.lines.length - 1];
      if (!this.cur.trim() && this.braceEnded && last) last.text += " " + text;
      else this.append(text);
      this.i = end;
      return true;
    }
    const base = this.inputIndent();
    const startsLine = !this.cur.trim();
    const parts = text.split("\n");
    this.append(parts[0].replace(/\r$/, ""));
    // The line the comment starts on is the anchor its other lines move with.
    const anchorLine = this.lines.length;
    const anchorOffset = startsLine ? 0 : null;
    for (let k = 1; k < parts.length; k++) {
      this.endLine();
      const raw = parts[k].replace(/\r$/, "");
      this.curKind = "moved";
      this.curStack = this.stack.slice();
      this.anchor = anchorLine;
      this.offset = columns(raw) - base + (anchorOffset ?? 0);
      this.cur = raw.replace(/^[ \t]+/, "");
      this.inputHadText = true;
    }
    this.i = end;
    return true;
  }

  private stringAt(): boolean {
    const s = this.src;
    const i = this.i;
    const c = s[i];
    const d = this.d;
    if (d.heredoc && s.startsWith("<<<", i)) {
      const m = /^<<<[ \t]*(["']?)([A-Za-z_]\w*)\1/.exec(s.slice(i, i + 200));
      if (m) {
        const name = m[2];
        const re = new RegExp(`\\n[ \\t]*${name}\\b`, "g");
        re.lastIndex = i;
        const found = re.exec(s);
        const end = found ? found.index + found[0].length : s.length;
        this.copySpanning(s.slice(i, end));
        this.i = end;
        return true;
      }
    }
    if (d.tripleQuote && s.startsWith('"""', i)) {
      const close = s.indexOf('"""', i + 3);
      const end = close < 0 ? s.length : close + 3;
      this.copySpanning(s.slice(i, end));
      this.i = end;
      return true;
    }
    if (d.rust && c === "r" && /^r#*"/.test(s.slice(i, i + 40)) && !/[\w$]/.test(s[i - 1] ?? "")) {
      const hashes = /^r(#*)"/.exec(s.slice(i, i + 40))![1];
      const close = s.indexOf('"' + hashes, i + 2 + hashes.length);
      const end = close < 0 ? s.length : close + 1 + hashes.length;
      this.copySpanning(s.slice(i, end));
      this.i = end;
      return true;
    }
    if (c === "`" && d.backtick) {
      let j = i + 1;
      let depth = 0;
      while (j < s.length) {
        if (s[j] === "\\") j += 2;
        else if (depth === 0 && s[j] === "`") break;
        else if (s[j] === "$" && s[j + 1] === "{") {
          depth++;
          j += 2;
        } else if (depth > 0 && s[j] === "}") {
          depth--;
          j++;
        } else j++;
      }
      this.copySpanning(s.slice(i, Math.min(s.length, j + 1)));
      this.i = j + 1;
      return true;
    }
    if (c === '"' || c === "'" || c === "`") {
      if (d.rust && c === "'") {
        // A character literal, or a lifetime that is copied as it is.
        const m = /^'(\\.[^']*|[^'\\\n])'/.exec(s.slice(i, i + 12));
        if (!m) return false;
        this.append(m[0]);
        this.i = i + m[0].length;
        return true;
      }
      const spans = c === "`" || d.hash || (d.rust && c === '"');
      let j = i + 1;
      while (j < s.length && s[j] !== c) {
        if (s[j] === "\\") j++;
        else if (s[j] === "\n" && !spans) break;
        j++;
      }
      const end = s[j] === c ? j + 1 : j;
      this.copySpanning(s.slice(i, end));
      this.i = end;
      return true;
    }
    if (c === "/" && d.regex && this.regexAllowed()) {
      let j = i + 1;
      let cls = false;
      while (j < s.length && s[j] !== "\n") {
        if (s[j] === "\\") j++;
        else if (s[j] === "[") cls = true;
        else if (s[j] === "]") cls = false;
        else if (s[j] === "/" && !cls) break;
        j++;
      }
      if (s[j] !== "/") return false;
      j++;
      while (j < s.length && /[a-z]/i.test(s[j])) j++;
      this.append(s.slice(i, j));
      this.i = j;
      return true;
    }
    return false;
  }

  private regexAllowed(): boolean {
    const before = this.cur.replace(/\s+$/, "");
    if (!before) return true;
    if (/[(,=:[!&|?{};+\-*%<>~^]$/.test(before)) return true;
    return REGEX_WORDS.test(before);
  }

  /** Where the inline group that starts at a brace ends (the index of its closing brace), or -1 when it does not fit. */
  private inlineEnd(i: number): number {
    const s = this.src;
    const limit = Math.min(s.length, i + 400);
    const expr = EXPRESSION_POSITION.test(this.cur);
    let depth = 0;
    let braces = 0;
    for (let j = i; j < limit; j++) {
      const c = s[j];
      if (c === "\n") return -1;
      if ((c === "/" && (s[j + 1] === "/" || s[j + 1] === "*")) || (this.d.hash && c === "#")) return -1;
      if (c === '"' || c === "'" || c === "`") {
        let k = j + 1;
        while (k < limit && s[k] !== c && s[k] !== "\n") {
          if (s[k] === "\\") k++;
          k++;
        }
        if (s[k] !== c) return -1;
        j = k;
        continue;
      }
      if (c === ";" && !expr) return -1;
      if (c === "{") {
        depth++;
        if (++braces > 3) return -1;
      } else if (c === "}") {
        depth--;
        if (depth === 0) return j;
      }
    }
    return -1;
  }

  private openBrace() {
    const s = this.src;
    const i = this.i;
    // An empty pair closing within 40 characters stays as written.
    const empty = /^\{[ \t]*\}/.exec(s.slice(i, i + 41));
    if (empty) {
      this.append(empty[0]);
      this.i = i + empty[0].length;
      return;
    }
    const before = this.cur.replace(/\s+$/, "");
    const after = s.slice(i + 1, i + 60);
    const expression = EXPRESSION_POSITION.test(before);
    const block =
      BLOCK_AFTER.test(before) ||
      (!expression && HEADER.test(before)) ||
      TYPE_DECL.test(before) ||
      STATEMENT_AFTER.test(after);
    if (!block) {
      const end = this.inlineEnd(i);
      if (end >= 0) {
        this.append(s.slice(i, end + 1));
        this.i = end + 1;
        return;
      }
    }
    if (/[)\w>]$/.test(this.cur)) this.append(" ");
    this.append("{");
    this.push("{");
    this.i = i + 1;
    this.endLine();
  }

  private closeBrace() {
    if (this.cur.trim()) this.endLine();
    this.append("}");
    this.pop("}");
    this.i++;
    const s = this.src;
    let j = this.i;
    while (j < s.length && (s[j] === " " || s[j] === "\t")) j++;
    const rest = s.slice(j, j + 12);
    if (AFTER_CLOSE_BLANK.test(rest)) {
      this.cur += " ";
      this.i = j;
      return;
    }
    if (AFTER_CLOSE_KEEP.test(rest)) return;
    this.endLine();
    this.braceEnded = true;
  }

  private caseLabelEnds(): boolean {
    const t = this.cur.trim();
    if (!(/^case\b/.test(t) && /[^:]:$/.test(t)) && !/^default\s*:$/.test(t)) return false;
    const s = this.src;
    let j = this.i;
    while (j < s.length && (s[j] === " " || s[j] === "\t")) j++;
    return s[j] !== "{";
  }

  run(): OutLine[] {
    const s = this.src;
    while (this.i < s.length) {
      const c = s[this.i];
      if (c === "\r") {
        this.i++;
        continue;
      }
      if (c === "\n") {
        if (this.curKind === "raw" || this.curKind === "moved" || this.cur.trim()) this.endLine();
        else if (!this.inputHadText) {
          if (this.blankRun < 2 && this.lines.length) {
            this.lines.push({ text: "", stack: this.stack.slice(), kind: "blank" });
            this.blankRun++;
          }
        }
        this.inputHadText = false;
        this.braceEnded = false;
        this.i++;
        continue;
      }
      if (this.lineComment() || this.blockComment() || this.stringAt()) continue;
      if (c === "{") {
        this.openBrace();
        continue;
      }
      if (c === "}") {
        this.closeBrace();
        continue;
      }
      if (c === "(") {
        if (CONTROL.test(this.cur)) this.cur = this.cur.replace(/\s*$/, " ");
        this.append("(");
        this.push("(");
        this.i++;
        continue;
      }
      if (c === "[") {
        this.append("[");
        this.push("[");
        this.i++;
        continue;
      }
      if (c === ")" || c === "]") {
        this.append(c);
        this.pop(c);
        this.i++;
        continue;
      }
      if (c === "<") {
        this.append("<");
        this.i++;
        // A type bracket left open at a line's end.
        if (/\w<$/.test(this.cur) && /^[ \t]*\r?\n/.test(s.slice(this.i, this.i + 80))) this.push("<");
        continue;
      }
      if (c === ">" && !this.cur.trim() && this.stack[this.stack.length - 1]?.ch === "<") {
        this.append(">");
        this.pop(">");
        this.i++;
        continue;
      }
      if (c === ";") {
        this.append(";");
        this.i++;
        const top = this.stack[this.stack.length - 1];
        if (!top || top.ch === "{") this.endLine();
        continue;
      }
      if (c === ":") {
        this.append(":");
        this.i++;
        if (s[this.i] !== ":" && this.caseLabelEnds()) this.endLine();
        continue;
      }
      this.append(c);
      this.i++;
    }
    this.endLine();
    while (this.lines.length && this.lines[this.lines.length - 1].kind === "blank") this.lines.pop();
    return this.lines;
  }
}

const ENDS_CONTINUED = /(?:[^=!<>]=|=>|\+|-|\*|&&|\|\||\?|\.)$/;
const STARTS_CONTINUED = /^(\.|->|\?\?|\?->|\?\.|&&|\|\||\? |: |\| |& |\+ )/;
const ENDS_STATEMENT = /[;{,([]$/;
const BRACELESS_HEADER = /^(\}\s*)?(if|else\s+if|elseif|for|foreach|while)\s*\(.*\)\s*$/;
const BARE_ELSE = /^(\}\s*)?else$/;

function balanced(text: string): boolean {
  let d = 0;
  for (const c of text) {
    if (c === "(") d++;
    else if (c === ")") d--;
  }
  return d === 0;
}

/** Formats C-like code with `unit` as one level of indentation. */
export function formatBrace(text: string, unit: string, dialect: BraceDialect = {}): string {
  const lines = new Cutter(text, dialect).run();
  const levels: number[] = [];
  const out: string[] = [];
  const unitWidth = unit === "\t" ? 4 : unit.length;
  let prev: { text: string; base: number; cont: number } | null = null;
  for (let n = 0; n < lines.length; n++) {
    const line = lines[n];
    if (line.kind === "blank") {
      levels.push(levels[n - 1] ?? 0);
      out.push("");
      continue;
    }
    if (line.kind === "raw") {
      levels.push(levels[n - 1] ?? 0);
      out.push(line.text);
      continue;
    }
    if (line.kind === "moved") {
      const anchor = levels[line.anchor ?? n - 1] ?? 0;
      const cols = Math.max(0, anchor * unitWidth + (line.offset ?? 0));
      levels.push(anchor);
      out.push((unit === "\t" ? "\t".repeat(Math.floor(cols / 4)) + " ".repeat(cols % 4) : " ".repeat(cols)) + line.text);
      continue;
    }
    const stack = line.stack;
    const t = line.text;
    let base: number;
    let closers = 0;
    for (const c of t) {
      if (c === "}" || c === ")" || c === "]") closers++;
      else break;
    }
    closers = Math.min(closers, stack.length);
    const top = stack[stack.length - 1];
    if (closers > 0) base = levels[stack[stack.length - closers].line] ?? 0;
    else if (!top) base = 0;
    else if (top.ch === "{" && top.isSwitch) {
      const s = levels[top.line] ?? 0;
      const isCase = /^(case\b|default\s*:)/.test(t);
      base = s + (dialect.flatCase ? (isCase ? 0 : 1) : isCase ? 1 : 2);
    } else base = (levels[top.line] ?? 0) + 1;
    let cont = 0;
    if (line.kind === "code" && prev && closers === 0) {
      if (ENDS_CONTINUED.test(prev.text) && !/^(case\b|default\b)/.test(prev.text) && !/\+\+$|--$/.test(prev.text)) {
        cont = prev.base === base ? prev.cont + 1 : 1;
      } else if (STARTS_CONTINUED.test(t) && !ENDS_STATEMENT.test(prev.text)) cont = 1;
      else if ((BRACELESS_HEADER.test(prev.text) && balanced(prev.text)) || BARE_ELSE.test(prev.text)) cont = 1;
    }
    levels.push(base + cont);
    out.push(unit.repeat(base + cont) + t);
    if (line.kind === "code") prev = { text: t, base, cont };
  }
  return out.join("\n");
}
