/**
 * The commands that read a value's text again, kept in one place. A saved value reaches a
 * command as a variable the shell expands once and never parses, so any command may take it;
 * only the places below parse it again (as code, as a variable's name or as arithmetic), and
 * there the filler refuses. Shells and interpreters are found by structure: a word anywhere
 * in the command that names one (`shellPrograms`), and what each later word is to it; zsh's
 * builtins by the table its sweep checks (`zshBuiltins`).
 */
import type { ShellDialect } from "../shellQuote";
import { findEvaluator, programName, type Evaluator } from "./shellPrograms";
import { zshUse } from "./zshBuiltins";

/** Builtins that run or evaluate the text of their arguments in the shell itself. */
const EVALUATORS = new Set([
  "eval", "source", ".", "trap", "alias", "let", "bind", "bindkey", "fc", "complete", "compgen", "compdef", "enable",
  "zmodload", "autoload", "emulate", "sched", "zle", "strace", "ltrace", "abbr", "function", "commandline", "emit", "builtin",
]);

/** Declaration builtins: NAME=VALUE sets NAME, and options may make the value arithmetic or an array's text. */
const DECLARATIONS = new Set(["declare", "typeset", "local", "export", "readonly", "integer", "float"]);

/** Builtins whose arguments are variable names, whose subscripts bash and zsh evaluate. */
const NAME_TAKERS = new Set([
  "declare", "typeset", "local", "export", "readonly", "integer", "float", "read", "vared", "mapfile", "readarray",
  "unset", "getopts", "zparseopts", "wait", "getln", "private",
]);

/** Options whose value another program runs as a command or reads as configuration that runs one. */
const RUNNING_OPTIONS: Record<string, string[]> = {
  ssh: ["-o", "-F"],
  scp: ["-o", "-F", "-S"],
  sftp: ["-o", "-F", "-S"],
  rsync: ["-e", "--rsh", "--rsync-path"],
  git: ["-c", "--config-env", "--exec-path"],
  tar: ["-I", "-F", "--use-compress-program", "--to-command", "--rsh-command", "--info-script", "--new-volume-script", "--checkpoint-action"],
  sort: ["--compress-program"],
  find: ["-exec", "-execdir", "-ok", "-okdir"],
  env: ["-S", "--split-string"],
  sudo: ["-s", "--shell", "-i", "--login"],
};

/** Wrappers that start the command after their options: the options that take a value, and how many words come before the command. */
const WRAPPERS: Record<string, { values: string[]; before: number }> = {
  sudo: { values: ["-u", "-g", "-h", "-p", "-C", "-D", "-r", "-t", "-U", "-T", "--user", "--group", "--host", "--prompt", "--chdir", "--role", "--type", "--other-user", "--close-from", "--command-timeout"], before: 0 },
  doas: { values: ["-u", "-C"], before: 0 },
  env: { values: ["-u", "--unset", "-C", "--chdir"], before: 0 },
  nohup: { values: [], before: 0 },
  nice: { values: ["-n", "--adjustment"], before: 0 },
  ionice: { values: ["-c", "-n", "-p", "-P", "-u", "--class", "--classdata"], before: 0 },
  timeout: { values: ["-s", "-k", "--signal", "--kill-after"], before: 1 },
  time: { values: ["-f", "-o", "--format", "--output"], before: 0 },
  exec: { values: ["-a"], before: 0 },
  command: { values: [], before: 0 },
  stdbuf: { values: ["-i", "-o", "-e"], before: 0 },
  setsid: { values: [], before: 0 },
  chroot: { values: ["--userspec", "--groups"], before: 1 },
  flock: { values: ["-w", "-E", "--timeout", "--conflict-exit-code"], before: 1 },
  taskset: { values: [], before: 1 },
  unshare: { values: [], before: 0 },
  nsenter: { values: ["-t", "--target"], before: 0 },
  runuser: { values: ["-u", "-g", "-G", "--user", "--group"], before: 0 },
  noglob: { values: [], before: 0 },
  nocorrect: { values: [], before: 0 },
  "-": { values: [], before: 0 },
  // fish's and, or and not run the command after them.
  and: { values: [], before: 0 },
  or: { values: [], before: 0 },
  not: { values: [], before: 0 },
  busybox: { values: [], before: 0 },
};

/** What a command does with the argument at `index`: null when it stays data. */
export interface Verdict {
  why: "commandWord" | "runs" | "names" | "remote" | "arithmetic" | "assignName";
  about: string;
}

