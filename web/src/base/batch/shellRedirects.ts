/**
 * Redirections and the here-documents they open: the bodies read after their line, and the
 * placeholders in them. Knows no pipelines; a process substitution is read through `readList`.
 */
import { META, type ShellCursor } from "./shellCursor";
import type { CommandNode } from "./shellTree";
import { readWord, wordText } from "./shellWords";

/** The bodies of the here-documents owed, from the start of a line. */
const readBodies = (c: ShellCursor) => {
  const s = c.s;
  while (c.pending.length > 0) {
    const doc = c.pending.shift()!;
    for (;;) {
      if (c.i >= s.length) c.fail("unclosed", `<<${doc.word}`);
      const eol = s.indexOf("\n", c.i) < 0 ? s.length : s.indexOf("\n", c.i);
      const line = s.slice(c.i, eol);
      if ((doc.strip ? line.replace(/^\t+/, "") : line) === doc.word) {
        c.i = Math.min(eol + 1, s.length);
        break;
      }
      // An unquoted body expands its variables without reading their text again, but what it
      // runs or computes is not read here.
      if (!doc.quoted && /\$[([{]|`/.test(line)) c.arith("<<");
      for (const p of c.slots) {
        if (p.start < c.i || p.start >= eol || p.use || p.why) continue;
        if (doc.quoted) Object.assign(p, { why: "heredoc", about: doc.word });
        else p.use = { role: "heredoc", owner: doc.owner };
      }
      c.i = eol + 1;
      if (eol >= s.length) c.fail("unclosed", `<<${doc.word}`);
    }
  }
};

/** Past the newline at i, and past the here-documents it starts. */
export const newline = (c: ShellCursor) => {
  c.i++;
  readBodies(c);
};

export const readRedirect = (c: ShellCursor, owner: CommandNode) => {
  const s = c.s;
  const procSub = () => {
    const start = c.i;
    const label = `${s[c.i]}( )`;
    c.i += 2;
    c.depth++;
    const g = c.readSub();
    c.depth--;
    c.i++;
    c.claim(start, c.i, "nested", label, true);
    if (owner.kind === "simple") {
      owner.procSub ??= label;
      owner.subs.push(g);
    }
  };
  // <( ) and >( ) as a word of their own, or as what a redirection reads or writes.
  if ((s[c.i] === "<" || s[c.i] === ">") && s[c.i + 1] === "(") return procSub();
  const op = c.at(/<<<|<<-|<<|<>|<&|>>|>\||>&|&>>|&>|<|>/y, c.i)![0];
  c.i += op.length;
  c.skipBlanks();
  if ((s[c.i] === "<" || s[c.i] === ">") && s[c.i + 1] === "(") return procSub();
  if (c.i >= s.length || META.has(s[c.i])) c.fail("construct", op);
  const w = readWord(c);
  if (op !== "<<" && op !== "<<-") {
    for (const p of w.bare) if (!p.why) p.use = { role: "redirect", owner, quoted: false };
    for (const p of w.dq) if (!p.why) p.use = { role: "redirect", owner, quoted: true };
    for (const { ref } of w.refs) Object.assign(ref, { role: "redirect", owner: owner.kind === "simple" ? owner : null });
    if (owner.kind !== "opaque" && w.literal && /^(>>?|>\||&>>?|<>)$/.test(op)) owner.writes.push(w.value);
  } else c.claim(w.start, w.end, "construct", op);
  if (op === "<<" || op === "<<-") {
    const written = wordText(c, w);
    if (c.depth > 0 || /[$`]/.test(written)) c.fail("construct", op);
    c.pending.push({ word: w.value, strip: op === "<<-", quoted: /['"\\]/.test(written), owner });
  }
};

export const atRedirect = (c: ShellCursor) => c.s[c.i] === "<" || c.s[c.i] === ">" || (c.s[c.i] === "&" && c.s[c.i + 1] === ">");
