/**
 * Programs that read code: shells and interpreters, found among a command's words by their
 * name, wherever they stand (behind sudo, timeout, docker exec, find -exec or any launcher the
 * judge has never heard of), and what each of the words after such a name is to it: its code,
 * the file its code comes from, an option's value, or data for the program it runs.
 */

/** What a word after a program's name is to it. */
export type Role = "code" | "remote" | "script" | "option" | "value" | "data" | "unknown";

export interface Spec {
  /** Options whose value is the program's code: python -c, perl -e, awk's none. */
  code?: string[];
  /** Options whose value runs or is read as code besides the program's code: ssh -o, perl -M, ruby -r. */
  runs?: string[];
  /** A letter that, in a bundle of short options, makes the first operand the code: sh -c. */
  codeFlag?: string;
  /** Options that take a value. */
  values?: string[];
  /** Options whose value names the file the code is read from: awk -f, vim -S. */
  files?: string[];
  /** The first operand is the code when no option gave it (awk, sed, dc). */
  firstIsCode?: boolean;
  /** Operands from this one on are all code (sqlite3 after the database, make, ssh after the host). */
  allFrom?: number;
  /** The operands that are code go to a server's shell. */
  remote?: boolean;
  /** The first operand, when no code was given, is the file the code is read from. */
  script?: boolean;
  /** Without code or a script, what comes on standard input is the code. */
  stdin?: boolean;
  /** Long options with one dash (-cmd, -ex). */
  longDash?: boolean;
  /** Options stop at the first operand. */
  optionsEnd?: boolean;
  /** Characters that make an operand starting with them a command: vim +cmd, less +cmd, ed !cmd. */
  leads?: string;
  /** A letter that makes standard input code even with operands: sh -s, vim -e. */
  stdinFlag?: string;
  /** Standard input is code only with that letter (vim reads text otherwise). */
  stdinNeedsFlag?: boolean;
  /** Every word is code. */
  all?: boolean;
}

const SHELL: Spec = { codeFlag: "c", values: ["-o", "+o", "-O", "+O", "--rcfile", "--init-file"], script: true, stdin: true, optionsEnd: true, stdinFlag: "s" };
const INTERPRETER = (code: string[], values: string[] = [], more: Spec = {}): Spec => ({ code, values, script: true, stdin: true, optionsEnd: true, ...more });
const VIM: Spec = { code: ["-c", "--cmd"], files: ["-S", "-u", "-U"], values: ["-t", "-q", "-i", "-T", "-w", "-W", "-r"], leads: "+", stdinFlag: "e", stdin: true, stdinNeedsFlag: true };

