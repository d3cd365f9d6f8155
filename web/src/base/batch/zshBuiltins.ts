/**
 * What zsh's builtins do with their words, for every builtin zsh has: found by running each
 * of them, with every option letter, on values that run a command when zsh evaluates them
 * as arithmetic (`path[$(cmd)]`), as a variable's name or as a prompt (the test sweeps them
 * again, so a builtin added by a later zsh fails it until it is placed here).
 */

/** What zsh does with a word: runs it, evaluates it as arithmetic, takes it as a name, expands it as a prompt. */
export type ZshUse = "code" | "math" | "names" | "prompt";

export interface ZshRule {
  /** Every word after the builtin. */
  all?: ZshUse;
  /** The operands: words that are no option and no option's value. */
  operands?: ZshUse;
  /** Option letters whose word after them (or the rest of their word) is used so; "value" when it is plain data. */
  next?: Record<string, ZshUse | "value">;
  /** Option letters that make every operand used so: print -P, print -z. */
  modes?: Record<string, ZshUse>;
  /** Option letters that make the value of NAME=VALUE arithmetic: typeset -i. */
  mathValues?: string;
  /** The value of every NAME=VALUE is arithmetic (integer, float). */
  alwaysMath?: boolean;
  /** The value of SPEC=VALUE is a name (zparseopts' arrays). */
  assignNames?: boolean;
  /** The first operand is a printf format: the operands after it are arithmetic for numeric conversions. */
  format?: boolean;
  /** Option letters whose word after them is a printf format (print -f). */
  formatOption?: string;
  /** test and [: operators that evaluate their operands. */
  test?: boolean;
}

const MATH: ZshRule = { all: "math" };
const DATA: ZshRule = {};
const CODE: ZshRule = { all: "code" };
const DECLARE: ZshRule = { operands: "names", next: { L: "math", R: "math", Z: "math", i: "math", E: "math", F: "math" }, mathValues: "iEF" };

export const ZSH_BUILTINS: Record<string, ZshRule> = {
  // Precommand modifiers start the command after them: the judge's wrappers.
  "-": DATA, builtin: DATA, command: DATA, exec: DATA, noglob: DATA,
  ".": CODE, source: CODE, eval: CODE, let: CODE, trap: CODE, sched: CODE, alias: CODE, bindkey: CODE, fc: CODE, r: CODE,
  emulate: CODE, zmodload: CODE, autoload: CODE, zle: CODE, enable: CODE, hash: CODE, pushln: CODE, functions: CODE,
  break: MATH, continue: MATH, exit: MATH, return: MATH, bye: MATH, logout: MATH, shift: MATH,
  declare: DECLARE, typeset: DECLARE, local: DECLARE, export: DECLARE, readonly: DECLARE, private: DECLARE,
  integer: { ...DECLARE, alwaysMath: true }, float: { ...DECLARE, alwaysMath: true },
  read: { operands: "names", next: { d: "value", k: "value", u: "value", t: "math" } },
  getln: { operands: "names" }, vared: { operands: "names", next: { M: "value", m: "value", f: "value", i: "value", p: "value", r: "value", t: "value" } },
  unset: { operands: "names" }, getopts: { operands: "names" }, zregexparse: { operands: "names" }, zstyle: { all: "names", modes: { e: "code" } },
  zformat: { next: { f: "names", F: "names", a: "names" } }, zparseopts: { operands: "names", next: { a: "names", A: "names" }, assignNames: true },
  set: { next: { A: "names" } },
  print: { next: { v: "names", C: "value", u: "value", x: "value", X: "value" }, modes: { P: "prompt", z: "code" }, formatOption: "f" },
  printf: { next: { v: "names" }, format: true },
  test: { test: true }, "[": { test: true },
  ":": DATA, bg: DATA, cd: DATA, chdir: DATA, compadd: DATA, comparguments: DATA, compcall: DATA, compctl: DATA, compdescribe: DATA, compfiles: DATA,
  compgroups: DATA, compquote: DATA, compset: DATA, comptags: DATA, comptry: DATA, compvalues: DATA, dirs: DATA, disable: DATA, disown: DATA,
  echo: DATA, echotc: DATA, echoti: DATA, false: DATA, fg: DATA, history: DATA, jobs: DATA, kill: DATA, limit: DATA, log: DATA, popd: DATA,
  pushd: DATA, pwd: DATA, rehash: DATA, setopt: DATA, times: DATA, true: DATA, ttyctl: DATA, type: DATA, ulimit: DATA, umask: DATA, unalias: DATA,
  unfunction: DATA, unhash: DATA, unlimit: DATA, unsetopt: DATA, wait: DATA, whence: DATA, where: DATA, which: DATA, zcompile: DATA,
  // Stops the shell it runs in; takes no value.
  suspend: DATA,
};

