/** Ctrl+click (Cmd on macOS) links: the word under the pointer underlined, a click going to its definition. */
import { StateEffect, StateField, type Extension } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";
import { documentIdentity } from "../editor/codemirror";
import { gotoDefinition } from "./definition";
import { hasLanguageServer, syncOfPath } from "./manager";
import { linkModifier, providers } from "./providers";

const setLink = StateEffect.define<{ from: number; to: number } | null>();
const linkMark = Decoration.mark({ class: "cm-lsp-link" });

export const linkField = StateField.define<{ from: number; to: number } | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setLink)) return e.value;
    return value && tr.docChanged ? null : value;
  },
  provide: (f) => EditorView.decorations.from(f, (v): DecorationSet => (v ? Decoration.set([linkMark.range(v.from, v.to)]) : Decoration.none)),
});

const withModifier = (e: MouseEvent | KeyboardEvent) => linkModifier(e) && !e.altKey && !e.shiftKey;

function underline(view: EditorView, range: { from: number; to: number } | null): void {
  const now = view.state.field(linkField, false);
  if (now === undefined) return;
  if ((now === null && range === null) || (now && range && now.from === range.from && now.to === range.to)) return;
  view.dispatch({ effects: setLink.of(range) });
}

function wordUnder(view: EditorView, e: MouseEvent): { from: number; to: number } | null {
  const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
  if (pos === null) return null;
  const word = view.state.wordAt(pos);
  return word && word.from < word.to ? { from: word.from, to: word.to } : null;
}

function canAsk(view: EditorView): boolean {
  const doc = syncOfPath(view.state.facet(documentIdentity).path);
  return (!!doc && hasLanguageServer(doc)) || providers.length > 0;
}

export function linkExtension(): Extension {
  return [
    linkField,
    EditorView.domEventHandlers({
      mousemove: (e, view) => underline(view, withModifier(e) ? wordUnder(view, e) : null),
      mouseleave: (_e, view) => underline(view, null),
      keyup: (e, view) => {
        if (!withModifier(e)) underline(view, null);
      },
      mousedown: (e, view) => {
        if (e.button !== 0 || !withModifier(e) || !canAsk(view)) return false;
        const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
        if (pos === null) return false;
        e.preventDefault();
        view.dispatch({ selection: { anchor: pos } });
        underline(view, null);
        void gotoDefinition(view, pos);
        return true;
      },
    }),
    EditorView.baseTheme({ ".cm-lsp-link": { textDecoration: "underline", cursor: "pointer", color: "var(--ui-accent, inherit)" } }),
  ];
}
