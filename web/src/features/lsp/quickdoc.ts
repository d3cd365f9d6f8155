/** Quick documentation: the servers' hover at the cursor, kept until the text or the selection changes. */
import { Prec, StateEffect, StateField, type Extension } from "@codemirror/state";
import { EditorView, keymap, showTooltip, type Tooltip } from "@codemirror/view";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { documentIdentity } from "../editor/codemirror";
import { serverHover } from "./hover";
import { hasLanguageServer, syncOfPath } from "./manager";
import { renderMarkdown } from "../../platform/markdown";
import { setSignature, signatureField } from "./signature";

const setQuickDoc = StateEffect.define<{ pos: number; md: string } | null>();

export const quickDocField = StateField.define<{ pos: number; md: string } | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setQuickDoc)) return e.value;
    return tr.docChanged || tr.selection ? null : value;
  },
  provide: (f) =>
    showTooltip.from(f, (v): Tooltip | null =>
      v
        ? {
            pos: v.pos,
            above: true,
            create: () => {
              const dom = document.createElement("div");
              dom.className = "cm-lsp-tooltip cm-lsp-quickdoc";
              dom.appendChild(renderMarkdown(v.md));
              return { dom };
            },
          }
        : null,
    ),
});

/** `zova.quickDoc`. */
export async function quickDoc(view: EditorView): Promise<void> {
  const doc = syncOfPath(view.state.facet(documentIdentity).path);
  const head = view.state.selection.main.head;
  const found = doc && hasLanguageServer(doc) ? await serverHover(doc, head) : null;
  if (!found) {
    showToast(translate("lsp.noDoc"), "info", { timeout: 2500 });
    return;
  }
  if (view.state.selection.main.head !== head) return;
  view.dispatch({ effects: setQuickDoc.of({ pos: Math.min(found.from, view.state.doc.length), md: found.md }) });
}

/** Escape closes the signature help and the quick documentation before anything else sees it. */
const escapeKey = Prec.highest(
  keymap.of([
    {
      key: "Escape",
      run: (view) => {
        const sig = view.state.field(signatureField, false);
        const qd = view.state.field(quickDocField, false);
        if (!sig && !qd) return false;
        view.dispatch({ effects: [setSignature.of(null), setQuickDoc.of(null)] });
        return true;
      },
    },
  ]),
);

export function quickDocExtension(): Extension {
  return [quickDocField, escapeKey];
}
