/**
 * Quoting of words typed into a shell: one helper for every place where a path or a saved
 * value becomes part of a command line. A pseudo-terminal acts on a control byte even inside
 * quotes, so a word holding one is typed only where the shell has an escaped form for it
 * (bash and zsh: `$'…'` with octal escapes; fish: `\xHH`); elsewhere it is refused.
 * Saved values do not go through words at all: `assignVariable` gives one to the shell as a
 * variable, in the one form per dialect that the shell reads without interpreting anything.
 */

/**
 * How the shell reads a word: POSIX `sh` (dash), bash, zsh, fish, Command Prompt, PowerShell,
 * or another shell whose rules are not known here ("other", quoted as POSIX for dropped paths).
 */
export type ShellDialect = "posix" | "bash" | "zsh" | "fish" | "cmd" | "powershell" | "other";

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
  return dialect === "bash" || dialect === "zsh" || dialect === "fish";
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
  if (dialect === "fish") return BARE.test(word) ? word : fishWord(word);
  if (hasControl(word)) return escapesControl(dialect) ? dollarQuote(word) : null;
  if (dialect === "cmd") return word !== "" && !WINDOWS_SPECIAL.test(word) ? word : `"${word}"`;
  if (dialect === "powershell") return word !== "" && !WINDOWS_SPECIAL.test(word) ? word : `'${word.replaceAll("'", "''")}'`;
  if (BARE.test(word) && !word.startsWith("=")) return word;
  return singleQuote(word);
}

/** A fish word: single-quoted runs (fish reads `\\` and `\'` there) and `\xHH` for control characters. */
function fishWord(word: string): string {
  let out = "";
  let run: string | null = null;
  for (const ch of word) {
    if (CONTROL.test(ch)) {
      if (run !== null) out += `'${run}'`;
      run = null;
      out += `\\x${ch.charCodeAt(0).toString(16).padStart(2, "0")}`;
    } else run = (run ?? "") + (ch === "\\" || ch === "'" ? `\\${ch}` : ch);
  }
  if (run !== null || out === "") out += `'${run ?? ""}'`;
  return out;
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

/** The file name of a shell program, without a folder or ".exe". */
export function shellName(program: string | null | undefined): string {
  return (program ?? "").split(/[\\/]/).pop()!.toLowerCase().replace(/\.exe$/, "");
}

/** The dialect of a shell program by its file name (bash, zsh, sh, dash, fish, cmd.exe, pwsh …); "other" when not known. */
export function dialectOfProgram(program: string | null | undefined): ShellDialect {
  const name = shellName(program);
  if (name === "bash" || name === "rbash") return "bash";
  if (name === "zsh") return "zsh";
  if (name === "fish") return "fish";
  if (name === "sh" || name === "dash") return "posix";
  if (name === "cmd") return "cmd";
  if (name === "powershell" || name === "pwsh") return "powershell";
  return "other";
}

/** The dialects a saved value can be given to as a variable. */
export const VARIABLE_DIALECTS: ReadonlySet<ShellDialect> = new Set(["posix", "bash", "zsh", "fish"]);

/** Bytes and characters every dialect reads as themselves inside its quoted forms and in fish's words. */
const PLAIN = /^[A-Za-z0-9_.,:/+@%=-]$/;
const hex2 = (n: number) => n.toString(16).padStart(2, "0");

/** A value as text the shell can hold: a lone surrogate cannot be written out, and becomes U+FFFD as it would on the wire. */
function wellFormed(value: string): string {
  return value.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
}

/**
 * One assignment of `value` to the shell variable `name` that the dialect reads without
 * expanding, splitting, globbing, aliasing or recalling anything, and that types no control
 * character raw; null when the value cannot be held by a shell variable (a NUL). `name` is
 * one of the filler's own names (letters, digits and "_").
 * - bash, zsh: `name=$'…'` with every byte outside `PLAIN` and the blank as `\xHH`;
 * - sh: `name='…'` with `'\''`; a value with control characters is made by printf from octal
 *   escapes, with a guard character so that the command substitution keeps trailing newlines;
 * - fish: `set -g -- name …`, every character outside `PLAIN` escaped (`\xHH`, `\uHHHH`, and
 *   `\XHH` bytes for the characters fish reserves).
 * With `append` the value is added to the variable's text so far, for a value typed over several lines.
 */
export function assignVariable(name: string, value: string, dialect: ShellDialect, append = false): string | null {
  if (value.includes("\0")) return null;
  const text = wellFormed(value);
  // Appending: the variable's text so far, then this piece.
  const after = append ? `"$${name}"` : "";
  if (dialect === "bash" || dialect === "zsh") {
    let out = "";
    for (const ch of text) {
      if (PLAIN.test(ch) || ch === " ") out += ch;
      else for (const b of utf8.encode(ch)) out += `\\x${hex2(b)}`;
    }
    return `${name}=${after}$'${out}'`;
  }
  if (dialect === "fish") {
    let out = "";
    for (const ch of text) {
      const cp = ch.codePointAt(0)!;
      if (PLAIN.test(ch) && ch !== "-" && ch !== "%") out += ch;
      else if (cp < 0x80) out += `\\x${hex2(cp)}`;
      // fish keeps private-use and non-characters for itself and refuses them as \u: their bytes go in as \X.
      else if ((cp >= 0xe000 && cp <= 0xf8ff) || (cp >= 0xfdd0 && cp <= 0xfdef) || cp >= 0xfffe) for (const b of utf8.encode(ch)) out += `\\X${hex2(b)}`;
      else if (cp <= 0xffff) out += `\\u${cp.toString(16).padStart(4, "0")}`;
      else out += `\\U${cp.toString(16).padStart(8, "0")}`;
    }
    // "--" ends set's options, so a value starting with "-" stays a value.
    return `set -g -- ${name} ${after}${out === "" ? "''" : out}`;
  }
  if (dialect !== "posix") return null;
  if (!hasControl(text)) return `${name}=${after}${singleQuote(text)}`;
  let format = "";
  for (const ch of text) {
    // "%" would start a conversion, and a "-" first would be read as an option.
    if (PLAIN.test(ch) && ch !== "%" && ch !== "-") format += ch;
    else for (const b of utf8.encode(ch)) format += `\\${b.toString(8).padStart(3, "0")}`;
  }
  return append ? `${name}="$${name}$(printf '${format}_')"; ${name}="\${${name}%_}"` : `${name}=$(printf '${format}_'); ${name}=\${${name}%_}`;
}

/** The line that removes the filler's variables again; null when there are none. */
export function unsetVariables(names: readonly string[], dialect: ShellDialect): string | null {
  if (names.length === 0) return null;
  // A leading blank keeps the line out of the history; quoted names are safe from zsh's global aliases.
  if (dialect === "fish") return ` ${names.map((n) => `set -e -g ${n}`).join("; ")}`;
  return ` \\unset ${names.map((n) => `'${n}'`).join(" ")}`;
}