/** The verdict of a program that reads code on word `at` of its words, or null when the word is its data. */
function evaluatorVerdict(ev: Evaluator, words: readonly (string | null)[], at: number, lead: string): Verdict | null {
  const role = ev.roles[at];
  const base = (words[ev.at] ?? ev.name).split("/").pop()!;
  const prev = words[at - 1];
  const spec = ev.spec;
  const listed = (o: string | null | undefined) => o !== null && o !== undefined && [...(spec.code ?? []), ...(spec.runs ?? [])].includes(o);
  const option = listed(prev) ? prev : [...(spec.code ?? []), ...(spec.runs ?? [])].find((o) => lead.startsWith(o) && lead !== "");
  switch (role) {
    case "code":
    case "unknown":
      return { why: "runs", about: option ? `${base} ${option}` : base };
    case "remote":
      return { why: "remote", about: base };
    case "script":
      return { why: "commandWord", about: base };
    case "data":
      // perl's -n, -p and -i open each file operand with a shell for "cmd |".
      if (ev.name === "perl" && /[npi]/.test(ev.letters)) return { why: "runs", about: `${base} -${ev.letters.match(/[npi]/)![0]}` };
      return null;
    default:
      return null;
  }
}

/** A name for the environment of a command: not one that shells or programs read settings or code from. */
export function isEnvironmentName(name: string): boolean {
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) return false;
  if (/[a-z]/.test(name) && !/[A-Z]/.test(name)) return isPlainName(name);
  return !SETTING_NAMES.test(name);
}

/** Upper-case names that a shell, the loader or a program reads its settings, paths or commands from. */
const SETTING_NAMES = new RegExp(
  "^(?:" +
    [
      ".*PATH", "LD_.*", "DYLD_.*", "BASH.*", "ENV", "SHELLOPTS", "IFS", "PS[0-9]", "PROMPT.*", "RPROMPT.*", "RPS[0-9]", "SPROMPT", "HOME", "SHELL",
      "TERM.*", "EDITOR", "VISUAL", ".*PAGER", "BROWSER", "LESS.*", "MAKE.*", "M?FLAGS", "GNUMAKEFLAGS", "ZDOTDIR", "HIST.*", "INPUTRC", "MAIL.*",
      "TMOUT", "GIT_.*", "SSH_.*", "SUDO_.*", "PERL.*", "PYTHON.*", "RUBY.*", "NODE_.*", "NPM_.*", "JAVA.*", "_JAVA.*", "JDK_.*", "GCONV_.*",
      "GLIBC_.*", "MALLOC_.*", "LC_.*", "LANG.*", "NLSPATH", "TZ.*", "TMPDIR", "XDG_.*", "DISPLAY", "WAYLAND.*", "DBUS_.*", "KIV_.*", "COMP_.*",
      "READLINE.*", "FUNCNEST", "GLOBIGNORE", "EXECIGNORE", "TIMEFORMAT", "TIMEFMT", "POSTEDIT", "WORDCHARS", "NULLCMD", "READNULLCMD",
      "TRAP[A-Z]+", "OPTIND", "OPTARG", "REPLY", "PERIOD", "WATCH.*", "POSIXLY_CORRECT", "CDPATH", "FPATH", "FIGNORE",
      ".*_(?:COMMAND|CMD|OPTS|OPTIONS|FLAGS|HOOK|HOOKS|RC|STARTUP|PRELOAD|ASKPASS|EDITOR|SHELL|PROGRAM|PROG|EXEC|HOME|CONFIG|INIT)",
    ].join("|") +
    ")$",
);

/** The literal start of a word before its first expansion (the whole word when literal). */
export type Leads = readonly string[];

/**
 * The verdict on a value given as argument `index` of the command `word` with `args` (each
 * literal, or null where it expands), looking through wrappers to the command they start;
 * `prefix` is the literal text of the word before the value, `leads` each argument's literal start.
 */
