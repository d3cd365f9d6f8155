/**
 * The file commands of a large-file view: the save, the conversion to UTF-8, and the save of the
 * selection or of a range of lines into a file of their own. Knows nothing of keys or search.
 */
import type { ShallowRef } from "vue";
import { backend } from "../../platform/backend";
import { promptText, showDialog, showToast } from "../../platform/dialogs/service";
import { formatNumber, translate } from "../../platform/texts";
import type { LargeInfo } from "../../workbench";
import { from, to } from "./model";
import type { EditStatus } from "./model";
import type { Carets } from "./carets";
import type { Changes } from "./changes";
import type { LargeSaves } from "./save";
import type { Viewport } from "./viewport";

export interface FilesHost {
  id(): string;
  doc(): LargeInfo;
  edit: ShallowRef<EditStatus | null>;
}

export type FileCommands = ReturnType<typeof createFileCommands>;

export function createFileCommands(v: Viewport, carets: Carets, changes: Changes, saves: LargeSaves, host: FilesHost) {
  const { id, edit } = host;
  const { status } = v;
  const { queue } = changes;

  /** Saves the document; true when it is saved. */
  function save(): Promise<boolean> {
    return queue(() => saves.save(false)).then(() => !(edit.value?.modified ?? false));
  }

  async function convertToUtf8(): Promise<void> {
    const answer = await showDialog(translate("large.toUtf8Title", { name: host.doc().name }), undefined, [
      { id: "cancel", label: translate("dialog.cancel") },
      { id: "convert", label: translate("large.toUtf8Type"), primary: true },
    ], "cancel");
    if (answer === "convert") await queue(() => saves.save(true));
  }

  /** Saves the primary selection as a file of its own. */
  function saveSelectionAs(): Promise<unknown> {
    const s = carets.main();
    if (!s || s.anchor === s.head) return Promise.resolve();
    return saves.saveRange(from(s), to(s), translate("large.excerpt", { name: host.doc().name }).replace(/\s+/g, "-"));
  }

  /** Asks for a range of lines (such as 120-4500) and saves them as a file of their own. */
  async function exportRange(): Promise<void> {
    const total = status.value?.lineCount ?? status.value?.knownLines ?? 1;
    const text = await promptText(
      translate("large.exportRange.title"),
      translate("large.exportRange.message", { lines: formatNumber(total) }),
      "",
      translate("large.exportRange.ok"),
      translate("dialog.cancel"),
    );
    if (text === null) return;
    const m = /^\s*(\d+)\s*-\s*(\d+)\s*$/.exec(text);
    const a = m ? Number(m[1]) : 0;
    const b = m ? Number(m[2]) : 0;
    if (!m || a < 1 || b < a) {
      showToast(translate("large.exportRange.invalid"), "error", { timeout: 5000 });
      return;
    }
    const start = (await backend.largeLineStart(id(), a - 1)) as number | null;
    if (start === null) {
      showToast(translate("large.exportRange.beyond"), "error", { timeout: 5000 });
      return;
    }
    const end = ((await backend.largeLineStart(id(), b)) as number | null) ?? Number.MAX_SAFE_INTEGER;
    await saves.saveRange(start, end, translate("large.exportRange.suffix", { from: a, to: b }));
  }

  return { save, convertToUtf8, saveSelectionAs, exportRange };
}