const PROGRAMS: Record<string, Spec> = {
  sh: SHELL, bash: SHELL, rbash: SHELL, dash: SHELL, ash: SHELL, ksh: SHELL, mksh: SHELL, pdksh: SHELL, posh: SHELL, yash: SHELL, zsh: SHELL,
  csh: SHELL, tcsh: SHELL,
  fish: INTERPRETER(["-c", "--command", "-C", "--init-command"], ["-d", "--debug", "-o", "--debug-output", "--features"]),
  pwsh: { all: true, stdin: true }, powershell: { all: true, stdin: true },
  python: INTERPRETER(["-c"], ["-W", "-X", "-Q"], { files: ["-m"] }), pypy: INTERPRETER(["-c"], ["-W", "-X"], { files: ["-m"] }),
  perl: INTERPRETER(["-e", "-E"], ["-I", "-x", "-0", "-l", "-C", "-D"], { runs: ["-M", "-m", "-d", "-i"] }),
  ruby: INTERPRETER(["-e"], ["-I", "-C", "-E", "-F", "-x"], { runs: ["-r"] }),
  node: INTERPRETER(["-e", "-p", "--eval", "--print"], ["--input-type", "--title"], { runs: ["-r", "--require", "--import", "--loader"] }),
  php: INTERPRETER(["-r", "-B", "-R", "-E"], ["-c", "-z", "-t", "-S"], { files: ["-f", "-F"], runs: ["-d"] }),
  lua: INTERPRETER(["-e"], [], { runs: ["-l"] }), luajit: INTERPRETER(["-e"], ["-j", "-O"], { runs: ["-l"] }),
  tclsh: INTERPRETER([]), wish: INTERPRETER([]), jimsh: INTERPRETER([]),
  expect: INTERPRETER(["-c"], [], { files: ["-f"] }),
  Rscript: INTERPRETER(["-e"]), R: INTERPRETER(["-e"], [], { files: ["-f", "--file"] }), julia: INTERPRETER(["-e", "-E", "--eval", "--print"]),
  awk: { files: ["-f", "--file", "-E", "--exec", "-i", "--include"], values: ["-F", "-v", "--assign", "--field-separator"], firstIsCode: true },
  sed: { code: ["-e", "--expression"], files: ["-f", "--file"], values: ["-l", "--line-length"], firstIsCode: true },
  sqlite3: { code: ["-cmd"], files: ["-init"], values: ["-separator", "-newline", "-nullvalue", "-escape", "-mmap", "-vfs", "-maxsize", "-pagecache", "-lookaside"], allFrom: 1, stdin: true, longDash: true },
  psql: { code: ["-c", "--command"], files: ["-f", "--file"], values: ["-d", "-h", "-p", "-U", "-v", "--set", "-o", "-L", "-F", "-R", "-P", "-T"], stdin: true },
  mysql: { code: ["-e", "--execute"], runs: ["--init-command"], values: ["-u", "-h", "-P", "-D", "-S", "--user", "--host", "--port", "--database"], stdin: true },
  mariadb: { code: ["-e", "--execute"], runs: ["--init-command"], values: ["-u", "-h", "-P", "-D", "-S"], stdin: true },
  // ed reads a file named "!cmd" from what cmd prints.
  ed: { values: ["-p"], stdin: true, leads: "!" }, red: { values: ["-p"], stdin: true, leads: "!" },
  ex: { ...VIM, stdinNeedsFlag: false }, vim: VIM, vi: VIM, nvim: VIM, view: VIM, vimdiff: VIM, rvim: VIM,
  less: { leads: "+", values: ["-b", "-h", "-j", "-k", "-o", "-O", "-p", "-P", "-t", "-T", "-x", "-y", "-z", "-#"] }, more: { leads: "+" },
  dc: { code: ["-e", "--expression"], files: ["-f", "--file"], stdin: true, firstIsCode: true },
  m4: { values: ["-D", "-U", "-I", "-d", "-o", "-l"], stdin: true, allFrom: 0 },
  gdb: { code: ["-ex", "-iex", "-eval-command", "--eval-command"], files: ["-x", "-ix", "--command"], values: ["-p", "--pid", "-cd"], stdin: true, longDash: true },
  // make expands what it is given (VAR=$(shell …) runs a command), as it does the environment.
  make: { code: ["--eval", "-E"], files: ["-f", "--file", "--makefile"], values: ["-C", "-j", "-l", "-o", "-W", "-I", "--directory", "--jobs"], allFrom: 0 },
  xargs: { all: true, stdin: true }, parallel: { all: true, stdin: true }, at: { all: true, stdin: true }, batch: { all: true, stdin: true },
  crontab: { all: true, stdin: true }, watch: { all: true }, tmux: { all: true }, screen: { all: true }, "systemd-run": { all: true },
  script: { code: ["-c", "--command"], values: ["-t", "-T", "-I", "-O", "-B", "-E", "-m"] },
  su: { code: ["-c", "--command", "--session-command"], values: ["-s", "--shell", "-g", "-G", "-w"], stdin: true },
  // The server's shell reads the command words, and what comes on input when there are none.
  ssh: {
    runs: ["-o"],
    files: ["-F"],
    values: ["-B", "-b", "-c", "-D", "-E", "-e", "-I", "-i", "-J", "-L", "-l", "-m", "-O", "-p", "-Q", "-R", "-S", "-W", "-w"],
    allFrom: 1,
    remote: true,
    stdin: true,
    optionsEnd: true,
  },
};

/** Names a program goes by: nodejs is node, gmake is make, mawk is awk. */
const ALIASES: Record<string, string> = {
  nodejs: "node", gmake: "make", bmake: "make", gawk: "awk", mawk: "awk", nawk: "awk", gsed: "sed", python2: "python", pypy3: "pypy",
  ksh93: "ksh", "ruby.ruby": "ruby", vimx: "vim", gvim: "vim",
};

/** The program a word names: its last path part, without a version (python3.11, perl5.36, lua5.4, tclsh8.6). */
export function programName(word: string): string {
  const base = word.split("/").pop()!;
  if (PROGRAMS[base]) return base;
  if (ALIASES[base]) return ALIASES[base];
  const bare = base.replace(/[-.]?[0-9]+(?:\.[0-9]+)*$/, "");
  return ALIASES[bare] ?? bare;
}

