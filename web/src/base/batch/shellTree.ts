/**
 * The shapes a command reading yields: the tree of pipelines and groups, and each placeholder's
 * place in it with why it may not be filled there. Plain data; knows nothing of reading text.
 */

/** Why a placeholder cannot be filled where it stands. */
export type PlaceWhy =
  | "singleQuotes"
  | "escaped"
  | "commandWord"
  | "runs"
  | "names"
  | "remote"
  | "nested"
  | "arithmetic"
  | "construct"
  | "heredoc"
  | "pipe"
  | "assignName"
  | "assignLater"
  | "forList"
  | "unclosed"
  | "shell"
  | "fileRuns"
  | "tooLong";

export interface Simple {
  kind: "simple";
  parent: Pipeline;
  /** The command word with its quotes removed, or null when it expands or is missing. */
  word: string | null;
  /** The command word as written ("" when there is none). */
  raw: string;
  /** Each argument's literal value, or null where it expands. */
  args: (string | null)[];
  /** Each argument's literal text before its first expansion (the whole word when literal). */
  leads: string[];
  /** A process substitution among its words, as written. */
  procSub: string | null;
  /** The lists of its process substitutions, whose commands read or write what it does. */
  subs: Group[];
  /** The files its output is redirected to, where they are written literally. */
  writes: string[];
}
export interface Group {
  kind: "group";
  parent: Pipeline;
  pipelines: Pipeline[];
  /** The files the compound command's output is redirected to, where they are written literally. */
  writes: string[];
}
export interface Opaque {
  kind: "opaque";
  parent: Pipeline;
  label: string;
}
export type CommandNode = Simple | Group | Opaque;
export interface Pipeline {
  cmds: CommandNode[];
  parent: Group | null;
}

/** A piece of a word in order: literal text (quotes removed), a placeholder, or an expansion of the template's own. */
export type Part = { lit: string } | { slot: Slot } | { expand: true };

/** An argument word as the option check needs it: its pieces, and whether "--" came before it. */
export interface WordShape {
  parts: Part[];
  afterDashes: boolean;
}

/**
 * A place where a value may go, as far as the words are concerned; the judge decides on the
 * commands. `quoted`: the placeholder stands inside double quotes.
 */
export type Use =
  | { role: "arg"; owner: Simple; index: number; quoted: boolean; word: WordShape }
  | { role: "assign"; owner: Simple; name: string; quoted: boolean; atStart: boolean }
  | { role: "redirect"; owner: CommandNode; quoted: boolean }
  | { role: "heredoc"; owner: CommandNode };

/** An expansion of a variable by the template (`$x`, `${x…}`), and where it stands. */
export interface Ref {
  name: string;
  quoted: boolean;
  /** Inside `$( )` or `<( )`, whose output the template may split again. */
  nested: boolean;
  /** An expansion form that reads the value again (`${x@P}`, `${(e)x}`, `${~x}`, `${!x}`), as written. */
  evaluates: string | null;
  role: "command" | "arg" | "assign" | "redirect" | "other";
  owner: Simple | null;
  /** The argument's index for "arg"; the assigned name for "assign". */
  index: number;
  assignTo: string;
  /** First in its argument word (nothing literal before it), and with no "--" before the word. */
  atStart: boolean;
  afterDashes: boolean;
  line: number;
}

export interface Slot {
  start: number;
  end: number;
  name: string;
  suffix: string | undefined;
  /** 0-based line of the text the placeholder starts on. */
  line: number;
  comment: boolean;
  use: Use | null;
  why: PlaceWhy | null;
  /** The command or construct a refusal names. */
  about: string;
}

export interface Reading {
  slots: Slot[];
  /** Every simple command, nested ones too. */
  simples: Simple[];
  /** Constructs the reader keeps whole: `(( ))`, `[[ ]]`, backquotes and what ended the reading. */
  opaque: string[];
  /** Arithmetic of any form, `[[ ]]` or a subscript: these evaluate variables' text. */
  arithmetic: boolean;
  /** Names that arithmetic reads (and so evaluates their values): `$(( x + 1 ))`, `a[i]`. */
  mathNames: Set<string>;
  /** Text the reader did not read as commands (backquotes, what followed a stop), with what it was. */
  unread: { text: string; about: string }[];
  /** Where the reading stopped, with why, or null when it read everything. */
  broken: { why: PlaceWhy; about: string } | null;
  /** Every expansion of a variable, in order. */
  refs: Ref[];
}
