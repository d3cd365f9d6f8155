/**
 * The commands the batch filler knows, kept in one place. A saved value goes only to a
 * command of `DATA_COMMANDS`: it neither runs, evaluates nor reads again as code what it is
 * given, whether arguments or input. Every other command word is refused; those of
 * `RUNNING_COMMANDS` are named as commands that run or evaluate what they get, the rest as
 * commands the filler does not know.
 */

/** Commands whose arguments and input stay data. */
export const DATA_COMMANDS: ReadonlySet<string> = new Set([
  "echo", "printf", "cat", "tac", "ls", "grep", "egrep", "fgrep", "head", "tail", "wc", "sort", "uniq", "cut",
  "tr", "paste", "nl", "fold", "rev", "tee", "mkdir", "rmdir", "rm", "cp", "mv", "ln", "touch", "chmod", "chown",
  "chgrp", "stat", "file", "du", "df", "basename", "dirname", "realpath", "readlink", "cd", "pushd", "kill",
  "pkill", "pgrep", "pidof", "ps", "ping", "ping6", "host", "dig", "nslookup", "curl", "journalctl", "diff",
  "cmp", "md5sum", "sha1sum", "sha256sum", "sha512sum", "base64", "od", "gzip", "gunzip", "zcat", "id",
  "whoami", "uname", "date", "sleep", "true", "false", "test", "[", "which",
]);

/**
 * Shells, wrappers that start another command, and builtins that evaluate names, numbers
 * or code in their arguments (bash evaluates the subscript of `a[$(…)]` wherever it takes a
 * name or an arithmetic value).
 */
export const RUNNING_COMMANDS: ReadonlySet<string> = new Set([
  "sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "csh", "tcsh", "fish", "busybox", "su", "sudo", "doas",
  "runuser", "pkexec", "ssh", "env", "xargs", "find", "watch", "nohup", "timeout", "time", "exec", "command",
  "builtin", "source", ".", "eval", "trap", "alias", "let", "declare", "typeset", "local", "export", "readonly",
  "integer", "float", "read", "vared", "mapfile", "readarray", "unset", "getopts", "fc", "bind", "complete",
  "compgen", "enable", "jobs", "emulate", "noglob", "nocorrect", "sched", "nice", "ionice", "chroot", "setsid",
  "stdbuf", "flock", "taskset", "strace", "ltrace", "script", "tmux", "screen", "parallel", "at", "batch",
  "systemd-run", "nsenter", "unshare", "awk", "gawk", "mawk", "nawk", "sed", "perl", "python", "python3",
  "ruby", "php", "node", "lua", "tclsh", "expect",
]);

/**
 * The literal options that make a data command evaluate: `printf -v NAME` and `test -v NAME`
 * evaluate NAME's subscript in bash, and sort runs the program its option names.
 */
export function runningForm(command: string, args: readonly (string | null)[]): string | null {
  if (command === "printf" && args[0]?.startsWith("-v")) return "printf -v";
  if ((command === "test" || command === "[") && args.some((a) => a === "-v" || a === "-R")) return `${command} ${args.includes("-v") ? "-v" : "-R"}`;
  if (command === "sort" && args.some((a) => a?.startsWith("--compress-program"))) return "sort --compress-program";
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
 * special parameter or hook list of zsh.
 */
export function isPlainName(name: string): boolean {
  return /^[a-z][a-z0-9_]*$/.test(name) && !ZSH_SPECIAL.has(name) && !name.endsWith("_functions");
}
