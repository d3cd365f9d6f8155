/**
 * Blade and Twig templates around the markup formatter: directives go on lines of their
 * own before it runs, and the lines are re-indented by the directives' blocks after it.
 */

export type TemplateKind = "blade" | "twig";

const ARG = String.raw`(?:\s*\((?:[^()'"]|'[^']*'|"[^"]*"|\((?:[^()'"]|'[^']*'|"[^"]*")*\))*\))?`;
const BLADE_NAMES =
  "if|unless|isset|auth|guest|env|production|can|cannot|canany|error|foreach|forelse|for|while|switch|push|prepend|once|component|fragment|verbatim|section|slot|else|elseif|empty|case|default|end\\w*|stop|show|append|overwrite";
const BLADE_DIRECTIVE = new RegExp(String.raw`(?<![\w.@])@(?:${BLADE_NAMES})\b${ARG}`, "g");
const TWIG_TAG =
  /\{%-?\s*(?:if|elseif|else|endif|for|endfor|block|endblock|macro|endmacro|embed|endembed|apply|endapply|with|endwith|set\s+\w+[^\n]*?|endset|verbatim|endverbatim|autoescape|endautoescape|sandbox|endsandbox)\b[^\n]*?-?%\}/g;

/** Spans of the text that lie inside HTML tags (from "<" before a letter, "/" or "!" to its ">"). */
function tagSpans(text: string): [number, number][] {
  const out: [number, number][] = [];
  const re = /<[A-Za-z/!]/g;
  for (let m; (m = re.exec(text)); ) {
    let j = m.index + 1;
    let quote = "";
    for (; j < text.length; j++) {
      const c = text[j];
      if (quote) {
        if (c === quote) quote = "";
      } else if (c === '"' || c === "'") quote = c;
      else if (c === ">") break;
    }
    out.push([m.index, j]);
    re.lastIndex = j;
  }
  return out;
}

/** Puts every directive that is not inside an HTML tag on a line of its own. */
export function isolateDirectives(text: string, kind: TemplateKind): string {
  const tags = tagSpans(text);
  const inTag = (pos: number) => tags.some(([a, b]) => pos > a && pos < b);
  const re = kind === "blade" ? BLADE_DIRECTIVE : TWIG_TAG;
  re.lastIndex = 0;
  let out = "";
  let last = 0;
  for (let m; (m = re.exec(text)); ) {
    if (inTag(m.index)) continue;
    const start = m.index;
    const end = start + m[0].length;
    let before = text.slice(last, start);
    const lineBefore = out + before;
    const lastBreak = lineBefore.lastIndexOf("\n");
    if (lineBefore.slice(lastBreak + 1).trim()) before = before.replace(/[ \t]+$/, "") + "\n";
    out += before + m[0];
    const rest = text.slice(end);
    const nl = rest.indexOf("\n");
    const tail = nl < 0 ? rest : rest.slice(0, nl);
    if (tail.trim()) out += "\n";
    last = end;
    if (tail.trim()) {
      // Drop the blanks that led the text after the directive.
      const lead = /^[ \t]*/.exec(rest)![0].length;
      last = end + lead;
    }
  }
  return out + text.slice(last);
}

const BLADE_OPENERS =
  /^@(if|unless|isset|auth|guest|env|production|can|cannot|canany|error|foreach|forelse|for|while|switch|push|prepend|pushOnce|prependOnce|once|component|fragment|verbatim|php|session|teleport|hasSection|sectionMissing)\b/;

/** How a Blade line moves the level: before it, and after it. */
export function bladePair(line: string): [number, number] {
  if (/^@(end\w*|stop|show|append|overwrite)\b/.test(line)) return [-1, 0];
  if (/^@(else|elseif|case|default)\b/.test(line)) return [-1, 1];
  if (/^@empty\(/.test(line)) return [0, 1];
  if (/^@php\(/.test(line)) return [0, 0];
  if (BLADE_OPENERS.test(line)) return [0, 1];
  if (/^@(section|slot)\(\s*('[^']*'|"[^"]*")\s*\)/.test(line)) return [0, 1];
  return [0, 0];
}

const TWIG_OPENERS = new Set(["if", "for", "block", "macro", "embed", "apply", "with", "verbatim", "autoescape", "sandbox"]);

/** How a Twig line moves the level, from the first word of a line that begins with a block tag. */
export function twigPair(line: string): [number, number] {
  const m = /^\{%-?\s*(\w+)/.exec(line);
  if (!m) return [0, 0];
  const word = m[1];
  if (word.startsWith("end")) return [-1, 0];
  if (word === "else" || word === "elseif") return [-1, 1];
  if (word === "set") {
    const tagEnd = line.indexOf("%}");
    const tag = line.slice(0, tagEnd);
    return tagEnd >= 0 && line.slice(tagEnd + 2).trim() === "" && !tag.includes("=") ? [0, 1] : [0, 0];
  }
  if (TWIG_OPENERS.has(word)) return new RegExp(`\\{%-?\\s*end${word}\\b`).test(line) ? [0, 0] : [0, 1];
  return [0, 0];
}

/** Re-indents formatted markup by the template's directive blocks. */
export function reindentDirectives(text: string, kind: TemplateKind, unit: string): string {
  const pair = kind === "blade" ? bladePair : twigPair;
  const out: string[] = [];
  let level = 0;
  let blanks = 0;
  for (const raw of text.split("\n")) {
    const line = raw.replace(/\s+$/, "");
    if (!line) {
      if (++blanks <= 2) out.push("");
      continue;
    }
    blanks = 0;
    const [before, after] = pair(line.trim());
    level = Math.max(0, level + before);
    out.push(unit.repeat(level) + line);
    level += after;
  }
  return out.join("\n");
}
