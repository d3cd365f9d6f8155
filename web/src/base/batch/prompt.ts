/**
 * How the batch runner reads a terminal: the prompt's signature, questions at the cursor,
 * and a step's output joined from its snapshot and trimmed of the prompt after it. Pure.
 */

export interface PromptSignature {
  suffix: string;
  head: string;
  above: string;
}

/** The prompt's last non-blank character with the blanks after it, its first characters, and the first word above a short prompt line. */
export function promptSignature(before: string, above: string): PromptSignature {
  const m = before.match(/(\S)(\s*)$/);
  const suffix = m ? m[1] + m[2] : "";
  const head = before.slice(0, Math.min(3, before.length - suffix.length));
  const aboveWord = before.trim().length <= 2 ? (above.trim().split(/\s+/)[0] ?? "") : "";
  return { suffix, head, above: aboveWord };
}

/** A line that asks something: a bracketed y/n choice, a parenthesis with yes/no, or a final "?" or ":". */
export function looksLikeQuestion(line: string): boolean {
  const t = line.trim();
  return /\[\s*[ysn]\s*\/\s*[ysn]\s*\]\s*$/i.test(t) || /\((?:yes\/no|y\/n|s\/n)[^)]*\)\??$/i.test(t) || /[?:]$/.test(t);
}

/** Joins the last snapshot and the final text of a step's output. */
export function mergeOutput(old: { text: string; cut: boolean } | null, now: { text: string; cut: boolean }): { text: string; cut: boolean } {
  if (!old) return now;
  const a = old.text.split("\n");
  const b = now.text.split("\n");
  const startsWith = (x: string[], y: string[]) => y.length <= x.length && y.every((l, i) => x[i] === l);
  if (startsWith(b, a)) return now;
  if (startsWith(a, b) && !now.cut) return old;
  for (let k = Math.min(a.length, b.length); k > 0; k--) {
    const tail = a.slice(a.length - k);
    if (tail.some((l) => l.trim() !== "") && tail.every((l, i) => b[i] === l)) return { text: [...a, ...b.slice(k)].join("\n"), cut: old.cut };
  }
  if (now.cut) return { text: [...a, ...b].join("\n"), cut: old.cut };
  return now;
}

/** Drops blank lines and lines that look like the prompt off the end. */
export function trimPromptLines(text: string, sig: PromptSignature): string {
  const lines = text.split("\n");
  const head = sig.head.trim();
  const suffix = sig.suffix.trim();
  const looks = (l: string) => {
    const t = l.trim();
    if (t === "") return true;
    if (head === "" ? t === suffix : t.startsWith(head) && t.endsWith(suffix)) return true;
    return sig.above !== "" && t.startsWith(sig.above);
  };
  while (lines.length > 0 && looks(lines[lines.length - 1])) lines.pop();
  return lines.join("\n");
}

/**
 * Makes sh mark its continuation prompt (OSC 133 "A;k=s" before PS2, which shows nothing), so that
 * a prompt that looks like one ("> ") is told from a shell waiting for the rest of a line; sh
 * reads the terminal without a line editor, so the mark costs no width. The lines that follow
 * split a no-op command in two, so that the shell shows one marked prompt at once where the marks
 * reach the terminal (a multiplexer may keep them). Typed once per shell.
 */
export const CONTINUATION_MARK = ` case "$PS2" in *133?A?k=s*) ;; *) PS2="$(printf '\\033]133;A;k=s\\007')$PS2" ;; esac\n\\\n:`;

/** The words zsh's continuation prompt names what is open with. */
const ZSH_OPEN =
  "quote|dquote|bquote|cmdsubst|mathsubst|subsh|cursh|array|brace|braceparam|heredoc|heredocd|pipe|cmdand|cmdor|for|foreach|while|until|repeat|select|case|if|then|elif|else|function|shfunc|math";
const CONTINUATION = new RegExp(`^(?:(?:${ZSH_OPEN})(?: (?:${ZSH_OPEN}))*)?> +$`);

/**
 * Whether the line at the cursor is a shell's continuation prompt (PS2: sh's and bash's "> ",
 * zsh's "quote> ", "dquote> ", "for> "), where the shell waits for the rest of a command and
 * nothing has finished; a prompt that is the signature's own is not one.
 */
export function looksLikeContinuation(before: string, sig: PromptSignature): boolean {
  return CONTINUATION.test(before) && !(before.startsWith(sig.head) && before.endsWith(sig.suffix));
}
