/**
 * The commands that read a value's text again, kept in one place. A saved value reaches a
 * command as a variable the shell expands once and never parses, so any command may take it;
 * only the places below parse it again (as code, as a variable's name or as arithmetic), and
 * there the filler refuses. Wrappers are looked through to the command they start.
 */
import type { ShellDialect } from "../shellQuote";

/** Shells: an argument may be a script's text (-c), and what they read on input runs. */
const SHELLS = new Set(["sh", "bash", "rbash", "zsh", "dash", "ksh", "ksh93", "mksh", "ash", "csh", "tcsh", "fish", "busybox", "pwsh", "powershell"]);

/** Commands that run or evaluate the text of their arguments. */
const EVALUATORS = new Set([
  "eval", "source", ".", "trap", "alias", "let", "bind", "bindkey", "fc", "complete", "compgen", "compdef", "enable",
  "zmodload", "autoload", "emulate", "sched", "zle", "xargs", "watch", "parallel", "at", "batch", "su", "script", "tmux",
  "screen", "expect", "strace", "ltrace", "systemd-run", "abbr", "function", "commandline", "emit", "builtin",
]);

/** Builtins whose arguments are variable names, whose subscripts bash and zsh evaluate. */
const NAME_TAKERS = new Set([
  "declare", "typeset", "local", "export", "readonly", "integer", "float", "read", "vared", "mapfile", "readarray",
  "unset", "getopts", "zparseopts", "wait",
]);

/** Programs that take their program's text from an option, or as the first word when no option gives it. */
const CODE_OPTIONS: Record<string, { options: string[]; firstWord: boolean }> = {
  python: { options: ["-c"], firstWord: false },
  python3: { options: ["-c"], firstWord: false },
  perl: { options: ["-e", "-E"], firstWord: false },
  ruby: { options: ["-e"], firstWord: false },
  node: { options: ["-e", "-p", "--eval", "--print"], firstWord: false },
  php: { options: ["-r", "-B", "-R", "-E"], firstWord: false },
  awk: { options: [], firstWord: true },
  gawk: { options: [], firstWord: true },
  mawk: { options: [], firstWord: true },
  sed: { options: ["-e", "--expression"], firstWord: true },
};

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
};

/** Options of ssh that take a value: the first other word is the destination, and every word after it the remote command. */
const SSH_VALUES = new Set(["-B", "-b", "-c", "-D", "-E", "-e", "-F", "-I", "-i", "-J", "-L", "-l", "-m", "-O", "-o", "-p", "-Q", "-R", "-S", "-W", "-w"]);

/**
 * zsh evaluates as arithmetic the numbers these builtins take (printf's only for its numeric
 * conversions), subscripts and all: `shift 'path[$(cmd)]'` runs cmd. kill, ulimit and the job
 * builtins were tried the same way and do not.
 */
const ZSH_MATH = new Set(["shift", "exit", "return", "break", "continue", "repeat"]);

/** What a command does with the argument at `index`: null when it stays data. */
export interface Verdict {
  why: "commandWord" | "runs" | "names" | "remote" | "arithmetic" | "assignName";
  about: string;
}

/**
 * The verdict on a value given as argument `index` of the command `word` with `args` (each
 * literal, or null where it expands), looking through wrappers to the command they start;
 * `prefix` is the literal text of the word before the value.
 */
