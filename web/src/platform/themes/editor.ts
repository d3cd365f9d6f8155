/** The code editor's side of a theme: the highlight style of its tokens and the editor theme extension. */
import { EditorView } from "@codemirror/view";
import type { Extension } from "@codemirror/state";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import type { TagStyle } from "@codemirror/language";
import { tags as t } from "@lezer/highlight";
import type { Tag } from "@lezer/highlight";
import { StyleModule } from "style-mod";
import type { Theme } from "./types";

/** The highlight tags each token key styles. */
export const TOKEN_TAGS: Record<string, Tag[]> = {
  keyword: [t.keyword, t.modifier, t.self, t.bool, t.null, t.atom, t.unit, t.controlKeyword, t.operatorKeyword, t.definitionKeyword, t.moduleKeyword],
  string: [t.string, t.special(t.string), t.character, t.docString],
  regexp: [t.regexp],
  escape: [t.escape],
  number: [t.number, t.integer, t.float],
  constant: [t.constant(t.name), t.constant(t.variableName), t.standard(t.variableName)],
  comment: [t.comment, t.lineComment, t.blockComment],
  "doc-comment": [t.docComment],
  function: [t.function(t.definition(t.variableName)), t.function(t.definition(t.propertyName)), t.macroName],
  "function-call": [t.function(t.variableName), t.function(t.propertyName)],
  property: [t.propertyName, t.definition(t.propertyName), t.special(t.propertyName)],
  variable: [t.variableName, t.definition(t.variableName), t.local(t.variableName), t.name],
  type: [t.typeName, t.standard(t.typeName)],
  class: [t.className, t.definition(t.className)],
  namespace: [t.namespace],
  tag: [t.tagName, t.angleBracket],
  attribute: [t.attributeName],
  "attribute-value": [t.attributeValue],
  operator: [t.operator],
  punctuation: [t.punctuation, t.separator, t.bracket],
  meta: [t.meta, t.annotation, t.documentMeta],
  "php-tag": [t.processingInstruction],
  heading: [t.heading],
  link: [t.link, t.url],
  emphasis: [t.emphasis],
  strong: [t.strong],
  invalid: [t.invalid],
  label: [t.labelName],
};

const cache = new WeakMap<Theme, HighlightStyle>();

/** The highlight style of a theme's tokens, built once per theme record. */
export function highlightStyleFor(theme: Theme): HighlightStyle {
  let style = cache.get(theme);
  if (style) return style;
  const specs: TagStyle[] = [];
  for (const [key, value] of Object.entries(theme.tokens ?? {})) {
    const tag = TOKEN_TAGS[key];
    if (!tag) continue;
    const spec: TagStyle = { tag };
    const s = typeof value === "string" ? { color: value } : value;
    if (s.color) spec.color = s.color;
    if (s.italic) spec.fontStyle = "italic";
    if (s.bold) spec.fontWeight = "bold";
    if (s.underline) spec.textDecoration = "underline";
    specs.push(spec);
  }
  style = HighlightStyle.define(specs, { themeType: theme.type });
  cache.set(theme, style);
  return style;
}

/** Puts the style rules of a theme's highlight style into the document. */
export function mountHighlightStyle(theme: Theme): void {
  const module = highlightStyleFor(theme).module;
  if (module) StyleModule.mount(document, module);
}

const v = (name: string, fallback?: string) => (fallback ? `var(${name}, ${fallback})` : `var(${name})`);

function baseTheme(dark: boolean): Extension {
  return EditorView.theme(
    {
      "&": { color: v("--editor-text"), backgroundColor: v("--editor-bg") },
      ".cm-content": { caretColor: v("--editor-caret") },
      ".cm-cursor, .cm-dropCursor": { borderLeft: `2px solid ${v("--editor-caret")}` },
      "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-content ::selection": {
        backgroundColor: `${v("--editor-selection")} !important`,
      },
      ".cm-selectionBackground": { backgroundColor: v("--editor-selection-inactive") },
      ".cm-activeLine": { backgroundColor: v("--editor-line-highlight-overlay", v("--editor-line-highlight")) },
      ".cm-gutters": { backgroundColor: v("--editor-bg"), color: v("--editor-gutter"), border: "none" },
      ".cm-activeLineGutter": { backgroundColor: v("--editor-line-highlight"), color: v("--editor-gutter-active") },
      ".cm-lineNumbers .cm-gutterElement": { padding: "0 4px 0 10px" },
      ".cm-foldPlaceholder": { backgroundColor: v("--editor-fold-placeholder"), border: "none", color: v("--editor-text") },
      ".cm-searchMatch": { backgroundColor: v("--editor-match"), outline: `1px solid ${v("--editor-match-border")}` },
      ".cm-searchMatch.cm-searchMatch-selected": { backgroundColor: v("--editor-match-current") },
      ".cm-selectionMatch": { backgroundColor: v("--editor-selection-match") },
      "&.cm-focused .cm-matchingBracket, .cm-matchingBracket": { backgroundColor: v("--editor-bracket-match"), outline: "none" },
      ".cm-highlightSpace": {
        backgroundImage: `radial-gradient(circle at 50% 55%, ${v("--editor-whitespace")} 15%, transparent 15%)`,
      },
      ".cm-highlightTab": { color: v("--editor-whitespace") },
      ".cm-tooltip": { backgroundColor: v("--ui-bg-overlay"), color: v("--ui-text"), border: `1px solid ${v("--ui-border")}` },
      ".cm-tooltip-autocomplete ul li[aria-selected]": { backgroundColor: v("--ui-bg-selected"), color: v("--ui-text") },
      ".cm-panels": { backgroundColor: v("--ui-bg-raised"), color: v("--ui-text") },
    },
    { dark },
  );
}

/** The editor theme extension of a theme: colours from the custom properties, plus its highlight style. */
export function editorThemeFor(theme: Theme): Extension {
  return [baseTheme(theme.type === "dark"), syntaxHighlighting(highlightStyleFor(theme))];
}
