/**
 * The long writes of a large-file view, each shown with its progress (polled every 150 ms)
 * and a cancel button: the save (plain, or converting to UTF-8), replace-all and the save of a
 * range into another file.
 */
import { reactive } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { formatBytes, plural, translate } from "../../platform/texts";
import type { LargeInfo } from "../../workbench";
import type { Query } from "./search";

export interface SaveHost {
  info(): LargeInfo;
  /** Reads the index status and the edit state anew (the session behind the id changed). */
  refresh(): Promise<unknown> | void;
}

/**
 * The text of a failed save of this document: a file of this computer that changed outside
 * is not said to have changed "on the server".
 */
export function saveFailureText(error: unknown, path: string): string {
  const local = !path.startsWith("ssh://");
  if (local && typeof error === "object" && error !== null && (error as { zova?: unknown }).zova === "save.changedOutside")
    return translate("large.changedOutsideLocal");
  return errorText(error);
}

const isCancel = (error: unknown) => typeof error === "object" && error !== null && (error as { zova?: unknown }).zova === "save.cancelled";

/** The file's name with `-{suffix}` before its extension, in its folder. */
export function rangeFileName(path: string, suffix: string): string {
  const slash = path.lastIndexOf("/");
  const folder = slash >= 0 ? path.slice(0, slash + 1) : "";
  const name = path.slice(slash + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${folder}${name.slice(0, dot)}-${suffix}${name.slice(dot)}` : `${folder}${name}-${suffix}`;
}

export function useLargeSaves(host: SaveHost) {
  const progress = reactive({ visible: false, title: "", written: 0, total: 0, cancellable: true });
  let running = false;

  async function withProgress<T>(title: string, run: () => Promise<T>): Promise<T> {
    const id = host.info().id;
    progress.visible = true;
    progress.title = title;
    progress.written = 0;
    progress.total = 0;
    progress.cancellable = !host.info().path.startsWith("ssh://");
    running = true;
    const timer = setInterval(async () => {
      try {
        const p = (await backend.largeSaveProgress(id)) as { written: number; total: number } | null;
        if (p && running) {
          progress.written = p.written;
          progress.total = p.total;
        }
      } catch {
        // The figures shown stay.
      }
    }, 150);
    try {
      return await run();
    } finally {
      running = false;
      clearInterval(timer);
      progress.visible = false;
    }
  }

  function cancel(): void {
    void backend.largeSaveCancel(host.info().id).catch(() => {});
  }

  /** Saves the document; true when it is saved. */
  async function save(utf8 = false): Promise<boolean> {
    const info = host.info();
    try {
      await withProgress(translate("save.title", { name: info.name }), () => backend.largeSave(info.id, utf8 ? true : null));
      if (utf8) {
        info.encoding = "utf-8";
        info.bom = false;
      }
      await host.refresh();
      return true;
    } catch (error) {
      showToast(translate("error.save", { name: info.name, detail: saveFailureText(error, info.path) }), "error", { timeout: 10000 });
      await host.refresh();
      return false;
    }
  }

  async function replaceAll(query: Query, replacement: string): Promise<void> {
    const info = host.info();
    try {
      const count = (await withProgress(translate("large.replaceAll.ok"), () => backend.largeReplaceAll(info.id, query, replacement))) as number;
      showToast(plural(count, "large.replaceAll.done.one", "large.replaceAll.done.other"), "info", { timeout: 5000 });
    } catch (error) {
      if (isCancel(error)) showToast(translate("large.replaceAll.cancelled"), "info", { timeout: 5000 });
      else showToast(saveFailureText(error, info.path), "error", { timeout: 10000 });
    }
    await host.refresh();
  }

  /** Asks where to, then writes [start, end) of the document there. */
  async function saveRange(start: number, end: number, suffix: string): Promise<void> {
    const info = host.info();
    const target = await backend.pickSavePath(translate("large.saveSelectionAs"), rangeFileName(info.path, suffix));
    if (!target) return;
    const name = target.slice(target.lastIndexOf("/") + 1);
    try {
      await withProgress(translate("save.titleSelection", { name }), () => backend.largeSaveRange(info.id, start, end, target));
      showToast(translate("large.selectionSaved", { name }), "info", { timeout: 5000 });
    } catch (error) {
      if (isCancel(error)) showToast(translate("large.selectionCancelled"), "info", { timeout: 5000 });
      else showToast(errorText(error), "error", { timeout: 10000 });
    }
  }

  const label = () =>
    progress.total === 0 ? translate("save.preparing") : translate("save.progress", { done: formatBytes(progress.written), total: formatBytes(progress.total) });
  const percent = () => (progress.total === 0 ? 0 : Math.floor((progress.written / progress.total) * 100));

  return { progress, save, replaceAll, saveRange, cancel, label, percent };
}

export type LargeSaves = ReturnType<typeof useLargeSaves>;