export function argumentVerdict(word: string | null, args: readonly (string | null)[], index: number, dialect: ShellDialect, prefix = ""): Verdict | null {
  if (word === null) return { why: "commandWord", about: "…" };
  const name = word.split("/").pop()!;
  const wrapper = WRAPPERS[name];
  if (wrapper) {
    const run = (RUNNING_OPTIONS[name] ?? []).find((o) => args.slice(0, index).some((a) => a === o || (a?.startsWith(o) && o.startsWith("--"))));
    if (run) return { why: "runs", about: `${name} ${run}` };
    let i = 0;
    let before = wrapper.before;
    for (; i < args.length; i++) {
      const a = args[i];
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
      if (name === "env" && /^[A-Za-z_][A-Za-z0-9_]*=/.test(a)) continue;
      if (before > 0) {
        before--;
        continue;
      }
      break;
    }
    if (i >= args.length || index <= i) return null;
    return argumentVerdict(args[i], args.slice(i + 1), index - i - 1, dialect, prefix);
  }
  if (SHELLS.has(name) || EVALUATORS.has(name)) return { why: "runs", about: name };
  if (NAME_TAKERS.has(name)) return { why: "names", about: name };
  const lit = (a: string | null) => a ?? "";
  if (name === "printf" && args[0]?.startsWith("-v")) return { why: "names", about: "printf -v" };
  if ((name === "test" || name === "[") && args.some((a) => a === "-v" || a === "-R")) return { why: "names", about: `${name} -v` };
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
  const code = CODE_OPTIONS[name];
  if (code) {
    if (code.options.includes(lit(args[index - 1]))) return { why: "runs", about: `${name} ${args[index - 1]}` };
    const hasOption = args.some((a) => a !== null && code.options.includes(a));
    if (code.firstWord && !hasOption) {
      const first = args.findIndex((a) => a === null || !a.startsWith("-"));
      if (first === index) return { why: "runs", about: name };
    }
  }
  if (name === "ssh") {
    let i = 0;
    for (; i < args.length; i++) {
      const a = args[i];
      if (a === null || !a.startsWith("-")) break;
      if (SSH_VALUES.has(a)) i++;
    }
    if (index > i) return { why: "remote", about: "ssh" };
  }
  if (dialect === "zsh") {
    if (ZSH_MATH.has(name)) return { why: "arithmetic", about: name };
    if (name === "printf" || name === "print") {
      const format = name === "printf" ? args[0] : args[args.indexOf("-f") + 1];
      if (name === "print" && !args.includes("-f")) return null;
      if (index === (name === "printf" ? 0 : args.indexOf("-f") + 1)) return null;
      if (format === null || format === undefined || /%[^%sbq]|%$/.test(format.replace(/%%/g, ""))) return { why: "arithmetic", about: name };
    }
    if ((name === "test" || name === "[") && args.some((a) => a !== null && /^-(eq|ne|lt|le|gt|ge)$/.test(a))) return { why: "arithmetic", about: name };
  }
  return null;
}

/** Whether a command runs what it reads on its input: a shell, xargs, an interpreter without a program, ssh without a remote command. */
export function readsCodeFromInput(word: string | null, args: readonly (string | null)[]): string | null {
  if (word === null) return "…";
  const name = word.split("/").pop()!;
  const wrapper = WRAPPERS[name];
  if (wrapper) {
    const i = args.findIndex((a) => a === null || !a.startsWith("-"));
    if (i < 0) return null;
    return readsCodeFromInput(args[i], args.slice(i + 1));
  }
  if (SHELLS.has(name) || ["xargs", "parallel", "at", "batch", "source", ".", "eval", "su", "python", "python3", "perl", "ruby", "node", "php"].includes(name)) return name;
  if (name === "ssh") {
    let i = 0;
    for (; i < args.length; i++) {
      const a = args[i];
      if (a === null || !a.startsWith("-")) break;
      if (SSH_VALUES.has(a)) i++;
    }
    return i + 1 >= args.length ? "ssh" : null;
  }
  return null;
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

/** The command that runs or evaluates text, when this one is (or starts) one: a shell, eval, source, xargs… */
export function commandRuns(word: string | null, args: readonly (string | null)[]): string | null {
  if (word === null) return null;
  const name = word.split("/").pop()!;
  if (WRAPPERS[name]) {
    const i = args.findIndex((a) => a === null || (!a.startsWith("-") && !/^[A-Za-z_][A-Za-z0-9_]*=/.test(a)));
    return i < 0 ? null : commandRuns(args[i], args.slice(i + 1));
  }
  // An interpreter is judged where it takes a value; it cannot read an unexported variable by itself.
  if (SHELLS.has(name) || EVALUATORS.has(name)) return name;
  return null;
}

/** The names a command reads its input into (read x y, mapfile arr), when it is one. */
export function inputTargets(word: string | null, args: readonly (string | null)[]): string[] {
  if (word !== "read" && word !== "mapfile" && word !== "readarray") return [];
  return args.filter((a): a is string => a !== null && !a.startsWith("-"));
}
