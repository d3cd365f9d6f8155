/**
 * Language-server snippet syntax ($1, ${1:text}, ${1|a,b|}, $name) to the editor's template
 * form (${1}, ${1:text}, literal braces written \{ and \}).
 */

type Node =
  | { kind: "text"; value: string }
  | { kind: "stop"; n: string }
  | { kind: "field"; n: string; children: Node[] }
  | { kind: "choice"; n: string; first: string }
  | { kind: "variable"; children: Node[] };

const ESCAPABLE = new Set(["$", "}", "\\", ",", "|"]);

class Parser {
  pos = 0;
  constructor(readonly src: string) {}

  /** Nodes up to the end, or up to an unescaped "}" when inside a field. */
  nodes(inside: boolean): Node[] {
    const out: Node[] = [];
    let text = "";
    const flush = () => {
      if (text) out.push({ kind: "text", value: text });
      text = "";
    };
    while (this.pos < this.src.length) {
      const c = this.src[this.pos];
      if (c === "\\" && ESCAPABLE.has(this.src[this.pos + 1] ?? "")) {
        text += this.src[this.pos + 1];
        this.pos += 2;
      } else if (c === "}" && inside) {
        break;
      } else if (c === "$") {
        const node = this.dollar();
        if (node) {
          flush();
          if (node.kind !== "variable" || node.children.length) out.push(node);
        } else {
          text += "$";
          this.pos++;
        }
      } else {
        text += c;
        this.pos++;
      }
    }
    flush();
    return out;
  }

  /** The construct at a "$", consumed; null (nothing consumed) when it starts none. */
  private dollar(): Node | null {
    const start = this.pos;
    const rest = this.src.slice(start + 1);
    let m = /^\d+/.exec(rest);
    if (m) {
      this.pos = start + 1 + m[0].length;
      return { kind: "stop", n: m[0] };
    }
    m = /^[A-Za-z_]\w*/.exec(rest);
    if (m) {
      this.pos = start + 1 + m[0].length;
      return { kind: "variable", children: [] };
    }
    if (rest[0] !== "{") return null;
    m = /^\{(\d+|[A-Za-z_]\w*)/.exec(rest);
    if (!m) return null;
    const name = m[1];
    const numbered = /^\d/.test(name);
    const after = start + 1 + m[0].length;
    const next = this.src[after];
    if (next === "}") {
      this.pos = after + 1;
      return numbered ? { kind: "stop", n: name } : { kind: "variable", children: [] };
    }
    if (next === ":") {
      this.pos = after + 1;
      const children = this.nodes(true);
      if (this.src[this.pos] !== "}") {
        this.pos = start;
        return null;
      }
      this.pos++;
      return numbered ? { kind: "field", n: name, children } : { kind: "variable", children };
    }
    if (next === "|" && numbered) {
      const choices: string[] = [];
      let cur = "";
      let i = after + 1;
      for (; i < this.src.length; i++) {
        const c = this.src[i];
        if (c === "\\" && ESCAPABLE.has(this.src[i + 1] ?? "")) cur += this.src[++i];
        else if (c === ",") (choices.push(cur), (cur = ""));
        else if (c === "|" && this.src[i + 1] === "}") break;
        else cur += c;
      }
      if (i >= this.src.length) return null;
      choices.push(cur);
      this.pos = i + 2;
      return { kind: "choice", n: name, first: choices[0] };
    }
    if (next === "/" && !numbered) {
      // A transform of a variable: the whole thing is dropped with the variable.
      let slashes = 0;
      let depth = 0;
      for (let i = after; i < this.src.length; i++) {
        const c = this.src[i];
        if (c === "\\") i++;
        else if (c === "$" && this.src[i + 1] === "{") (depth++, i++);
        else if (c === "}" && depth > 0) depth--;
        else if (c === "/" && depth === 0) slashes++;
        else if (c === "}" && slashes >= 3) {
          this.pos = i + 1;
          return { kind: "variable", children: [] };
        }
      }
    }
    return null;
  }
}

const noBraces = (s: string) => s.replace(/[{}]/g, "");

function flatten(nodes: Node[]): string {
  let out = "";
  for (const node of nodes) {
    if (node.kind === "text") out += noBraces(node.value);
    else if (node.kind === "field" || node.kind === "variable") out += flatten(node.children);
    else if (node.kind === "choice") out += noBraces(node.first);
  }
  return out;
}

function render(nodes: Node[]): string {
  let out = "";
  for (const node of nodes) {
    if (node.kind === "text") out += node.value.replace(/[{}]/g, (b) => `\\${b}`);
    else if (node.kind === "stop") out += `\${${node.n}}`;
    else if (node.kind === "field") out += `\${${node.n}:${flatten(node.children)}}`;
    else if (node.kind === "choice") out += `\${${node.n}:${noBraces(node.first)}}`;
    else out += render(node.children);
  }
  return out;
}

/** The editor template of a snippet written in the language servers' snippet syntax. */
export function snippetTemplate(snippet: string): string {
  return render(new Parser(snippet).nodes(false));
}