/** A printf format that makes zsh evaluate its arguments: a numeric conversion, or a format that is not literal. */
export const mathFormat = (format: string | null | undefined) => format === null || format === undefined || /%[^%sbqc]|%$/.test(format.replace(/%%/g, ""));

/**
 * What zsh does with word `index` of builtin `name`'s words `args` (literal, or null where they
 * expand); `lead` is the literal start of that word. Null when it stays data.
 */
export function zshUse(name: string, args: readonly (string | null)[], index: number, lead: string): ZshUse | null {
  const rule = Object.prototype.hasOwnProperty.call(ZSH_BUILTINS, name) ? ZSH_BUILTINS[name] : undefined;
  if (!rule) return null;
  if (rule.all && !rule.modes) return rule.all;
  if (rule.test) {
    const prev = args[index - 1];
    const next = args[index + 1];
    if (prev === "-t") return "math";
    if (prev === "-v") return "names";
    const cmp = (a: string | null | undefined) => a !== null && a !== undefined && /^-(eq|ne|lt|le|gt|ge)$/.test(a);
    return cmp(prev) || cmp(next) ? "math" : null;
  }
  let options = true;
  let modeUse: ZshUse | null = null;
  let mathValues = !!rule.alwaysMath;
  let format: number | null = null;
  for (let k = 0; k < args.length; k++) {
    const a = args[k];
    const isOption = options && a !== null && /^[-+][A-Za-z]/.test(a) && !a.includes("=");
    if (options && a === "--") {
      if (k === index) return null;
      options = false;
      continue;
    }
    if (isOption) {
      for (let j = 1; j < a.length; j++) {
        const letter = a[j];
        if (rule.modes?.[letter]) modeUse = rule.modes[letter];
        if (rule.mathValues?.includes(letter)) mathValues = true;
        const n = rule.next?.[letter] ?? (rule.formatOption === letter ? "value" : undefined);
        if (n === undefined) continue;
        if (rule.formatOption === letter) format = k + (j + 1 < a.length ? 0 : 1);
        const at = j + 1 < a.length ? k : k + 1;
        if (at === index) return n === "value" ? null : n;
        if (at > k) k++;
        break;
      }
      // A value among the option letters may choose the options themselves.
      if (k === index) return rule.modes ? "code" : (rule.all ?? null);
      continue;
    }
    // An expansion where an option may stand: what it makes of the words after it is unknown.
    if (a === null && options && k < index && (rule.operands || rule.modes)) return rule.modes ? "code" : rule.operands!;
    if (rule.format && format === null) {
      format = k;
      options = false;
      if (k === index) return null;
      continue;
    }
    if (k === index) {
      if (modeUse) return modeUse;
      if (rule.all) return rule.all;
      if (format !== null && k > format && mathFormat(args[format])) return "math";
      if (!rule.operands) return null;
      // NAME=VALUE: the name is literal before "=", and the value what the options make of it.
      if (rule.operands === "names" && !rule.assignNames && /^[A-Za-z_][A-Za-z0-9_]*=/.test(lead)) return mathValues ? "math" : null;
      return rule.operands;
    }
  }
  return null;
}
