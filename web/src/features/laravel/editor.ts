/**
 * The Laravel values' editor half, loaded with the editor component: key completion and the
 * value of each env() and config() call at the end of its line.
 */
import type { CompletionSource } from "@codemirror/autocomplete";
import { syntaxTree } from "@codemirror/language";
import { StateEffect, StateField, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import type { ValueCall } from "../../base/laravelValues";
import { currentSettings } from "../../platform/settings";
import { translate as t } from "../../platform/texts";
import { documentIdentity } from "../editor/codemirror";
import { covers, el, inlinePlugins, laravelCompletions, showSecrets, valuesFor } from "./values";
import { inBladeComment, inlineItems } from "./logic";

/** The editor's completion asks the providers' answer through a source of its own. */
export const laravelSource: CompletionSource = (context) => {
  const doc = context.state.facet(documentIdentity);
  if (!covers(doc)) return null;
  return laravelCompletions(doc, context);
};

class ValueWidget extends WidgetType {
  constructor(readonly items: string[]) {
    super();
  }
  override eq(other: ValueWidget) {
    return other.items.join("\u0000") === this.items.join("\u0000");
  }
  toDOM() {
    const span = el("span", "kiv-lv-inline");
    for (const item of this.items) span.appendChild(el("span", "kiv-lv-inline__item", item));
    return span;
  }
  override ignoreEvent() {
    return true;
  }
}

const setValues = StateEffect.define<{ key: string; set: DecorationSet }>();
const valuesField = StateField.define<{ key: string; set: DecorationSet }>({
  create: () => ({ key: "", set: Decoration.none }),
  update: (v, tr) => {
    for (const e of tr.effects) if (e.is(setValues)) return e.value;
    return tr.docChanged ? { key: v.key, set: v.set.map(tr.changes) } : v;
  },
  provide: (f) => EditorView.decorations.from(f, (v) => v.set),
});

function skipper(state: EditorState, blade: boolean, text: string) {
  const tree = syntaxTree(state);
  return (call: ValueCall) => {
    const node = tree.resolveInner(call.start, 1);
    for (let n: typeof node | null = node; n; n = n.parent) {
      const name = n.type.name;
      if (/Comment/i.test(name)) return true;
      if (!blade && /String|Heredoc|Nowdoc/i.test(name)) return true;
    }
    return blade && inBladeComment(text, call.start);
  };
}

const inlinePlugin = ViewPlugin.fromClass(
  class {
    timer: ReturnType<typeof setTimeout> | null = null;
    run = 0;
    entry = { schedule: (ms: number) => this.schedule(ms) };
    constructor(readonly view: EditorView) {
      inlinePlugins.add(this.entry);
      this.schedule(60);
    }
    update(u: ViewUpdate) {
      if (u.docChanged) this.schedule(400);
      else if (u.viewportChanged) this.schedule(120);
    }
    schedule(ms: number) {
      if (this.timer) clearTimeout(this.timer);
      this.timer = setTimeout(() => void this.draw(), ms);
    }
    async draw() {
      this.timer = null;
      const run = ++this.run;
      const view = this.view;
      const doc = view.state.facet(documentIdentity);
      const docAtStart = view.state.doc;
      let next: { key: string; set: DecorationSet } = { key: "", set: Decoration.none };
      try {
        const { from, to } = view.viewport;
        if (covers(doc) && currentSettings.value.laravel_inline_values !== false && to - from <= 400_000) {
          const values = await valuesFor(doc);
          if (run !== this.run) return;
          if (view.state.doc !== docAtStart) {
            this.schedule(100);
            return;
          }
          if (values) {
            const text = view.state.doc.sliceString(0, Math.min(view.state.doc.length, to + 2000));
            const items = inlineItems(text, from, to, values, skipper(view.state, doc.language === "blade", text), (o) => view.state.doc.lineAt(o), showSecrets(), t);
            const key = JSON.stringify(items);
            next = { key, set: Decoration.set(items.map((i) => Decoration.widget({ widget: new ValueWidget(i.items), side: 1 }).range(i.at))) };
          }
        }
      } catch {
        next = { key: "", set: Decoration.none };
      }
      if (run !== this.run || next.key === view.state.field(valuesField).key) return;
      view.dispatch({ effects: setValues.of(next) });
    }
    destroy() {
      if (this.timer) clearTimeout(this.timer);
      inlinePlugins.delete(this.entry);
    }
  },
);

export const laravelValuesExtension: Extension = [valuesField, inlinePlugin];

