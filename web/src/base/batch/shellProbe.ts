/**
 * Asking a terminal which shell reads its prompt: one line that bash, zsh, sh/dash and fish
 * all read without an error, each printing a different answer, and the reading of that answer
 * from the screen. Pure; the runner types the line and reads the screen.
 */
import type { ShellDialect } from "../shellQuote";

/** What answered the probe: the dialect to fill by and the shell's name for messages. */
export interface ProbedShell {
  dialect: ShellDialect;
  name: string;
}

/** The shells' own version variables, in the order the answer lists them. */
const VERSIONS = ["BASH_VERSION", "ZSH_VERSION", "FISH_VERSION", "KSH_VERSION", "YASH_VERSION"] as const;

const NAMES: Record<(typeof VERSIONS)[number], ProbedShell> = {
  BASH_VERSION: { dialect: "bash", name: "bash" },
  ZSH_VERSION: { dialect: "zsh", name: "zsh" },
  FISH_VERSION: { dialect: "fish", name: "fish" },
  KSH_VERSION: { dialect: "other", name: "ksh" },
  YASH_VERSION: { dialect: "other", name: "yash" },
};

const tag = (nonce: number) => `__kiv_sh${nonce}`;

/**
 * The probe line. Led by a blank (fish and shells told to keep such lines out of their history do),
 * it also tells bash and zsh to keep the lines typed after it that start with a blank out of their
 * history. Every shell parses it whole: no `${`, no `case`, no bare assignment (fish refuses those).
 * The tag is typed as two quoted halves, so only the shell's answer shows it whole.
 */
export function probeLine(nonce: number): string {
  const t = tag(nonce);
  const vars = VERSIONS.map((v) => `$${v}`).join("|");
  return (
    ' [ -n "$ZSH_VERSION" ] && setopt histignorespace; [ -n "$BASH_VERSION" ] && declare HISTCONTROL="$HISTCONTROL:ignorespace";' +
    ` echo "${t.slice(0, 6)}""${t.slice(6)}|${vars}|"`
  );
}

/**
 * The shell that answered the probe in the screen's text, or null when no answer is there (no
 * shell read the line: Python's prompt, a database client). A shell setting none of the version
 * variables is a POSIX sh (dash, busybox; bash run as sh answers as bash). Several set means one
 * leaked in exported from another shell: which one reads the line is then not known.
 */
export function readProbe(screen: string, nonce: number): ProbedShell | null {
  const re = new RegExp(`${tag(nonce)}\\|([^|\\n]*)\\|([^|\\n]*)\\|([^|\\n]*)\\|([^|\\n]*)\\|([^|\\n]*)\\|`);
  const m = re.exec(screen);
  if (!m) return null;
  const set = VERSIONS.filter((_, i) => m[i + 1].trim() !== "");
  if (set.length === 0) return { dialect: "posix", name: "sh" };
  if (set.length === 1) return NAMES[set[0]];
  return { dialect: "other", name: set.map((v) => NAMES[v].name).join("/") };
}
