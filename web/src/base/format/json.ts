/**
 * The JSON formatter: one walk over the characters with a depth. Tolerates comments (line
 * comments go to the end of their value's line), trailing commas and several top-level values.
 */

const VALUE_START = /[{["'\d\-tfn]/;

/** Formats JSON (with comments) using `unit` as one level of indentation. */
export function formatJson(text: string, unit: string): string {
  let out = "";
  let depth = 0;
  let pending = false;
  let lineStart = true; // nothing but blanks since the last input line break
  const indent = () => "\n" + unit.repeat(depth);
  const flush = () => {
    if (pending) {
      out += indent();
      pending = false;
    }
  };
  const write = (s: string) => {
    flush();
    out += s;
  };
  const n = text.length;
  let i = 0;
  while (i < n) {
    const c = text[i];
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < n && text[j] !== c) {
        if (text[j] === "\\") j++;
        j++;
      }
      write(text.slice(i, Math.min(n, j + 1)));
      i = j + 1;
      lineStart = false;
      continue;
    }
    if (c === "/" && text[i + 1] === "/") {
      let j = text.indexOf("\n", i);
      if (j < 0) j = n;
      const comment = text.slice(i, j).replace(/[ \t\r]+$/, "");
      if (lineStart) {
        // A comment on its own line stays on its own line.
        if (out.length) pending = true;
        flush();
        out += comment;
      } else {
        out = out.replace(/[ \t]+$/, "");
        out += (out.length === 0 || out.endsWith("\n") ? "" : " ") + comment;
      }
      pending = true;
      i = j;
      continue;
    }
    if (c === "/" && text[i + 1] === "*") {
      let j = text.indexOf("*/", i + 2);
      j = j < 0 ? n : j + 2;
      write(text.slice(i, j));
      i = j;
      lineStart = false;
      continue;
    }
    if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      let j = i + 1;
      while (j < n && /\s/.test(text[j])) j++;
      if (text[j] === close) {
        write(c + close);
        i = j + 1;
      } else {
        write(c);
        depth++;
        pending = true;
        i++;
      }
      lineStart = false;
      continue;
    }
    if (c === "}" || c === "]") {
      depth = Math.max(0, depth - 1);
      pending = true;
      write(c);
      i++;
      lineStart = false;
      continue;
    }
    if (c === ",") {
      write(",");
      pending = true;
      i++;
      lineStart = false;
      continue;
    }
    if (c === ":") {
      write(": ");
      i++;
      lineStart = false;
      continue;
    }
    if (c === "\n") {
      lineStart = true;
      if (depth === 0 && out.length) {
        let j = i + 1;
        while (j < n && /\s/.test(text[j])) j++;
        if (j < n && VALUE_START.test(text[j])) pending = true;
      }
      i++;
      continue;
    }
    if (/\s/.test(c)) {
      i++;
      continue;
    }
    write(c);
    lineStart = false;
    i++;
  }
  return out.replace(/[ \t]+\n/g, "\n");
}
