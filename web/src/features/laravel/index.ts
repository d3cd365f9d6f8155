/**
 * Laravel configuration values in PHP and Blade editors: the value of each env() and config()
 * call at the end of its line, the chain behind it on hover, key completion and definitions.
 * Active while an enabled package declares the helper "laravel".
 */
import { watch } from "vue";
import type { CompletionContext } from "@codemirror/autocomplete";
import { findValueCalls, flattenConfig, resolveCall } from "../../base/laravelValues";
import { backend } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import { savedDocumentHandlers } from "../../workbench";
import { addCompletionSource, addEditorExtension } from "../editor";
import { registerProvider } from "../lsp";
import { componentAt, componentClassPath, stringAtCursor } from "./logic";
import { clearLaravelCaches, covers, helperOn, laravelCompletions, laravelProject, laravelRoot, pathOf, refreshInlineValues, valuePanel, valuesFor } from "./values";
import "./laravel.css";

// ---------------------------------------------------------------- provider

registerProvider({
  covers,
  async hover(doc, state, pos) {
    if (!covers(doc)) return null;
    const line = state.doc.lineAt(pos);
    if (!/env|config/i.test(line.text)) return null;
    const values = await valuesFor(doc).catch(() => null);
    if (!values) return null;
    const text = state.doc.sliceString(line.from, Math.min(state.doc.length, line.to + 2000));
    const calls = findValueCalls(text, line.length, true)
      .map((c) => ({ ...c, start: c.start + line.from, end: c.end + line.from }))
      .filter((c) => c.start <= pos && pos <= c.end)
      .sort((a, b) => a.end - a.start - (b.end - b.start));
    const call = calls[0];
    if (!call) return null;
    const r = resolveCall(call, values);
    if (!r) return null;
    return { from: call.start, to: call.end, dom: () => valuePanel(call, r, values) };
  },
  async definition(doc, state, pos) {
    if (!covers(doc)) return null;
    const path = pathOf(doc)!;
    const root = await laravelRoot(path);
    if (!root) return null;
    const line = state.doc.lineAt(pos);
    const col = pos - line.from;
    if (doc.language === "blade") {
      const name = componentAt(line.text, col);
      if (name) {
        const views = await laravelProject.listViews(root);
        const file = views.get(`components.${name}`) ?? views.get(`components.${name}.index`);
        return [{ path: file ?? componentClassPath(root, name), line: 1, col: 1 }];
      }
    }
    const s = stringAtCursor(line.text, col);
    if (!s) return null;
    if (s.kind === "view") {
      const file = (await laravelProject.listViews(root)).get(s.text.replaceAll("::", ".").replaceAll("/", "."));
      return file ? [{ path: file, line: 1, col: 1 }] : null;
    }
    if (s.kind === "route") {
      const place = (await laravelProject.listRoutes(root)).get(s.text);
      return place ? [{ path: place.path, line: place.line, col: 1 }] : null;
    }
    const values = await laravelProject.projectValues(root);
    if (s.kind === "env") {
      const e = values.env.get(s.text);
      if (e) return [{ path: values.envPath, line: e.line, col: 1 }];
      const x = values.example.get(s.text);
      return x ? [{ path: values.examplePath, line: x.line, col: 1 }] : null;
    }
    const keys = flattenConfig(values.configs);
    const parts = s.text.split(".");
    for (let n = parts.length; n > 0; n--) {
      const hit = keys.find((k) => k.key === parts.slice(0, n).join("."));
      if (hit) return [{ path: hit.path, line: hit.line, col: 1 }];
    }
    return null;
  },
  complete(doc, context) {
    if (!covers(doc)) return undefined;
    return laravelCompletions(doc, context as CompletionContext) ?? undefined;
  },
});

// The completion source and the inline values are the editor half (`./editor`), loaded with the editor component.
addCompletionSource(() => import("./editor").then((m) => m.laravelSource));
addEditorExtension(() => import("./editor").then((m) => m.laravelValuesExtension));

// ---------------------------------------------------------------- wiring

savedDocumentHandlers.push((saved) => {
  if (laravelProject.fileSaved(saved.path)) refreshInlineValues();
});
void backend.onTreeChanged(() => clearLaravelCaches());
watch(
  () => [currentSettings.value.laravel_inline_values, currentSettings.value.laravel_show_secrets, helperOn()],
  () => refreshInlineValues(),
);
