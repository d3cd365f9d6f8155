import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { dialectOfProgram, quoteWord, quoteWords } from "./shellQuote";

// Each case starts real programs; a loaded machine can take seconds for a few of them.
const REAL_PROCESSES = { timeout: 60_000 };

/** Values a file name or a saved output line can hold that a shell must not act on. */
const HOSTILE: [string, string][] = [
  ["command substitution", "$(touch /tmp/kiv-quote-pwned)"],
  ["backquotes", "`id`"],
  ["a semicolon", "a; rm -rf ~"],
  ["single quotes", "it's 'quoted'"],
  ["double quotes", 'say "hi"'],
  ["history expansion", "!! and !$ and !-1"],
  ["globs", "* ? [a-z] {a,b}"],
  ["a tilde and a hash", "~root #not a comment"],
  ["a backslash", "C:\\dir\\file"],
  ["a newline", "two\nlines"],
  ["control characters", "tab\there\u0001\u001b[31m\u007f\r"],
  ["a variable", "$HOME ${PATH}"],
  ["pipes and redirections", "a | b > c < d && e || f & g"],
  ["zsh's equals expansion", "=ls"],
  ["a leading dash", "-n"],
  ["letters beyond ASCII", "ação — 日本"],
  ["blanks only", "   "],
  ["nothing", ""],
  ["a plain path", "/usr/share/doc/a_b-c.txt"],
];

/** What the shell gives back for one typed word. */
function echoBack(shell: "bash" | "zsh" | "fish", typed: string): string {
  const args = shell === "fish" ? ["--no-config", "-c"] : shell === "zsh" ? ["-f", "-c"] : ["-c"];
  return execFileSync(shell, [...args, `printf '%s' ${typed}`], {
    encoding: "utf8",
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: "/nonexistent" },
  });
}

describe("quoteWord against the real shells", REAL_PROCESSES, () => {
  for (const shell of ["bash", "zsh", "fish"] as const) {
    it.each(HOSTILE)(`${shell} gives back %s unchanged`, (_, value) => {
      const typed = quoteWord(value, shell)!;
      expect(typed).not.toBeNull();
      expect(typed).not.toMatch(/[\u0000-\u001f\u007f]/);
      expect(echoBack(shell, typed)).toBe(value);
    });
  }

  it("types a control character in no shell that lacks an escaped form", () => {
    for (const dialect of ["posix", "cmd", "powershell"] as const) {
      expect(quoteWord("a\nb", dialect)).toBeNull();
      expect(quoteWord("a\u007fb", dialect)).toBeNull();
    }
  });

  it("gives sh the same words back when they hold no control character", () => {
    for (const [, value] of HOSTILE.filter(([, v]) => !/[\u0000-\u001f\u007f]/.test(v))) {
      const typed = quoteWord(value, "posix")!;
      expect(execFileSync("sh", ["-c", `printf '%s' ${typed}`], { encoding: "utf8" })).toBe(value);
    }
  });
});

describe("quoteWord forms", () => {
  it.each([
    ["/home/ana/notes.txt", "posix", "/home/ana/notes.txt"],
    ["/home/ana/my notes.txt", "bash", "'/home/ana/my notes.txt'"],
    ["it's", "posix", "'it'\\''s'"],
    ["a\nb", "bash", "$'a\\012b'"],
    ["C:\\Program Files\\x", "cmd", '"C:\\Program Files\\x"'],
    ["C:\\it's here", "powershell", "'C:\\it''s here'"],
    ["C:\\plain", "powershell", "C:\\plain"],
    ["D:/plain", "cmd", "D:/plain"],
  ] as const)("%j in %s is %s", (word, dialect, typed) => {
    expect(quoteWord(word, dialect)).toBe(typed);
  });

  it("joins words with one blank and ends with one, or refuses them all", () => {
    expect(quoteWords(["/a b", "/c"], "bash")).toBe("'/a b' /c ");
    expect(quoteWords(["/a", "/b\u0007"], "posix")).toBeNull();
    expect(quoteWords([], "bash")).toBe("");
  });

  it.each([
    ["/bin/bash", "bash"],
    ["/usr/bin/zsh", "zsh"],
    ["sh", "posix"],
    ["/usr/bin/fish", "fish"],
    ["/bin/dash", "posix"],
    ["/bin/ksh", "other"],
    ["C:\\Windows\\System32\\cmd.exe", "cmd"],
    ["pwsh.exe", "powershell"],
    [null, "other"],
  ] as const)("the program %s speaks %s", (program, dialect) => {
    expect(dialectOfProgram(program)).toBe(dialect);
  });
});
