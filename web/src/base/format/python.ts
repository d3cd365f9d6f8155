/** The Python re-indenter: maps the file's own indentation levels onto the chosen unit. */

function width(line: string): number {
  let w = 0;
  for (const c of line) {
    if (c === " ") w++;
    else if (c === "\t") w += 8 - (w % 8);
    else break;
  }
  return w;
}

/** Scans a line's code: the bracket depth change, whether a triple-quoted string stays open, and a trailing backslash. */
function scan(line: string, openTriple: string | null): { depth: number; triple: string | null; backslash: boolean } {
  let depth = 0;
  let triple = openTriple;
  let i = 0;
  if (triple) {
    const end = line.indexOf(triple);
    if (end < 0) return { depth: 0, triple, backslash: false };
    i = end + 3;
    triple = null;
  }
  for (; i < line.length; i++) {
    const c = line[i];
    if (c === "#") break;
    if (c === '"' || c === "'") {
      const q3 = c.repeat(3);
      if (line.startsWith(q3, i)) {
        const end = line.indexOf(q3, i + 3);
        if (end < 0) return { depth, triple: q3, backslash: false };
        i = end + 2;
        continue;
      }
      let j = i + 1;
      while (j < line.length && line[j] !== c) {
        if (line[j] === "\\") j++;
        j++;
      }
      i = j;
      continue;
    }
    if ("([{".includes(c)) depth++;
    else if (")]}".includes(c)) depth--;
  }
  return { depth, triple, backslash: /\\\s*$/.test(line) && !line.trimStart().startsWith("#") };
}

export function formatPython(text: string, unit: string): string {
  const lines = text.split(/\r?\n/);
  const out: string[] = [];
  const stack = [0];
  let blanks = 0;
  let triple: string | null = null;
  let brackets = 0;
  let continued = false;
  // The statement that continuation lines belong to: its original and its new indentation width.
  let stmtOld = 0;
  let stmtNew = "";
  for (const raw of lines) {
    if (triple) {
      out.push(raw);
      const s = scan(raw, triple);
      triple = s.triple;
      brackets = Math.max(0, brackets + s.depth);
      continued = s.backslash;
      continue;
    }
    const trimmed = raw.trim();
    if (!trimmed) {
      if (brackets > 0 || continued) out.push("");
      else if (++blanks <= 2) out.push("");
      continue;
    }
    blanks = 0;
    const w = width(raw);
    if (brackets > 0 || continued) {
      const offset = Math.max(0, w - stmtOld);
      out.push(stmtNew + " ".repeat(offset) + trimmed);
    } else if (trimmed.startsWith("#")) {
      let depth = 0;
      for (let i = 0; i < stack.length; i++) if (stack[i] <= w) depth = i;
      out.push(unit.repeat(depth) + trimmed);
      continue;
    } else {
      if (w > stack[stack.length - 1]) stack.push(w);
      else while (stack.length > 1 && stack[stack.length - 1] > w) stack.pop();
      stmtOld = w;
      stmtNew = unit.repeat(stack.length - 1);
      out.push(stmtNew + trimmed);
    }
    const s = scan(raw, null);
    triple = s.triple;
    brackets = Math.max(0, brackets + s.depth);
    continued = s.backslash;
  }
  return out.join("\n");
}