export function argumentVerdict(word: string | null, args: readonly (string | null)[], index: number, dialect: ShellDialect, prefix = "", leads: Leads = []): Verdict | null {
  if (word === null) return { why: "commandWord", about: "…" };
  if (word === "[[") return condVerdict(args, index, dialect);
  // The subject and patterns of case and switch, and fish's for list, are matched or looped over, never run.
  if (word === "case" || word === "switch" || word === "for") return null;
  const words = [word, ...args];
  const wordLeads = ["", ...args.map((a, i) => leads[i] ?? a ?? "")];
  wordLeads[index + 1] = prefix;
  // A shell or interpreter named anywhere before the value, behind whatever starts it.
  const ev = findEvaluator(words.slice(0, index + 1));
  if (ev) {
    const full = findEvaluator(words, wordLeads)!;
    const v = evaluatorVerdict(full, words, index + 1, prefix);
    if (v || full.roles[index + 1] === "data") return v;
  }
  const name = word.split("/").pop()!;
  const lead = (i: number) => leads[i] ?? args[i] ?? "";
  const wrapper = WRAPPERS[name];
  if (wrapper) {
    const run = (RUNNING_OPTIONS[name] ?? []).find((o) => args.slice(0, index).some((a) => a === o || (a?.startsWith(o) && o.startsWith("--"))));
    if (run) return { why: "runs", about: `${name} ${run}` };
    // command -v and -V only look the name up.
    if (name === "command" && args.slice(0, index).some((a) => a === "-v" || a === "-V")) return null;
    let i = 0;
    let before = wrapper.before;
    for (; i < args.length; i++) {
      const a = args[i];
      // env NAME=VALUE: the value goes to the command's environment.
      const assign = name === "env" ? lead(i).match(/^([A-Za-z_][A-Za-z0-9_]*)=/) : null;
      if (assign) {
        if (i === index) return isEnvironmentName(assign[1]) ? null : { why: "assignName", about: assign[1] };
        continue;
      }
      if (i === index && (a === null || !a.startsWith("-"))) return before > 0 ? null : { why: "commandWord", about: name };
      if (a === null) return i < index ? { why: "commandWord", about: name } : null;
      if (a === "--") continue;
      if (a.startsWith("-")) {
        if (wrapper.values.includes(a)) {
          if (i + 1 === index) return null;
          i++;
        }
        continue;
      }
      if (before > 0) {
        before--;
        continue;
      }
      break;
    }
    if (i >= args.length || index <= i) return null;
    return argumentVerdict(args[i], args.slice(i + 1), index - i - 1, dialect, prefix, leads.slice(i + 1));
  }
  if (EVALUATORS.has(name) || (dialect === "zsh" && name === "r")) return { why: "runs", about: name };
  // fish's read -p runs its value as the command that prints the prompt.
  if (dialect === "fish" && name === "read" && /^(-[A-Za-z]*p|--prompt)$/.test(args[index - 1] ?? "")) return { why: "runs", about: "read -p" };
  if (dialect === "zsh") {
    const use = zshUse(name, args, index, lead(index));
    if (use === "code" || use === "prompt") return { why: "runs", about: use === "prompt" ? `${name} -P` : name };
    if (use === "math") return { why: "arithmetic", about: name };
    if (use === "names") {
      const prev = args[index - 1];
      return { why: "names", about: prev && /^-[A-Za-z]$/.test(prev) ? `${name} ${prev}` : name };
    }
  } else {
    const v = bashBuiltinVerdict(name, args, index, lead(index));
    if (v !== undefined) return v;
  }
  if (name === "set" && dialect === "fish") {
    // fish: set [options] NAME VALUES…: the first other word names the variable.
    const at = args.findIndex((a) => a === null || !a.startsWith("-"));
    if (at === index) return { why: "assignName", about: "set" };
  }
  const running = RUNNING_OPTIONS[name];
  if (running) {
    const prev = args[index - 1];
    // The option before the word, or the option the word starts with (-oProxyCommand=…, --rsh=…).
    const hit = running.find((o) => prev === o || (prefix.startsWith(o) && (o.length === 2 || prefix.startsWith(`${o}=`))));
    if (hit) return name === "find" ? { why: "commandWord", about: `find ${hit}` } : { why: "runs", about: `${name} ${hit}` };
  }
  return null;
}

/** A word of `[[ ]]`: data, unless an operator next to it evaluates it (-eq and its kin, -v, zsh's -t). */
function condVerdict(args: readonly (string | null)[], index: number, dialect: ShellDialect): Verdict | null {
  const prev = args[index - 1];
  const cmp = (a: string | null | undefined) => a !== null && a !== undefined && /^-(eq|ne|lt|le|gt|ge)$/.test(a);
  if (cmp(prev) || cmp(args[index + 1])) return { why: "arithmetic", about: "[[ ]]" };
  if (prev === "-v" || prev === "-R") return { why: "names", about: `[[ ${prev}` };
  if (dialect === "zsh" && prev === "-t") return { why: "arithmetic", about: "[[ -t" };
  return null;
}

