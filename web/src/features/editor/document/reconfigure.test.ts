import "../testDom";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { currentSettings, defaultSettings, settingsGeneration } from "../../../platform/settings";
import { viewUpdateHooks } from "../setup/facets";
import { TextDocument, loadEngine } from "./document";

/** A settings change as the store and the page's application make it. */
function change(values: Record<string, unknown>): void {
  currentSettings.value = { ...currentSettings.value, ...values };
  settingsGeneration.value++;
}

afterEach(() => {
  currentSettings.value = defaultSettings;
});

async function open(text: string): Promise<TextDocument> {
  await loadEngine();
  const doc = TextDocument.untitled(text);
  await doc.whenReady();
  return doc;
}

describe("a document reconfigured after a settings change", () => {
  it.each([
    ["no indentation of its own: follows tab_size", "plain\ntext\n", null, 2, 6],
    ["indented with tabs: keeps what the file says", "a\n\tb\n\tc\n", null, 4, 4],
    ["indented by two spaces: keeps them", "a\n  b\n    c\n  d\n", null, 2, 2],
    ["indentation chosen by the user: keeps it", "plain\n", 8, 8, 8],
  ])("%s", async (_, text, chosen, size, later) => {
    const doc = await open(text);
    if (chosen !== null) doc.format = { ...doc.format, indentSize: chosen };
    change({ tab_size: 2 });
    doc.reconfigure();
    expect(doc.format.indentSize).toBe(size);
    expect(doc.state!.tabSize).toBe(size);
    change({ tab_size: 6 });
    doc.reconfigure();
    expect(doc.format.indentSize).toBe(later);
  });

  it("updates the view that shows it in place, with the generation recorded", async () => {
    const doc = await open("x\n");
    const view = new EditorView({ state: doc.state!, parent: document.body });
    // What the group's editor view does with each of its updates.
    viewUpdateHooks.set(view, (u) => doc.setState(u.state, u.docChanged, u.changes));
    change({ word_wrap: true, tab_size: 3 });
    doc.refresh(view);
    expect(view.state).toBe(doc.state);
    expect(view.contentDOM.classList.contains("cm-lineWrapping")).toBe(true);
    expect(view.state.tabSize).toBe(3);
    expect(doc.configured).toBe(settingsGeneration.value);
    view.destroy();
  });
});
