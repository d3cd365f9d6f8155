/**
 * The keybindings dialog's reads and writes of "keybindings.json": every change is made on
 * the entries just read from the file and written into its text in place, so an entry's
 * other fields (`global`) and the file's comments stay; then it goes to the user layer.
 */
import { shallowRef } from "vue";
import { isPlainObject, parseJsonc } from "../../base/jsonc";
import { backend } from "../../platform/backend";
import { setUserBindings } from "../../platform/keybindings";
import { translate } from "../../platform/texts";
import { editBindingsText, formatKeybindingsFile } from "./edits";
import type { Entry } from "./edits";

const FILE = "keybindings.json";

export const keybindingsOpen = shallowRef(false);
/** Raised after each save and import; the rows are recomputed from it. */
export const revision = shallowRef(0);

export interface ReadFile {
  path: string;
  text: string | null;
  /** The array's objects with a text `command`; null when the text is no array. */
  entries: Entry[] | null;
}

export function entriesOf(text: string | null): Entry[] | null {
  if (text === null) return [];
  try {
    const parsed = parseJsonc(text);
    return Array.isArray(parsed) ? parsed.filter((e): e is Entry => isPlainObject(e) && typeof e.command === "string") : null;
  } catch {
    return null;
  }
}

export async function readBindingsFile(): Promise<ReadFile> {
  const file = await backend.configRead(FILE);
  return { path: file.path, text: file.text, entries: entriesOf(file.text) };
}

/** The file's new text after an edit of its entries; throws when the file is no array to edit. */
export function editedText(file: ReadFile, after: readonly Entry[]): string {
  if (file.text === null || file.text.trim() === "") return formatKeybindingsFile("", after, translate("settings.keybindingsHeader"));
  const text = file.entries ? editBindingsText(file.text, file.entries, after) : null;
  if (text === null) throw new Error(translate("settings.keybindingsError", { detail: FILE }));
  return text;
}

/** What an export writes: the file as it stands, or the entries under the header when it has none to keep. */
export function exportText(file: ReadFile, header: string): string {
  if (file.text !== null && file.entries !== null && file.text.trim() !== "") return file.text.endsWith("\n") ? file.text : `${file.text}\n`;
  return formatKeybindingsFile(file.text ?? "", file.entries ?? [], header);
}

let queue: Promise<unknown> = Promise.resolve();

/** Runs the jobs that read and write "keybindings.json" one at a time, each on what the one before left. */
export function serially<T>(job: () => Promise<T>): Promise<T> {
  const run = queue.then(job);
  queue = run.catch(() => {});
  return run;
}

/** One change at a time: read, edit, write, hand to the user layer. */
export function saveBindings(edit: (entries: readonly Entry[]) => Entry[]): Promise<void> {
  return serially(async () => {
    const file = await readBindingsFile();
    if (file.entries === null) throw new Error(translate("settings.keybindingsError", { detail: FILE }));
    const after = edit(file.entries);
    const text = editedText(file, after);
    await backend.configWrite(FILE, text);
    setUserBindings(entriesOf(text) ?? after);
    revision.value++;
  });
}