/** bash's, dash's and fish's builtins that take names; undefined when the command is none of them. */
function bashBuiltinVerdict(name: string, args: readonly (string | null)[], index: number, lead: string): Verdict | null | undefined {
  const before = args.slice(0, index);
  const flags = before.filter((a): a is string => a !== null && /^[-+][A-Za-z]/.test(a)).join("");
  if (DECLARATIONS.has(name)) {
    const assign = lead.match(/^([A-Za-z_][A-Za-z0-9_]*)\+?=/);
    if (!assign) return { why: "names", about: name };
    // declare -i evaluates the value, -a and -A read "(…)" as an array's text with subscripts.
    if (/[aAi]/.test(flags) || name === "integer" || name === "float") return { why: "arithmetic", about: `${name} -${flags.match(/[aAi]/)?.[0] ?? "i"}` };
    const ok = name === "export" || /x/.test(flags) ? isEnvironmentName(assign[1]) : isPlainName(assign[1]) || isEnvironmentName(assign[1]);
    return ok ? null : { why: "assignName", about: assign[1] };
  }
  if (name === "read") {
    // read's options that take a value: the prompt, the delimiter, the timeout…; -a names an array.
    const prev = args[index - 1];
    if (prev !== null && prev !== undefined && /^-[A-Za-z]*[dinNptu]$/.test(prev)) return null;
    return { why: "names", about: name };
  }
  if (NAME_TAKERS.has(name)) return { why: "names", about: name };
  if (name === "printf" && args[0]?.startsWith("-v")) return { why: "names", about: "printf -v" };
  if ((name === "test" || name === "[") && args.some((a) => a === "-v" || a === "-R")) return { why: "names", about: `${name} -v` };
  return undefined;
}

/** Whether a command runs what it reads on its input: a shell, xargs, an interpreter without a program, ssh without a remote command. */
export function readsCodeFromInput(word: string | null, args: readonly (string | null)[]): string | null {
  if (word === null) return "…";
  const name = word.split("/").pop()!;
  if (name === "source" || name === ".") return name;
  const ev = findEvaluator([word, ...args]);
  return ev?.stdin ? (([word, ...args][ev.at] ?? ev.name).split("/").pop() ?? ev.name) : null;
}

/** Characters that make a value starting an argument something else than data to the command: an option, a file to read, a command (vim +cmd, ed !cmd). */
export function leadingSigns(word: string | null, args: readonly (string | null)[]): string {
  const ev = word === null ? null : findEvaluator([word, ...args]);
  return `-@${ev?.spec.leads ?? ""}`;
}

/**
 * Zsh's lower-case special parameters: assigning one changes what the shell runs or where
 * it looks for programs. Bash has none in lower case.
 */
const ZSH_SPECIAL = new Set([
  "argv", "cdpath", "fignore", "fpath", "histchars", "mailpath", "manpath", "module_path", "path", "pipestatus",
  "prompt", "psvar", "signals", "status", "watch", "zsh_eval_context", "zsh_scheduled_events",
]);

/**
 * Whether a variable is one the user owns: lower case (shells and programs read their
 * settings from upper-case names such as PROMPT_COMMAND, PS1, PATH or LD_PRELOAD) and no
 * special parameter or hook list of zsh or fish.
 */
export function isPlainName(name: string): boolean {
  return /^[a-z][a-z0-9_]*$/.test(name) && !ZSH_SPECIAL.has(name) && !name.endsWith("_functions") && !name.startsWith("fish_") && !name.startsWith("__kiv");
}

/** The builtin that runs text in the shell itself (eval, source, trap…), when this command is or starts one. */
export function commandRuns(word: string | null, args: readonly (string | null)[]): string | null {
  if (word === null) return null;
  const name = word.split("/").pop()!;
  if (WRAPPERS[name]) {
    const i = args.findIndex((a) => a === null || (!a.startsWith("-") && !/^[A-Za-z_][A-Za-z0-9_]*=/.test(a)));
    return i < 0 ? null : commandRuns(args[i], args.slice(i + 1));
  }
  return EVALUATORS.has(name) ? name : null;
}

/** The program that reads code among a command's words, with its code's literal text when given inline. */
export function inlineCode(word: string | null, args: readonly (string | null)[]): { name: string; code: string[] } | null {
  if (word === null) return null;
  const words = [word, ...args];
  const ev = findEvaluator(words);
  if (!ev) return null;
  return { name: programName(words[ev.at]!), code: words.filter((w, k): w is string => w !== null && (ev.roles[k] === "code" || ev.roles[k] === "remote")) };
}

/** The names a command reads its input into (read x y, mapfile arr), when it is one. */
export function inputTargets(word: string | null, args: readonly (string | null)[]): string[] {
  if (word !== "read" && word !== "mapfile" && word !== "readarray") return [];
  return args.filter((a): a is string => a !== null && !a.startsWith("-"));
}
