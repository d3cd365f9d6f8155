/**
 * Signature help: opened by a server's trigger character or `zova.parameterInfo`, kept up to
 * date while the cursor moves inside the call, closed when no server answers or by Escape.
 */
import { StateEffect, StateField, type Extension } from "@codemirror/state";
import { EditorView, showTooltip, ViewPlugin, type Tooltip, type ViewUpdate } from "@codemirror/view";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { documentIdentity } from "../editor/codemirror";
import { docPosition, documentationMarkdown } from "./completion";
import { clientsWith, connectionsWith, hasLanguageServer, syncOfPath, type SyncDocument } from "./manager";
import { renderMarkdown } from "../../platform/markdown";

interface ParameterInformation {
  label: string | [number, number];
  documentation?: string | { kind?: string; value?: string };
}
interface SignatureInformation {
  label: string;
  documentation?: string | { kind?: string; value?: string };
  parameters?: ParameterInformation[];
  activeParameter?: number;
}
export interface SignatureHelp {
  signatures: SignatureInformation[];
  activeSignature?: number;
  activeParameter?: number;
}

export const setSignature = StateEffect.define<{ pos: number; help: SignatureHelp } | null>();

export const signatureField = StateField.define<{ pos: number; help: SignatureHelp } | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setSignature)) return e.value;
    return value && tr.docChanged ? { pos: tr.changes.mapPos(value.pos), help: value.help } : value;
  },
  provide: (f) => showTooltip.from(f, (v): Tooltip | null => (v ? { pos: v.pos, above: true, create: () => ({ dom: renderSignatures(v.help) }) } : null)),
});

/** The active signature and, in it, the active parameter's label range (UTF-16 offsets), or null. */
export function activeParts(help: SignatureHelp): { signature: number; range: [number, number] | null } {
  const count = help.signatures.length;
  const signature = Math.max(0, Math.min(typeof help.activeSignature === "number" ? help.activeSignature : 0, count - 1));
  const sig = help.signatures[signature];
  const index = typeof sig?.activeParameter === "number" ? sig.activeParameter : typeof help.activeParameter === "number" ? help.activeParameter : 0;
  const param = sig?.parameters?.[index];
  let range: [number, number] | null = null;
  if (param && Array.isArray(param.label)) range = [param.label[0], param.label[1]];
  else if (param && typeof param.label === "string" && param.label !== "") {
    const at = sig.label.indexOf(param.label);
    if (at >= 0) range = [at, at + param.label.length];
  }
  return { signature, range };
}

export function renderSignatures(help: SignatureHelp): HTMLElement {
  const dom = document.createElement("div");
  dom.className = "cm-lsp-tooltip cm-lsp-sig";
  const { signature, range } = activeParts(help);
  help.signatures.forEach((sig, i) => {
    const line = document.createElement("div");
    line.className = i === signature ? "cm-lsp-sig__line cm-lsp-sig__line--active" : "cm-lsp-sig__line";
    if (i === signature && range) {
      line.append(sig.label.slice(0, range[0]));
      const b = document.createElement("span");
      b.className = "cm-lsp-sig__param";
      b.textContent = sig.label.slice(range[0], range[1]);
      line.append(b, sig.label.slice(range[1]));
    } else line.textContent = sig.label;
    dom.appendChild(line);
    if (i !== signature) return;
    const index = typeof sig.activeParameter === "number" ? sig.activeParameter : typeof help.activeParameter === "number" ? help.activeParameter : 0;
    const docs = [documentationMarkdown(sig.parameters?.[index]?.documentation), documentationMarkdown(sig.documentation)].filter((t) => t.trim() !== "");
    if (docs.length) {
      const d = document.createElement("div");
      d.className = "cm-lsp-sig__doc";
      d.appendChild(renderMarkdown(docs.join("\n\n")));
      dom.appendChild(d);
    }
  });
  return dom;
}

const TIMEOUT = 5000;

function docOf(view: EditorView): SyncDocument | null {
  const doc = syncOfPath(view.state.facet(documentIdentity).path);
  return doc && hasLanguageServer(doc) ? doc : null;
}

/** Asks the servers one after another; the first answer with a signature. */
async function askSignature(view: EditorView, doc: SyncDocument, context: Record<string, unknown>): Promise<SignatureHelp | null> {
  for (const { client, uri } of clientsWith(doc, "signatureHelpProvider")) {
    try {
      const help = (await client.request(
        "textDocument/signatureHelp",
        { textDocument: { uri }, position: docPosition(view.state.doc, view.state.selection.main.head), context },
        { timeout: TIMEOUT },
      )) as SignatureHelp | null;
      if (help && Array.isArray(help.signatures) && help.signatures.length) return help;
    } catch {
      // The next server may answer.
    }
  }
  return null;
}

function signatureTriggers(doc: SyncDocument): Set<string> {
  const set = new Set<string>();
  for (const client of connectionsWith(doc, "signatureHelpProvider")) {
    const chars = (client.capabilities.signatureHelpProvider as { triggerCharacters?: unknown }).triggerCharacters;
    if (Array.isArray(chars)) for (const c of chars) if (typeof c === "string") set.add(c);
  }
  return set;
}

const signaturePlugin = ViewPlugin.fromClass(
  class {
    timer: ReturnType<typeof setTimeout> | null = null;
    asked = 0;
    constructor(readonly view: EditorView) {}
    update(u: ViewUpdate) {
      const open = u.state.field(signatureField, false) ?? null;
      if (!u.docChanged && !u.selectionSet) return;
      const doc = docOf(u.view);
      if (!doc) return;
      let trigger: string | null = null;
      if (u.transactions.some((t) => t.isUserEvent("input.type"))) {
        const head = u.state.selection.main.head;
        const ch = u.state.doc.sliceString(head - 1, head);
        if (ch && signatureTriggers(doc).has(ch)) trigger = ch;
      }
      if (!trigger && !open) return;
      if (this.timer) clearTimeout(this.timer);
      this.timer = setTimeout(() => this.ask(doc, trigger), trigger ? 60 : 150);
    }
    async ask(doc: SyncDocument, trigger: string | null) {
      this.timer = null;
      const view = this.view;
      const wasOpen = view.state.field(signatureField, false) ?? null;
      const ticket = ++this.asked;
      const help = await askSignature(view, doc, {
        triggerKind: trigger ? 2 : wasOpen ? 3 : 1,
        ...(trigger ? { triggerCharacter: trigger } : {}),
        isRetrigger: !!wasOpen,
      });
      if (ticket !== this.asked) return;
      const open = view.state.field(signatureField, false) ?? null;
      if (help && (trigger || open)) view.dispatch({ effects: setSignature.of({ pos: open ? open.pos : view.state.selection.main.head, help }) });
      else if (!help && open) view.dispatch({ effects: setSignature.of(null) });
    }
    destroy() {
      if (this.timer) clearTimeout(this.timer);
      this.asked++;
    }
  },
);

/** `zova.parameterInfo`: the help at the cursor, or a toast when there is no call. */
export async function parameterInfo(view: EditorView): Promise<void> {
  const doc = docOf(view);
  if (!doc) return;
  const help = await askSignature(view, doc, { triggerKind: 1, isRetrigger: false });
  if (help) view.dispatch({ effects: setSignature.of({ pos: view.state.selection.main.head, help }) });
  else showToast(translate("lsp.noParams"), "info", { timeout: 2500 });
}

export function signatureExtension(): Extension {
  return [signatureField, signaturePlugin];
}
