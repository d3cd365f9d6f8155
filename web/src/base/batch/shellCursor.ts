/**
 * Where a command reading stands: the text, the position, the placeholders found in it, the
 * here-documents still owed, and the marks every reader sets on a range. Knows no shell syntax.
 */
import { PLACEHOLDER } from "./conditions";
import type { CommandNode, Group, PlaceWhy, Reading, Slot } from "./shellTree";

/** What ends a word: blanks, newlines and the shell's operators. */
export const META = new Set([" ", "\t", "\n", ";", "&", "|", "<", ">", "(", ")"]);

/** Thrown to end a reading; `Reading.broken` says why. */
export class Stop {}

/** A here-document whose body starts after the current line. */
export interface PendingDoc {
  word: string;
  strip: boolean;
  quoted: boolean;
  owner: CommandNode;
}

export class ShellCursor {
  i = 0;
  /** How deep in `$( )` and `<( )` the reader is: here-documents there are refused. */
  depth = 0;
  /** How deep lists nest, against a pasted text that nests without end. */
  nesting = 0;
  readonly slots: Slot[];
  readonly slotAt: Map<number, Slot>;
  readonly reading: Reading;
  readonly pending: PendingDoc[] = [];
  /** The 0-based line of a position. */
  readonly lineOf: (pos: number) => number;
  /**
   * Reads a list of pipelines up to one of `stops`, or a ")" when `paren`; the command reader
   * sets it, so that words and redirections can read the commands they nest.
   */
  readList: (stops: ReadonlySet<string>, paren?: boolean) => string = () => "";
  /** Reads a process substitution's list into a group of its own. */
  readSub: () => Group = () => ({ kind: "group", parent: null as never, pipelines: [], writes: [] });

  constructor(readonly s: string) {
    const lineStarts = [0];
    for (let k = 0; k < s.length; k++) if (s[k] === "\n") lineStarts.push(k + 1);
    const lineOf = (this.lineOf = (pos: number) => {
      let lo = 0;
      while (lo + 1 < lineStarts.length && lineStarts[lo + 1] <= pos) lo++;
      return lo;
    });
    this.slots = [...s.matchAll(PLACEHOLDER)].map((m) => ({
      start: m.index!,
      end: m.index! + m[0].length,
      name: m[1],
      suffix: m[2],
      line: lineOf(m.index!),
      comment: false,
      use: null,
      why: null,
      about: "",
    }));
    this.slotAt = new Map(this.slots.map((p) => [p.start, p]));
    this.reading = { slots: this.slots, simples: [], opaque: [], arithmetic: false, mathNames: new Set(), unread: [], broken: null, refs: [] };
  }

  /** Arithmetic evaluates the text of the variables it names: every name in `text`. */
  arith(label: string, text = "") {
    this.reading.arithmetic = true;
    if (!this.reading.opaque.includes(label)) this.reading.opaque.push(label);
    for (const m of text.matchAll(/[A-Za-z_][A-Za-z0-9_]*/g)) this.reading.mathNames.add(m[0]);
  }
  fail(why: PlaceWhy, about = ""): never {
    this.reading.broken = { why, about };
    throw new Stop();
  }
  /** Marks every placeholder starting in [from, to); `force` overrides what inner readers said. */
  claim(from: number, to: number, why: PlaceWhy, about = "", force = false) {
    for (const p of this.slots) {
      if (p.start < from || p.start >= to || p.comment) continue;
      if (!force && (p.use || p.why)) continue;
      p.use = null;
      p.why = why;
      p.about = about;
    }
  }
  /** A backslash before a placeholder's first brace: filled, the backslash would escape the quote that follows. */
  escapedSlot(at: number) {
    const p = this.slotAt.get(at);
    if (p && !p.use && !p.why) p.why = "escaped";
  }
  /** The match of a sticky pattern at `pos`, without copying the rest of the text. */
  at(re: RegExp, pos: number) {
    re.lastIndex = pos;
    return re.exec(this.s);
  }
  skipBlanks() {
    const s = this.s;
    while (this.i < s.length && (s[this.i] === " " || s[this.i] === "\t" || (s[this.i] === "\\" && s[this.i + 1] === "\n"))) this.i += s[this.i] === "\\" ? 2 : 1;
  }
}
