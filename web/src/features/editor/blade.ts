/**
 * Blade templates: HTML whose text holds PHP echoes ({{ … }}, {!! … !!}), @php blocks and
 * directives. The echoes and @php blocks are parsed as PHP inside the HTML tree; directives
 * are marked as keywords by a small decoration.
 */
import { LanguageSupport } from "@codemirror/language";
import { htmlLanguage, html } from "@codemirror/lang-html";
import { phpLanguage } from "@codemirror/lang-php";
import { parseMixed } from "@lezer/common";
import type { Input } from "@lezer/common";
import { Decoration, MatchDecorator, ViewPlugin } from "@codemirror/view";
import type { DecorationSet, EditorView, ViewUpdate } from "@codemirror/view";

const PHP_SPANS = /\{\{--[\s\S]*?--\}\}|\{!!([\s\S]*?)!!\}|\{\{([\s\S]*?)\}\}|@php\b([\s\S]*?)@endphp/g;

/** The PHP parts inside a stretch of template text, as absolute ranges. */
export function bladePhpRanges(text: string, offset: number): { from: number; to: number }[] {
  const out: { from: number; to: number }[] = [];
  PHP_SPANS.lastIndex = 0;
  for (let m; (m = PHP_SPANS.exec(text)); ) {
    const inner = m[1] ?? m[2] ?? m[3];
    if (inner === undefined || !inner.trim()) continue;
    const start = m.index + m[0].indexOf(inner, m[0].startsWith("@php") ? 4 : 2);
    out.push({ from: offset + start, to: offset + start + inner.length });
  }
  return out;
}

const phpPlain = phpLanguage.parser.configure({ top: "Program" });

const bladeLanguage = htmlLanguage.configure(
  {
    wrap: parseMixed((node, input: Input) => {
      if (node.name !== "Text") return null;
      const ranges = bladePhpRanges(input.read(node.from, node.to), node.from);
      return ranges.length ? { parser: phpPlain, overlay: ranges } : null;
    }),
  },
  "blade",
);

const directive = Decoration.mark({ class: "cm-blade-directive" });
const comment = Decoration.mark({ class: "cm-blade-comment" });

const marks = new MatchDecorator({
  regexp: /\{\{--[\s\S]*?--\}\}|(?<![\w.@])@[a-zA-Z]+/g,
  decoration: (m) => (m[0].startsWith("{{--") ? comment : directive),
});

const directives = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = marks.createDeco(view);
    }
    update(u: ViewUpdate) {
      this.decorations = marks.updateDeco(u, this.decorations);
    }
  },
  { decorations: (v) => v.decorations },
);

export function blade(): LanguageSupport {
  return new LanguageSupport(bladeLanguage, [html().support, directives]);
}
