/**
 * Quoting of words typed into a shell: one helper for every place where a path or a saved
 * value becomes part of a command line. A pseudo-terminal acts on a control byte even inside
 * quotes, so a word holding one is typed only where the shell has an escaped form for it
 * (bash and zsh: `$'…'` with octal escapes); elsewhere it is refused.
 */

/** How the shell reads a word: POSIX `sh`, bash, zsh, Command Prompt or PowerShell. */
export type ShellDialect = "posix" | "bash" | "zsh" | "cmd" | "powershell";

/** Characters a POSIX word may hold without quotes. */
const BARE = /^[A-Za-z0-9@%+=:,./_-]+$/;
/** U+0000–U+001F and U+007F. */
const CONTROL = /[\u0000-\u001f\u007f]/;
/** What makes Command Prompt and PowerShell read a word differently (the backslash is their separator). */
const WINDOWS_SPECIAL = /[\s'"$`&|;<>()*?[\]{}!#~%^,=@]/;

/** Whether the word holds a control character. */
export function hasControl(word: string): boolean {
  return CONTROL.test(word);
}

/** Whether the dialect can carry a control character (as an escape, never as the raw byte). */
export function escapesControl(dialect: ShellDialect): boolean {
  return dialect === "bash" || dialect === "zsh";
}

const utf8 = new TextEncoder();

/** `$'…'` with every byte outside the bare set written as a three-digit octal escape. */
function dollarQuote(word: string): string {
  let out = "$'";
  for (const ch of word) {
    if (BARE.test(ch)) out += ch;
    else for (const b of utf8.encode(ch)) out += `\\${b.toString(8).padStart(3, "0")}`;
  }
  return `${out}'`;
}

/** Single quotes for a POSIX shell, each "'" written as `'\''`. */
export function singleQuote(word: string): string {
  return `'${word.replaceAll("'", "'\\''")}'`;
}

/**
 * The word as the dialect reads it back unchanged, or null when it cannot be typed safely
 * (a control character outside bash and zsh). A POSIX word stays bare only when every
 * character is in `A–Z a–z 0–9 @ % + = : , . / _ -` and it does not start with "=" (zsh
 * expands `=name` to a program's path); the empty word is `''`.
 */
export function quoteWord(word: string, dialect: ShellDialect): string | null {
  if (hasControl(word)) return escapesControl(dialect) ? dollarQuote(word) : null;
  if (dialect === "cmd") return word !== "" && !WINDOWS_SPECIAL.test(word) ? word : `"${word}"`;
  if (dialect === "powershell") return word !== "" && !WINDOWS_SPECIAL.test(word) ? word : `'${word.replaceAll("'", "''")}'`;
  if (BARE.test(word) && !word.startsWith("=")) return word;
  return singleQuote(word);
}

/**
 * Several words joined by one blank and followed by one blank, as dropped paths are typed;
 * null when any of them cannot be typed safely (then nothing is typed).
 */
export function quoteWords(words: readonly string[], dialect: ShellDialect): string | null {
  const out: string[] = [];
  for (const w of words) {
    const q = quoteWord(w, dialect);
    if (q === null) return null;
    out.push(q);
  }
  return out.length === 0 ? "" : `${out.join(" ")} `;
}

/** The dialect of a shell program by its file name (bash, zsh, sh, dash, cmd.exe, pwsh …). */
export function dialectOfProgram(program: string | null | undefined): ShellDialect {
  const name = (program ?? "").split(/[\\/]/).pop()!.toLowerCase().replace(/\.exe$/, "");
  if (name === "bash" || name === "rbash") return "bash";
  if (name === "zsh") return "zsh";
  if (name === "cmd") return "cmd";
  if (name === "powershell" || name === "pwsh") return "powershell";
  return "posix";
}