/** A program that reads code, at `at` in the words (0 is the command word). */
export interface Evaluator {
  name: string;
  at: number;
  /** What each word after the name is to the program, by index in the words. */
  roles: Role[];
  /** Whether it takes its code from standard input. */
  stdin: boolean;
  spec: Spec;
  /** The letters of the short options given. */
  letters: string;
}

/** The first word of `words` (literal, or null where it expands) that names a program that reads code, and how it reads the words after it. */
export function findEvaluator(words: readonly (string | null)[], leads: readonly string[] = []): Evaluator | null {
  for (let at = 0; at < words.length; at++) {
    const w = words[at];
    if (w === null) continue;
    const name = programName(w);
    const spec = Object.prototype.hasOwnProperty.call(PROGRAMS, name) ? PROGRAMS[name] : undefined;
    if (spec) return walk(name, at, words, leads, spec);
  }
  return null;
}

function walk(name: string, at: number, words: readonly (string | null)[], leads: readonly string[], spec: Spec): Evaluator {
  const roles: Role[] = [];
  for (let k = 0; k <= at; k++) roles.push("option");
  let options = true;
  let codeGiven = false;
  let scriptGiven = false;
  let codeFlag = false;
  let stdinFlag = false;
  let letters = "";
  let operand = 0;
  const has = (list: string[] | undefined, o: string) => list?.includes(o) ?? false;
  const valueRole = (o: string): Role | null => (has(spec.code, o) || has(spec.runs, o) ? "code" : has(spec.files, o) ? "script" : has(spec.values, o) ? "value" : null);
  const took = (o: string, r: Role | null) => {
    if (r === "code" && has(spec.code, o)) codeGiven = true;
    if (r === "script") scriptGiven = true;
  };
  for (let k = at + 1; k < words.length; k++) {
    const w = words[k];
    if (spec.all) {
      roles[k] = "code";
      continue;
    }
    if (options && w === null && (leads[k] ?? "").startsWith("-")) {
      // An option made by an expansion: nothing after it can be placed.
      for (; k < words.length; k++) roles[k] = "unknown";
      break;
    }
    if (options && w === "--") {
      roles[k] = "option";
      options = false;
      continue;
    }
    if (options && w !== null && w.length > 1 && (w.startsWith("-") || (spec === SHELL && w.startsWith("+")))) {
      roles[k] = "option";
      const eq = w.indexOf("=");
      const opt = eq > 0 && (w.startsWith("--") || spec.longDash) ? w.slice(0, eq) : w;
      const whole = valueRole(opt);
      if (whole !== null || w.startsWith("--") || spec.longDash) {
        took(opt, whole);
        if (whole !== null && eq > 0) roles[k] = whole;
        else if (whole !== null && k + 1 < words.length) roles[++k] = whole;
        continue;
      }
      // A bundle of short options: -ne, -xc, -F, (awk), -i.bak.
      for (let j = 1; j < w.length; j++) {
        const letter = w[j];
        letters += letter;
        if (letter === spec.codeFlag) codeFlag = true;
        if (letter === spec.stdinFlag) stdinFlag = true;
        const o = `${w[0]}${letter}`;
        const r = valueRole(o);
        if (r === null) continue;
        took(o, r);
        if (j + 1 < w.length) roles[k] = r;
        else if (k + 1 < words.length) roles[++k] = r;
        break;
      }
      continue;
    }
    // An operand.
    if (spec.optionsEnd) options = false;
    const inline = spec.remote ? "remote" : "code";
    if (codeFlag && !codeGiven) {
      roles[k] = "code";
      codeGiven = true;
    } else if (spec.allFrom !== undefined && operand >= spec.allFrom) roles[k] = inline;
    else if (spec.firstIsCode && !codeGiven && !scriptGiven) {
      roles[k] = "code";
      codeGiven = true;
    } else if (spec.script && !codeGiven && !scriptGiven && !stdinFlag) {
      roles[k] = w === "-" ? "option" : "script";
      scriptGiven = w !== "-";
    } else roles[k] = spec.leads && spec.leads.includes((w ?? leads[k] ?? "")[0]) ? "code" : "data";
    operand++;
  }
  const inlineCode = spec.allFrom !== undefined && operand > spec.allFrom;
  const stdin = !!spec.stdin && (stdinFlag || !!spec.all || (!spec.stdinNeedsFlag && !codeGiven && !scriptGiven && !inlineCode));
  return { name, at, roles, stdin, spec, letters };
}
